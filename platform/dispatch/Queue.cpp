#include "platform/dispatch/Queue.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <queue>
#include <thread>
#include <vector>

namespace platform {

namespace detail {

struct Item {
    Block block;
    bool barrier = false;
};

// A block waiting for its time on a queue. It keeps the queue object alive until it is due, as
// a block handed to the queue then would.
struct Delayed {
    std::chrono::steady_clock::time_point when;
    uint64_t seq;
    Block block;
    std::shared_ptr<Queue> keep;
    bool operator>(const Delayed& o) const { return when != o.when ? when > o.when : seq > o.seq; }
};

struct QueueState : std::enable_shared_from_this<QueueState> {
    std::string label;
    Queue::Kind kind = Queue::Kind::Serial;
    bool main = false;
    int width = 1;

    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Item> pending;
    int running = 0;
    bool barrierRunning = false;
    int threads = 0;
    int idle = 0;
    int suspended = 0;

    // Delayed blocks (not on the main queue): one idle worker, the keeper, sleeps until the
    // first is due and runs it itself, so a due block costs one wake-up.
    std::priority_queue<Delayed, std::vector<Delayed>, std::greater<Delayed>> delayed;
    uint64_t delayedSeq = 0;
    uint64_t delayedChanges = 0;
    bool keeperWaiting = false;
    std::condition_variable keeperCv;

    mutable std::mutex specificMutex;
    std::map<const void*, void*> specific;

    std::weak_ptr<Queue> owner;

    bool canStartLocked() const {
        if (suspended > 0 || pending.empty() || barrierRunning) return false;
        if (pending.front().barrier) return running == 0;
        return running < width;
    }

    void enqueue(Item item);
    // callerWatches: called at the very end of a block running on this queue, whose worker
    // takes the watch of the delayed blocks when it returns, so no other worker is woken.
    void enqueueAfter(Duration delay, Block block, std::shared_ptr<Queue> keep, bool callerWatches = false);
    // Moves the due delayed blocks to the pending ones; answers whether any moved.
    bool promoteDueLocked(std::chrono::steady_clock::time_point now);
    void spawnWorker();
    void workerLoop();
    void runItem(Item& item);
};

thread_local QueueState* tCurrent = nullptr;

// Threads of concurrent queues end after this much idleness; serial queue threads too.
constexpr auto kIdleExit = std::chrono::seconds(5);

// Never destroyed, like the main queue: a block posted while the process exits still wakes.
std::mutex& gMainWakerMutex = *new std::mutex;
std::function<void()>& gMainWaker = *new std::function<void()>;
std::atomic<std::thread::id> gMainThread{};

void QueueState::runItem(Item& item) {
    QueueState* previous = tCurrent;
    tCurrent = this;
    try {
        item.block();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dispatch: uncaught exception on queue %s: %s\n", label.c_str(), e.what());
        std::abort();
    }
    tCurrent = previous;
}

// A worker carries its queue's label (as far as a thread name holds), so that a wake-up seen
// from outside names the queue it was for.
void nameWorker(const std::string& label) {
    ::pthread_setname_np(::pthread_self(), label.substr(0, 15).c_str());
}

void QueueState::spawnWorker() {
    auto self = shared_from_this();
    std::thread([self] {
        nameWorker(self->label);
        self->workerLoop();
    }).detach();
}

void QueueState::enqueue(Item item) {
    if (main) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            pending.push_back(std::move(item));
        }
        std::function<void()> waker;
        {
            std::lock_guard<std::mutex> lock(gMainWakerMutex);
            waker = gMainWaker;
        }
        if (waker) waker();
        cv.notify_all();
        return;
    }
    bool spawn = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        pending.push_back(std::move(item));
        // One thread for one block: an idle worker, else a new one (the keeper, if any, keeps
        // its watch), else the keeper. The one that starts it wakes the next when more can start.
        if (idle > (keeperWaiting ? 1 : 0)) {
            cv.notify_one();
        } else if (threads < width) {
            ++threads;
            spawn = true;
        } else if (keeperWaiting) {
            keeperCv.notify_one();
        }
    }
    if (spawn) spawnWorker();
}

void QueueState::enqueueAfter(Duration delay, Block block, std::shared_ptr<Queue> keep, bool callerWatches) {
    bool spawn = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto when = std::chrono::steady_clock::now() + delay;
        const bool first = delayed.empty() || when < delayed.top().when;
        delayed.push({when, delayedSeq++, std::move(block), std::move(keep)});
        if (keeperWaiting) {
            // The keeper wakes only when its deadline moves closer.
            if (first) {
                ++delayedChanges;
                keeperCv.notify_one();
            }
        } else if (callerWatches && tCurrent == this) {
            // the caller's worker is back in its loop in a moment and keeps the watch
        } else if (idle > 0) {
            cv.notify_one();  // an idle worker becomes the keeper
        } else if (threads < width) {
            ++threads;
            spawn = true;
        }
        // else every worker is busy: the first to finish becomes the keeper
    }
    if (spawn) spawnWorker();
}

bool QueueState::promoteDueLocked(std::chrono::steady_clock::time_point now) {
    bool moved = false;
    while (!delayed.empty() && delayed.top().when <= now) {
        // The order rests on when and seq alone, which the move leaves in place.
        Delayed entry = std::move(const_cast<Delayed&>(delayed.top()));
        delayed.pop();
        pending.push_back({std::move(entry.block), false});
        moved = true;
    }
    return moved;
}

void QueueState::workerLoop() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        // Due blocks become pending; this worker starts the first, and wakes another only when
        // more can start (below).
        promoteDueLocked(std::chrono::steady_clock::now());
        if (!canStartLocked()) {
            ++idle;
            if (!delayed.empty() && !keeperWaiting) {
                keeperWaiting = true;
                const uint64_t changes = delayedChanges;
                const auto when = delayed.top().when;
                keeperCv.wait_until(lock, when, [&] {
                    return canStartLocked() || delayedChanges != changes || std::chrono::steady_clock::now() >= when;
                });
                keeperWaiting = false;
                --idle;
                // Off to run something: another idle worker takes the watch.
                if (canStartLocked() && !delayed.empty() && idle > 0) cv.notify_one();
                continue;
            }
            bool ready = cv.wait_for(lock, kIdleExit, [this] {
                return canStartLocked() || (!delayed.empty() && !keeperWaiting);
            });
            --idle;
            if (!ready) {
                if ((pending.empty() || suspended > 0) && (delayed.empty() || keeperWaiting)) {
                    --threads;
                    return;
                }
            }
            continue;
        }
        Item item = std::move(pending.front());
        pending.pop_front();
        ++running;
        if (item.barrier) barrierRunning = true;
        // Another worker may be able to start the next block, or has to watch the delayed ones
        // while this one runs (concurrent queues).
        const bool watch = !delayed.empty() && !keeperWaiting;
        if ((canStartLocked() || watch) && idle == 0 && threads < width) {
            ++threads;
            spawnWorker();
        } else if (canStartLocked() || (watch && idle > 0)) {
            cv.notify_one();
        }
        lock.unlock();
        runItem(item);
        item.block = nullptr;  // release captures before taking the lock again
        lock.lock();
        --running;
        if (item.barrier) barrierRunning = false;
        // No one else is woken: this worker starts what can start now itself and wakes
        // another when more can (above); idle workers that are not needed may time out.
    }
}

std::shared_ptr<QueueState> makeState(const std::string& label, Queue::Kind kind) {
    auto st = std::make_shared<QueueState>();
    st->label = label;
    st->kind = kind;
    st->width = kind == Queue::Kind::Serial ? 1 : 64;
    return st;
}

}  // namespace detail

using detail::QueueState;

Queue::Queue(std::shared_ptr<QueueState> state) : state_(std::move(state)) {}

Queue::~Queue() = default;

std::shared_ptr<Queue> Queue::create(const std::string& label, Kind kind) {
    auto q = std::shared_ptr<Queue>(new Queue(detail::makeState(label, kind)));
    q->state_->owner = q;
    return q;
}

// The main and global queues are never destroyed: background work still running while the
// process exits may post to them.
std::shared_ptr<Queue> Queue::main() {
    static auto* q = new std::shared_ptr<Queue>([] {
        auto st = detail::makeState("com.apple.main-thread", Kind::Serial);
        st->main = true;
        auto made = std::shared_ptr<Queue>(new Queue(st));
        st->owner = made;
        return made;
    }());
    return *q;
}

std::shared_ptr<Queue> Queue::global(Priority priority) {
    static auto* queues = new std::shared_ptr<Queue>[4]{
        create("global.high", Kind::Concurrent),
        create("global.default", Kind::Concurrent),
        create("global.low", Kind::Concurrent),
        create("global.background", Kind::Concurrent),
    };
    return queues[static_cast<int>(priority)];
}

std::shared_ptr<Queue> Queue::current() {
    if (!detail::tCurrent) return nullptr;
    return detail::tCurrent->owner.lock();
}

const std::string& Queue::label() const { return state_->label; }
Queue::Kind Queue::kind() const { return state_->kind; }
bool Queue::isMain() const { return state_->main; }

void Queue::async(Block block) { state_->enqueue({std::move(block), false}); }

void Queue::barrierAsync(Block block) {
    state_->enqueue({std::move(block), state_->kind == Kind::Concurrent});
}

namespace {
void syncOn(QueueState* st, const Block& block, bool barrier) {
    if (detail::tCurrent == st && (st->kind == Queue::Kind::Serial || barrier)) {
        std::fprintf(stderr, "dispatch: sync on queue \"%s\" from a block it is running (deadlock)\n",
                     st->label.c_str());
        std::abort();
    }
    if (st->main && Queue::isMainThread()) {
        // The main thread waiting on its own queue: run in place, after what was queued before.
        Queue::drainMain();
        QueueState* previous = detail::tCurrent;
        detail::tCurrent = st;
        block();
        detail::tCurrent = previous;
        return;
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    st->enqueue({[&] {
                     block();
                     std::lock_guard<std::mutex> lock(m);
                     done = true;
                     cv.notify_all();
                 },
                 barrier});
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return done; });
}
}  // namespace

void Queue::sync(const Block& block) { syncOn(state_.get(), block, false); }

void Queue::barrierSync(const Block& block) { syncOn(state_.get(), block, state_->kind == Kind::Concurrent); }

// One timer thread hands the main queue's delayed blocks and timer fires to it, in deadline
// order; blocks with the same deadline keep the order in which they were added. The other
// queues wait for their own.
namespace {
struct TimerEntry {
    std::chrono::steady_clock::time_point when;
    uint64_t seq;
    Block fire;
    bool operator>(const TimerEntry& o) const { return when != o.when ? when > o.when : seq > o.seq; }
};

class TimerThread {
public:
    static TimerThread& shared() {
        static TimerThread* t = new TimerThread();  // lives until exit
        return *t;
    }
    void schedule(Duration delay, Block fire) {
        bool earliest;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto when = std::chrono::steady_clock::now() + delay;
            earliest = heap_.empty() || when < heap_.top().when;
            heap_.push({when, seq_++, std::move(fire)});
        }
        // The thread waits for the earliest block only: one due later leaves its wait as it is.
        if (earliest) cv_.notify_one();
    }

private:
    TimerThread() {
        std::thread([this] {
            detail::nameWorker("main.timers");
            loop();
        }).detach();
    }
    void loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (heap_.empty()) {
                cv_.wait(lock);
                continue;
            }
            auto when = heap_.top().when;
            if (std::chrono::steady_clock::now() < when) {
                cv_.wait_until(lock, when);
                continue;
            }
            // The order depends on the time and number only, so the block may be taken out.
            Block fire = std::move(const_cast<TimerEntry&>(heap_.top()).fire);
            heap_.pop();
            lock.unlock();
            fire();
            lock.lock();
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::priority_queue<TimerEntry, std::vector<TimerEntry>, std::greater<TimerEntry>> heap_;
    uint64_t seq_ = 0;
};
}  // namespace

void Queue::after(Duration delay, Block block) {
    if (delay <= Duration::zero()) {
        async(std::move(block));  // due now: no trip through the timer thread
        return;
    }
    if (!state_->main) {
        state_->enqueueAfter(delay, std::move(block), shared_from_this());
        return;
    }
    // The main loop wakes only for work: its delayed blocks wait on the timer thread.
    auto self = shared_from_this();
    TimerThread::shared().schedule(delay, [self, block = std::move(block)]() mutable { self->async(std::move(block)); });
}

void Queue::suspend() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    ++state_->suspended;
}

void Queue::resume() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->suspended > 0) --state_->suspended;
    }
    state_->cv.notify_all();
    state_->keeperCv.notify_one();
    // Blocks may have queued while no thread was left to run them.
    bool spawn = false;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (!state_->main && state_->canStartLocked() && state_->idle == 0 && state_->threads < state_->width) {
            ++state_->threads;
            spawn = true;
        }
    }
    if (spawn) {
        state_->spawnWorker();
    }
    if (state_->main) {
        std::function<void()> waker;
        {
            std::lock_guard<std::mutex> lock(detail::gMainWakerMutex);
            waker = detail::gMainWaker;
        }
        if (waker) waker();
    }
}

void Queue::setSpecific(const void* key, void* value) {
    std::lock_guard<std::mutex> lock(state_->specificMutex);
    if (value) state_->specific[key] = value;
    else state_->specific.erase(key);
}

void* Queue::currentSpecific(const void* key) {
    QueueState* st = detail::tCurrent;
    if (!st && isMainThread()) st = main()->state_.get();
    if (!st) return nullptr;
    std::lock_guard<std::mutex> lock(st->specificMutex);
    auto it = st->specific.find(key);
    return it == st->specific.end() ? nullptr : it->second;
}

int Queue::drainMain() {
    auto st = main()->state_;
    int ran = 0;
    for (;;) {
        detail::Item item;
        {
            std::lock_guard<std::mutex> lock(st->mutex);
            if (st->suspended > 0 || st->pending.empty()) break;
            item = std::move(st->pending.front());
            st->pending.pop_front();
        }
        st->runItem(item);
        ++ran;
    }
    return ran;
}

void Queue::setMainWaker(std::function<void()> waker) {
    std::lock_guard<std::mutex> lock(detail::gMainWakerMutex);
    detail::gMainWaker = std::move(waker);
}

bool Queue::isMainThread() { return detail::gMainThread.load() == std::this_thread::get_id(); }

void Queue::setMainThreadToCurrent() { detail::gMainThread.store(std::this_thread::get_id()); }

// Group

struct Group::State {
    std::mutex mutex;
    std::condition_variable cv;
    long count = 0;
    std::vector<std::pair<std::shared_ptr<Queue>, Block>> notifies;
};

Group::Group() : state_(std::make_shared<State>()) {}

std::shared_ptr<Group> Group::create() { return std::make_shared<Group>(); }

void Group::enter() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    ++state_->count;
}

void Group::leave() {
    auto st = state_;  // a waiter may destroy this group as soon as the count reaches zero
    std::vector<std::pair<std::shared_ptr<Queue>, Block>> ready;
    {
        std::lock_guard<std::mutex> lock(st->mutex);
        if (st->count <= 0) {
            std::fprintf(stderr, "dispatch: unbalanced Group::leave\n");
            std::abort();
        }
        if (--st->count == 0) ready.swap(st->notifies);
        st->cv.notify_all();
    }
    for (auto& [q, b] : ready) q->async(std::move(b));
}

void Group::async(const std::shared_ptr<Queue>& queue, Block block) {
    enter();
    queue->async([group = *this, block = std::move(block)]() mutable {
        block();
        group.leave();
    });
}

void Group::notify(const std::shared_ptr<Queue>& queue, Block block) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->count > 0) {
            state_->notifies.emplace_back(queue, std::move(block));
            return;
        }
    }
    queue->async(std::move(block));
}

bool Group::wait(Duration timeout) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->cv.wait_for(lock, timeout, [this] { return state_->count == 0; });
}

void Group::wait() {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->cv.wait(lock, [this] { return state_->count == 0; });
}

// Semaphore

Semaphore::Semaphore(long value) : value_(value) {}

void Semaphore::signal() {
    // Notify under the lock: a waiter that wakes may destroy the semaphore right away.
    std::lock_guard<std::mutex> lock(mutex_);
    ++value_;
    cv_.notify_one();
}

bool Semaphore::wait(Duration timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [this] { return value_ > 0; })) return false;
    --value_;
    return true;
}

void Semaphore::wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return value_ > 0; });
    --value_;
}

// WorkItem

std::shared_ptr<WorkItem> WorkItem::create(Block block) {
    return std::shared_ptr<WorkItem>(new WorkItem(std::move(block)));
}

void WorkItem::perform() {
    if (cancelled_) return;
    std::call_once(once_, [this] {
        if (!cancelled_ && block_) block_();
        block_ = nullptr;
    });
}

void WorkItem::dispatch(const std::shared_ptr<Queue>& queue) {
    auto self = shared_from_this();
    queue->async([self] { self->perform(); });
}

void WorkItem::dispatchAfter(const std::shared_ptr<Queue>& queue, Duration delay) {
    auto self = shared_from_this();
    queue->after(delay, [self] { self->perform(); });
}

// TimerSource

std::shared_ptr<TimerSource> TimerSource::create(const std::shared_ptr<Queue>& queue) {
    return std::shared_ptr<TimerSource>(new TimerSource(queue));
}

TimerSource::~TimerSource() = default;

void TimerSource::setTimer(Duration start, Duration interval) {
    std::lock_guard<std::mutex> lock(mutex_);
    start_ = start;
    interval_ = interval;
    if (running_) {
        ++generation_;
        arm(generation_, start_);
    }
}

void TimerSource::setEventHandler(Block handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
}

void TimerSource::resume() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_ || cancelled_) return;
    running_ = true;
    ++generation_;
    arm(generation_, start_);
}

void TimerSource::suspend() {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    ++generation_;
}

void TimerSource::cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    running_ = false;
    ++generation_;
    handler_ = nullptr;
}

// Called with mutex_ held.
void TimerSource::arm(uint64_t generation, Duration delay, bool fromOwnFire) {
    std::weak_ptr<TimerSource> weak = shared_from_this();
    const auto when = std::chrono::steady_clock::now() + delay;
    if (queue_->isMain()) {
        TimerThread::shared().schedule(delay, [weak, generation, when] {
            if (auto self = weak.lock()) self->fire(generation, when, false);
        });
        return;
    }
    // Fired on the queue itself: the worker that wakes for it runs the handler.
    queue_->state_->enqueueAfter(
        delay,
        [weak, generation, when] {
            if (auto self = weak.lock()) self->fire(generation, when, true);
        },
        nullptr, fromOwnFire);
}

void TimerSource::fire(uint64_t generation, std::chrono::steady_clock::time_point due, bool onQueue) {
    if (onQueue) {
        fireOnQueue(generation, due);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (generation != generation_ || !running_ || cancelled_) return;
        if (interval_ > Duration::zero()) {
            // The next fire keeps to the period; one that is already late fires at once.
            auto next = due + interval_ - std::chrono::steady_clock::now();
            arm(generation, std::max(next, Duration::zero()));
        }
        if (!handlerPending_ && handler_) {
            handlerPending_ = true;
            std::weak_ptr<TimerSource> weak = shared_from_this();
            queue_->async([weak] {
                auto self = weak.lock();
                if (!self) return;
                Block h;
                {
                    std::lock_guard<std::mutex> l(self->mutex_);
                    self->handlerPending_ = false;
                    if (self->cancelled_ || !self->running_) return;
                    h = self->handler_;
                }
                if (h) h();
            });
        }
    }
}

// On the timer's own queue the handler runs first and the next fire is armed after it, as the
// block's last step: the handler never overlaps itself, and the worker that ran it keeps the
// watch for the next fire, so a fire costs that one worker's wake-up.
void TimerSource::fireOnQueue(uint64_t generation, std::chrono::steady_clock::time_point due) {
    Block handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (generation != generation_ || !running_ || cancelled_) return;
        handler = handler_;
    }
    if (handler) handler();
    handler = nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    // A handler that set, suspended or cancelled the timer has armed it as it now stands.
    if (generation != generation_ || !running_ || cancelled_ || interval_ <= Duration::zero()) return;
    // The next fire keeps to the period; one that is already late fires at once.
    auto next = due + interval_ - std::chrono::steady_clock::now();
    arm(generation, std::max(next, Duration::zero()), true);
}

}  // namespace platform
