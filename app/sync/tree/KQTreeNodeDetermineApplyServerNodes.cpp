// Server changes to one folder or file node: new items, deletions, renames, moves and locks.
#include "app/api/KQNetwork.h"
#include "app/core/KQJobInfo.h"
#include "app/shared/core/KQSyncDefines.h"
#include "app/log/KQLog.h"
#include "app/store/KQFailItemInfo.h"
#include "app/sync/tree/SyncServices.h"
#include "app/sync/tree/SyncNodeRows.h"
#include "app/sync/tree/KQAdditions.h"
#include "app/sync/tree/ApplyServerSupport.h"
#include "app/nodes/KQMergeFile.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/sync/tree/KQTreeNodeDetermine.h"
#include "app/sync/tree/KQTreeNodeManger.h"
#include "app/nodes/TreePaths.h"
#include "app/transport/KQResourceConfig.h"
#include "platform/text/Normalization.h"

using namespace apply_server;

namespace {
constexpr int32_t L = KQMergeBase::kPositionLocal;
constexpr int32_t S = KQMergeBase::kPositionServer;

// Overwrites whatever job the node had, so a case that must respect pending work has to look at
// syncJob before it calls this.
void schedule(const std::shared_ptr<KQMergeBase>& node, int64_t job) {
    node->setSyncJob(job);
    node->setFileSyncState(kKQFileSyncStateSchedule);
}

// The org name must go too: the rename and move cases store one only if none is set, so a leftover
// would be taken for the starting name of the next rename.
void resetToSuccess(const std::shared_ptr<KQMergeBase>& node) {
    node->setSyncJob(kKQSyncJobNoJob);
    node->setFileSyncState(kKQFileSyncStateSuccess);
    node->setOrgName(std::nullopt);
}

// An absent name equals nothing. Both names are decomposed first, so two ways of storing the same
// accented letter count as one name.
bool sameName(const std::optional<std::string>& a, const std::string& b) {
    return a && platform::Normalization::nfd(*a) == platform::Normalization::nfd(b);
}

// The new name of a rename or move: the last component of the destination, when the name
// check lets it become a local name.
std::optional<std::string> destinationName(const KQJobInfo& job, const std::shared_ptr<KQMergeFolder>& parent,
                                           bool isDir) {
    // Callers treat an empty result as a reason to drop the event, so a missing destination and a
    // refused name both leave the node's name alone.
    if (!job.destPath()) return std::nullopt;
    return KQTreeNodeManger::shareManager().checkedServerName(TreePaths::lastComponent(*job.destPath()), parent,
                                                              isDir);
}

// Moves a node to another folder of the tree under a new name.
void moveInTree(const std::shared_ptr<KQMergeBase>& node, const std::shared_ptr<KQMergeFolder>& to,
                const std::string& name) {
    auto from = node->parent();
    // A folder keys its children by name, so the node leaves the old parent while it still has the
    // old name, and joins the new one after it has the new name.
    if (from) from->removeSubItem(node);
    node->setName(name);
    to->addSubItem(node);
}
}  // namespace

// Finds the folder by its key and not by name, so it is met even when its name in the tree differs
// from the path. Only the add case can do without an existing folder; delete, rename and move
// return null if none is found.
std::shared_ptr<KQMergeFolder> KQTreeNodeDetermine::composeNodeByInfo(const std::shared_ptr<KQJobInfo>& job,
                                                                      const std::shared_ptr<KQMergeFolder>& parent,
                                                                      const std::string& lastName) {
    if (!job || !parent) return nullptr;
    const auto key = keyOf(*job);
    auto folder = parent->getSubFolderByResourcekeyPredicate(key);
    // Read before a case changes the name, so that the badges can still be sent for the old place.
    const std::string oldPath = localPathOf(folder);
    if (folder && key) folder->setResourceKey(*key);

    switch (job->eventType()) {
        case kKQChangeEventServerAdd: {
            if (!folder) {
                // A name that fails the check must not reach the disk, so no node is made for it
                // at all.
                auto name = KQTreeNodeManger::shareManager().checkedServerName(lastName, parent, true);
                if (!name) return nullptr;
                auto made = std::make_shared<KQMergeFolder>();
                made->setFolderInfo(*name, S);
                made->setSyncType(job->syncType());
                if (key) made->setResourceKey(*key);
                made->setStoreState(getFinderStatusByParent(parent, kKQChangeEventServerAdd));
                schedule(made, kKQSyncJobDownload);
                // The folder joins its parent first; its local path, which the map and the badge
                // need, is read only after that.
                parent->addSubItem(made);
                const std::string path = localPathOf(made);
                KQTreeNodeManger::shareManager().mapTreeNode(made, path);
                badge(path, kStatusSyncing, false, false);
                return made;
            }
            // A deletion on the server is already waiting for this folder. Taking up the add would
            // replace that job with a download and bring the folder back.
            if (folder->syncJob() == kKQSyncJobDeleteServer) return nullptr;
            // The name stays: the parent keys the folder by it (a new name comes as a rename).
            folder->setExistPos(S, true);
            if (parent->storeState() == kKQStoreLocal) folder->setStoreState(kKQStoreLocal);
            schedule(folder, kKQSyncJobDownload);
            return folder;
        }

        case kKQChangeEventServerDelete: {
            if (!folder) return nullptr;
            folder->setExistPos(S, false);
            // The server flag is cleared in any case, but without a local folder there is nothing
            // to delete and no job is set.
            if (!folder->isExist(L)) return nullptr;
            schedule(folder, kKQSyncJobDeleteLocal);
            badge(oldPath, kStatusSyncing, false, folder->isLink());
            return folder;
        }

        case kKQChangeEventServerRestore:
            return std::dynamic_pointer_cast<KQMergeFolder>(applyJob_restoreServerFolder(job));

        case kKQChangeEventServerRename: {
            if (!folder) return nullptr;
            auto name = destinationName(*job, parent, true);
            if (!name) return nullptr;
            // Only the first name is kept over several renames. With "A" renamed to "B" and then
            // back to "A" before the job has run, the org name is still "A", which the comparison
            // below uses to see that nothing is left to do.
            if (!folder->orgName()) folder->setOrgName(folder->name());
            const int64_t current = folder->syncJob();
            if (current != kKQSyncJobNoJob) {
                // Only a waiting download or local rename can simply take the new name. Another
                // job keeps its work, and the folder goes back with that job unchanged.
                if (current != kKQSyncJobDownload && current != kKQSyncJobRenameLocal) return folder;
                folder->setName(*name);
                folder->setFileSyncState(kKQFileSyncStateSchedule);
                if (sameName(folder->orgName(), folder->name())) {
                    resetToSuccess(folder);
                    return nullptr;
                }
                return folder;
            }
            // Taken out under the old name and put back under the new one, because the parent keys
            // its sub folders by name.
            parent->removeSubItem(folder);
            folder->setName(*name);
            parent->addSubItem(folder);
            schedule(folder, kKQSyncJobRenameLocal);
            badge(localPathOf(folder), kStatusSyncing, false, folder->isLink());
            return folder;
        }

        case kKQChangeEventServerMove: {
            if (!folder) return nullptr;
            auto name = destinationName(*job, parent, true);
            if (!name) return nullptr;
            auto d = delegate();
            auto destination = localPathUnderRoot(d ? d->determinWithSyncRootPath() : std::string(), job->destPath());
            if (!folder->orgName()) folder->setOrgName(folder->name());
            badge(oldPath, kStatusSyncing, false, false);
            if (destination) badge(*destination, kStatusSyncing, false, false);
            // The folder gets its new name but stays under its old parent in the tree; the target
            // is only noted as the destination parent for the move job.
            folder->setName(*name);
            auto destParent = KQTreeNodeManger::getParent(job->destPath(), true, job->syncType());
            folder->setDestParent(destParent);
            schedule(folder, kKQSyncJobMoveLocal);
            // The target folder is not in the tree or has no local path, so the folder has left
            // the synced area. The deletion replaces the move job that was set just before.
            if (!destParent || !destination) {
                KQLOG_INFO(kKQLogCategoryDetermineMqtt, "server move folder to not existed dest: {}", oldPath);
                schedule(folder, kKQSyncJobDeleteLocal);
                badge(oldPath, kStatusSyncing, false, folder->isLink());
            }
            return folder;
        }

        default:
            return nullptr;
    }
}

// Files are looked up by name for add, restore, delete, move and lock, and by key for a rename.
// Returns the file when a job is left to run, and null when the event is settled, refused or about
// an unknown file.
std::shared_ptr<KQMergeFile> KQTreeNodeDetermine::composeFileByInfo(const std::shared_ptr<KQJobInfo>& job,
                                                                    const std::shared_ptr<KQMergeFolder>& parent,
                                                                    const std::string& fileName) {
    if (!job || !parent) return nullptr;
    const auto key = keyOf(*job);
    const int32_t event = job->eventType();

    if (event == kKQChangeEventServerAdd || event == kKQChangeEventServerRestore) {
        auto named = parent->getFileByNameHash(fileName);
        if (named) {
            // An add does not undo a deletion that waits to go to the server. A restore is meant
            // to bring the file back, so it goes on.
            if (event == kKQChangeEventServerAdd && named->syncJob() == kKQSyncJobDeleteServer) return nullptr;
            if (key) named->setResourceKey(*key);
            // The server's facts must be on the node before isSame compares the server side with
            // the local side below.
            setAttributesByServer(named, fileName);
            if (parent->storeState() == kKQStoreLocal) named->setStoreState(kKQStoreLocal);
            // The local file already matches the server, so a download would bring nothing new;
            // the pending job is dropped and the normal badge comes back.
            if (named->isExist(L) && named->isSame(S, L)) {
                named->setSyncJob(kKQSyncJobNoJob);
                named->setFileSyncState(kKQFileSyncStateSuccess);
                badge(localPathOf(named), named->getFinderIconState(), named->isLocked(), named->isLink());
                return nullptr;
            }
            const int64_t current = named->syncJob();
            // The local file has work of its own waiting. A plain download would overwrite it, so
            // the two versions are handed on as a conflict.
            if (named->isExist(L) && (current == kKQSyncJobUpload || current == kKQSyncJobConflict)) {
                schedule(named, kKQSyncJobConflict);
                return named;
            }
            schedule(named, kKQSyncJobDownload);
            badge(localPathOf(named), kStatusSyncing, named->isLocked(), named->isLink());
            return named;
        }
        // The same item is already here under another name. If "a.txt" has key K, an add of
        // "b.txt" with key K makes no second node; the new name comes with a rename event.
        if (findItemFile(parent, key)) return nullptr;
        auto name = KQTreeNodeManger::shareManager().checkedServerName(fileName, parent, false);
        if (!name) return nullptr;
        auto made = std::make_shared<KQMergeFile>();
        made->setName(*name);
        // The parent, sync type and key are set before setAttributesByServer, because the fetch
        // inside it works from this node.
        made->setParent(parent);
        made->setSyncType(job->syncType());
        if (key) made->setResourceKey(*key);
        made->setStoreState(getFinderStatusByParent(parent, event));
        setAttributesByServer(made, *name);
        schedule(made, kKQSyncJobDownload);
        parent->addSubItem(made);
        const std::string path = localPathOf(made);
        KQTreeNodeManger::shareManager().mapTreeNode(made, path);
        badge(path, kStatusSyncing, made->isLocked(), made->isLink());
        return made;
    }

    if (event == kKQChangeEventServerDelete) {
        auto named = parent->getFileByNameHash(fileName);
        if (!named) return nullptr;
        // A file of that name that is another item (or was never on the server) is not the one deleted.
        if (key && named->resourceKey() != *key) return nullptr;
        // Cleared before the local check, so the node no longer counts as being on the server even
        // when there is no local file to delete.
        named->setExistPos(S, false);
        if (named->isExist(L)) {
            KQLOG_INFO(kKQLogCategoryDetermineMqtt, "set sync job delete local file: {}", named->getRelativePath());
            if (key) named->setResourceKey(*key);
            schedule(named, kKQSyncJobDeleteLocal);
            badge(localPathOf(named), kStatusSyncing, named->isLocked(), named->isLink());
            return named;
        }
        // Nothing is on the disk, but a failed item with the same key may still show a badge. Its
        // stored path gets status 0, and the search ends at the first hit.
        auto db = syncDatabase();
        if (auto items = db ? db->getVisiableItems() : KQDBMgr::List<KQFailItemInfo>{}) {
            for (const auto& item : *items) {
                if (!isEngineRunning()) break;
                if (item.resourceKey() && !named->resourceKey().empty() && *item.resourceKey() == named->resourceKey()) {
                    badge(item.localPath().value_or(""), 0, false, false);
                    break;
                }
            }
        }
        return nullptr;
    }

    if (event == kKQChangeEventServerRename) {
        auto keyed = parent->getFileByResourcekeyPredicate(key);
        if (!keyed) return nullptr;
        auto name = destinationName(*job, parent, false);
        if (!name) return nullptr;
        // Kept from the first rename on, so that a later rename back to this name can be
        // recognised below.
        if (!keyed->orgName()) keyed->setOrgName(keyed->name());
        const std::string oldPath = localPathOf(keyed);
        // There is no local file to rename, so the file is downloaded under its new name, and the
        // badge moves from the old path to the new one.
        if (!keyed->isExist(L)) {
            keyed->setName(*name);
            schedule(keyed, kKQSyncJobDownload);
            badge(oldPath, 0, keyed->isLocked(), keyed->isLink());
            badge(localPathOf(keyed), kStatusSyncing, keyed->isLocked(), keyed->isLink());
            return keyed;
        }
        const int64_t current = keyed->syncJob();
        if (current == kKQSyncJobNoJob || current == kKQSyncJobConflict) {
            keyed->setName(*name);
            schedule(keyed, kKQSyncJobRenameLocal);
        } else if (current == kKQSyncJobDownload || current == kKQSyncJobRenameLocal) {
            keyed->setName(*name);
            keyed->setFileSyncState(kKQFileSyncStateSchedule);
        } else {
            // Another pending job (an upload, a local rename) keeps its work.
            return keyed;
        }
        badge(oldPath, kStatusSyncing, keyed->isLocked(), keyed->isLink());
        // The server went back to the first name, for example "a.txt" to "b.txt" to "a.txt", so
        // the local file is already right and the job is dropped.
        if (sameName(keyed->orgName(), keyed->name())) {
            resetToSuccess(keyed);
            badge(oldPath, keyed->getFinderIconState(), keyed->isLocked(), keyed->isLink());
            return nullptr;
        }
        return keyed;
    }

    if (event == kKQChangeEventServerMove) {
        auto named = parent->getFileByNameHash(fileName);
        if (!named) return nullptr;
        auto name = destinationName(*job, parent, false);
        if (!name) return nullptr;
        if (key) named->setResourceKey(*key);
        if (!named->orgName()) named->setOrgName(named->name());
        auto destParent = KQTreeNodeManger::getParent(job->destPath(), true, job->syncType());
        auto d = delegate();
        auto destination = localPathUnderRoot(d ? d->determinWithSyncRootPath() : std::string(), job->destPath());
        // Without a local path the target is of no use even if its folder is known. Dropping the
        // parent lets the branches below test a single value.
        if (!destination) destParent = nullptr;
        const std::string oldPath = localPathOf(named);
        const std::string destPath = destination.value_or("");
        const int64_t current = named->syncJob();
        if (current == kKQSyncJobDownload) {
            named->setFileSyncState(kKQFileSyncStateSchedule);
            // A waiting download only needs a new target, so the node changes its place in the
            // tree at once and keeps its job.
            if (destParent) moveInTree(named, destParent, *name);
            badge(localPathOf(named), kStatusSyncing, named->isLocked(), named->isLink());
            return named;
        }
        if (current == kKQSyncJobConflict) {
            badge(oldPath, kStatusSyncing, false, false);
            badge(destPath, kStatusSyncing, false, false);
            named->setName(*name);
            // A file in conflict moves as well. It stays under its old parent here, and the move
            // job finds the target in the destination parent.
            named->setDestParent(destParent);
            named->setSyncJob(kKQSyncJobMoveLocal);
            return named;
        }
        if (named->isExist(L)) {
            named->setName(*name);
            badge(destPath, kStatusSyncing, named->isLocked(), named->isLink());
            badge(oldPath, 0, false, false);
            named->setDestParent(destParent);
            schedule(named, kKQSyncJobMoveLocal);
            // The file was moved to a place outside the local tree, so the local copy is deleted;
            // this replaces the move job set just above.
            if (!destParent) {
                schedule(named, kKQSyncJobDeleteLocal);
                badge(oldPath, kStatusSyncing, false, named->isLink());
            }
            return named;
        }
        // Nothing local has to be moved, so the node itself goes to the new folder and the content
        // is downloaded there.
        if (destParent) {
            moveInTree(named, destParent, *name);
            schedule(named, kKQSyncJobDownload);
            badge(destPath, kStatusSyncing, named->isLocked(), named->isLink());
            badge(oldPath, 0, false, false);
            return named;
        }
        badge(oldPath, 0, false, false);
        // Neither a local file nor a target is left, so the node has no more use and leaves the
        // tree without a job.
        parent->removeSubItem(named);
        return nullptr;
    }

    if (event == kKQChangeEventServerFileLock || event == kKQChangeEventServerFileUnlock) {
        auto named = parent->getFileByNameHash(fileName);
        if (!named) return nullptr;
        // Only the lock flag, the badge and the row: the dates stay, so a pending local edit is still seen.
        const bool locked = event == kKQChangeEventServerFileLock;
        named->setIsLocked(locked);
        badge(localPathOf(named), named->getFinderIconState(), locked, named->isLink());
        SyncNodeRows::save(named);
        return nullptr;
    }
    return nullptr;
}

// Asks the server for the file's data and puts it on the node. On a failed fetch it returns false
// and leaves the file as it was; composeFileByInfo does not look at the result and goes on with
// the facts it has.
bool KQTreeNodeDetermine::setAttributesByServer(const std::shared_ptr<KQMergeFile>& file, const std::string& name) {
    if (!file) return false;
    auto data = fetchServerData(file, nullptr);
    if (!data) return false;
    // The lock comes by its own server events.
    data->applyFileFacts(*file, name, {.malware = true, .lock = false});
    return true;
}
