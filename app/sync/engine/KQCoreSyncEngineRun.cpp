// What the engine hands to its pass, and the stop, which ends the pass's work with the
// engine's.
#include "app/log/KQLog.h"
#include "app/sync/engine/KQCoreSyncEngine.h"
#include "app/sync/engine/KQCoreSyncManager.h"
#include "app/sync/engine/SyncPass.h"
#include "app/sync/tree/KQTreeNodeManger.h"
#include "app/sync/tree/SyncRemote.h"

// Creates the pass on first use. The lock covers only this lookup, since run() lasts until the
// stop and would otherwise block everyone who needs the fields. SyncPass's constructor does run
// under the lock, so it must not call back into a method that takes fieldsMutex_, which is not
// recursive.
SyncPass& KQCoreSyncEngine::pass() {
    std::lock_guard lock(fieldsMutex_);
    if (!pass_) pass_ = std::make_shared<SyncPass>(*this);
    return *pass_;
}

void KQCoreSyncEngine::proccessSync() { pass().run(); }
bool KQCoreSyncEngine::applyJobs() { return pass().applyJobs(); }
void KQCoreSyncEngine::pauseSyncTask(bool pause) { pass().pauseSyncTask(pause); }
void KQCoreSyncEngine::addOperationSyncTask(const std::shared_ptr<KQMergeBase>& node) {
    pass().addOperationSyncTask(node);
}
ConflictPrompt& KQCoreSyncEngine::conflictPrompt() { return pass().conflictPrompt(); }
std::vector<std::shared_ptr<KQCoreSyncOperation>> KQCoreSyncEngine::syncPauseTaskAry() const {
    // pass() may have to create the pass, hence the cast; the const readers of the conflict answer
    // below do the same.
    return const_cast<KQCoreSyncEngine*>(this)->pass().syncPauseTaskAry();
}

void KQCoreSyncEngine::stopSyncEngine() {
    KQLogInfo(kKQLogCategorySyncLoop, "stop sync engine");
    // Comes first: from here on addJob turns new jobs away and the sleeping loop is woken, so the
    // clearing below deals with what was queued before.
    markStopped();
    if (auto clear = environment()->clearFinderSyncStatus) clear();
    tree().stop();
    sendStopSyncToSystemExtension();
    // An open conflict alert polls the stop flag and ends itself as closed from outside.
    pass().dropParkedOperations();
    {
        std::lock_guard lock(highPriorityMonitor_);
        mHighPriorityJobQueue_.clear();
    }
    {
        std::lock_guard lock(jobQueueLock_);
        mJobQueue_.clear();
    }
    // Running operations and requests are cancelled last, after the parked and queued work that
    // could have followed them is gone.
    jobs().cancleAllOperation();
    syncRemote().cancelAllRequests();
}

void KQCoreSyncEngine::reloadSyncSettingConfig() { tree().syncSettingListChanged(); }

void KQCoreSyncEngine::resetConflictConfig() { conflictPrompt().resetConflictConfig(); }
bool KQCoreSyncEngine::isRememberConflictAction() const {
    return const_cast<KQCoreSyncEngine*>(this)->conflictPrompt().isRememberConflictAction();
}
bool KQCoreSyncEngine::isCoverAllFilesWithRecently() const {
    return const_cast<KQCoreSyncEngine*>(this)->conflictPrompt().isCoverAllFilesWithRecently();
}
bool KQCoreSyncEngine::isIgnoreAllFiles() const {
    return const_cast<KQCoreSyncEngine*>(this)->conflictPrompt().isIgnoreAllFiles();
}
