#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

class Timer;

// A per-thread event loop: runs performed blocks and fires scheduled timers on its thread.
// The main loop also drains the main dispatch queue and wakes up when blocks are posted to it.
class RunLoop : public std::enable_shared_from_this<RunLoop> {
public:
    using Clock = std::chrono::steady_clock;
    enum class RunResult { Stopped, TimedOut };

    // The calling thread's loop (the main loop on the main thread), created on first use.
    static std::shared_ptr<RunLoop> current();
    static std::shared_ptr<RunLoop> main();

    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    bool isMain() const { return isMain_; }

    // Runs on the calling thread until stop(). Run only a thread's own loop.
    void run();
    // Runs until stop() or the deadline. A deadline in the past processes what is due once
    // (performed blocks, due timers, the main queue) and answers TimedOut.
    RunResult runUntil(Clock::time_point deadline);

    // Ends the innermost run; from any thread. A stop that arrives while the loop is not
    // running ends its next run at once, so a stop sent just before run() is not lost.
    void stop();
    bool isRunning() const;

    // Queues the block to run on the loop's thread during a run; from any thread.
    void perform(std::function<void()> block);
    // Wakes a waiting run so it looks at its work again.
    void wakeUp();

    // The main loop installs Queue::setMainWaker when it starts running, so blocks posted to
    // Queue::main() wake it. A process whose main queue is driven by another event loop (the
    // UI toolkit) turns this off and installs its own hook.
    void setDrivesMainQueue(bool drives);

private:
    friend class Timer;
    explicit RunLoop(bool isMain);
    void addTimer(const std::shared_ptr<Timer>& timer);
    void removeTimer(const Timer* timer);
    void processDue();

    const bool isMain_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> performs_;
    std::vector<std::shared_ptr<Timer>> timers_;
    bool wake_ = false;
    bool stopRequested_ = false;
    int depth_ = 0;
    bool drivesMainQueue_ = true;
    bool wakerInstalled_ = false;
};

}  // namespace platform
