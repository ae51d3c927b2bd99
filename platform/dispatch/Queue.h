#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

using Block = std::function<void()>;
using Duration = std::chrono::steady_clock::duration;

namespace detail {
struct QueueState;
}

// A dispatch queue. Serial queues run one block at a time in order; concurrent queues run up
// to their width at once, and barrier blocks run alone after everything queued before them.
// The main queue runs only when the main loop drains it (drainMain / a waker hook).
class Queue : public std::enable_shared_from_this<Queue> {
public:
    enum class Kind { Serial, Concurrent };
    enum class Priority { High, Default, Low, Background };

    static std::shared_ptr<Queue> create(const std::string& label, Kind kind = Kind::Serial);
    static std::shared_ptr<Queue> main();
    static std::shared_ptr<Queue> global(Priority priority = Priority::Default);
    // The queue running the calling code, or null on a thread no queue owns.
    static std::shared_ptr<Queue> current();

    ~Queue();
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    const std::string& label() const;
    Kind kind() const;
    bool isMain() const;

    void async(Block block);
    // Runs the block on the queue and waits for it. Calling it on the serial queue that runs
    // the caller is a deadlock, as with any dispatch queue: the process aborts with a message.
    void sync(const Block& block);
    void barrierAsync(Block block);
    void barrierSync(const Block& block);
    void after(Duration delay, Block block);

    // Suspension stops new blocks from starting; running ones finish.
    void suspend();
    void resume();

    // Queue-specific data; Queue::currentSpecific looks at the queue running the caller
    // (nullptr when none or unset).
    void setSpecific(const void* key, void* value);
    static void* currentSpecific(const void* key);

    // Runs every block queued on the main queue so far (and those they add) on the calling
    // thread; answers how many ran. Only the main loop calls this.
    static int drainMain();
    // Called (from any thread) whenever a block is added to the main queue, so the main loop
    // can wake up and drain it. One hook per process; pass nullptr to remove it.
    static void setMainWaker(std::function<void()> waker);
    // The thread that runs the main loop and drains the main queue: set by whoever runs it
    // (the main run loop when it runs, the application's event loop at start-up); until then
    // no thread is the main thread. Asking never makes a thread the main one.
    static bool isMainThread();
    static void setMainThreadToCurrent();

private:
    explicit Queue(std::shared_ptr<detail::QueueState> state);
    std::shared_ptr<detail::QueueState> state_;
    friend struct detail::QueueState;
    friend class TimerSource;
};

// A group of blocks: enter/leave counting, notify when empty, wait with a time-out.
class Group {
public:
    static std::shared_ptr<Group> create();
    void enter();
    void leave();
    void async(const std::shared_ptr<Queue>& queue, Block block);
    // Runs the block on the queue once the group is empty (at once when it already is).
    void notify(const std::shared_ptr<Queue>& queue, Block block);
    // True when the group became empty before the time-out.
    bool wait(Duration timeout);
    void wait();

    Group();

private:
    struct State;
    std::shared_ptr<State> state_;
};

// A counting semaphore.
class Semaphore {
public:
    explicit Semaphore(long value = 0);
    void signal();
    // True when the semaphore was taken before the time-out.
    bool wait(Duration timeout);
    void wait();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    long value_;
};

// A block that can be cancelled before it runs.
class WorkItem : public std::enable_shared_from_this<WorkItem> {
public:
    static std::shared_ptr<WorkItem> create(Block block);
    void cancel() { cancelled_ = true; }
    bool isCancelled() const { return cancelled_; }
    // Runs the block unless cancelled (at most once).
    void perform();
    void dispatch(const std::shared_ptr<Queue>& queue);
    void dispatchAfter(const std::shared_ptr<Queue>& queue, Duration delay);

private:
    explicit WorkItem(Block block) : block_(std::move(block)) {}
    Block block_;
    std::atomic<bool> cancelled_{false};
    std::once_flag once_;
};

// A repeating timer whose handler runs on a queue. Starts suspended: call resume().
class TimerSource : public std::enable_shared_from_this<TimerSource> {
public:
    static std::shared_ptr<TimerSource> create(const std::shared_ptr<Queue>& queue);
    ~TimerSource();
    // First fire after `start`, then every `interval` (zero interval fires once).
    void setTimer(Duration start, Duration interval);
    void setEventHandler(Block handler);
    void resume();
    void suspend();
    void cancel();
    bool isCancelled() const { return cancelled_; }

private:
    explicit TimerSource(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}
    // fromOwnFire: called as the last step of a fire on queue_ (see fireOnQueue).
    void arm(uint64_t generation, Duration delay, bool fromOwnFire = false);
    // due: when this fire was meant to come; onQueue: called on queue_ (else on the timer thread).
    void fire(uint64_t generation, std::chrono::steady_clock::time_point due, bool onQueue);
    void fireOnQueue(uint64_t generation, std::chrono::steady_clock::time_point due);
    std::shared_ptr<Queue> queue_;
    std::mutex mutex_;
    Block handler_;
    Duration start_{};
    Duration interval_{};
    bool running_ = false;
    bool handlerPending_ = false;
    std::atomic<bool> cancelled_{false};
    uint64_t generation_ = 0;
};

}  // namespace platform
