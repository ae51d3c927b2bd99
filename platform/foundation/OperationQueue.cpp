#include "platform/foundation/OperationQueue.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "platform/dispatch/Queue.h"

namespace platform {

namespace detail {

struct OperationQueueState : std::enable_shared_from_this<OperationQueueState> {
    struct Entry {
        std::shared_ptr<Operation> op;
        bool started = false;
    };

    mutable std::mutex mutex;
    std::condition_variable emptyCv;
    std::string name;
    int maxConcurrent = OperationQueue::kDefaultMaxConcurrentOperationCount;
    bool suspended = false;
    int active = 0;
    std::vector<Entry> entries;  // in submission order
    std::function<void(const std::shared_ptr<Operation>&)> releaseHook;
    std::shared_ptr<Queue> workers;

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
            entries.push_back({op, false});
        }
        if (op->isFinished()) {
            changed(*op, Operation::Change::Finished);
            return;
        }
        schedule();
    }

    void changed(Operation& op, Operation::Change change) {
        if (change == Operation::Change::Ready) {
            schedule();
            return;
        }
        if (change != Operation::Change::Finished || !op.isFinished()) return;
        std::shared_ptr<Operation> released;
        std::function<void(const std::shared_ptr<Operation>&)> hook;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.op.get() == &op; });
            if (it == entries.end()) return;
            if (it->started) --active;
            released = std::move(it->op);
            entries.erase(it);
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

    // Starts as many ready operations as the width allows.
    void schedule() {
        std::vector<std::shared_ptr<Operation>> toStart;
        {
            std::lock_guard<std::mutex> lock(mutex);
            while (!suspended && (maxConcurrent < 0 || active < maxConcurrent)) {
                Entry* best = nullptr;
                for (auto& e : entries) {
                    if (e.started || !e.op->isReady()) continue;
                    if (!best || e.op->queuePriority() > best->op->queuePriority()) best = &e;
                }
                if (!best) break;
                best->started = true;
                ++active;
                toStart.push_back(best->op);
            }
        }
        for (auto& op : toStart) {
            workers->async([op] { op->start(); });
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
    for (auto& op : operations()) op->cancel();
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
