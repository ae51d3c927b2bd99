// Re-decision of a reloaded folder's children: one level at a time, descending only into
// folders new on the server; no move detection, resume information or access flag here. Its
// file rules are the first decision's table (decideFile) with the differences kFolderUpdate names.
#include "app/shared/core/KQSyncDefines.h"
#include "app/localfs/KQSharePropertyHelper.h"
#include "app/shared/localfs/KQFinderExtensionHelper.h"
#include "app/log/KQLog.h"
#include "app/sync/tree/SyncNodeRows.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/sync/tree/KQTreeNodeDetermine.h"

namespace {
constexpr uint16_t kStatusSyncing = 64;
constexpr int32_t L = KQMergeBase::kPositionLocal;
constexpr int32_t S = KQMergeBase::kPositionServer;
constexpr int32_t D = KQMergeBase::kPositionDB;

std::string localPathOf(const std::shared_ptr<KQMergeBase>& node) {
    return node->getFullPath(KQMergeBase::kPathLocal).value_or("");
}
void badge(const std::string& path, uint16_t status, bool locked, bool link) {
    // A node without a local path has no icon to update, so nothing is sent.
    if (!path.empty()) KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(path, status, locked, link);
}
}  // namespace

// The running check sits right before the hand-over, so a stopped engine gets no new work; the job
// already set on the node stays there.
void KQTreeNodeDetermine::downloadIfNeeded(const std::shared_ptr<KQMergeBase>& node) {
    if (!isEngineRunning()) return;
    handOverByContentNeed(node);
}

// Subfolders are decided first, then files. The engine is checked at the start, between the two
// passes and at each item. Setting stop does not leave the callback, so the item at hand is still
// decided before the walk ends.
void KQTreeNodeDetermine::confirmFolderForChildren(const std::shared_ptr<KQMergeFolder>& folder) {
    if (!folder || !isEngineRunning()) return;
    folder->enumerateSubFolders([&](const std::string&, const std::shared_ptr<KQMergeFolder>& sub, bool& stop) {
        if (!isEngineRunning()) stop = true;
        if (sub->isNotMyFolder() || sub->isUnreadable()) return;
        compareAndConfirmNode(sub);
        // A folder that is scheduled but exists just on the server is not shown as syncing, since
        // there is nothing on disk yet; it gets its normal icon state.
        const bool syncing = sub->fileSyncState() == kKQFileSyncStateSchedule && sub->isExist(L);
        badge(localPathOf(sub), syncing ? kStatusSyncing : sub->getFinderIconState(), false, sub->isLink());
    });
    if (!isEngineRunning()) return;
    folder->enumerateSubFiles([&](const std::string&, const std::shared_ptr<KQMergeFile>& file, bool& stop) {
        if (!isEngineRunning()) stop = true;
        if (file->isUnreadable()) return;
        compareAndConfirmFile(file);
        // An online file waiting for a download gets no badge from here.
        if (file->syncJob() == kKQSyncJobDownload && file->storeState() == kKQStoreOnline) return;
        const int32_t state = file->fileSyncState();
        // A scheduled file shows as syncing, whatever its own icon state says. Failed and ignored
        // files fall through both tests, so the badge they have stays.
        if (state == kKQFileSyncStateSchedule)
            badge(localPathOf(file), kStatusSyncing, file->isLocked(), file->isLink());
        else if (state != kKQFileSyncStateFail && state != kKQFileSyncStateIgnore)
            badge(localPathOf(file), file->getFinderIconState(), file->isLocked(), file->isLink());
    });
}

// Folders are decided by existence alone, with no comparison of versions, so the three positions
// give exactly the eight cases N1 to N8. Children are visited from N7 and from no other case.
void KQTreeNodeDetermine::compareAndConfirmNode(const std::shared_ptr<KQMergeFolder>& folder) {
    auto h = hooks();
    const bool l = folder->isExist(L), s = folder->isExist(S), d = folder->isExist(D);
    auto set = [&](int64_t job, int32_t state) {
        folder->setSyncJob(job);
        folder->setFileSyncState(state);
    };
    auto icon = [&] {
        if (h.setIconWithNode) h.setIconWithNode(folder);
    };
    if (l && s && d) {  // N1
        set(kKQSyncJobNoJob, kKQFileSyncStateSuccess);
        icon();
    } else if (l && d) {  // N2
        set(kKQSyncJobDeleteLocal, kKQFileSyncStateSchedule);
        KQLOG_INFO(kKQLogCategoryDetermineMqtt, "set sync job delete local folder: {}", localPathOf(folder));
        // The job is set before the hand-over, as in the other cases that pass the folder on.
        handOver(folder);
    } else if (s && d) {  // N3: the guard's YES deletes it on the server
        KQLOG_INFO(kKQLogCategoryDetermineMqtt, "deleted server folder goes to the guard: {}", localPathOf(folder));
        deletionThroughGuard(folder, localPathOf(folder));
    } else if (d) {  // N4
        set(kKQSyncJobNoJob, kKQFileSyncStateSuccess);
        KQLOG_WARN(kKQLogCategoryDetermineMqtt, "folder exist only in DB: {}", folder->getRelativePath());
        SyncNodeRows::remove(folder);
    } else if (l && s) {  // N5
        set(kKQSyncJobNoJob, kKQFileSyncStateSuccess);
        SyncNodeRows::save(folder);
        KQSharePropertyHelper::saveTreeNodeExtensionInfoToLocal(folder);
        // The row has just been written, so the position is marked to match. If the folder is
        // decided again, it lands in N1 and is not saved a second time.
        folder->setExistPos(D, true);
        icon();
    } else if (l) {  // N6
        set(kKQSyncJobUpload, kKQFileSyncStateSchedule);
        handOver(folder);
    } else if (s) {  // N7: its children came with the reload
        set(kKQSyncJobDownload, kKQFileSyncStateSchedule);
        // The folder is handed over before its children, which need it as their parent.
        // confirmFolderForChildren then calls back into this method for each subfolder, so a new
        // branch of the tree is worked through to its deepest level.
        downloadIfNeeded(folder);
        confirmFolderForChildren(folder);
    } else {  // N8
        set(kKQSyncJobNoJob, kKQFileSyncStateSuccess);
    }
}

void KQTreeNodeDetermine::compareAndConfirmFile(const std::shared_ptr<KQMergeFile>& file) {
    decideFile(file, kFolderUpdate);
}
