#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace platform {
class ScreenSaverMonitor;
class SystemEventMonitor;
class Timer;
}  // namespace platform

namespace XQLogin {

// Decides whether the user is away: screen locked, screen saver running, machine asleep, or
// keyboard and mouse idle for about three minutes. Reports each change to one listener, on
// the main thread (bus events are moved there; the idle timer runs on the run loop of the
// thread that starts listening).
class LoginUserAwayMonitor {
public:
    static constexpr double kAwayInterval = 180;    // in idle units of 2^30 ns
    static constexpr double kIdleCheckPeriod = 10;  // seconds, scaled with XQLoginManager's time scale

    static LoginUserAwayMonitor& shared();

    void setIdleCheckEnable(std::function<bool()> enable) { idleCheckEnable_ = std::move(enable); }
    void startListening(std::function<void(bool)> listener);
    bool isUserAway() const { return isUserAway_; }
    bool isTimerRunning() const;

    // Event handlers (the bus events arrive here on the main thread).
    void workspaceWillSleep();
    void workspaceDidWake();
    void screenIsLocked();
    void screenIsUnlocked();
    void screenSaverDidStart();
    void screenSaverDidStop();
    void checkIdle();

    // The user's idle time in units of 2^30 ns (about 1.07 s), or none.
    std::optional<int64_t> systemIdleTime() const;

private:
    LoginUserAwayMonitor();
    void stopListening();
    void setUserAway(bool away);

    std::function<void(bool)> listener_;
    std::function<bool()> idleCheckEnable_;
    bool isUserAway_ = false;
    bool screenIsLocked_ = false;
    bool screenSaveIsStart_ = false;
    bool workspceIsSleep_ = false;
    std::shared_ptr<platform::Timer> timer_;
    std::unique_ptr<platform::SystemEventMonitor> systemEvents_;
    std::unique_ptr<platform::ScreenSaverMonitor> screenSaver_;
};

}  // namespace XQLogin
