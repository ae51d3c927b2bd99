/*
 * Starts a dbus-daemon on a socket in a temporary folder and makes its address the session bus of
 * the process until destruction. The constructor writes the configuration, remembers the old
 * address, starts the daemon, switches the environment and polls until the bus answers. Running
 * out of time throws nothing, so callers check ready() before relying on the bus. The static
 * helpers find the bus through the environment, so they reach this one only while the object
 * lives.
 */
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Process.h"
#include "tests/support/TempHome.h"

namespace plexo::test {

inline constexpr auto kSessionBusWait = std::chrono::seconds(20);

// A D-Bus session daemon of this test alone: ctest runs tests side by side, and what one posts
// or owns on a shared session bus reaches the others. It becomes the session bus of the process
// and of the children started while it lives. Nothing is activatable on it.
class PrivateSessionBus {
public:
    PrivateSessionBus() : dir_("plexo-session-bus") {
        auto socket = dir_.path() / "bus";
        address_ = "unix:path=" + socket.string();
        // The unnamed stream closes at the end of this statement, so the file is complete before
        // the daemon reads it.
        std::ofstream(dir_.path() / "bus.conf")
            << "<busconfig><type>session</type><listen>" << address_ << "</listen>"
            << "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
            << "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        // An empty optional means the variable was unset, which the destructor must tell apart
        // from one set to an empty string.
        if (const char* old = ::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_ = old;
        daemon_ = ChildProcess({plexo::test::findProgram("dbus-daemon"), "--nofork",
                                "--config-file=" + (dir_.path() / "bus.conf").string()},
                               (dir_.path() / "daemon.log").string());
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
        auto deadline = std::chrono::steady_clock::now() + kSessionBusWait;
        while (std::chrono::steady_clock::now() < deadline) {
            // The socket file may appear before the daemon answers, so an answered GetId call
            // decides; looking for the file first avoids starting gdbus for nothing.
            if (std::filesystem::exists(socket) && gdbus({"call", "--session", "-d", "org.freedesktop.DBus", "-o",
                                                          "/org/freedesktop/DBus", "-m",
                                                          "org.freedesktop.DBus.GetId"}) == 0) {
                ready_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~PrivateSessionBus() {
        daemon_.stop();
        if (saved_)
            ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1);
        else
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    bool ready() const { return ready_; }
    const std::string& address() const { return address_; }

    static int gdbus(std::vector<std::string> args, std::string* out = nullptr) {
        args.insert(args.begin(), plexo::test::findProgram("gdbus"));
        return plexo::test::runCommand(args, out);
    }
    // Polls until someone owns the name on this bus.
    static bool waitForName(const std::string& name) {
        auto deadline = std::chrono::steady_clock::now() + kSessionBusWait;
        while (std::chrono::steady_clock::now() < deadline) {
            std::string out;
            // The exit status only says that the call worked; the answer itself is in the printed
            // reply, such as (true,).
            gdbus({"call", "--session", "-d", "org.freedesktop.DBus", "-o", "/org/freedesktop/DBus", "-m",
                   "org.freedesktop.DBus.NameHasOwner", name},
                  &out);
            if (out.find("true") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    // Declared before daemon_ and so destroyed after it: the folder with the socket, configuration
    // and log outlives the process using them.
    TempDir dir_;
    std::string address_;
    std::optional<std::string> saved_;
    ChildProcess daemon_;
    bool ready_ = false;
};

}  // namespace plexo::test
