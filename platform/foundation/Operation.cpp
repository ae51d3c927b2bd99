/*
 * Carries an operation through its states and reports each change to its observers and its queue.
 * The flags are atomic; the mutex guards the lists, the name and the callbacks. Callbacks are
 * copied or taken out under the mutex and run after its release, because the queue asks isReady()
 * under its own lock and isReady() takes this mutex: holding it while calling the queue could
 * deadlock.
 */
#include "platform/foundation/Operation.h"

#include <algorithm>

namespace platform {

Operation::Operation() = default;
Operation::~Operation() = default;

void Operation::start() {
    if (finished_ || executing_) return;
    if (isCancelled()) {
        setIsFinished(true);
        return;
    }
    setIsExecuting(true);
    main();
    setIsExecuting(false);
    setIsFinished(true);
}

void Operation::cancel() {
    // Only the first call notifies; work already running is not interrupted.
    if (cancelled_.exchange(true)) return;
    notify(Change::Cancelled);
    // Cancelling makes a waiting operation ready, so its queue can finish it.
    notify(Change::Ready);
}

bool Operation::isReady() const {
    // Comes first, so a cancelled operation does not wait for its dependencies. Without
    // dependencies the test below is true as well.
    if (cancelled_) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    return std::all_of(dependencies_.begin(), dependencies_.end(), [](const auto& d) { return d->isFinished(); });
}

void Operation::setIsExecuting(bool executing) {
    if (executing_.exchange(executing) == executing) return;
    notify(Change::Executing);
}

void Operation::setIsFinished(bool finished) {
    if (finished_.exchange(finished) == finished) return;
    // The queue lets go of the operation when it finishes; stay alive until done here.
    auto self = weak_from_this().lock();
    std::function<void()> completion;
    std::vector<std::shared_ptr<Operation>> dependents;
    if (finished) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Swapping the block out keeps it from running twice. isFinished() is already true when it
        // runs.
        completion.swap(completion_);
        for (auto& w : dependents_) {
            if (auto d = w.lock()) dependents.push_back(std::move(d));
        }
    }
    if (completion) completion();
    notify(Change::Finished);
    if (finished) {
        {
            // The flag was set without this mutex. Taking it once makes sure that a waiter which
            // still saw false is asleep by now; otherwise it could miss the wake-up below.
            std::lock_guard<std::mutex> lock(mutex_);
        }
        finishedCv_.notify_all();
        for (auto& d : dependents) d->dependencyFinished();
    }
}

std::string Operation::name() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return name_;
}

void Operation::setName(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    name_ = name;
}

void Operation::setCompletionBlock(std::function<void()> block) {
    std::lock_guard<std::mutex> lock(mutex_);
    completion_ = std::move(block);
}

void Operation::addDependency(const std::shared_ptr<Operation>& operation) {
    if (!operation || operation.get() == this) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (std::find(dependencies_.begin(), dependencies_.end(), operation) != dependencies_.end()) return;
        dependencies_.push_back(operation);
    }
    {
        // The two mutexes are taken in turn, never together, so linking in opposite directions on
        // two threads cannot deadlock. The back link is weak to avoid a cycle of ownership.
        std::lock_guard<std::mutex> lock(operation->mutex_);
        operation->dependents_.push_back(weak_from_this());
    }
    // If the dependency finished before it was linked, it will not tell us; this notice makes the
    // queue look again.
    notify(Change::Ready);
}

Operation::ObserverToken Operation::addObserver(Observer observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto token = nextToken_++;
    observers_.emplace(token, std::move(observer));
    return token;
}

void Operation::removeObserver(ObserverToken token) {
    std::lock_guard<std::mutex> lock(mutex_);
    observers_.erase(token);
}

bool Operation::waitUntilFinished(std::chrono::steady_clock::duration timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return finishedCv_.wait_for(lock, timeout, [this] { return finished_.load(); });
}

void Operation::notifyReadyChanged() { notify(Change::Ready); }

// Other dependencies may still be open, so the receiver has to ask isReady().
void Operation::dependencyFinished() { notify(Change::Ready); }

void Operation::notify(Change change) {
    std::vector<Observer> observers;
    std::function<void(Operation&, Change)> hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        observers.reserve(observers_.size());
        // Works on a copy in token order: an observer removed during the round may still get this
        // change.
        for (const auto& [token, o] : observers_) observers.push_back(o);
        hook = queueHook_;
    }
    // Keeps the operation alive while observers and the queue look at it.
    auto self = weak_from_this().lock();
    for (auto& o : observers) o(*this, change);
    if (hook) hook(*this, change);
}

}  // namespace platform
