/*
 * Checks sleep, wake, lock and unlock events and the user's idle time against a mocked logind on a
 * private bus, or against a virtual X server. FakeLogind starts the bus daemon and the mock,
 * points DBUS_SYSTEM_BUS_ADDRESS at them and then drives the mock over its own connection.
 * Environment overrides have to be in place before the monitor or the idle query runs, since they
 * steer which bus, session and display get used. EventLog collects what the monitor's callback
 * delivers and lets a test block until enough events have come.
 */
#include <gtest/gtest.h>

#include "tests/support/ScopedEnv.h"
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/system/IdleTime.h"
#include "platform/system/SystemEventMonitor.h"
#include "tests/support/Process.h"
#include "tests/support/TempHome.h"

using platform::IdleTime;
using platform::SystemEventMonitor;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using plexo::test::ScopedEnv;

// Polls every 20 ms until the condition holds or the timeout passes. The condition is evaluated
// once more after the deadline, so a change during the last sleep still counts.
template <typename F>
bool waitFor(F condition, std::chrono::milliseconds timeout = 20s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

// A private bus daemon standing in for the system bus, with logind played by python-dbusmock.
class FakeLogind {
public:
    // Brings things up in dependency order: daemon, socket file, mock, own connection, then the
    // logind name on the bus. Any step that times out returns early and leaves ready_ false, so a
    // test must check ready() before it uses the other methods.
    FakeLogind()
        : dir_("plexo-logind"),
          address_("unix:path=" + (dir_.path() / "bus").string()),
          env_("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str()) {
        daemon_ = plexo::test::ChildProcess({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_},
                                            (dir_.path() / "daemon.log").string());
        if (!waitFor([&] { return fs::exists(dir_.path() / "bus"); })) return;
        mock_ = plexo::test::ChildProcess({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"},
                                          (dir_.path() / "mock.log").string());
        // The socket file appears at bind(), a moment before the daemon listens: connect until it does.
        if (!waitFor([&] {
            // Drops the connection left from a failed attempt before trying again; the call
            // accepts null and returns null, so the first round works too.
            bus_ = sd_bus_flush_close_unref(bus_);
            return sd_bus_open_system(&bus_) >= 0;
        }))
            return;
        // Being connected only proves that the daemon is up. The mock is a separate process that
        // may still be loading, so ask the daemon until org.freedesktop.login1 has an owner.
        ready_ = waitFor([&] {
            // sd-bus reads a D-Bus boolean into an int, not a C++ bool. It stays 0 when the call
            // fails, which simply means another round.
            int owned = 0;
            sd_bus_message* reply = nullptr;
            int r = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       "NameHasOwner", nullptr, &reply, "s", "org.freedesktop.login1");
            if (r >= 0) sd_bus_message_read(reply, "b", &owned);
            sd_bus_message_unref(reply);
            return owned != 0;
        });
    }
    // Runs before the members are destroyed, so the connection is closed while the daemon is still
    // there.
    ~FakeLogind() { sd_bus_flush_close_unref(bus_); }

    bool ready() const { return ready_; }

    // The "ssusb" arguments are the session id, seat, user id, user name and active flag. The uid
    // is that of the test process, so the session belongs to the user running it.
    bool addSession(const char* id) {
        return sd_bus_call_method(bus_, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock",
                                  "AddSession", nullptr, nullptr, "ssusb", id, "seat0", static_cast<uint32_t>(::getuid()),
                                  "tester", 1) >= 0;
    }
    // "sssav" stands for interface, signal name, signature and an array of variants. The array is
    // passed as its length, 1, followed by the variant's type "b" and its value.
    bool emitPrepareForSleep(bool sleeping) {
        return sd_bus_call_method(bus_, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock",
                                  "EmitSignal", nullptr, nullptr, "sssav", "org.freedesktop.login1.Manager",
                                  "PrepareForSleep", "b", 1, "b", static_cast<int>(sleeping)) >= 0;
    }
    // The id goes into the object path as it is, so it must consist of characters D-Bus allows
    // there, as "c7" does.
    bool callSession(const char* id, const char* method) {
        const std::string path = std::string("/org/freedesktop/login1/session/") + id;
        return sd_bus_call_method(bus_, "org.freedesktop.login1", path.c_str(), "org.freedesktop.login1.Session", method,
                                  nullptr, nullptr, "") >= 0;
    }
    // Sets the hint first and its time second; if the first call fails the second is not made.
    // sinceUsec is wall-clock time in microseconds since the epoch.
    bool setSessionIdle(const char* id, bool idle, uint64_t sinceUsec) {
        const std::string path = std::string("/org/freedesktop/login1/session/") + id;
        return sd_bus_set_property(bus_, "org.freedesktop.login1", path.c_str(), "org.freedesktop.login1.Session",
                                   "IdleHint", nullptr, "b", static_cast<int>(idle)) >= 0 &&
               sd_bus_set_property(bus_, "org.freedesktop.login1", path.c_str(), "org.freedesktop.login1.Session",
                                   "IdleSinceHint", nullptr, "t", sinceUsec) >= 0;
    }

private:
    // The order of these members matters: address_ is built from dir_, and env_ from address_.
    // Destruction runs in reverse, so the mock goes before the daemon, and the directory with the
    // socket and logs goes last.
    plexo::test::TempDir dir_;
    std::string address_;
    ScopedEnv env_;
    plexo::test::ChildProcess daemon_;
    plexo::test::ChildProcess mock_;
    sd_bus* bus_ = nullptr;
    bool ready_ = false;
};

class EventLog {
public:
    // Called from the monitor's callback while the test thread waits, hence the lock around the
    // vector.
    void add(SystemEventMonitor::Event e) {
        std::lock_guard lock(mutex_);
        events_.push_back(e);
        cv_.notify_all();
    }
    // Counts the events since the log was created, not since the last call, so successive steps
    // wait for 1, 2, 3 and so on. Returns false if 20 seconds pass first.
    bool waitForCount(size_t n) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 20s, [&] { return events_.size() >= n; });
    }
    // Returns a copy made under the lock, so the caller can compare it while events may still
    // arrive.
    std::vector<SystemEventMonitor::Event> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<SystemEventMonitor::Event> events_;
};

}  // namespace

TEST(SystemEventMonitor, NoSystemBusMeansNoEventsAndNoError) {
    plexo::test::TempDir dir("plexo-nosysbus");
    // The directory exists but has no socket named "none", so connecting fails at once.
    ScopedEnv env("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir.path() / "none").string()).c_str());
    SystemEventMonitor monitor;
    EXPECT_FALSE(monitor.start([](SystemEventMonitor::Event) { ADD_FAILURE() << "no event expected"; }));
    EXPECT_FALSE(monitor.isRunning());
    // Stopping a monitor that never started must be harmless.
    monitor.stop();
    ScopedEnv display("DISPLAY", nullptr);
    EXPECT_EQ(IdleTime::userIdleSeconds(), 0.0);
}

TEST(SystemEventMonitor, ReportsSleepWakeLockAndUnlockFromLogind) {
    FakeLogind logind;
    ASSERT_TRUE(logind.ready()) << "dbus-daemon and python3-dbusmock are installed";
    ASSERT_TRUE(logind.addSession("c7"));
    // Must be set before start(), which works out the session path to listen on; sessionPath()
    // below shows that it was picked up.
    ScopedEnv session("XDG_SESSION_ID", "c7");

    EventLog log;
    SystemEventMonitor monitor;
    ASSERT_TRUE(monitor.start([&](SystemEventMonitor::Event e) { log.add(e); }));
    EXPECT_EQ(monitor.sessionPath(), "/org/freedesktop/login1/session/c7");

    ASSERT_TRUE(logind.emitPrepareForSleep(true));
    // Each event is awaited before the next is triggered, so the order compared at the end is
    // fixed and a timeout points to the step that failed.
    ASSERT_TRUE(log.waitForCount(1));
    ASSERT_TRUE(logind.emitPrepareForSleep(false));
    ASSERT_TRUE(log.waitForCount(2));
    ASSERT_TRUE(logind.callSession("c7", "Lock"));
    ASSERT_TRUE(log.waitForCount(3));
    ASSERT_TRUE(logind.callSession("c7", "Unlock"));
    ASSERT_TRUE(log.waitForCount(4));
    using E = SystemEventMonitor::Event;
    EXPECT_EQ(log.events(), (std::vector<E>{E::WillSleep, E::DidWake, E::Locked, E::Unlocked}));
    monitor.stop();
    EXPECT_FALSE(monitor.isRunning());
}

TEST(IdleTime, FollowsTheLogindIdleHintWithoutADisplay) {
    FakeLogind logind;
    ASSERT_TRUE(logind.ready());
    ASSERT_TRUE(logind.addSession("c8"));
    ScopedEnv session("XDG_SESSION_ID", "c8");
    ScopedEnv display("DISPLAY", nullptr);
    // The session has no idle hint set yet, so the user counts as active.
    EXPECT_EQ(IdleTime::userIdleSeconds(), 0.0);

    // Uses system_clock because IdleSinceHint is wall-clock time; a steady clock has a different
    // starting point.
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // 300'000'000 microseconds is 300 seconds, so the session claims to have been idle for five
    // minutes.
    ASSERT_TRUE(logind.setSessionIdle("c8", true, static_cast<uint64_t>(now) - 300'000'000ull));
    const double idle = IdleTime::userIdleSeconds();
    // Time passing since the hint was computed can only add to the 300 seconds. The loose upper
    // bound catches a wrong unit or epoch without depending on the machine's speed.
    EXPECT_GE(idle, 300.0);
    EXPECT_LT(idle, 3600.0);
}

TEST(IdleTime, ReadsTheScreenSaverWhenADisplayAnswers) {
#ifndef PLEXO_HAVE_XSS
    GTEST_SKIP() << "built without the X screen saver extension";
#endif
    const std::string xvfb = plexo::test::findProgram("Xvfb");
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
    plexo::test::TempDir dir("plexo-xvfb");
    const fs::path log = dir.path() / "xvfb.log";
    // Xvfb picks a free display and writes its number to standard output (the log). Without
    // -noreset it would reset (and restart its idle time) whenever its last client leaves, which
    // every query here does.
    plexo::test::ChildProcess server({xvfb, "-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0", "320x240x24"},
                                     log.string());
    std::string number;
    ASSERT_TRUE(waitFor([&] {
        std::ifstream in(log);
        std::string line;
        while (std::getline(in, line)) {
            // The server's other messages go to the same log, so only a line made up entirely of
            // digits is taken as the display number.
            if (!line.empty() && std::all_of(line.begin(), line.end(), ::isdigit)) {
                number = line;
                return true;
            }
        }
        return false;
    })) << "Xvfb did not report its display";
    ScopedEnv display("DISPLAY", (":" + number).c_str());
    // With no bus to ask, a value above zero has to come from the X server and not from a logind
    // hint.
    ScopedEnv noBus("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir.path() / "none").string()).c_str());
    // No input ever reaches this server, so its idle time grows from its start.
    EXPECT_TRUE(waitFor([] { return IdleTime::userIdleSeconds() > 0.2; })) << "display :" << number << " idle " << IdleTime::userIdleSeconds();
    EXPECT_LT(IdleTime::userIdleSeconds(), 3600.0);
}
