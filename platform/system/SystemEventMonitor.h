#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

// Sleep/wake and screen lock/unlock from logind on the system bus, on its own thread. Without
// a system bus (or logind) it stays silent: start answers false and nothing is reported.
class SystemEventMonitor {
public:
    enum class Event { WillSleep, DidWake, Locked, Unlocked };
    // Runs on the monitor's thread; it must not destroy the monitor.
    using Callback = std::function<void(Event)>;

    SystemEventMonitor() = default;
    ~SystemEventMonitor();
    SystemEventMonitor(const SystemEventMonitor&) = delete;
    SystemEventMonitor& operator=(const SystemEventMonitor&) = delete;

    // Connects and subscribes; false when there is no system bus or when already running.
    // Lock/unlock need the caller's session (by process, else $XDG_SESSION_ID); without one
    // only sleep and wake are reported.
    bool start(Callback callback);
    void stop();
    bool isRunning() const { return running_; }
    // The logind session object watched for lock/unlock, or "".
    std::string sessionPath() const;

private:
    struct Bus;
    void run();
    Callback callback_;
    Bus* bus_ = nullptr;
    std::thread thread_;
    int wake_ = -1;
    std::atomic<bool> running_{false};
    mutable std::mutex mutex_;
    std::string sessionPath_;
};

}  // namespace platform
