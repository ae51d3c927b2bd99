#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

// Watches links, addresses and routes through an rtnetlink socket on its own thread. The
// network counts as reachable while a default route exists.
class ReachabilityMonitor {
public:
    struct State {
        bool reachable = false;
        std::string primaryInterface;  // interface of the default route, "" when none
    };
    // Bits of what changed since the last report.
    enum Change : unsigned { Reachability = 1u, Addresses = 2u, Links = 4u, Routes = 8u };
    // Runs on the monitor's thread; it must not destroy the monitor.
    using Callback = std::function<void(const State& state, unsigned changes)>;

    // Bursts of kernel messages closer than this are reported once.
    static constexpr std::chrono::milliseconds kCoalesceDelay{100};

    ReachabilityMonitor() = default;
    ~ReachabilityMonitor();
    ReachabilityMonitor(const ReachabilityMonitor&) = delete;
    ReachabilityMonitor& operator=(const ReachabilityMonitor&) = delete;

    // False when already running or when the netlink socket cannot be opened.
    bool start(Callback callback);
    // Stops and joins the thread (returns at once when called from the callback).
    void stop();
    bool isRunning() const { return running_; }
    // The state as last seen by the monitor (read now when it does not run).
    State state() const;

    static State currentState();
    static bool isReachableNow() { return currentState().reachable; }

private:
    void run();
    Callback callback_;
    std::thread thread_;
    int socket_ = -1;
    int wake_ = -1;
    std::atomic<bool> running_{false};
    mutable std::mutex mutex_;
    State state_;
};

}  // namespace platform
