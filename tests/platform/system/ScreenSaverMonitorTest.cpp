/*
 * Checks that a ScreenSaverMonitor reports ActiveChanged signals, using a private bus daemon and a
 * mocked screen saver service. The test keeps a connection of its own to tell the mock when to
 * emit, while the monitor connects separately to the same address. The order is daemon, mock, name
 * on the bus, monitor, then signals, because a signal sent before the monitor subscribes is not
 * delivered later. The callback and the test share a vector guarded by a mutex.
 */
#include <gtest/gtest.h>

#include <systemd/sd-bus.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/system/ScreenSaverMonitor.h"
#include "tests/support/Process.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempHome.h"

using platform::ScreenSaverMonitor;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Tries every 20 ms and once more after the deadline, and returns the result of that last try.
template <typename F>
bool waitFor(F condition, std::chrono::milliseconds timeout = 20s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

}  // namespace

TEST(ScreenSaverMonitor, WithoutABusThereIsNothingToWatch) {
    plexo::test::TempDir dir("plexo-nobus");
    ScreenSaverMonitor monitor;
    // No socket exists at this path, so start() must return false, and the callback fails the test
    // if it is ever called.
    EXPECT_FALSE(monitor.start([](bool) { ADD_FAILURE(); }, "unix:path=" + (dir.path() / "none").string()));
    EXPECT_FALSE(monitor.isRunning());
}

TEST(ScreenSaverMonitor, ReportsActiveChangedFromAnyScreenSaver) {
    plexo::test::TempDir dir("plexo-saver");
    const std::string address = "unix:path=" + (dir.path() / "bus").string();
    plexo::test::ChildProcess daemon({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address},
                                     (dir.path() / "daemon.log").string());
    ASSERT_TRUE(waitFor([&] { return fs::exists(dir.path() / "bus"); }));
    plexo::test::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", address);  // for the mock
    plexo::test::ChildProcess saver({"/usr/bin/python3", "-m", "dbusmock", "org.freedesktop.ScreenSaver",
                                     "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
                                    (dir.path() / "saver.log").string());
    // The socket file appears at bind(), a moment before the daemon listens: connect until it does.
    sd_bus* bus = nullptr;
    // The address is given explicitly, so the connection is built by hand. sd_bus_set_bus_client
    // marks the peer as a message bus, which makes sd_bus_start perform the Hello handshake that
    // method calls through the daemon need.
    ASSERT_TRUE(waitFor([&] {
        // Releases the object of a failed attempt; with null, as in the first round, it does
        // nothing and returns null.
        bus = sd_bus_unref(bus);
        return sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, address.c_str()) >= 0 &&
               sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0;
    }));
    // Asks the mock to send ActiveChanged with one boolean: 1 is the length of the variant array,
    // "b" the type of its single element. Success means only that the mock accepted the call, not
    // that the monitor has seen the signal.
    auto emit = [&](bool active) {
        return sd_bus_call_method(bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                  "org.freedesktop.DBus.Mock", "EmitSignal", nullptr, nullptr, "sssav",
                                  "org.freedesktop.ScreenSaver", "ActiveChanged", "b", 1, "b", static_cast<int>(active)) >= 0;
    };
    // The mock claims its name some time after its process starts; calling it earlier would fail.
    ASSERT_TRUE(waitFor([&] {
        int owned = 0;
        sd_bus_message* reply = nullptr;
        if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                               nullptr, &reply, "s", "org.freedesktop.ScreenSaver") >= 0)
            sd_bus_message_read(reply, "b", &owned);
        sd_bus_message_unref(reply);
        return owned != 0;
    }));

    // Declared before the monitor so that they outlive it, since its callback refers to both.
    std::mutex mutex;
    std::vector<bool> seen;
    ScreenSaverMonitor monitor;
    ASSERT_TRUE(monitor.start([&](bool active) {
        std::lock_guard lock(mutex);
        seen.push_back(active);
    }, address));
    ASSERT_TRUE(emit(true));
    ASSERT_TRUE(emit(false));
    // Delivery is asynchronous, so wait for both signals before comparing their order.
    EXPECT_TRUE(waitFor([&] {
        std::lock_guard lock(mutex);
        return seen.size() >= 2;
    }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(seen, (std::vector<bool>{true, false}));
    }
    monitor.stop();
    EXPECT_FALSE(monitor.isRunning());
    // The daemon was declared earlier and is still running here, so the connection can be flushed
    // and closed normally.
    sd_bus_flush_close_unref(bus);
}
