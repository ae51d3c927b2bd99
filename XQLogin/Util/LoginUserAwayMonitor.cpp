/*
 * Merges system events and a periodic idle check into one away flag and tells the listener when it
 * changes. Sleep, lock and screen saver events are queued to the main thread and end in
 * setUserAway, which stops the idle timer when the user leaves and restarts it on return. Between
 * such events, checkIdle measures the idle time at each tick. The event sources start with the
 * constructor, the timer with startListening.
 */
#include "XQLogin/Util/LoginUserAwayMonitor.h"

#include <cstdlib>

#include "XQLogin/Controller/XQLoginManager.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"
#include "platform/system/IdleTime.h"
#include "platform/system/ScreenSaverMonitor.h"
#include "platform/system/SystemEventMonitor.h"

namespace XQLogin {

namespace {

const char* text(bool value) { return value ? "true" : "false"; }

}  // namespace

LoginUserAwayMonitor& LoginUserAwayMonitor::shared() {
    // Never deleted, so the exit handler registered in the constructor can still use it, whatever
    // the order in which statics are destroyed.
    static LoginUserAwayMonitor* monitor = new LoginUserAwayMonitor();
    return *monitor;
}

LoginUserAwayMonitor::LoginUserAwayMonitor()
    : systemEvents_(std::make_unique<platform::SystemEventMonitor>()),
      screenSaver_(std::make_unique<platform::ScreenSaverMonitor>()) {
    using Event = platform::SystemEventMonitor::Event;
    systemEvents_->start([](Event event) {
        // The flags have no lock; queueing keeps the handlers off the event source's own thread.
        platform::Queue::main()->async([event] {
            auto& monitor = LoginUserAwayMonitor::shared();
            switch (event) {
            case Event::WillSleep: monitor.workspaceWillSleep(); break;
            case Event::DidWake: monitor.workspaceDidWake(); break;
            case Event::Locked: monitor.screenIsLocked(); break;
            case Event::Unlocked: monitor.screenIsUnlocked(); break;
            }
        });
    });
    // The bus threads are joined when the process exits.
    std::atexit([] {
        auto& monitor = LoginUserAwayMonitor::shared();
        monitor.systemEvents_->stop();
        monitor.screenSaver_->stop();
    });
    screenSaver_->start([](bool active) {
        platform::Queue::main()->async([active] {
            auto& monitor = LoginUserAwayMonitor::shared();
            if (active) {
                monitor.screenSaverDidStart();
            } else {
                monitor.screenSaverDidStop();
            }
        });
    });
}

bool LoginUserAwayMonitor::isTimerRunning() const { return timer_ && timer_->isValid(); }

void LoginUserAwayMonitor::startListening(std::function<void(bool)> listener) {
    XQ_LOG_INFO("startListening(_:)", "[Monitor] start listening");
    listener_ = std::move(listener);
    if (timer_) timer_->invalidate();
    timer_ = platform::Timer::scheduled(XQLoginManager::scaled(kIdleCheckPeriod), true,
                                        [](platform::Timer&) { LoginUserAwayMonitor::shared().checkIdle(); });
}

void LoginUserAwayMonitor::stopListening() {
    XQ_LOG_INFO("_stopListening()", "[Monitor] stop listening");
    if (timer_) timer_->invalidate();
    timer_.reset();
}

void LoginUserAwayMonitor::workspaceWillSleep() {
    XQ_LOG_INFO("workspaceWillSleep(_:)", "[Monitor] workspaceWillSleep");
    workspceIsSleep_ = true;
    setUserAway(true);
}

void LoginUserAwayMonitor::workspaceDidWake() {
    XQ_LOG_INFO("workspaceDidWake(_:)", "[Monitor] workspaceDidWake");
    workspceIsSleep_ = false;
    // Waking alone does not mean the user is back: if the screen was locked before sleep, this
    // passes true, the state stays away and nothing is reported.
    setUserAway(screenIsLocked_ || screenSaveIsStart_);
}

void LoginUserAwayMonitor::screenIsLocked() {
    XQ_LOG_INFO("screenIsLocked(_:)", "[Monitor] screenIsLocked");
    screenIsLocked_ = true;
    setUserAway(true);
}

void LoginUserAwayMonitor::screenIsUnlocked() {
    XQ_LOG_INFO("screenIsUnlocked(_:)", "[Monitor] screenIsUnlocked");
    screenIsLocked_ = false;
    setUserAway(false);
}

void LoginUserAwayMonitor::screenSaverDidStart() {
    XQ_LOG_INFO("screenSaverDidStart(_:)", "[Monitor] screenSaverDidStart");
    screenSaveIsStart_ = true;
    setUserAway(true);
}

void LoginUserAwayMonitor::screenSaverDidStop() {
    XQ_LOG_INFO("screenSaverDidStop(_:)", "[Monitor] screenSaverDidStop");
    screenSaveIsStart_ = false;
    setUserAway(false);
}

void LoginUserAwayMonitor::setUserAway(bool away) {
    XQ_LOG_INFO("setUserAway(_:)",
                std::string("[Monitor] setUserAway oldValue:") + text(isUserAway_) + ", inputValue:" + text(away));
    if (away == isUserAway_) return;
    if (!away) {
        // startListening takes its argument by value, so storing the listener over itself works on
        // a copy.
        startListening(listener_);
    } else {
        stopListening();
    }
    // Set before the listener runs, so a listener that asks isUserAway() gets the new state.
    isUserAway_ = away;
    if (listener_) listener_(away);
}

void LoginUserAwayMonitor::checkIdle() {
    // Without a predicate the check is on. If the predicate says no, away stays false, so a user
    // marked away for idleness counts as present at the next tick.
    const bool enabled = idleCheckEnable_ ? idleCheckEnable_() : true;
    bool away = false;
    if (enabled) {
        auto idle = systemIdleTime();
        away = idle && static_cast<double>(*idle) >= kAwayInterval;
    }
    if (away == isUserAway_) return;
    // Set here and not through setUserAway, which would stop the timer that has to notice the
    // user's return.
    isUserAway_ = away;
    if (listener_) listener_(away);
}

std::optional<int64_t> LoginUserAwayMonitor::systemIdleTime() const {
    const double seconds = platform::IdleTime::userIdleSeconds();
    // Rounds down to whole units: 193 s gives 179, still under the limit of 180, while 194 s gives
    // 180 and counts as away.
    return static_cast<int64_t>(seconds * 1e9) >> 30;
}

}  // namespace XQLogin
