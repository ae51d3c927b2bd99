// The engine's checks whether work on a change job's items is still queued, and the marking of
// a folder's subtree with the folder's action.
#include <filesystem>

#include "app/core/KQJobInfo.h"
#include "app/shared/core/KQSyncDefines.h"
#include "app/localfs/KQSharePropertyHelper.h"
#include "app/shared/localfs/KQFinderExtensionHelper.h"
#include "app/log/KQLog.h"
#include "app/sync/engine/KQCoreSyncEngine.h"
#include "app/sync/engine/KQCoreSyncManager.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/sync/tree/KQTreeNodeManger.h"

namespace {

// Trailing slashes are ignored, so "/a/b/" gives "b". A lone "/" is not trimmed away and gives an
// empty name; a text without a slash is returned whole.
std::string lastComponent(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// A null node counts as not queued, so the result of a failed lookup can be passed in directly.
bool queued(const std::shared_ptr<KQMergeBase>& node) { return node && node->isAddIntoQueue(); }

}  // namespace

// Only a copy or an add creates an item that needs a parent in the tree; other events answer true
// without a lookup. The destination is preferred because that is where a copy's new item appears.
bool KQCoreSyncEngine::isParentNodeEixst(const KQJobInfo& job) const {
    if (job.eventType() != kKQChangeEventLocalCopy && job.eventType() != kKQChangeEventLocalAdd) return true;
    const auto& path = job.destPath() ? job.destPath() : job.localPath();
    return KQTreeNodeManger::getParent(path, false, job.syncType()) != nullptr;
}

// isServerEvent selects both the path and the side of the tree it is looked up on. Without that
// path, or when the lookup finds nothing queued, the move and copy checks still decide.
bool KQCoreSyncEngine::isInSyncTaskQueue(const KQJobInfo& job, bool isServerEvent) const {
    const auto& path = isServerEvent ? job.serverPath() : job.localPath();
    if (path) {
        auto parent = KQTreeNodeManger::getParent(path, isServerEvent, job.syncType());
        const std::string name = lastComponent(*path);
        if (job.isFolder()) {
            auto folder = parent ? parent->getSubFolderByNameHash(name) : nullptr;
            if (queued(folder)) return true;
            // A resync covers the whole subtree, so queued work at any depth below the folder
            // counts, not just the folder's own entry.
            if (job.eventType() == kKQChangeEventLocalResync && isExistTaskInQueueUnderNode(folder)) return true;
        } else {
            auto file = parent ? parent->getFileByNameHash(name) : nullptr;
            // A file also counts as busy while its parent folder is queued; for a folder the
            // parent is not consulted.
            if (queued(file) || queued(parent)) return true;
        }
    }
    if (checkMoveItemIsInQueue(job)) return true;
    return checkCopyItemIsInQueue(job, isServerEvent);
}

// Covers the receiving end of a move, which the lookup by source path cannot see: the folder that
// is to take the item must not have work queued.
bool KQCoreSyncEngine::checkMoveItemIsInQueue(const KQJobInfo& job) const {
    if (job.eventType() != kKQChangeEventLocalMove) return false;
    return queued(KQTreeNodeManger::getParent(job.destPath(), false, job.syncType()));
}

bool KQCoreSyncEngine::checkCopyItemIsInQueue(const KQJobInfo& job, bool isServer) const {
    if (job.eventType() != kKQChangeEventLocalCopy) return false;
    auto parent = KQTreeNodeManger::getParent(job.localPath(), isServer, job.syncType());
    return parent && (parent->isAddIntoQueue() || isSubFilesInQueue(parent));
}

// Searches the whole subtree, sub-folders before files, and also descends into folders that are
// not queued themselves. The flag of the folder passed in is not tested. Once the engine stops the
// answer is false, which then means "not searched" and not "nothing queued".
bool KQCoreSyncEngine::isExistTaskInQueueUnderNode(const std::shared_ptr<KQMergeFolder>& folder) const {
    if (!folder || isSyncEngineStoped()) return false;
    bool found = false;
    folder->enumerateSubFolders([&](const std::string&, const std::shared_ptr<KQMergeFolder>& sub, bool& stop) {
        if (isSyncEngineStoped()) {
            // The return leaves this one callback; setting stop is what ends the enumeration.
            stop = true;
            return;
        }
        if (sub->isAddIntoQueue() || isExistTaskInQueueUnderNode(sub)) {
            found = true;
            stop = true;
        }
    });
    if (found) return true;
    folder->enumerateSubFiles([&](const std::string&, const std::shared_ptr<KQMergeFile>& file, bool& stop) {
        if (isSyncEngineStoped()) {
            stop = true;
            return;
        }
        if (file->isAddIntoQueue()) {
            found = true;
            stop = true;
        }
    });
    return found;
}

// Looks for work queued beneath a folder that has no job of its own. A folder with a job answers
// false here, so callers that care about it must test it themselves, as the sub-folder step below
// does. The isDir test is also what makes the cast to KQMergeFolder valid.
bool KQCoreSyncEngine::isSubFilesInQueue(const std::shared_ptr<KQMergeBase>& node) const {
    if (!node || isSyncEngineStoped() || !node->isDir() || node->syncJob() != kKQSyncJobNoJob) return false;
    auto folder = std::static_pointer_cast<KQMergeFolder>(node);
    bool answer = false;
    folder->enumerateSubFiles([&](const std::string&, const std::shared_ptr<KQMergeFile>& file, bool& stop) {
        if (isSyncEngineStoped()) {
            stop = true;
            return;
        }
        if (file->isAddIntoQueue()) {
            answer = true;
            stop = true;
        }
    });
    if (answer) return true;
    // A queued sub-folder with a job of its own (a rename, a download …) is queued work as well:
    // a folder update decided beside it would judge the sub-folder on a half-done change.
    folder->enumerateSubFolders([&](const std::string&, const std::shared_ptr<KQMergeFolder>& sub, bool& stop) {
        if (isSyncEngineStoped()) {
            stop = true;
            return;
        }
        // The descent follows queued folders only. If A holds B and B holds a queued file, A
        // answers true when B is queued too; with B not queued the file goes unnoticed, unlike in
        // isExistTaskInQueueUnderNode.
        if (sub->isAddIntoQueue() && (sub->syncJob() != kKQSyncJobNoJob || isSubFilesInQueue(sub))) {
            answer = true;
            stop = true;
        }
    });
    return answer;
}

// Holds for server folder updates only. An item missing from the tree, or one that is a file,
// answers false through isSubFilesInQueue.
bool KQCoreSyncEngine::isExistSubTaskInQueue(const KQJobInfo& job) const {
    if (job.eventType() != kKQChangeEventServerFolderUpdate || !job.serverPath()) return false;
    auto parent = KQTreeNodeManger::getParent(job.serverPath(), true, job.syncType());
    if (!parent) return false;
    const std::string name = lastComponent(*job.serverPath());
    std::shared_ptr<KQMergeBase> item;
    if (job.isFolder()) item = parent->getSubFolderByNameHash(name);
    else item = parent->getFileByNameHash(name);
    return isSubFilesInQueue(item);
}

void KQCoreSyncEngine::handleSubSprsefileCountProperty(const KQJobInfo& job) const {
    if (!job.isFolder()) return;
    if (job.eventType() == kKQChangeEventLocalMoveIn && job.destPath())
        KQSharePropertyHelper::recursiveAddSubSparsefileFlagKeyForPath(*job.destPath());
    else if (job.eventType() == kKQChangeEventLocalAdd) KQSharePropertyHelper::addSubSparsefileOwnerFlagKeyForFolder(job.destPath());
}

// The store state an item is to have once the action is done; an action other than these three
// gives kKQStoreNone.
int64_t KQCoreSyncEngine::getShouldbeState(int64_t action) {
    switch (action) {
        case kKQSyncJobFree: return kKQStoreOnline;
        case kKQSyncJobStore: return kKQStoreLocal;
        case kKQSyncJobCache: return kKQStoreCache;
        default: return kKQStoreNone;
    }
}

// Marks and queues everything below the folder, but not the folder itself, which is left to the
// caller. At each level files come first; a sub-folder is then queued before its own contents. A
// stop ends the walk between two items, and those already queued stay marked.
void KQCoreSyncEngine::addSubItemInTaskInQueue(const std::shared_ptr<KQMergeFolder>& folder, int64_t action) {
    if (!folder) return;
    const int64_t state = getShouldbeState(action);
    folder->enumerateSubFiles([&](const std::string&, const std::shared_ptr<KQMergeFile>& file, bool& stop) {
        if (isSyncEngineStoped()) {
            stop = true;
            return;
        }
        auto path = file->getFullPath(KQMergeBase::kPathLocal);
        // A failed file without a server copy keeps its failed state and is not queued; only its
        // icon is refreshed.
        if (file->fileSyncState() == kKQFileSyncStateFail && !file->isExist(KQMergeBase::kPositionServer)) {
            if (path) KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(*path, FinderFileStatusFailed, false, file->isLink());
            return;
        }
        // Read before setStoreState overwrites it, because the choice of job below depends on the
        // old state.
        const bool online = file->storeState() == kKQStoreOnline;
        file->setStoreState(state);
        // An online file has no local content yet, so storing or caching it starts with a
        // download: online with Store gets state Local and job Download, whereas a local file with
        // Cache gets state Cache and job Cache.
        file->setSyncJob(online && (action == kKQSyncJobStore || action == kKQSyncJobCache) ? kKQSyncJobDownload : action);
        // A file with uploads counted keeps its own priority.
        if (file->uploadCount() == 0) file->setPriority(folder->priority());
        file->setFileSyncState(kKQFileSyncStateSchedule);
        if (path) KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(*path, 64, file->isLocked(), file->isLink());
        // Queued last, when state, job and priority are all set on the node.
        addOperationSyncTask(file);
    });
    folder->enumerateSubFolders([&](const std::string&, const std::shared_ptr<KQMergeFolder>& sub, bool& stop) {
        if (isSyncEngineStoped()) {
            stop = true;
            return;
        }
        sub->setStoreState(state);
        sub->setSyncJob(action);
        sub->setFileSyncState(kKQFileSyncStateSchedule);
        if (auto path = sub->getFullPath(KQMergeBase::kPathLocal))
            KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(*path, 64, false, sub->isLink());
        addOperationSyncTask(sub);
        addSubItemInTaskInQueue(sub, action);
    });
}
