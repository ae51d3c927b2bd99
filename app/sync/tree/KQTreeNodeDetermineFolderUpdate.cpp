// Re-decision of a reloaded folder's children: one level at a time, descending only into
// folders new on the server; no move detection, resume information or access flag here.
#include "app/core/shared/KQSyncDefines.h"
#include "app/localfs/KQFileTypeManager.h"
#include "app/localfs/KQSharePropertyHelper.h"
#include "app/localfs/KQSparseFileManager.h"
#include "app/localfs/shared/KQFinderExtensionHelper.h"
#include "app/log/KQLog.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/sync/nodes/KQMergeFolder.h"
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
    if (!path.empty()) KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(path, status, locked, link);
}
}  // namespace

void KQTreeNodeDetermine::downloadIfNeeded(const std::shared_ptr<KQMergeBase>& node) {
    if (!isEngineRunning()) return;
    handOverByContentNeed(node);
}

void KQTreeNodeDetermine::confirmFolderForChildren(const std::shared_ptr<KQMergeFolder>& folder) {
    if (!folder || !isEngineRunning()) return;
    folder->enumerateSubFolders([&](const std::string&, const std::shared_ptr<KQMergeFolder>& sub, bool& stop) {
        if (!isEngineRunning()) stop = true;
        if (sub->isNotMyFolder()) return;
        compareAndConfirmNode(sub);
        const bool syncing = sub->fileSyncState() == kKQFileSyncStateSchedule && sub->isExist(L);
        badge(localPathOf(sub), syncing ? kStatusSyncing : sub->getFinderIconState(), false, sub->isLink());
    });
    if (!isEngineRunning()) return;
    folder->enumerateSubFiles([&](const std::string&, const std::shared_ptr<KQMergeFile>& file, bool& stop) {
        if (!isEngineRunning()) stop = true;
        compareAndConfirmFile(file);
        if (file->syncJob() == kKQSyncJobDownload && file->storeState() == kKQStoreOnline) return;
        const int32_t state = file->fileSyncState();
        if (state == kKQFileSyncStateSchedule)
            badge(localPathOf(file), kStatusSyncing, file->isLocked(), file->isLink());
        else if (state != kKQFileSyncStateFail && state != kKQFileSyncStateIgnore)
            badge(localPathOf(file), file->getFinderIconState(), file->isLocked(), file->isLink());
    });
}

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
        handOver(folder);
    } else if (s && d) {  // N3: the guard's YES deletes it on the server
        KQLOG_INFO(kKQLogCategoryDetermineMqtt, "deleted server folder goes to the guard: {}", localPathOf(folder));
        deletionThroughGuard(folder, localPathOf(folder));
    } else if (d) {  // N4
        set(kKQSyncJobNoJob, kKQFileSyncStateSuccess);
        KQLOG_WARN(kKQLogCategoryDetermineMqtt, "folder exist only in DB: {}", folder->getRelativePath());
        KQSyncDataBaseMgr::shareManager().deleteLocalNodeFromSqlite(folder);
    } else if (l && s) {  // N5
        set(kKQSyncJobNoJob, kKQFileSyncStateSuccess);
        KQSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(folder);
        KQSharePropertyHelper::saveTreeNodeExtensionInfoToLocal(folder);
        folder->setExistPos(D, true);
        icon();
    } else if (l) {  // N6
        set(kKQSyncJobUpload, kKQFileSyncStateSchedule);
        handOver(folder);
    } else if (s) {  // N7: its children came with the reload
        set(kKQSyncJobDownload, kKQFileSyncStateSchedule);
        downloadIfNeeded(folder);
        confirmFolderForChildren(folder);
    } else {  // N8
        set(kKQSyncJobNoJob, kKQFileSyncStateSuccess);
    }
}

void KQTreeNodeDetermine::compareAndConfirmFile(const std::shared_ptr<KQMergeFile>& file) {
    auto h = hooks();
    const bool l = file->isExist(L), s = file->isExist(S), d = file->isExist(D);
    const std::string path = localPathOf(file);
    auto set = [&](int64_t job, std::optional<int32_t> state) {
        file->setSyncJob(job);
        if (state) file->setFileSyncState(*state);
    };
    auto pending = [&] {
        if (h.pendingOpenWithAttribute && !path.empty()) h.pendingOpenWithAttribute(path);
    };
    auto removeOpenWith = [&] {
        if (h.removeOpenWithAttribute && !path.empty()) h.removeOpenWithAttribute(path);
    };
    auto& db = KQSyncDataBaseMgr::shareManager();
    if (l && s && d) {
        const bool dl = file->isSame(D, L), ds = file->isSame(D, S);
        if (dl && ds) {  // A1
            set(kKQSyncJobNoJob, kKQFileSyncStateSuccess);
            if (file->virusType() == 1 && !path.empty()) KQFileTypeManager::setFileMalware(path);
            if (file->storeState() == kKQStoreOnline) {
                pending();
                if (!path.empty()) KQFileTypeManager::setPath(path, file->isReadOnly());
            }
        } else if (dl) {  // A2
            set(kKQSyncJobDownload, kKQFileSyncStateSchedule);
            downloadIfNeeded(file);
        } else if (ds) {  // A3
            set(kKQSyncJobUpload, kKQFileSyncStateSchedule);
            if (file->storeState() == kKQStoreOnline) {
                file->setStoreState(kKQStoreCache);
                removeOpenWith();
            }
            handOver(file);
        } else if (file->isSame(L, S)) {  // A4
            set(kKQSyncJobNoJob, kKQFileSyncStateSuccess);
            db.saveLocalNodeInfoToSqlite(file);
        } else {  // A5: changed on both sides; the previous state stays
            set(kKQSyncJobConflict, std::nullopt);
            handOver(file);
        }
    } else if (l && d) {
        set(kKQSyncJobDeleteLocal, kKQFileSyncStateSchedule);
        if (file->storeState() == kKQStoreOnline) removeOpenWith();
        if (file->isSame(D, L)) {  // B1
            KQLOG_INFO(kKQLogCategoryDetermineMqtt, "set sync job delete local file: {}", path);
        } else {  // B2
            set(kKQSyncJobUpload, kKQFileSyncStateSchedule);
        }
        handOver(file);
    } else if (s && d) {
        if (file->isSame(D, S)) {  // C1: the guard's YES deletes it on the server
            KQLOG_INFO(kKQLogCategoryDetermineMqtt, "deleted server file goes to the guard: {}", path);
            deletionThroughGuard(file, path);
        } else {  // C2
            set(kKQSyncJobDownload, kKQFileSyncStateSchedule);
            downloadIfNeeded(file);
        }
    } else if (d) {  // C3
        set(kKQSyncJobNoJob, kKQFileSyncStateSuccess);
        KQLOG_WARN(kKQLogCategoryDetermineMqtt, "file exist only in DB: {}", path);
        db.deleteLocalNodeFromSqlite(file);
    } else if (l && s) {
        const bool same = file->isSame(L, S);
        const bool placeholder = !path.empty() && KQSparseFileManager::isSparseFile(path);
        if (same && placeholder) {  // E1
            set(kKQSyncJobNoJob, kKQFileSyncStateSuccess);
            file->setStoreState(kKQStoreOnline);
            pending();
            KQSharePropertyHelper::saveResourcekey(file->resourceKey(), path);
            db.addNodeInfoToSqlite(file);
        } else if (same) {  // E2
            set(kKQSyncJobNoJob, kKQFileSyncStateSuccess);
            db.addNodeInfoToSqlite(file);
        } else if (placeholder) {  // E3
            set(kKQSyncJobDownload, kKQFileSyncStateSchedule);
            file->setStoreState(kKQStoreOnline);
            pending();
            handOver(file);
        } else {  // E4
            set(kKQSyncJobConflict, kKQFileSyncStateSchedule);
            handOver(file);
        }
    } else if (l) {  // G1
        set(kKQSyncJobUpload, kKQFileSyncStateSchedule);
        handOver(file);
    } else if (s) {  // G2
        set(kKQSyncJobDownload, kKQFileSyncStateSchedule);
        downloadIfNeeded(file);
    } else {  // G3
        set(kKQSyncJobNoJob, kKQFileSyncStateSuccess);
    }
    sendLockStateToFinder(file);
}
