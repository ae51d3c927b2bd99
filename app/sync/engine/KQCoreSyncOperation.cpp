#include "app/sync/engine/KQCoreSyncOperation.h"

#include <mutex>

#include "app/shared/core/KQSyncDefines.h"
#include "app/nodes/KQMergeFolder.h"

std::shared_ptr<KQMergeBase> KQCoreSyncOperation::baseObjInfo() const {
    std::lock_guard lock(nodeMutex_);
    return baseObjInfo_.lock();
}

void KQCoreSyncOperation::setBaseObjInfo(const std::shared_ptr<KQMergeBase>& node) {
    std::lock_guard lock(nodeMutex_);
    baseObjInfo_ = node;
}

void KQCoreSyncOperation::start() {
    if (isCancelled()) {
        setIsFinished(true);
        return;
    }
    setIsExecuting(true);
    auto node = baseObjInfo();
    const int64_t job = node ? node->syncJob() : kKQSyncJobNoJob;
    if (node) {
        if (action_) action_(node);
    }
    // The queue marks are cleared before the operation reports finishing: its release re-offers
    // the parked operations, and one of them may be for this very node.
    if (node) {
        const bool upload = !node->isDir() && (job == kKQSyncJobUpload || job == kKQSyncJobForceUpload);
        const int32_t state = node->fileSyncState();
        if (!upload || state == kKQFileSyncStateFail || state == kKQFileSyncStateNone) node->setIsAddIntoQueue(false);
        if (!upload && job == kKQSyncJobMoveServer) {
            if (auto dest = node->destParent()) dest->setIsAddIntoQueue(false);
        }
        // The source of a copy-and-delete was marked with it; left marked, its own work would
        // wait for ever.
        if (job == kKQSyncJobCopyAndDeleteServer) {
            if (auto org = node->orgNode()) org->setIsAddIntoQueue(false);
        }
    }
    setIsExecuting(false);
    setIsFinished(true);
}

void KQCoreSyncOperation::cancel() {
    platform::Operation::cancel();
    if (isExecuting()) {
        setIsExecuting(false);
        setIsFinished(true);
    }
}
