/*
 * Counts completed operations and marks the nodes of those it accepts. addOperation sets the marks
 * that KQCoreSyncOperation::start later clears, hooks the completion block to the shared counter,
 * and then hands the operation to the platform queue, which runs it.
 */
#include "app/sync/engine/KQCoreSyncOperationQueue.h"

#include "app/shared/core/KQSyncDefines.h"
#include "app/sync/engine/KQCoreSyncOperation.h"
#include "app/nodes/KQMergeFolder.h"
#include "platform/foundation/NotificationCenter.h"

KQCoreSyncOperationQueue::KQCoreSyncOperationQueue(const std::string& name) : queue_(name) {
    queue_.setMaxConcurrentOperationCount(1);
}

void KQCoreSyncOperationQueue::addOperation(const std::shared_ptr<KQCoreSyncOperation>& operation) {
    if (!operation) return;
    // The marks go on before the operation is handed over, because it may start at once and clear
    // them; set later, they would stay and hold back the node's next operation. A move also marks
    // the destination parent, a copy-and-delete the source.
    if (auto node = operation->baseObjInfo()) {
        node->setIsAddIntoQueue(true);
        if (node->syncJob() == kKQSyncJobMoveServer) {
            if (auto dest = node->destParent()) dest->setIsAddIntoQueue(true);
        } else if (node->syncJob() == kKQSyncJobCopyAndDeleteServer) {
            if (auto org = node->orgNode()) org->setIsAddIntoQueue(true);
        }
    }
    // Weak, since the operation owns this block and a strong capture would make it keep itself
    // alive.
    std::weak_ptr<KQCoreSyncOperation> weak = operation;
    std::weak_ptr<Counter> counter = counter_;
    operation->setCompletionBlock([weak, counter] {
        auto op = weak.lock();
        auto c = counter.lock();
        if (!op || !c || op->isCancelled()) return;
        {
            // The lock ends before the notice is posted: an observer that reads
            // syncTaskFinishCount takes the same non-recursive mutex.
            std::lock_guard lock(c->myLock);
            ++c->syncTaskFinishCount;
        }
        platform::NotificationCenter::defaultCenter().post(kTaskNumberChangeNotification);
    });
    platform::NotificationCenter::defaultCenter().post(kTaskNumberChangeNotification);
    queue_.addOperation(operation);
}

void KQCoreSyncOperationQueue::cancelAllOperations() {
    resetNumber();
    queue_.cancelAllOperations();
}

void KQCoreSyncOperationQueue::resetNumber() {
    std::lock_guard lock(counter_->myLock);
    counter_->syncTaskFinishCount = 0;
}

int64_t KQCoreSyncOperationQueue::syncTaskFinishCount() const {
    std::lock_guard lock(counter_->myLock);
    return counter_->syncTaskFinishCount;
}
