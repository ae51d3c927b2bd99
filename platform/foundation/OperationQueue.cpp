#include "platform/foundation/OperationQueue.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <unordered_map>

#include "platform/dispatch/Queue.h"

namespace platform {

namespace detail {

struct OperationQueueState : std::enable_shared_from_this<OperationQueueState> {
    struct Entry;
    using ReadyList = std::list<Entry*>;
    struct Entry {
        std::shared_ptr<Operation> op;
        bool started = false;
        bool ready = false;  // waits in ready[bucket] at readyAt
        int bucket = 0;
        ReadyList::iterator readyAt{};
    };

    static constexpr size_t kKeptBuckets = 64;

    mutable std::mutex mutex;
    std::condition_variable emptyCv;
    std::string name;
    int maxConcurrent = OperationQueue::kDefaultMaxConcurrentOperationCount;
    bool suspended = false;
    int cancelling = 0;  // cancelAllOperations calls under way: nothing starts meanwhile
    int active = 0;
    std::list<Entry> entries;  // in submission order
    std::unordered_map<const Operation*, std::list<Entry>::iterator> index;
    // Ready, not started operations: highest priority first, each priority in the order its
    // operations became ready.
    std::map<int, ReadyList, std::greater<int>> ready;
    std::function<void(const std::shared_ptr<Operation>&)> releaseHook;
    std::shared_ptr<Queue> workers;
    // Whether an operation that finishes on a worker may have that worker start the next one
    // (no hand-over to another thread); not for the main thread, which has other work.
    bool sameWorker = true;

    // The worker running operations of a queue: the next one to start on it when the current
    // one returns. Only an operation that has finished hands its worker on: one still running
    // may wait for what it added.
    struct Runner {
        const OperationQueueState* queue = nullptr;
        Operation* current = nullptr;
        std::shared_ptr<Operation> next;
    };
    static inline thread_local Runner* tRunner = nullptr;

    // On a worker: starts the operation, then whatever the queue handed this worker meanwhile.
    void run(std::shared_ptr<Operation> op) {
        Runner runner{this, nullptr, nullptr};
        Runner* outer = tRunner;
        tRunner = &runner;
        while (op) {
            runner.current = op.get();
            op->start();
            op = std::move(runner.next);
        }
        tRunner = outer;
    }

    void add(const std::shared_ptr<Operation>& op) {
        std::weak_ptr<OperationQueueState> weak = shared_from_this();
        {
            std::lock_guard<std::mutex> opLock(op->mutex_);
            if (op->queueHook_) {
                std::fprintf(stderr, "operation queue: operation \"%s\" is already in a queue\n", op->name_.c_str());
                return;
            }
            op->queueHook_ = [weak](Operation& o, Operation::Change change) {
                if (auto st = weak.lock()) st->changed(o, change);
            };
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = entries.insert(entries.end(), Entry{op});
            index.emplace(op.get(), it);
            refreshReadiness(*it);
        }
        if (op->isFinished()) {
            changed(*op, Operation::Change::Finished);
            return;
        }
        schedule();
    }

    // Under the lock: files a not started entry under ready or takes it out, as it is now.
    void refreshReadiness(Entry& e) {
        if (e.started) return;
        bool now = e.op->isReady();
        if (now == e.ready) return;
        if (now) {
            e.bucket = static_cast<int>(e.op->queuePriority());
            auto& list = ready[e.bucket];
            e.readyAt = list.insert(list.end(), &e);
        } else {
            unready(e);
        }
        e.ready = now;
    }

    void unready(Entry& e) {
        auto bucket = ready.find(e.bucket);
        bucket->second.erase(e.readyAt);
        if (bucket->second.empty()) ready.erase(bucket);
        e.ready = false;
    }

    void changed(Operation& op, Operation::Change change) {
        if (change == Operation::Change::Ready) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                auto found = index.find(&op);
                if (found == index.end()) return;
                refreshReadiness(*found->second);
            }
            schedule();
            return;
        }
        if (change != Operation::Change::Finished || !op.isFinished()) return;
        std::shared_ptr<Operation> released;
        std::function<void(const std::shared_ptr<Operation>&)> hook;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto found = index.find(&op);
            if (found == index.end()) return;
            auto it = found->second;
            index.erase(found);
            if (it->started) --active;
            if (it->ready) unready(*it);
            released = std::move(it->op);
            entries.erase(it);
            // A drained queue gives back the buckets its busiest moment needed.
            if (entries.empty() && index.bucket_count() > kKeptBuckets) decltype(index)().swap(index);
            hook = releaseHook;
        }
        {
            std::lock_guard<std::mutex> opLock(released->mutex_);
            released->queueHook_ = nullptr;
        }
        if (hook) hook(released);
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (entries.empty()) emptyCv.notify_all();
        }
        released.reset();
        schedule();
    }

    // Under the lock: the next operation to start, taken out of ready, or null.
    Entry* takeNext() {
        while (!ready.empty()) {
            int priority = ready.begin()->first;
            Entry* e = ready.begin()->second.front();
            unready(*e);
            // Priority and readiness may have moved without a notice: file it again as it is now.
            if (static_cast<int>(e->op->queuePriority()) != priority || !e->op->isReady()) {
                refreshReadiness(*e);
                continue;
            }
            return e;
        }
        return nullptr;
    }

    // Starts as many ready operations as the width allows.
    void schedule() {
        std::vector<std::shared_ptr<Operation>> toStart;
        {
            std::lock_guard<std::mutex> lock(mutex);
            while (!suspended && cancelling == 0 && (maxConcurrent < 0 || active < maxConcurrent)) {
                Entry* next = takeNext();
                if (!next) break;
                next->started = true;
                ++active;
                toStart.push_back(next->op);
            }
        }
        size_t first = 0;
        if (sameWorker && !toStart.empty() && tRunner && tRunner->queue == this && !tRunner->next &&
            tRunner->current->isFinished()) {
            tRunner->next = std::move(toStart.front());
            first = 1;
        }
        std::weak_ptr<OperationQueueState> weak = shared_from_this();
        for (size_t i = first; i < toStart.size(); ++i) {
            workers->async([weak, op = std::move(toStart[i])]() mutable {
                if (auto st = weak.lock()) {
                    st->run(std::move(op));
                } else {
                    op->start();
                }
            });
        }
    }
};

}  // namespace detail

OperationQueue::OperationQueue(const std::string& name) : state_(std::make_shared<detail::OperationQueueState>()) {
    state_->name = name;
    state_->workers = Queue::create(name.empty() ? "operation-queue" : name, Queue::Kind::Concurrent);
}

OperationQueue& OperationQueue::main() {
    static auto* queue = [] {
        auto* q = new OperationQueue("main");
        q->state_->workers = Queue::main();
        q->state_->maxConcurrent = 1;
        q->state_->sameWorker = false;
        return q;
    }();
    return *queue;
}

OperationQueue::~OperationQueue() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->suspended = true;
    }
    cancelAllOperations();
    std::vector<std::shared_ptr<Operation>> pending;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        for (auto& e : state_->entries) {
            if (!e.started) pending.push_back(e.op);
        }
    }
    // Nothing will start these any more: finish them as cancelled.
    for (auto& op : pending) op->start();
}

std::string OperationQueue::name() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->name;
}

void OperationQueue::setName(const std::string& name) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->name = name;
}

int OperationQueue::maxConcurrentOperationCount() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->maxConcurrent;
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->maxConcurrent = count == 0 ? 1 : count;
    }
    state_->schedule();
}

void OperationQueue::addOperation(const std::shared_ptr<Operation>& operation) {
    if (operation) state_->add(operation);
}

void OperationQueue::addOperations(const std::vector<std::shared_ptr<Operation>>& operations, bool waitUntilFinished) {
    for (const auto& op : operations) addOperation(op);
    if (!waitUntilFinished) return;
    for (const auto& op : operations) {
        if (op) op->waitUntilFinished(std::chrono::hours(24 * 365));
    }
}

std::shared_ptr<BlockOperation> OperationQueue::addOperationWithBlock(std::function<void()> block) {
    auto op = BlockOperation::create(std::move(block));
    addOperation(op);
    return op;
}

void OperationQueue::setSuspended(bool suspended) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->suspended = suspended;
    }
    if (!suspended) state_->schedule();
}

bool OperationQueue::isSuspended() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->suspended;
}

void OperationQueue::cancelAllOperations() {
    // Nothing starts until every operation is told: one that ends because it was cancelled would
    // otherwise start the next before that one is cancelled too.
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        ++state_->cancelling;
    }
    for (auto& op : operations()) op->cancel();
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        --state_->cancelling;
    }
    state_->schedule();
}

int OperationQueue::operationCount() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return static_cast<int>(state_->entries.size());
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::vector<std::shared_ptr<Operation>> ops;
    ops.reserve(state_->entries.size());
    for (const auto& e : state_->entries) ops.push_back(e.op);
    return ops;
}

bool OperationQueue::waitUntilAllOperationsAreFinished(std::chrono::steady_clock::duration timeout) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->emptyCv.wait_for(lock, timeout, [this] { return state_->entries.empty(); });
}

void OperationQueue::setReleaseHook(std::function<void(const std::shared_ptr<Operation>&)> hook) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->releaseHook = std::move(hook);
}

}  // namespace platform
