// The file rules both decisions share: the first decision of a pass and the re-decision of a
// reloaded folder's children walk one table; their rules say where the second differs.
#include "app/core/KQPreferences.h"
#include "app/shared/core/KQSyncDefines.h"
#include "app/localfs/KQFileTypeManager.h"
#include "app/localfs/KQSharePropertyHelper.h"
#include "app/localfs/KQSparseFileManager.h"
#include "app/log/KQLog.h"
#include "app/sync/tree/SyncNodeRows.h"
#include "app/sync/tree/SyncServices.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/nodes/KQPermissionHelper.h"
#include "app/sync/tree/KQTreeNodeDetermine.h"
#include "platform/fs/FileManager.h"

namespace {
constexpr int32_t L = KQMergeBase::kPositionLocal;
constexpr int32_t S = KQMergeBase::kPositionServer;
constexpr int32_t D = KQMergeBase::kPositionDB;
}  // namespace

// In decideFile, resume turns on the check for interrupted transfers, permission the setting of
// disk modes, and analysis the register lookup for files that are gone or new locally. With
// queuedRows, saveRow queues the row instead of saving it at once.
const KQTreeNodeDetermine::FileRules KQTreeNodeDetermine::kFirstDecision{
    .category = kKQLogCategoryDetermine, .resume = true, .permission = true, .analysis = true, .queuedRows = false};
const KQTreeNodeDetermine::FileRules KQTreeNodeDetermine::kFolderUpdate{
    .category = kKQLogCategoryDetermineMqtt, .resume = false, .permission = false, .analysis = false, .queuedRows = true};

// Where the file exists (local, server, row) picks the branch, and isSame between those positions
// picks the case inside it. Job and state are put on the file before it is handed over, because
// whoever receives it finds its work there. Branches that go to the register or to the guard set
// no job here.
void KQTreeNodeDetermine::decideFile(const std::shared_ptr<KQMergeFile>& file, const FileRules& rules) {
    auto h = hooks();
    auto parent = file->parent();
    const bool l = file->isExist(L), s = file->isExist(S), d = file->isExist(D);
    // A file without a local path gives an empty string here. The code that touches the disk or
    // the fail records tests for that first.
    const std::string path = file->getFullPath(KQMergeBase::kPathLocal).value_or("");
    const std::string key = file->resourceKey();
    auto pending = [&] {
        if (h.pendingOpenWithAttribute && !path.empty()) h.pendingOpenWithAttribute(path);
    };
    auto removeOpenWith = [&] {
        if (h.removeOpenWithAttribute && !path.empty()) h.removeOpenWithAttribute(path);
    };
    auto permission = [&] {
        if (rules.permission) KQPermissionHelper::setPermissionWithNode(file);
    };
    // Passing no state leaves the file's current sync state alone and changes just the job.
    auto set = [&](int64_t job, std::optional<int32_t> state) {
        file->setSyncJob(job);
        if (state) file->setFileSyncState(*state);
    };
    auto saveRow = [&] {
        if (rules.queuedRows) SyncNodeRows::queue(file);
        else SyncNodeRows::save(file);
    };
    if (l && s && d) {
        const bool dl = file->isSame(D, L), ds = file->isSame(D, S);
        // A file without a resource key never counts as interrupted. The interrupted cases below
        // are tested ahead of their plain counterparts; otherwise an unfinished transfer whose row
        // already matches both sides would be settled as a success.
        const bool interrupted = rules.resume && !key.empty() && KQPreferences::isResourceKeyExist(key);
        if (dl && ds && interrupted) {  // resumes
            set(kKQSyncJobStore, kKQFileSyncStateSchedule);
            file->setStoreState(kKQStoreCache);
            handOver(file);
            permission();
        } else if (dl && ds) {  // unchanged
            set(kKQSyncJobNoJob, kKQFileSyncStateSuccess);
            if (rules.analysis) {
                if (file->storeState() == kKQStoreOnline) pending();
                if (file->virusType() != 0) SyncNodeRows::save(file);
                if (auto mgr = syncDatabase(); mgr && !path.empty()) {
                    // A record of a same-named item under this parent is settled now.
                    auto item = mgr->getFailItemByPath(path);
                    // Just a record with code 3 or 4 whose parent key matches this parent is
                    // removed. Records with other codes, or from another parent, stay.
                    if (item && parent &&
                        item->parentResourceKey() == std::optional<std::string>(parent->resourceKey()) &&
                        (item->errCode() == 3 || item->errCode() == 4))
                        mgr->removeFailItemObj(&*item);
                }
                permission();
            } else {
                if (file->virusType() == 1 && !path.empty()) KQFileTypeManager::setFileMalware(path);
                if (file->storeState() == kKQStoreOnline) {
                    pending();
                    if (!path.empty()) KQFileTypeManager::setPath(path, file->isReadOnly());
                }
            }
        } else if (dl && interrupted) {  // resumes the server's newer version
            set(kKQSyncJobStore, kKQFileSyncStateSchedule);
            file->setStoreState(kKQStoreCache);
            const std::string temp = KQPreferences::getTempPath(key);
            // The temp file of this key goes before the hand-over, so that the new transfer cannot
            // continue from bytes fetched for an earlier version.
            if (!temp.empty()) platform::FileManager::removeItem(temp);
            handOver(file);
        } else if (dl) {  // changed on the server
            set(kKQSyncJobDownload, kKQFileSyncStateSchedule);
            handOverByContentNeed(file);
        } else if (ds) {  // changed locally
            set(kKQSyncJobUpload, kKQFileSyncStateSchedule);
            // An online file that was changed locally now has content of its own. It becomes cache
            // and loses the open-with attribute before it goes to upload.
            if (file->storeState() == kKQStoreOnline) {
                file->setStoreState(kKQStoreCache);
                removeOpenWith();
            }
            permission();
            handOver(file);
        } else if (file->isSame(L, S)) {  // changed alike on both sides
            set(kKQSyncJobNoJob, kKQFileSyncStateSuccess);
            // Here the row alone is behind: with the row at version 1 and both sides at version 2,
            // nothing is transferred and the row is rewritten.
            SyncNodeRows::save(file);
        } else {  // changed on both sides; the previous state stays
            set(kKQSyncJobConflict, std::nullopt);
            handOver(file);
        }
    } else if (l && d) {
        if (file->storeState() == kKQStoreOnline) removeOpenWith();
        // The row shows whether the user touched the file after the last sync. Row 1 and local 1
        // mean that just the server changed, so the local copy goes; row 1 and local 2 mean a
        // local edit, which is uploaded so that it is not lost.
        if (file->isSame(D, L)) {  // gone from the server
            set(kKQSyncJobDeleteLocal, kKQFileSyncStateSchedule);
            KQLOG_INFO(rules.category, "set sync job delete local file: {}", path);
        } else {  // gone from the server, changed locally
            set(kKQSyncJobUpload, kKQFileSyncStateSchedule);
            permission();
        }
        handOver(file);
    } else if (s && d) {
        if (rules.analysis) {  // gone locally: moved away or deleted, the register tells
            KQLOG_INFO(rules.category, "file exist in DB&server: {}", path);
            // The path is passed along because the file itself is no longer on disk to be looked
            // at.
            handleNodeOccuredAction(file, path);
        } else if (file->isSame(D, S)) {  // deleted locally: the guard's YES deletes it on the server
            KQLOG_INFO(rules.category, "deleted server file goes to the guard: {}", path);
            deletionThroughGuard(file, path);
        } else {  // deleted locally, changed on the server
            set(kKQSyncJobDownload, kKQFileSyncStateSchedule);
            // The server's newer content wins over the local deletion, so the file comes back
            // instead of being deleted on the server.
            handOverByContentNeed(file);
        }
    } else if (d) {  // only the row
        set(kKQSyncJobNoJob, kKQFileSyncStateSuccess);
        KQLOG_WARN(rules.category, "file exist only in DB: {}", path);
        SyncNodeRows::remove(file);
    } else if (l && s) {
        const bool same = file->isSame(L, S);
        // Without a row there is no telling which side changed. What counts is whether the local
        // file is a sparse placeholder or holds content; an empty path counts as content.
        const bool placeholder = !path.empty() && KQSparseFileManager::isSparseFile(path);
        if (same && placeholder) {
            set(kKQSyncJobNoJob, kKQFileSyncStateSuccess);
            // The store state goes on the node before saveRow passes the node to the row store.
            file->setStoreState(kKQStoreOnline);
            pending();
            KQSharePropertyHelper::saveResourcekey(key, path);
            permission();
            saveRow();
        } else if (same) {
            set(kKQSyncJobNoJob, kKQFileSyncStateSuccess);
            // The content is already equal on both sides, so just the missing row is written and
            // nothing is transferred.
            permission();
            saveRow();
        } else if (placeholder) {
            set(kKQSyncJobDownload, kKQFileSyncStateSchedule);
            // A placeholder holds no edits that could be lost, so a difference from the server
            // leads to a download and not to a conflict.
            file->setStoreState(kKQStoreOnline);
            pending();
            handOver(file);
        } else {
            set(kKQSyncJobConflict, kKQFileSyncStateSchedule);
            // Two differing files with real content and no row to compare with: neither side may
            // simply overwrite the other.
            handOver(file);
        }
    } else if (l) {
        if (rules.analysis) {  // new, moved or copied here, the register tells
            KQLOG_INFO(rules.category, "file exist only in local: {}", path);
            handleNodeOccuredAction(file, path);
        } else {
            set(kKQSyncJobUpload, kKQFileSyncStateSchedule);
            handOver(file);
        }
    } else if (s) {
        set(kKQSyncJobDownload, kKQFileSyncStateSchedule);
        handOverByContentNeed(file);
    } else {
        set(kKQSyncJobNoJob, kKQFileSyncStateSuccess);
    }
    // No branch above returns early, so the lock state is sent for every outcome, also for a file
    // whose row was just removed.
    sendLockStateToFinder(file);
}
