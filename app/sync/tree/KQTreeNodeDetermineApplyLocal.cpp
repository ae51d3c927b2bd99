// Local change jobs applied to the tree of the current pass: one node found or made, one job set.
#include "app/sync/tree/KQTreeNodeDetermine.h"

#include "app/core/KQCommonDef.h"
#include "app/core/KQCommonTool.h"
#include "app/core/KQJobInfo.h"
#include "app/shared/core/KQSyncDefines.h"
#include "app/localfs/KQSparseFileManager.h"
#include "app/log/KQLog.h"
#include "app/sync/tree/SyncNodeRows.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/sync/tree/KQTreeNodeDetermineApplyLocalShared.h"
#include "app/sync/tree/KQTreeNodeManger.h"
#include "app/nodes/TreePaths.h"
#include "app/sync/tree/SyncServices.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/text/CaseMapping.h"
#include "platform/text/Normalization.h"

using namespace ApplyLocal;

namespace {
// Short names for the positions a node can hold. They go to isExist and setExistPos as the
// position to test or change, and to isSame as the pair to compare.
constexpr int32_t L = KQMergeBase::kPositionLocal;
constexpr int32_t S = KQMergeBase::kPositionServer;
constexpr int32_t D = KQMergeBase::kPositionDB;
// A queued file below this size is renamed on the server; from it on it is uploaded anew.
constexpr uint64_t kRenameServerSizeLimit = 104857600;
// Posted by updateLocalSyncInfoListByDelete once for each synced-folder row it deletes, so one
// removed folder can cause several posts.
constexpr const char* kSyncConfigDataNeedReloadNotification = "KQSyncConfigDataNeedReloadNotification";

// The lookup uses the node's own file number and resource key together with the path, so call this
// while the node still carries them. Without an open database it does nothing.
void removeFailItemsOf(const std::shared_ptr<KQMergeBase>& node, const OptionalText& localPath) {
    // Failed-item records name items by their full local path.
    if (auto mgr = syncDatabase()) mgr->removeFailItemWithFileNumber(node->fileNO(), node->resourceKey(), localPath);
}

// Compares names after Unicode decomposition, so "é" stored as one code point equals "e" followed
// by a combining accent. Case still counts, and an absent first name equals nothing. The rename
// rules use it to see that a node is back at its original name.
bool sameDecomposed(const std::optional<std::string>& a, const std::string& b) {
    return a && platform::Normalization::nfd(*a) == platform::Normalization::nfd(b);
}
}  // namespace

void KQTreeNodeDetermine::setOnlineFileCopyOutAlert(std::function<void()> alert) {
    ApplyLocal::setOnlineCopyOutAlert(std::move(alert));
}

// The job's folder flag alone picks the rule set; the disk is not consulted here. Each branch
// checks for itself what is at the path now.
std::shared_ptr<KQMergeBase> KQTreeNodeDetermine::applyJob_Local(const std::shared_ptr<KQJobInfo>& job) {
    if (!job) return nullptr;
    return job->isFolder() ? applyJob_LocalFolder(job) : applyJob_LocalFile(job);
}

// Everything is derived from the job's current path and event type. That lets other rules rewrite
// the job and call this again: an unknown modified file becomes an add, and an unknown rename
// source becomes an arrival at its destination. The parent is looked up anew each time, so the new
// path may lie in another folder.
std::shared_ptr<KQMergeBase> KQTreeNodeDetermine::applyJob_LocalFile(const std::shared_ptr<KQJobInfo>& job) {
    if (!job || !isEngineRunning() || !job->localPath()) return nullptr;
    const std::string name = TreePaths::lastComponent(*job->localPath());
    auto parent = KQTreeNodeManger::getParent(job->localPath(), false, job->syncType());
    // Files directly in the root get no node and no job.
    if (!parent || parent->isRoot()) return nullptr;
    return composeNodeByInfoParentFolder(job, parent, name);
}

std::shared_ptr<KQMergeBase> KQTreeNodeDetermine::applyJob_LocalFolder(const std::shared_ptr<KQJobInfo>& job) {
    if (!job || !isEngineRunning() || !job->localPath()) return nullptr;
    const std::string name = TreePaths::lastComponent(*job->localPath());
    auto parent = KQTreeNodeManger::getParent(job->localPath(), false, job->syncType());
    if (!parent) return nullptr;
    // Directly below the root only a resync request is let through; adds, deletes, renames and the
    // other folder events there are dropped.
    if (parent->isRoot() && job->eventType() != kKQChangeEventLocalResync) return nullptr;
    // The looked-up folder may be null. That is passed on on purpose, since an add or a rename
    // makes a new node in that case while the other events give up.
    return composeFolderWithInfo(job, parent->getSubFolderByNameHash(name), name, parent);
}

// ---- files ----

std::shared_ptr<KQMergeBase> KQTreeNodeDetermine::composeNodeByInfoParentFolder(const std::shared_ptr<KQJobInfo>& job,
                                                                    const std::shared_ptr<KQMergeFolder>& parent,
                                                                    const std::string& fileName) {
    // The node is looked up by the name in the job's local path, which for renames, moves and
    // copies is the source name. A result of null means there is nothing to hand on, either
    // because the node is already settled or because the event no longer matches the disk.
    if (!job || !parent) return nullptr;
    const std::string localPath = job->localPath().value_or("");
    auto node = parent->getFileByNameHash(fileName);
    switch (job->eventType()) {
        case kKQChangeEventLocalAdd:
        case kKQChangeEventLocalMoveIn: {
            if (parent->isNotMyFolder()) return nullptr;  // files directly in these roots are not synced
            // The event may be older than the disk, so the file must still be there as a file
            // before a node is changed or made.
            if (!isFileAt(localPath)) return nullptr;
            if (node) {
                // Read before updateLocalFileNode, which replaces the node's file number with that
                // of the file on disk. Taken afterwards, the comparison below would always find
                // the two equal.
                const int64_t formerNumber = node->fileNO();
                if (!updateLocalFileNode(node, localPath)) return nullptr;
                // Upload stands when the server does not hold the item. The checks below replace
                // it once the server has a version too.
                int64_t newJob = kKQSyncJobUpload;
                if (node->isExist(S)) {
                    // Disk and server agree and the content is kept locally, so there is nothing
                    // to transfer and only the icon is refreshed. An online-only node goes on to
                    // the file number check instead.
                    if (node->isSame(S, L) && node->storeState() != kKQStoreOnline) {
                        mark(node, kKQSyncJobNoJob, kKQFileSyncStateSuccess);
                        badgeIcon(node, localPath);
                        return nullptr;
                    }
                    newJob = kKQSyncJobConflict;
                    // The database holds the last synced version and tells which side changed.
                    // With database A, server A and disk B only the disk changed, so the file is
                    // force-uploaded. With database A, server C and disk B both changed, so the
                    // job stays Conflict.
                    if (node->isSame(S, D)) {
                        const bool online = node->storeState() == kKQStoreOnline;
                        // An unchanged file number means the event concerns the online-only
                        // placeholder itself. For a stored number of 41 and 41 on disk the node is
                        // settled; for 57 on disk another file has taken its place, so its content
                        // goes up.
                        if (online && formerNumber == fileNumberAt(localPath)) {
                            mark(node, kKQSyncJobNoJob, kKQFileSyncStateSuccess);
                            badgeIcon(node, localPath);
                            return nullptr;
                        }
                        if (online) node->setStoreState(kKQStoreCache);  // file number already the new one
                        newJob = kKQSyncJobForceUpload;
                    }
                }
                mark(node, newJob, kKQFileSyncStateSchedule);
                badge(node, localPath, kBadgeSyncing);
                return node;
            }
            auto file = std::make_shared<KQMergeFile>();
            // The file is read before the node joins its parent, so a file that cannot be read
            // leaves the tree unchanged.
            if (!updateLocalFileNode(file, localPath)) return nullptr;
            mark(file, kKQSyncJobUpload, kKQFileSyncStateSchedule);
            file->setSyncType(job->syncType());
            file->setStoreState(getFinderStatusByParent(parent, job->eventType()));
            parent->addSubItem(file);
            badge(file, localPath, kBadgeSyncing);
            return file;
        }
        case kKQChangeEventLocalDelete:
        case kKQChangeEventLocalMoveOut: {
            if (!node) return nullptr;
            if (node->fileSyncState() == kKQFileSyncStateIgnore) {
                // An item kept off the server comes back from it.
                const auto serverPath = node->getFullPath(KQMergeBase::kPathServer);
                // Path and key are taken while the node is still in its parent. They are then
                // written into the job, which is turned into a server add so that the server rules
                // build the node again.
                const std::string key = node->resourceKey();
                parent->removeSubItem(node);
                if (auto mgr = syncDatabase()) mgr->removeFailItem(localPath);
                sendNotification("KQSyncFailedNotification");
                job->setServerPath(serverPath);
                job->setEventType(kKQChangeEventServerAdd);
                job->setResourceKey(key.empty() ? OptionalText() : OptionalText(key));
                return applyJob_ServerFile(job);
            }
            // Neither on the server nor queued for it, so no server deletion is needed. The node,
            // its failed-item records and its badge are dropped at once, and null tells the caller
            // that no work is left.
            if (!node->isExist(S) && !node->isAddIntoQueue()) {
                mark(node, kKQSyncJobNoJob, kKQFileSyncStateSuccess);
                removeFailItemsOf(node, localPath);
                sendNotification("KQSyncFailedNotification");
                parent->removeSubItem(node);
                badge(node, localPath, kBadgeNone);
                return nullptr;
            }
            if (!isGoneAsKind(localPath, false)) return nullptr;  // back, or cannot be read (a folder may replace it)
            // Only the Local position is cleared. The node stays in its parent, because it has to
            // carry the DeleteServer job.
            node->setExistPos(L, false);
            KQLOG_INFO(kKQLogCategoryDetermineMonitor, "set sync job delete server file: {}", node->getRelativePath());
            mark(node, kKQSyncJobDeleteServer, kKQFileSyncStateSchedule);
            return node;
        }
        case kKQChangeEventLocalModify: {
            if (!isFileAt(localPath)) return nullptr;
            // An edit of a file the tree does not know is treated as an add. The job is rewritten
            // first, so the add rules apply in full, including the parent checks.
            if (!node) {
                job->setEventType(kKQChangeEventLocalAdd);
                return applyJob_LocalFile(job);
            }
            if (!updateLocalFileNode(node, localPath)) return nullptr;
            // After the fresh read the file equals the server version, for example when it was
            // only touched or was just written by a download. The node keeps whatever job and
            // state it had.
            if (node->isSame(S, L)) return nullptr;
            const int64_t current = node->syncJob();
            // A pending download or conflict means the server has a version of its own waiting.
            // Uploading over it would lose that version, so the edit becomes a conflict; with
            // other jobs the local content is force-uploaded.
            if (current != kKQSyncJobDownload && current != kKQSyncJobConflict) {
                mark(node, kKQSyncJobForceUpload, kKQFileSyncStateSchedule);
            } else {
                KQLOG_INFO(kKQLogCategoryDetermineMonitor, "file conflict: {}", localPath);
                mark(node, kKQSyncJobConflict, kKQFileSyncStateSchedule);
            }
            badge(node, localPath, kBadgeSyncing);
            return node;
        }
        case kKQChangeEventLocalRename: return renameFile(job, parent, node, fileName);
        case kKQChangeEventLocalMove: return handleMoveFile(job, parent, fileName);
        case kKQChangeEventLocalFree: {
            if (!node) return nullptr;
            // The content is already online-only, so there is nothing to free and the node is
            // settled.
            if (node->storeState() == kKQStoreOnline) {
                mark(node, kKQSyncJobNoJob, kKQFileSyncStateSuccess);
                badgeIcon(node, localPath);
                return nullptr;
            }
            node->setStoreState(kKQStoreOnline);
            mark(node, kKQSyncJobFree, kKQFileSyncStateSchedule);
            badge(node, localPath, kBadgeSyncing);
            // A node with a nonzero upload count gets priority 3 whatever the job asks for;
            // otherwise the job's own priority is used.
            node->setPriority(node->uploadCount() > 0 ? 3 : job->priority());
            return node;
        }
        case kKQChangeEventLocalUserDownload:
        case kKQChangeEventLocalUserStore: {
            if (!node) return nullptr;
            const bool download = job->eventType() == kKQChangeEventLocalUserDownload;
            // A real, non-sparse file equal to the server version already has its content, so a
            // second download request is dropped before priority or state change. A store request
            // is not stopped here, since it still has to change the store state.
            if (download && !KQSparseFileManager::isSparseFile(localPath) && node->isSame(L, S)) {
                KQLOG_INFO(kKQLogCategoryDetermineMonitor, "duplicate download: {}", localPath);
                return nullptr;
            }
            uint64_t priority = job->priority();
            // With a nonzero upload count the priority is 3, except that a job priority of 2 is
            // kept: job priority 1 gives 3, and 2 gives 2. With a count of 0 the job's priority is
            // taken unchanged.
            if (node->uploadCount() > 0) priority = job->priority() == 2 ? 2 : 3;
            node->setPriority(priority);
            // Online-only content has to be fetched, so the job is Download and the store state
            // already names the goal: Cache for a download request, Local for a store request.
            if (node->storeState() == kKQStoreOnline) {
                node->setStoreState(download ? kKQStoreCache : kKQStoreLocal);
                mark(node, kKQSyncJobDownload, kKQFileSyncStateSchedule);
            } else {
                // The node is handed to the job manager like every decided node: Schedule.
                mark(node, kKQSyncJobStore, kKQFileSyncStateSchedule);
                // A download request reaching this branch keeps its store state; only a store
                // request moves the node to Local.
                if (!download) node->setStoreState(kKQStoreLocal);
            }
            badge(node, localPath, kBadgeSyncing);
            return node;
        }
        case kKQChangeEventLocalUserCache: {
            if (!node) return nullptr;
            node->setStoreState(kKQStoreCache);
            mark(node, kKQSyncJobCache, kKQFileSyncStateSchedule);
            badge(node, localPath, kBadgeSyncing);
            return node;
        }
        case kKQChangeEventLocalCopy: return copyFile(job, parent, fileName);
        // A copy leaving the sync root changes nothing in the tree. The only effect is the alert,
        // shown when the source is online-only.
        case kKQChangeEventLocalCopyOut:
            if (node && node->storeState() == kKQStoreOnline) showOnlineCopyOutAlert();
            return nullptr;
        default: return nullptr;
    }
}

std::shared_ptr<KQMergeBase> KQTreeNodeDetermine::renameFile(const std::shared_ptr<KQJobInfo>& job,
                                                             const std::shared_ptr<KQMergeFolder>& parent,
                                                             const std::shared_ptr<KQMergeFile>& node,
                                                             const std::string& oldName) {
    const std::string localPath = job->localPath().value_or("");
    const std::string destPath = job->destPath().value_or("");
    const std::string newName = TreePaths::lastComponent(destPath);
    if (!TreePaths::isValidNodeName(newName)) return nullptr;
    badge(localPath, kBadgeNone, false, false);
    if (!node) {
        // The tree has no file under the old name, but a failed-item record for that path may hold
        // a resource key. The key finds the node under whatever name it has now; an empty key is
        // not used for the search.
        auto mgr = syncDatabase();
        auto item = mgr ? mgr->getFailItemByPath(localPath) : std::nullopt;
        auto found = item && item->resourceKey() && !item->resourceKey()->empty()
                         ? parent->getFileByResourcekeyPredicate(item->resourceKey())
                         : nullptr;
        if (!found) return arrivalOfDestination(job, item);
        renameChild(parent, found, newName);
        mark(found, kKQSyncJobRenameServer, kKQFileSyncStateSchedule);
        return found;
    }
    const auto formerOrgName = node->orgName();
    // The original name is set only when none is held, so a chain of renames keeps the first one.
    // For a.txt renamed to b.txt and then c.txt while the server rename is pending it stays a.txt,
    // and a further rename to a.txt is recognised as a return.
    if (!node->orgName() || node->orgName()->empty()) node->setOrgName(oldName);
    if (node->isExist(S)) {
        const int64_t current = node->syncJob();
        std::optional<int64_t> next;
        if (current == kKQSyncJobNoJob || current == kKQSyncJobConflict || current == kKQSyncJobRenameServer)
            next = kKQSyncJobRenameServer;
        else if (current == kKQSyncJobUpload || current == kKQSyncJobForceUpload)
            next = kKQSyncJobUpload;
        // Next is empty when the pending job is none of the five tested above, such as a download
        // or a server deletion. Neither the tree name nor the job is changed then.
        if (!next) {
            // Another job is pending: it stays, and is not taken for a rename back.
            node->setOrgName(formerOrgName);
            return nullptr;
        }
        renameChild(parent, node, newName);
        mark(node, *next, kKQFileSyncStateSchedule);
        if (sameDecomposed(node->orgName(), node->name())) {
            mark(node, kKQSyncJobNoJob, kKQFileSyncStateSuccess);
            node->setOrgName(std::nullopt);
            return nullptr;
        }
    } else {
        // A rename on the server needs the item's key; without one the item is uploaded anew.
        const bool renameOnServer = node->isAddIntoQueue() && node->getSize(L) < kRenameServerSizeLimit &&
                                    !node->resourceKey().empty();
        renameChild(parent, node, newName);
        mark(node, renameOnServer ? kKQSyncJobRenameServer : kKQSyncJobUpload, kKQFileSyncStateSchedule);
        // Read from the destination, because after the rename the old path no longer leads to the
        // file.
        updateLocalFileNode(node, destPath);
    }
    badge(node, destPath, kBadgeSyncing);
    return node;
}

std::shared_ptr<KQMergeBase> KQTreeNodeDetermine::arrivalOfDestination(const std::shared_ptr<KQJobInfo>& job,
                                                                       const std::optional<KQFailItemInfo>& sourceItem) {
    // The tree never knew the source (made and renamed before its own job ran, a staging file,
    // a name left out): what counts is the file now at the destination, new or an edit.
    if (!job->destPath() || job->destPath()->empty()) return nullptr;
    // The record names the source path, which the item has left, so it is removed before the
    // destination is handled.
    if (sourceItem)
        if (auto mgr = syncDatabase()) mgr->removeFailItemObj(&*sourceItem);
    // The job itself is rewritten, so the caller's job now describes an arrival at the
    // destination. Its parent is then looked up from that path, which makes this work for moves
    // between folders as well as for renames.
    job->setLocalPath(job->destPath());
    job->setEventType(kKQChangeEventLocalMoveIn);
    return applyJob_LocalFile(job);
}

std::shared_ptr<KQMergeBase> KQTreeNodeDetermine::copyFile(const std::shared_ptr<KQJobInfo>& job,
                                                           std::shared_ptr<KQMergeFolder> parent,
                                                           const std::string& sourceName) {
    const std::string destPath = job->destPath().value_or("");
    const std::string copyName = TreePaths::lastComponent(destPath);
    // Turns the copy into a plain add of the destination file, used when the server cannot make
    // the copy from the source. The local path must be replaced before the call, since the file
    // rules look only at that path.
    auto asAddOfCopy = [&]() -> std::shared_ptr<KQMergeBase> {
        job->setEventType(kKQChangeEventLocalAdd);
        job->setLocalPath(job->destPath());
        return applyJob_LocalFile(job);
    };
    if (destPath.empty() || !TreePaths::isValidNodeName(copyName)) return nullptr;
    if (parent && parent->isSharedRoot()) parent = KQTreeNodeManger::getParent(destPath, false, job->syncType());
    if (!parent) return nullptr;
    auto source = parent->getFileByNameHash(sourceName);
    if (!source) return asAddOfCopy();
    auto d = delegate();
    // The copy may land in an area with another sync type than the job's, so the type is judged
    // from the destination path. The destination parent is searched with this type, and the new
    // node later takes its type from that parent.
    const int64_t target = KQCommonTool::judgeTypeFolder(destPath, d ? d->determinWithSyncRootPath() : std::string());
    auto destParent = KQTreeNodeManger::getParent(destPath, false, target);
    if (!destParent) return nullptr;
    // Source and destination are the same entry when folder and name match, ignoring case and
    // Unicode composition. "Photo.JPG" copied to "photo.jpg" in one folder is such a case.
    if (destParent == parent && platform::CaseMapping::caseInsensitiveCompare(platform::Normalization::nfc(source->name()),
                                                                              platform::Normalization::nfc(copyName)) == 0) {
        // The same file number, date and size mean that nothing changed. Any difference means new
        // content was written over the entry, which the add rules then judge.
        if (source->fileNO() == fileNumberAt(destPath) && isSameFile(source, destPath)) return nullptr;
        return asAddOfCopy();
    }
    if (!source->isExist(S)) {
        auto existing = destParent->getFileByNameHash(copyName);
        // The copy is uploaded as a new item whether or not the tree knew it yet.
        if (!existing) return asAddOfCopy();
        if (!updateLocalFileNode(existing, destPath)) return nullptr;
        if (existing->storeState() == kKQStoreOnline) existing->setStoreState(kKQStoreCache);
        parent->removeSubItem(source);
        mark(existing, kKQSyncJobUpload, kKQFileSyncStateSchedule);
        badge(destPath, kBadgeSyncing, false, existing->isLink());
        return existing;
    }
    auto copy = std::make_shared<KQMergeFile>();
    if (!updateLocalFileNode(copy, destPath)) return nullptr;
    // The link to the source tells the CopyServer job which server item to copy, so the content
    // need not be uploaded.
    copy->setOrgNode(source);
    copy->setName(copyName);
    mark(copy, kKQSyncJobCopyServer, kKQFileSyncStateSchedule);
    // The copy does not inherit the Local store state: a Local source gives a Cache copy, while
    // Online and Cache are taken over as they are.
    copy->setStoreState(source->storeState() == kKQStoreLocal ? kKQStoreCache : source->storeState());
    // The source's server version, without the Server bit: the copy is not on the server yet.
    copy->setSize(S, source->getSize(S));
    copy->setDate(S, source->getDate(S));
    copy->setSyncType(destParent->syncType());
    // A node already at the destination under that name is removed together with its rows before
    // the copy is added, so the folder does not hold two nodes for one name.
    if (auto former = destParent->getFileByNameHash(copyName)) {
        destParent->removeSubItem(former);
        SyncNodeRows::remove(former);
    }
    destParent->addSubItem(copy);
    auto& manager = KQTreeNodeManger::shareManager();
    if (destParent->isRoot() || destParent->isNotMyFolder()) {
        // Files are not synced directly in these folders.
        updateLocalSyncInfoListByDelete(copy->getFullPath(KQMergeBase::kPathLocal), true);
        copy->setSyncInfo(kKQSyncJobNoJob, kKQFileSyncStateSuccess);
        copy->setExistPos(S, false);
        copy->setExistPos(L, false);
        // The DB position is cleared only when the rows were really removed, so the node does not
        // claim to be out of the database while a row remains.
        if (SyncNodeRows::remove(copy)) copy->setExistPos(D, false);
        destParent->removeSubItem(copy);
        manager.mapTreeNode(copy, destPath);
        badge(copy, destPath, kBadgeNone);
        return copy;
    }
    manager.mapTreeNode(copy, destPath);
    badge(copy, destPath, kBadgeSyncing);
    return copy;
}

// ---- folders ----

std::shared_ptr<KQMergeBase> KQTreeNodeDetermine::composeFolderWithInfo(const std::shared_ptr<KQJobInfo>& job,
                                                                        const std::shared_ptr<KQMergeFolder>& folder,
                                                                        const std::string& lastName,
                                                                        const std::shared_ptr<KQMergeFolder>& parent) {
    if (!job || !parent) return nullptr;
    const std::string localPath = job->localPath().value_or("");
    auto& manager = KQTreeNodeManger::shareManager();
    auto icon = [&](const std::shared_ptr<KQMergeFolder>& f) {
        // The hook may not be installed, so it is tested before the call; without it the folder
        // simply gets no icon.
        if (auto set = hooks().setIconWithNode) set(f);
    };
    switch (job->eventType()) {
        case kKQChangeEventLocalAdd:
        case kKQChangeEventLocalMoveIn: {
            if (!isFolderAt(localPath)) return nullptr;
            const int64_t number = fileNumberAt(localPath);
            if (folder) {
                folder->setFolderInfo(lastName, L);
                if (folder->isExist(S)) {
                    mark(folder, kKQSyncJobNoJob, kKQFileSyncStateSuccess);
                    // The same name with another file number is a different folder on disk. If the
                    // node holds 41 and the disk shows 57, the job stays NoJob but the state goes
                    // from Success back to Schedule. This must follow the mark above, which would
                    // otherwise set Success again.
                    if (folder->fileNO() != number) {
                        // Another folder now: its children are loaded and decided again.
                        folder->setFileSyncState(kKQFileSyncStateSchedule);
                        folder->setFileNO(number);
                        if (folder->storeState() == kKQStoreOnline) folder->setStoreState(kKQStoreCache);
                        // Saves the new number and store state, so that a tree built from the
                        // database does not find the old number again.
                        SyncNodeRows::save(folder);
                    }
                    badgeIcon(folder, localPath);
                } else {
                    // A leftover key would make renameFolder take the folder for one the server
                    // knows, because it accepts a key in place of the Server position.
                    folder->setResourceKey("");
                    mark(folder, kKQSyncJobUpload, kKQFileSyncStateSchedule);
                    badge(folder, localPath, kBadgeSyncing);
                }
                icon(folder);
                return folder;
            }
            // As with files, nothing new made directly in such a folder is synced. Folders already
            // in the tree were handled above.
            if (parent->isNotMyFolder()) return nullptr;
            auto made = std::make_shared<KQMergeFolder>();
            made->setFolderInfo(lastName, L);
            mark(made, kKQSyncJobUpload, kKQFileSyncStateSchedule);
            made->setSyncType(job->syncType());
            made->setStoreState(getFinderStatusByParent(parent, job->eventType()));
            made->setFileNO(number);
            parent->addSubItem(made);
            // Mapped by its path only after it has joined its parent and received its file number.
            manager.mapTreeNode(made, localPath);
            badge(made, localPath, kBadgeSyncing);
            icon(made);
            return made;
        }
        case kKQChangeEventLocalDelete:
        case kKQChangeEventLocalMoveOut: {
            if (!folder) return nullptr;
            if (!folder->isExist(S) && !folder->isAddIntoQueue()) {
                folder->setExistPos(L, false);
                mark(folder, kKQSyncJobNoJob, kKQFileSyncStateSuccess);
                removeFailItemsOf(folder, localPath);
                // Items inside the folder may have failed-item records of their own. They go with
                // it, or failures would stay listed for paths that no longer exist.
                if (auto mgr = syncDatabase()) mgr->removeFailItemUnderFolder(localPath);
                sendNotification("KQSyncFailedNotification");
                parent->removeSubItem(folder);
                badge(folder, localPath, kBadgeNone);
                return nullptr;
            }
            if (folder->isExist(S)) {
                // Checked before the Local position is cleared, so a folder that came back, or
                // that cannot be read, is not deleted on the server.
                if (!isGoneAsKind(localPath, true)) return nullptr;  // back, or cannot be read (a file may replace it)
                folder->setExistPos(L, false);
                KQLOG_INFO(kKQLogCategoryDetermineMonitor, "set sync job delete server folder: {}",
                           folder->getRelativePath());
                mark(folder, kKQSyncJobDeleteServer, kKQFileSyncStateSchedule);
                badge(folder, localPath, kBadgeSyncing);
                return folder;
            }
            badge(folder, localPath, kBadgeNone);
            return nullptr;
        }
        case kKQChangeEventLocalRename: return renameFolder(job, folder, lastName, parent);
        case kKQChangeEventLocalMove: return handleMoveFolder(job, parent, lastName);
        case kKQChangeEventLocalCopy: return handleCopyFolder(job, parent, lastName);
        // These four requests share the priority, badge and Schedule state and differ only in job
        // and store state. The inner default is therefore the cache request.
        case kKQChangeEventLocalFree:
        case kKQChangeEventLocalUserDownload:
        case kKQChangeEventLocalUserStore:
        case kKQChangeEventLocalUserCache: {
            if (!folder) return nullptr;
            switch (job->eventType()) {
                case kKQChangeEventLocalFree:
                    folder->setStoreState(kKQStoreOnline);
                    mark(folder, kKQSyncJobFree, kKQFileSyncStateSchedule);
                    break;
                case kKQChangeEventLocalUserDownload:
                    // The folder's store state is left alone: this request fetches content but
                    // does not change how the folder is kept.
                    mark(folder, kKQSyncJobFolderTypeFileDownload, kKQFileSyncStateSchedule);
                    break;
                case kKQChangeEventLocalUserStore:
                    folder->setStoreState(kKQStoreLocal);
                    mark(folder, kKQSyncJobStore, kKQFileSyncStateSchedule);
                    break;
                default:
                    folder->setStoreState(kKQStoreCache);
                    mark(folder, kKQSyncJobCache, kKQFileSyncStateSchedule);
                    break;
            }
            folder->setPriority(job->priority());
            badge(folder, localPath, kBadgeSyncing);
            return folder;
        }
        // The one event that applyJob_LocalFolder also accepts directly below the root. It marks a
        // known folder for a retry and never makes a new one.
        case kKQChangeEventLocalResync:
            if (!folder) return nullptr;
            mark(folder, kKQSyncJobLocalRetrySync, kKQFileSyncStateSchedule);
            badge(folder, localPath, kBadgeSyncing);
            return folder;
        default: return nullptr;
    }
}

std::shared_ptr<KQMergeBase> KQTreeNodeDetermine::renameFolder(const std::shared_ptr<KQJobInfo>& job,
                                                               std::shared_ptr<KQMergeFolder> folder,
                                                               const std::string& oldName,
                                                               const std::shared_ptr<KQMergeFolder>& parent) {
    const std::string localPath = job->localPath().value_or("");
    const std::string destPath = job->destPath().value_or("");
    const std::string newName = TreePaths::lastComponent(destPath);
    if (!TreePaths::isValidNodeName(newName)) return nullptr;
    if (!folder) {
        // The old name is not in the tree, so a failed-item record for the old path is tried,
        // whose resource key may still lead to the folder.
        auto mgr = syncDatabase();
        auto item = mgr ? mgr->getFailItemByPath(localPath) : std::nullopt;
        folder = item ? parent->getSubFolderByResourcekeyPredicate(item->resourceKey()) : nullptr;
        if (!folder) {
            // A folder unknown by name and by key is treated as new: it is made under its new name
            // in the same parent and uploaded, with the file number read from the destination.
            auto made = std::make_shared<KQMergeFolder>();
            made->setFolderInfo(newName, L);
            mark(made, kKQSyncJobUpload, kKQFileSyncStateSchedule);
            made->setSyncType(job->syncType());
            made->setStoreState(getFinderStatusByParent(parent, job->eventType()));
            parent->addSubItem(made);
            made->setFileNO(fileNumberAt(destPath));
            KQTreeNodeManger::shareManager().mapTreeNode(made, destPath);
            badge(made, destPath, kBadgeSyncing);
            return made;
        }
    }
    badge(folder, localPath, kBadgeNone);
    const auto formerOrgName = folder->orgName();
    if (!folder->orgName() || folder->orgName()->empty()) folder->setOrgName(folder->name());
    // Either the Server position or a resource key is enough to treat the folder as known to the
    // server. Without both, the rename ends as an upload under the new name further down.
    if (folder->isExist(S) || !folder->resourceKey().empty()) {
        const int64_t current = folder->syncJob();
        if (current == kKQSyncJobNoJob) {
            renameChild(parent, folder, newName);
            mark(folder, kKQSyncJobRenameServer, kKQFileSyncStateSchedule);
            badge(folder, destPath, kBadgeSyncing);
        } else if (current == kKQSyncJobUpload || current == kKQSyncJobRenameServer) {
            renameChild(parent, folder, newName);
            folder->setOrgName(TreePaths::lastComponent(localPath));
            // The pending upload or server rename is kept as the job; only the state returns to
            // Schedule so that it is handed on again with the new name.
            folder->setFileSyncState(kKQFileSyncStateSchedule);
            badge(folder, destPath, kBadgeSyncing);
        } else {
            // Another job is pending: it stays, and is not taken for a rename back.
            folder->setOrgName(formerOrgName);
            return nullptr;
        }
        // Names that differ only in Unicode composition count as the same, so such a rename leaves
        // no server job behind. The original name is cleared so that the next rename starts from a
        // fresh one.
        if (sameDecomposed(folder->orgName(), folder->name())) {
            mark(folder, kKQSyncJobNoJob, kKQFileSyncStateSuccess);
            folder->setOrgName(std::nullopt);
            badgeIcon(folder, destPath);
            return nullptr;
        }
        return folder;
    }
    // The server does not know the folder, so there is nothing to rename there. The job is
    // rewritten as an add of the destination, which keeps it in line with the Upload job set on
    // the node.
    job->setLocalPath(job->destPath());
    job->setEventType(kKQChangeEventLocalAdd);
    folder->setResourceKey("");
    renameChild(parent, folder, newName);
    folder->setOrgName(oldName);
    folder->setExistPos(L, true);
    mark(folder, kKQSyncJobUpload, kKQFileSyncStateSchedule);
    badge(folder, destPath, kBadgeSyncing);
    return folder;
}

// ---- synced-folder rows and file checks ----

void KQTreeNodeDetermine::updateLocalSyncInfoListByDelete(const std::optional<std::string>& path, bool isFile) {
    if (!path || path->empty()) return;
    auto mgr = syncDatabase();
    if (!mgr) return;
    std::string compared = *path;
    // Files outside a synced subfolder are listed under an extra path component, so it is inserted
    // before the comparison. With N for that component, /r/A/x.txt is compared as /r/A/N/x.txt.
    if (isFile)
        compared = TreePaths::join(TreePaths::join(TreePaths::withoutLastComponent(*path),
                                                       KQTreeNodeManger::kNotInFolderFilesName),
                                     TreePaths::lastComponent(*path));
    auto rows = mgr->getConfigInfoList();
    if (!rows) return;
    for (auto& row : *rows) {
        const auto relation = KQCommonDef::comparePath(compared, row.localPath());
        // Only rows at the removed path or below it match. Removing /r/A deletes the rows for /r/A
        // and /r/A/B, but keeps those for /r and /r/C.
        if (relation != kKQPathRelationSame && relation != kKQPathRelationContains) continue;
        mgr->remveConfigInfo(row.syncNo());
        // Failed-item records below the row's own path go with it, since that folder is no longer
        // synced.
        mgr->removeFailItemUnderFolder(row.localPath());
        platform::NotificationCenter::defaultCenter().post(kSyncConfigDataNeedReloadNotification);
    }
}

// A missing node, path, Local position or date, or a file that cannot be read, answers false.
// Callers thus treat doubt as a change: copyFile goes on with an add instead of dropping the
// event.
bool KQTreeNodeDetermine::isSameFile(const std::shared_ptr<KQMergeFile>& file, const std::optional<std::string>& path) {
    if (!file || !path || !file->isExist(L)) return false;
    auto facts = factsAt(*path);
    if (!facts) return false;
    auto date = file->getDate(L);
    // Date and size must both match. With a stored size of 10 and 12 on disk the file counts as
    // changed even at an equal date. The content itself is not compared.
    return date && date->timeIntervalSince1970() == facts->modificationDate && file->getSize(L) == facts->size;
}
