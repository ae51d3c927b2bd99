#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {

class RunLoop;

// A timer that fires on a run loop's thread while that loop runs: once, or repeatedly every
// interval (missed fires are skipped, not piled up). The loop keeps a scheduled timer alive
// until it is invalidated or, for a one-shot timer, has fired.
class Timer : public std::enable_shared_from_this<Timer> {
public:
    using Clock = std::chrono::steady_clock;
    using Action = std::function<void(Timer&)>;

    static std::shared_ptr<Timer> create(Clock::duration interval, bool repeats, Action action);
    // Creates the timer and schedules it on the loop (the calling thread's loop when null).
    static std::shared_ptr<Timer> scheduled(Clock::duration interval, bool repeats, Action action,
                                            std::shared_ptr<RunLoop> loop = nullptr);

    // First fire one interval from now. Once per timer.
    void schedule(const std::shared_ptr<RunLoop>& loop);
    // Stops the timer for good; from any thread. After it returns the action is not started
    // again (a fire already running on the loop's thread completes).
    void invalidate();
    bool isValid() const { return valid_; }
    bool repeats() const { return repeats_; }
    Clock::duration interval() const { return interval_; }

    Clock::time_point fireDate() const;
    // Runs the action now on the calling thread (a one-shot timer is then invalidated).
    void fire();

private:
    friend class RunLoop;
    Timer(Clock::duration interval, bool repeats, Action action);
    // Called by the loop when due: runs the action and moves the fire date on.
    void fireFromLoop(Clock::time_point now);

    const Clock::duration interval_;
    const bool repeats_;
    Action action_;
    std::atomic<bool> valid_{true};
    mutable std::mutex mutex_;
    Clock::time_point fireDate_{};
    std::weak_ptr<RunLoop> loop_;
};

}  // namespace platform
