#pragma once

#include <gtest/gtest.h>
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

inline constexpr auto kNotificationWait = std::chrono::seconds(20);
inline constexpr const char* kNotificationService = "org.freedesktop.Notifications";
inline constexpr const char* kNotificationPath = "/org/freedesktop/Notifications";

// A D-Bus session daemon of this test alone (ctest runs tests side by side, and each needs the
// well-known notification name for itself). It becomes the session bus of the process and of
// the children started while it lives. Nothing is activatable on it.
class PrivateSessionBus {
public:
    PrivateSessionBus() : dir_("plexo-session-bus") {
        auto socket = dir_.path() / "bus";
        address_ = "unix:path=" + socket.string();
        std::ofstream(dir_.path() / "bus.conf")
            << "<busconfig><type>session</type><listen>" << address_ << "</listen>"
            << "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
            << "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        if (const char* old = ::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_ = old;
        daemon_ = ChildProcess({plexo::test::findProgram("dbus-daemon"), "--nofork",
                                "--config-file=" + (dir_.path() / "bus.conf").string()},
                               (dir_.path() / "daemon.log").string());
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
        auto deadline = std::chrono::steady_clock::now() + kNotificationWait;
        while (std::chrono::steady_clock::now() < deadline) {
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
        auto deadline = std::chrono::steady_clock::now() + kNotificationWait;
        while (std::chrono::steady_clock::now() < deadline) {
            std::string out;
            gdbus({"call", "--session", "-d", "org.freedesktop.DBus", "-o", "/org/freedesktop/DBus", "-m",
                   "org.freedesktop.DBus.NameHasOwner", name},
                  &out);
            if (out.find("true") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    TempDir dir_;
    std::string address_;
    std::optional<std::string> saved_;
    ChildProcess daemon_;
    bool ready_ = false;
};

// python3-dbusmock's notification daemon on the session bus.
class MockNotificationServer {
public:
    explicit MockNotificationServer(const TempDir& dir)
        : process_({"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"},
                   (dir.path() / "dbusmock.log").string()) {
        ready_ = PrivateSessionBus::waitForName(kNotificationService);
    }
    bool ready() const { return ready_; }

    // Calls a method of the mock interface; answers gdbus's printout of the reply.
    std::string mock(const std::string& method, const std::vector<std::string>& args = {}) {
        std::vector<std::string> argv = {"call", "--session", "-d", kNotificationService, "-o", kNotificationPath, "-m",
                                         "org.freedesktop.DBus.Mock." + method};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        EXPECT_EQ(PrivateSessionBus::gdbus(argv, &out), 0) << out;
        return out;
    }
    std::string callsOf(const std::string& method) { return mock("GetMethodCalls", {method}); }
    void emit(const std::string& member, const std::string& signature, const std::string& args) {
        mock("EmitSignal", {kNotificationService, member, signature, args});
    }

private:
    ChildProcess process_;
    bool ready_ = false;
};

}  // namespace plexo::test
