#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/OperationQueue.h"

class KQCoreSyncOperation;

// A job queue: marks the node of every operation it takes as queued and counts the operations
// that completed without being cancelled.
class KQCoreSyncOperationQueue {
public:
    // Posted when an operation completes (the job manager's task-number notice).
    static constexpr const char* kTaskNumberChangeNotification = "KQSyncTaskNumberChangeNotification";

    explicit KQCoreSyncOperationQueue(const std::string& name);

    void addOperation(const std::shared_ptr<KQCoreSyncOperation>& operation);
    // Resets the counter, then cancels every operation.
    void cancelAllOperations();
    void resetNumber();
    int64_t syncTaskFinishCount() const;

    platform::OperationQueue& queue() { return queue_; }
    int operationCount() const { return queue_.operationCount(); }
    void setMaxConcurrentOperationCount(int count) { queue_.setMaxConcurrentOperationCount(count); }
    void setSuspended(bool suspended) { queue_.setSuspended(suspended); }
    bool isSuspended() const { return queue_.isSuspended(); }

private:
    struct Counter {
        std::mutex myLock;
        int64_t syncTaskFinishCount = 0;
    };
    platform::OperationQueue queue_;
    // Shared with the completion actions, which may run after the queue is gone.
    std::shared_ptr<Counter> counter_ = std::make_shared<Counter>();
};
