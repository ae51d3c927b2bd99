#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

namespace detail {
struct OperationQueueState;
}

// A unit of work for an OperationQueue (or started by hand). A synchronous operation does its
// work in main(); the default start() marks it executing, calls main() and marks it finished.
// An asynchronous operation overrides start(), calls setIsExecuting(true), and later (on any
// thread) setIsExecuting(false) and setIsFinished(true). A cancelled operation that has not
// started finishes at start() without running main().
class Operation : public std::enable_shared_from_this<Operation> {
public:
    enum class QueuePriority : int { VeryLow = -8, Low = -4, Normal = 0, High = 4, VeryHigh = 8 };
    enum class Change { Executing, Finished, Ready, Cancelled };
    using Observer = std::function<void(Operation&, Change)>;
    using ObserverToken = uint64_t;

    Operation();
    virtual ~Operation();
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    virtual void start();
    virtual void main() {}

    // Sets the flag and tells observers; the operation's own code checks isCancelled().
    virtual void cancel();
    bool isCancelled() const { return cancelled_; }
    bool isExecuting() const { return executing_; }
    bool isFinished() const { return finished_; }
    // True once every dependency has finished, or when cancelled. The queue asks it under its
    // lock: an override must not call back into the queue.
    virtual bool isReady() const;

    // Explicit state changes; each change (only real ones) reaches the observers. Finishing
    // runs the completion action, then the observers, then wakes waiters and dependents.
    void setIsExecuting(bool executing);
    void setIsFinished(bool finished);

    std::string name() const;
    void setName(const std::string& name);

    // Runs once, on the thread that finishes the operation.
    void setCompletionBlock(std::function<void()> block);

    void addDependency(const std::shared_ptr<Operation>& operation);

    QueuePriority queuePriority() const { return priority_; }
    void setQueuePriority(QueuePriority priority) { priority_ = priority; }

    // Observers are called on the thread making the change, outside any lock.
    ObserverToken addObserver(Observer observer);
    void removeObserver(ObserverToken token);

    // Waits for isFinished; true when it finished before the time-out.
    bool waitUntilFinished(std::chrono::steady_clock::duration timeout);

protected:
    // For subclasses with their own readiness: tell observers (and the queue) to look again.
    void notifyReadyChanged();

private:
    friend struct detail::OperationQueueState;
    void notify(Change change);
    void dependencyFinished();

    std::atomic<bool> cancelled_{false};
    std::atomic<bool> executing_{false};
    std::atomic<bool> finished_{false};
    std::atomic<QueuePriority> priority_{QueuePriority::Normal};

    mutable std::mutex mutex_;
    std::condition_variable finishedCv_;
    std::string name_;
    std::function<void()> completion_;
    std::vector<std::shared_ptr<Operation>> dependencies_;
    std::vector<std::weak_ptr<Operation>> dependents_;
    std::map<ObserverToken, Observer> observers_;
    ObserverToken nextToken_ = 1;
    // Set by the queue that owns the operation.
    std::function<void(Operation&, Change)> queueHook_;
};

}  // namespace platform
