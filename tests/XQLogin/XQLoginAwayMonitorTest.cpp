#include <gtest/gtest.h>

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <filesystem>

#include "XQLogin/Controller/XQLoginManager.h"
#include "XQLogin/Util/LoginUserAwayMonitor.h"
#include "tests/XQLogin/XQLoginTestSupport.h"
#include "tests/support/Process.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempHome.h"

using namespace XQLogin;
using plexo::test::ScopedEnv;
using xqtest::runMainUntil;
namespace fs = std::filesystem;

namespace {

// One private bus daemon standing in for both the system and the session bus: logind and a
// screen saver played by python3-dbusmock.
class FakeDesktop {
public:
    FakeDesktop()
        : dir_("xqlogin-bus"),
          address_("unix:path=" + (dir_.path() / "bus").string()),
          system_("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str()),
          session_("DBUS_SESSION_BUS_ADDRESS", address_.c_str()),
          sessionId_("XDG_SESSION_ID", "c9"),
          display_("DISPLAY", nullptr) {
        daemon_ = plexo::test::ChildProcess({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_},
                                            (dir_.path() / "daemon.log").string());
        if (!runMainUntil([&] { return fs::exists(dir_.path() / "bus"); })) return;
        logind_ = plexo::test::ChildProcess({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"},
                                            (dir_.path() / "logind.log").string());
        saver_ = plexo::test::ChildProcess({"/usr/bin/python3", "-m", "dbusmock", "org.freedesktop.ScreenSaver",
                                            "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
                                           (dir_.path() / "saver.log").string());
        // The socket file appears at bind(), a moment before the daemon listens: connect until it does.
        if (!runMainUntil([&] {
            bus_ = sd_bus_flush_close_unref(bus_);
            return sd_bus_open_system(&bus_) >= 0;
        }))
            return;
        // Two Python programs start here: allow for a loaded machine.
        ready_ = runMainUntil([&] { return hasOwner("org.freedesktop.login1") && hasOwner("org.freedesktop.ScreenSaver"); },
                              std::chrono::seconds(60)) &&
                 sd_bus_call_method(bus_, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock",
                                    "AddSession", nullptr, nullptr, "ssusb", "c9", "seat0",
                                    static_cast<uint32_t>(::getuid()), "tester", 1) >= 0;
    }
    ~FakeDesktop() { sd_bus_flush_close_unref(bus_); }
    bool ready() const { return ready_; }

    bool lock(bool locked) {
        return sd_bus_call_method(bus_, "org.freedesktop.login1", "/org/freedesktop/login1/session/c9",
                                  "org.freedesktop.login1.Session", locked ? "Lock" : "Unlock", nullptr, nullptr, "") >= 0;
    }
    bool sleep(bool sleeping) {
        return sd_bus_call_method(bus_, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock",
                                  "EmitSignal", nullptr, nullptr, "sssav", "org.freedesktop.login1.Manager",
                                  "PrepareForSleep", "b", 1, "b", static_cast<int>(sleeping)) >= 0;
    }
    bool screenSaver(bool active) {
        return sd_bus_call_method(bus_, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                  "org.freedesktop.DBus.Mock", "EmitSignal", nullptr, nullptr, "sssav",
                                  "org.freedesktop.ScreenSaver", "ActiveChanged", "b", 1, "b", static_cast<int>(active)) >= 0;
    }
    // logind's idle hint of the session: idle since that many seconds, or not idle.
    bool idleFor(std::optional<int> seconds) {
        const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count();
        const uint64_t since = seconds ? static_cast<uint64_t>(now) - static_cast<uint64_t>(*seconds) * 1000000ull : 0;
        return sd_bus_set_property(bus_, "org.freedesktop.login1", "/org/freedesktop/login1/session/c9",
                                   "org.freedesktop.login1.Session", "IdleHint", nullptr, "b", static_cast<int>(seconds.has_value())) >= 0 &&
               sd_bus_set_property(bus_, "org.freedesktop.login1", "/org/freedesktop/login1/session/c9",
                                   "org.freedesktop.login1.Session", "IdleSinceHint", nullptr, "t", since) >= 0;
    }

private:
    bool hasOwner(const char* name) {
        int owned = 0;
        sd_bus_message* reply = nullptr;
        if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                               nullptr, &reply, "s", name) >= 0) {
            sd_bus_message_read(reply, "b", &owned);
        }
        sd_bus_message_unref(reply);
        return owned != 0;
    }
    plexo::test::TempDir dir_;
    std::string address_;
    ScopedEnv system_, session_, sessionId_, display_;
    plexo::test::ChildProcess daemon_, logind_, saver_;
    sd_bus* bus_ = nullptr;
    bool ready_ = false;
};

class XQLoginAwayMonitor : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Queue::setMainThreadToCurrent();
        XQLoginManager::setTimeScale(0.01);  // idle checks every 0.1 s
        ASSERT_TRUE(desktop.ready()) << "dbus-daemon and python3-dbusmock are installed";
        manager.setLogDelegate(log);
        manager.initAppInfo(xqtest::makeConfig());
        manager.setIsLoggedIn(true);  // present
    }
    void TearDown() override { xqtest::quiesce(); }
    // Waits until the manager's away flag reads `away`.
    bool awayBecomes(bool away) { return runMainUntil([&] { return manager.isUserAway() == away; }); }

    FakeDesktop desktop;
    plexo::test::TempHome home;
    XQLoginManager& manager = XQLoginManager::shared();
    LoginUserAwayMonitor& monitor = LoginUserAwayMonitor::shared();
    std::shared_ptr<xqtest::RecordingLog> log = std::make_shared<xqtest::RecordingLog>();
};

}  // namespace

TEST_F(XQLoginAwayMonitor, LockAndScreenSaverFollowTheTable) {
    ASSERT_FALSE(manager.isUserAway());
    ASSERT_TRUE(desktop.lock(true));
    ASSERT_TRUE(awayBecomes(true));
    EXPECT_FALSE(monitor.isTimerRunning());
    // The screen saver starts while locked: only the flag changes.
    ASSERT_TRUE(desktop.screenSaver(true));
    ASSERT_TRUE(runMainUntil([&] { return log->contains("info", "[Monitor] screenSaverDidStart"); }));
    EXPECT_TRUE(log->contains("info", "[Monitor] setUserAway oldValue:true, inputValue:true"));
    // The screen saver stops: present although the screen is still locked.
    ASSERT_TRUE(desktop.screenSaver(false));
    ASSERT_TRUE(awayBecomes(false));
    EXPECT_TRUE(monitor.isTimerRunning());
    ASSERT_TRUE(desktop.lock(false));
    ASSERT_TRUE(runMainUntil([&] { return log->contains("info", "[Monitor] screenIsUnlocked"); }));
    EXPECT_FALSE(manager.isUserAway());
}

TEST_F(XQLoginAwayMonitor, WakeWhileLockedStaysAway) {
    ASSERT_TRUE(desktop.sleep(true));
    ASSERT_TRUE(awayBecomes(true));
    ASSERT_TRUE(desktop.lock(true));
    ASSERT_TRUE(desktop.sleep(false));
    ASSERT_TRUE(runMainUntil([&] { return log->contains("info", "[Monitor] workspaceDidWake"); }));
    EXPECT_TRUE(manager.isUserAway());
    ASSERT_TRUE(desktop.lock(false));
    EXPECT_TRUE(awayBecomes(false));
}

TEST_F(XQLoginAwayMonitor, IdleTimeMakesTheUserAwayUnlessTheHostDisablesTheCheck) {
    ASSERT_TRUE(desktop.idleFor(300));
    ASSERT_TRUE(awayBecomes(true));
    EXPECT_TRUE(monitor.isTimerRunning());  // idle checks go on
    ASSERT_TRUE(desktop.idleFor(std::nullopt));
    ASSERT_TRUE(awayBecomes(false));

    ASSERT_TRUE(desktop.idleFor(300));
    ASSERT_TRUE(awayBecomes(true));
    monitor.setIdleCheckEnable([] { return false; });
    EXPECT_TRUE(awayBecomes(false));
    EXPECT_FALSE(runMainUntil([&] { return manager.isUserAway(); }, std::chrono::milliseconds(400)));
}

TEST_F(XQLoginAwayMonitor, ReturningFromAwayRenewsTheToken) {
    ASSERT_TRUE(desktop.lock(true));
    ASSERT_TRUE(awayBecomes(true));
    ASSERT_TRUE(desktop.lock(false));
    ASSERT_TRUE(awayBecomes(false));
    EXPECT_TRUE(log->contains("info", "UserAway state change true -> false"));
    EXPECT_TRUE(runMainUntil([&] { return log->contains("info", "refreshToken start isLoggedIn:true, isUserAway:false"); }));
}
