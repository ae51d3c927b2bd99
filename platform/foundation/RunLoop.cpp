/*
 * Runs queued blocks, due timers and, for the main loop, the main dispatch queue on the thread
 * that calls runUntil. Other threads hand over work by changing state under mutex_ and notifying
 * cv_; the running thread makes a pass through processDue, then sleeps until a wake-up, the next
 * fire date or the deadline. Blocks and timer actions run with mutex_ released, so they may call
 * back into the loop.
 */
#include "platform/foundation/RunLoop.h"

#include <algorithm>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Timer.h"

namespace platform {

namespace {
// Holds the loop for its thread's lifetime; after the thread ends, the loop lives only as long as
// someone else keeps a reference.
thread_local std::shared_ptr<RunLoop> tLoop;
}

std::shared_ptr<RunLoop> RunLoop::main() {
    // Never destroyed: other threads may still post to it while the process exits.
    static auto* loop = new std::shared_ptr<RunLoop>(new RunLoop(true));
    return *loop;
}

std::shared_ptr<RunLoop> RunLoop::current() {
    if (Queue::isMainThread()) return main();
    if (!tLoop) tLoop = std::shared_ptr<RunLoop>(new RunLoop(false));
    return tLoop;
}

RunLoop::RunLoop(bool isMain) : isMain_(isMain) {}

RunLoop::~RunLoop() = default;

bool RunLoop::isRunning() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return depth_ > 0;
}

void RunLoop::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopRequested_ = true;
    }
    cv_.notify_all();
}

void RunLoop::wakeUp() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wake_ = true;
    }
    cv_.notify_all();
}

void RunLoop::perform(std::function<void()> block) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        performs_.push_back(std::move(block));
        wake_ = true;
    }
    cv_.notify_all();
}

void RunLoop::setDrivesMainQueue(bool drives) {
    std::lock_guard<std::mutex> lock(mutex_);
    drivesMainQueue_ = drives;
    // Removes the waker only if this loop installed it. Another event loop should install its hook
    // after this call, or the reset to null would wipe it out. Turning the option on again lets
    // the next processDue reinstall the waker.
    if (!drives && wakerInstalled_) {
        wakerInstalled_ = false;
        Queue::setMainWaker(nullptr);
    }
}

void RunLoop::addTimer(const std::shared_ptr<Timer>& timer) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        timers_.push_back(timer);
        wake_ = true;
    }
    cv_.notify_all();
}

void RunLoop::removeTimer(const Timer* timer) {
    // Dropping the last reference destroys the action and what it captured; a destructor there
    // that called the loop would lock mutex_ a second time.
    std::shared_ptr<Timer> keep;  // released outside the lock
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = std::find_if(timers_.begin(), timers_.end(), [&](const auto& t) { return t.get() == timer; });
        if (it != timers_.end()) {
            keep = std::move(*it);
            timers_.erase(it);
        }
    }
    cv_.notify_all();
}

// One pass: main queue, then blocks, then timers. The waker goes in before the drain, so a block
// posted during it still causes another pass.
void RunLoop::processDue() {
    bool drainMain = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        drainMain = isMain_ && drivesMainQueue_;
        if (drainMain && !wakerInstalled_) {
            wakerInstalled_ = true;
            std::weak_ptr<RunLoop> weak = shared_from_this();
            Queue::setMainWaker([weak] {
                if (auto loop = weak.lock()) loop->wakeUp();
            });
        }
    }
    if (drainMain) Queue::drainMain();

    std::deque<std::function<void()>> blocks;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Taking the whole batch means a block queued by one of these blocks waits for the next
        // pass, so it cannot hold up the timers forever.
        blocks.swap(performs_);
    }
    for (auto& b : blocks) b();

    auto now = Clock::now();
    std::vector<std::shared_ptr<Timer>> due;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& t : timers_) {
            // fireDate() locks the timer's mutex while the loop's is held, so a timer must never
            // call the loop with its own mutex locked. The copied references keep timers alive if
            // an earlier action removes them; fireFromLoop then skips the invalidated ones.
            if (t->isValid() && t->fireDate() <= now) due.push_back(t);
        }
    }
    std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a->fireDate() < b->fireDate(); });
    for (auto& t : due) t->fireFromLoop(now);
}

void RunLoop::run() {
    while (runUntil(Clock::time_point::max()) != RunResult::Stopped) {
    }
}

RunLoop::RunResult RunLoop::runUntil(Clock::time_point deadline) {
    // Whoever runs the main loop is the main thread.
    if (isMain_) Queue::setMainThreadToCurrent();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++depth_;
    }
    RunResult result = RunResult::TimedOut;
    for (;;) {
        {
            // Wake-ups from here on are kept for the next pass.
            std::lock_guard<std::mutex> lock(mutex_);
            wake_ = false;
        }
        processDue();
        std::unique_lock<std::mutex> lock(mutex_);
        // Tested after a full pass, so work already taken still runs, and before the deadline, so
        // a stop wins over a time-out. Clearing the flag lets an outer run continue.
        if (stopRequested_) {
            stopRequested_ = false;
            result = RunResult::Stopped;
            break;
        }
        auto now = Clock::now();
        if (now >= deadline) break;
        if (wake_ || !performs_.empty()) continue;
        auto until = deadline;
        // With a deadline 10 s away and timers due in 3 s and 5 s, the wait lasts 3 s at most.
        for (const auto& t : timers_) {
            if (t->isValid()) until = std::min(until, t->fireDate());
        }
        if (until <= now) continue;
        // Sleeps until the next timer or a wake-up (posted work, a timer added or moved, stop);
        // a spurious return just loops once more.
        auto woken = [&] { return wake_ || stopRequested_; };
        if (until == Clock::time_point::max()) cv_.wait(lock, woken);
        else cv_.wait_until(lock, until, woken);
    }
    // The loop's own lock went out of scope at the break, so locking again here does not deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    --depth_;
    return result;
}

}  // namespace platform
