/*
 * Keeps a timer's fire date and validity, and runs its action either directly through fire or from
 * the run loop through fireFromLoop. The loop owns scheduled timers, while a timer refers to its
 * loop only weakly, so neither keeps the other alive in a cycle.
 */
#include "platform/foundation/Timer.h"

#include "platform/foundation/RunLoop.h"

namespace platform {

namespace {
// A repeating timer never fires more often than this.
constexpr Timer::Clock::duration kMinimumInterval = std::chrono::microseconds(100);
}

// The minimum also keeps the division in fireFromLoop away from zero. A negative one-shot interval
// becomes zero, due at once.
Timer::Timer(Clock::duration interval, bool repeats, Action action)
    : interval_(repeats ? std::max(interval, kMinimumInterval) : std::max(interval, Clock::duration::zero())),
      repeats_(repeats),
      action_(std::move(action)) {}

std::shared_ptr<Timer> Timer::create(Clock::duration interval, bool repeats, Action action) {
    return std::shared_ptr<Timer>(new Timer(interval, repeats, std::move(action)));
}

std::shared_ptr<Timer> Timer::scheduled(Clock::duration interval, bool repeats, Action action,
                                        std::shared_ptr<RunLoop> loop) {
    auto timer = create(interval, repeats, std::move(action));
    timer->schedule(loop ? loop : RunLoop::current());
    return timer;
}

void Timer::schedule(const std::shared_ptr<RunLoop>& loop) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!loop_.expired() || !valid_) return;
        loop_ = loop;
        fireDate_ = Clock::now() + interval_;
    }
    // Called after mutex_ is released, because the loop locks its own mutex first and then the
    // timer's. The fire date is already set when the loop first sees the timer.
    loop->addTimer(shared_from_this());
}

void Timer::invalidate() {
    // The exchange lets only the first caller go on to remove the timer.
    if (!valid_.exchange(false)) return;
    std::shared_ptr<RunLoop> loop;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        loop = loop_.lock();
    }
    if (loop) loop->removeTimer(this);
}

Timer::Clock::time_point Timer::fireDate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fireDate_;
}

void Timer::fire() {
    if (!valid_) return;
    // The action may invalidate the timer and so drop the loop's reference; self keeps the object
    // alive until this returns.
    auto self = shared_from_this();
    if (action_) action_(*this);
    if (!repeats_) invalidate();
}

void Timer::fireFromLoop(Clock::time_point now) {
    if (!valid_) return;
    auto self = shared_from_this();
    if (repeats_) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto next = fireDate_ + interval_;
        if (next <= now) {
            // With a 10 ms interval, a date of 100 and now at 135, missed is 3 and the next date
            // is 140, still on the original grid.
            auto missed = (now - fireDate_) / interval_;
            next = fireDate_ + (missed + 1) * interval_;
        }
        fireDate_ = next;
    }
    if (action_) action_(*this);
    if (!repeats_) invalidate();
}

}  // namespace platform
