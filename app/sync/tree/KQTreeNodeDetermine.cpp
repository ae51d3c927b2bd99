/*
 * Decides which sync job each node of the merged tree needs, from where the item exists (local,
 * server, database) and from the register of local events. The first pass walks down from the
 * root, setting a node's job and state before it sends the Finder badge that depends on them.
 * Nodes that need work are handed to a delegate, and nothing is handed over while the engine is
 * stopped. Local changes go through getSyncJobNode, which tells a move or copy from an upload, and
 * deletions wait for an answer from the alert hook.
 */
#include "app/core/KQSyncFailReasons.h"
#include "app/sync/tree/KQTreeNodeDetermine.h"


#include "app/core/KQPreferences.h"
#include "app/shared/core/AppHooks.h"
#include "app/shared/core/KQSyncDefines.h"
#include "app/localfs/KQFileTypeManager.h"
#include "app/localfs/LocalDeletionCheck.h"
#include "app/localfs/KQSharePropertyHelper.h"
#include "app/shared/localfs/KQFinderExtensionHelper.h"
#include "app/log/KQLog.h"
#include "app/sync/tree/SyncFailedItems.h"
#include "app/sync/tree/SyncNodeRows.h"
#include "app/sync/tree/KQAdditions.h"
#include "app/sync/tree/KQEventsManager.h"
#include "app/nodes/KQMergeFolder.h"

namespace {
constexpr uint16_t kStatusSyncing = 64;
constexpr int32_t L = KQMergeBase::kPositionLocal;
constexpr int32_t S = KQMergeBase::kPositionServer;
constexpr int32_t D = KQMergeBase::kPositionDB;

std::mutex gHooksMutex;
KQTreeNodeDetermine::Hooks gHooks;
// True once these three hooks are set. setIconWithNode is not asked for, so its caller tests it
// before use. The mutex and the hooks are defined above this line so that they are initialised
// first.
const bool gHook = AppHooks::add("decision hooks", [] {
    std::lock_guard lock(gHooksMutex);
    return gHooks.pendingOpenWithAttribute && gHooks.removeOpenWithAttribute && gHooks.deleteAlert;
});

// Below a folder that itself came from another root (the register pairs it with its former
// place): the folder's server copy takes the item along, and the folder's follow-up listing
// records it. Asked of the register, not of the folder's job, which the executor may have
// finished meanwhile.
bool insideCopiedFolder(const std::shared_ptr<KQMergeBase>& node) {
    auto& events = KQEventsManager::shareManager();
    for (auto up = node->parent(); up; up = up->parent()) {
        auto event = events.findEventByFileNumber(up->fileNO());
        auto former = event ? event->orgNode() : nullptr;
        // The folder must be the new end of the pair, not the place it left. A differing sync type
        // means it came from another root; a move within one root does not count.
        if (former && event->currentNode() == up && former->syncType() != up->syncType()) return true;
    }
    return false;
}

std::string localPathOf(const std::shared_ptr<KQMergeBase>& node) {
    // A broken parent chain gives an empty path, which badge ignores.
    return node->getFullPath(KQMergeBase::kPathLocal).value_or("");
}

void badge(const std::string& path, uint16_t status, bool locked, bool link) {
    if (!path.empty()) KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(path, status, locked, link);
}
}  // namespace

void KQTreeNodeDetermine::setHooks(Hooks hooks) {
    std::lock_guard lock(gHooksMutex);
    gHooks = std::move(hooks);
}

KQTreeNodeDetermine::Hooks KQTreeNodeDetermine::hooks() {
    // Returns a copy, so hooks run without the lock and may themselves call setHooks.
    std::lock_guard lock(gHooksMutex);
    return gHooks;
}

KQTreeNodeDetermine& KQTreeNodeDetermine::shareManager() {
    // Created on first use and never destroyed, so a late alert answer can still reach it while
    // the process exits.
    static KQTreeNodeDetermine* determine = new KQTreeNodeDetermine();
    return *determine;
}

std::shared_ptr<KQDetermineDelegate> KQTreeNodeDetermine::delegate() const {
    std::lock_guard lock(mutex_);
    // The delegate is held weakly; callers keep the returned pointer for the length of their call,
    // so it cannot vanish midway.
    return delegate_.lock();
}

void KQTreeNodeDetermine::setDelegate(const std::shared_ptr<KQDetermineDelegate>& delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = delegate;
}

bool KQTreeNodeDetermine::isEngineRunning() const {
    auto d = delegate();
    return KQAdditions::isEngineRunning(d.get());
}

void KQTreeNodeDetermine::handOver(const std::shared_ptr<KQMergeBase>& node) {
    // Without a delegate or a running engine the node is not passed on, but the job and state
    // already set on it remain.
    if (auto d = delegate(); d && isEngineRunning()) d->determineTask(node);
}

void KQTreeNodeDetermine::handOverPlaceholder(const std::shared_ptr<KQMergeBase>& node) {
    if (auto d = delegate(); d && isEngineRunning()) d->placeHolderDetermineTask(node);
}

void KQTreeNodeDetermine::handOverByContentNeed(const std::shared_ptr<KQMergeBase>& node) {
    // An online-only file, and any folder, goes the placeholder way; other files go to the task
    // that handles content.
    if (checkDownloadNecessity(node)) handOver(node);
    else handOverPlaceholder(node);
}

bool KQTreeNodeDetermine::checkDownloadNecessity(const std::shared_ptr<KQMergeBase>& node) {
    return node && !node->isDir() && node->storeState() != kKQStoreOnline;
}

void KQTreeNodeDetermine::sendLockStateToFinder(const std::shared_ptr<KQMergeBase>& node) {
    auto file = std::dynamic_pointer_cast<KQMergeFile>(node);
    // Files that are not locked get no message from here.
    if (!file || !file->isLocked()) return;
    badge(localPathOf(file), file->getFinderIconState(), true, file->isLink());
}

// ---- first decision ----

void KQTreeNodeDetermine::startDetermineNode(const std::shared_ptr<KQMergeFolder>& root) {
    KQLOG_INFO(kKQLogCategoryDetermine, "start to determine:{}", root ? root->name() : "");
    if (root) confirmSyncState(root);
    // The register is cleared only after the whole walk, because the decisions look up moves and
    // copies in it. The delegate hears of completion last, when the register is already empty.
    KQEventsManager::shareManager().clear();
    if (auto d = delegate(); d && d->respondsToDeterminTaskCompleted()) {
        KQLOG_INFO(kKQLogCategoryDetermine, "determine completed:{}", "delegate");
        d->determinTaskCompleted();
    }
    KQLOG_INFO(kKQLogCategoryDetermine, "determine completed:{}", "end");
}

void KQTreeNodeDetermine::determineNode(const std::shared_ptr<KQMergeFolder>& folder) {
    if (folder) confirmSyncState(folder);
}

void KQTreeNodeDetermine::determineNodeForChildren(const std::shared_ptr<KQMergeFolder>& folder) {
    if (folder) confirmFolderForChildren(folder);
}

void KQTreeNodeDetermine::sendFileBadge(const std::shared_ptr<KQMergeFile>& file, bool clearShareData) {
    const int32_t state = file->fileSyncState();
    if (state == kKQFileSyncStateSchedule) {
        // Share data is dropped for an item that is not on the server. A local rename is exempt
        // and keeps it.
        if (clearShareData && !file->isExist(S) && file->syncJob() != kKQSyncJobRenameLocal) file->setSharePropery(nullptr);
        badge(localPathOf(file), kStatusSyncing, file->isLocked(), file->isLink());
    } else if (state != kKQFileSyncStateFail && state != kKQFileSyncStateIgnore) {
        badge(localPathOf(file), file->getFinderIconState(), file->isLocked(), file->isLink());
    }
}

void KQTreeNodeDetermine::confirmSyncState(const std::shared_ptr<KQMergeFolder>& folder) {
    if (!isEngineRunning()) return;
    // Not read this time: neither it nor anything under it is decided from what is missing.
    if (folder->isUnreadable()) return;
    // The job comes first, since the badge and the descent below both depend on the job and state
    // it sets.
    confirmFolderSyncJob(folder);
    const std::string path = localPathOf(folder);
    if (folder->isPersonalRoot() || folder->isSharedRoot() || folder->isGroupRoot() || folder->isPublicRoot()) {
        // A top-level folder without subfolders is sent status 0 instead of its store state.
        badge(path, folder->getSubFolderCount() >= 1 ? folder->getFinderIconState() : 0, false, folder->isLink());
    } else if (folder->fileSyncState() == kKQFileSyncStateSchedule && folder->isExist(L)) {
        if (!folder->isExist(S) && folder->syncJob() != kKQSyncJobRenameLocal) folder->setSharePropery(nullptr);
        badge(path, kStatusSyncing, false, folder->isLink());
    } else {
        badge(path, folder->getFinderIconState(), false, folder->isLink());
    }
    // Removing the folder takes its contents along, so the children need no decisions of their
    // own.
    if (folder->syncJob() == kKQSyncJobDeleteLocal) return;
    // Children in name order (the folder's maps are sorted), so every pass decides alike.
    folder->enumerateSubFolders([&](const std::string&, const std::shared_ptr<KQMergeFolder>& sub, bool& stop) {
        confirmSyncState(sub);
        // The flag ends the enumeration, so a stopped engine is noticed after one child and not
        // after the whole folder.
        if (!isEngineRunning()) stop = true;
    });
    folder->enumerateSubFiles([&](const std::string&, const std::shared_ptr<KQMergeFile>& file, bool& stop) {
        if (file->isUnreadable()) return;
        confirmFileSyncJob(file);
        if (!isEngineRunning()) stop = true;
        // An online-only file about to be downloaded is left out of the malware mark and the
        // badge.
        if (file->syncJob() == kKQSyncJobDownload && file->storeState() == kKQStoreOnline) return;
        if (file->virusType() == 1) {
            if (auto p = file->getFullPath(KQMergeBase::kPathLocal)) KQFileTypeManager::setFileMalware(*p);
        }
        sendFileBadge(file, true);
    });
}

// The first matching case wins, and roots and pending renames come before the existence bits. With
// the bits local, server and database, for example, local and database without server means the
// item was removed on the server, so the local copy goes too.
void KQTreeNodeDetermine::confirmFolderSyncJob(const std::shared_ptr<KQMergeFolder>& folder) {
    if (!isEngineRunning()) return;  // F0
    auto h = hooks();
    auto icon = [&] {
        if (h.setIconWithNode) h.setIconWithNode(folder);
    };
    if (folder->isRoot()) {  // F1
        folder->setSyncJob(kKQSyncJobNoJob);
        icon();
        return;
    }
    if (folder->isPersonalRoot() || folder->isSharedRoot() || folder->isGroupRoot() || folder->isPublicRoot()) {
        folder->setSyncJob(kKQSyncJobNoJob);  // F2
        return;
    }
    const std::string path = localPathOf(folder);
    if (!isEngineRunning()) return;  // F3
    // The rename was decided earlier; weighing the bits here would overwrite its job.
    if (folder->syncJob() == kKQSyncJobRenameLocal) {  // F4
        KQLOG_INFO(kKQLogCategoryDetermine, "rename local folder: {}", path);
        handOver(folder);
        return;
    }
    const bool l = folder->isExist(L), s = folder->isExist(S), d = folder->isExist(D);
    if (l && s && d) {
        icon();
        // A true authPermission() selects the failure branch here, so read it as the refusal and
        // not as a grant.
        if (!folder->authPermission()) {  // F5
            folder->setSyncJob(kKQSyncJobNoJob);
            folder->setFileSyncState(kKQFileSyncStateSuccess);
        } else {  // F6: the server refused to list it
            folder->setFileSyncState(kKQFileSyncStateFail);
            SyncFailedItems::add(folder, kKQSyncJobNoJob, kReasonAccessDenied);
            badge(path, FinderFileStatusFailed, false, false);
        }
    } else if (l && d) {  // F7
        folder->setSyncJob(kKQSyncJobDeleteLocal);
        folder->setFileSyncState(kKQFileSyncStateSchedule);
        KQLOG_INFO(kKQLogCategoryDetermine, "set sync job delete local: {}", path);
        handOver(folder);
    } else if (s && d) {  // F8
        KQLOG_INFO(kKQLogCategoryDetermine, "folder exist in DB&server: {}", path);
        // Missing only locally can mean deleted or moved away, which the bits cannot tell apart;
        // the event register settles it.
        handleNodeOccuredAction(folder, path);
    } else if (d) {  // F9
        folder->setSyncJob(kKQSyncJobNoJob);
        folder->setFileSyncState(kKQFileSyncStateSuccess);
        KQLOG_WARN(kKQLogCategoryDetermine, "folder exist only in DB: {}", path);
        // Neither side has the folder any more, so only its database row is left to clear.
        SyncNodeRows::remove(folder);
    } else if (l && s) {  // F10
        folder->setSyncJob(kKQSyncJobNoJob);
        folder->setFileSyncState(kKQFileSyncStateSuccess);
        SyncNodeRows::save(folder);
        KQSharePropertyHelper::saveTreeNodeExtensionInfoToLocal(folder);
        // The row has just been saved; setting the bit lets a later pass over this same node see
        // all three places and not save it again.
        folder->setExistPos(D, true);
        icon();
        if (folder->isReadOnly() && !path.empty()) KQFileTypeManager::setPath(path, true);
    } else if (l) {  // F11
        KQLOG_INFO(kKQLogCategoryDetermine, "folder exist only local: {}", path);
        // A folder found only locally may be new or the target of a move or copy, so the register
        // is asked here too.
        handleNodeOccuredAction(folder, path);
    } else if (s) {  // F12: a new server folder becomes a folder of placeholders
        folder->setSyncJob(kKQSyncJobDownload);
        folder->setFileSyncState(kKQFileSyncStateSchedule);
        handOverPlaceholder(folder);
    } else {  // F13
        folder->setSyncJob(kKQSyncJobNoJob);
        folder->setFileSyncState(kKQFileSyncStateSuccess);
    }
}

void KQTreeNodeDetermine::confirmFileSyncJob(const std::shared_ptr<KQMergeFile>& file) {
    if (!isEngineRunning()) return;  // P0
    if (file->syncJob() == kKQSyncJobRenameLocal) {  // P1
        handOver(file);
        return;
    }
    auto parent = file->parent();
    // The parent's rename is still to be applied, so the file is handed over with the job it has
    // and no decision is made from its bits.
    if (parent && parent->syncJob() == kKQSyncJobRenameLocal && file->isExist(L) && file->isExist(D)) {  // P2
        handOver(file);
        return;
    }
    decideFile(file, kFirstDecision);
}

// ---- local-change analysis ----

int64_t KQTreeNodeDetermine::getSyncJobNode(const std::shared_ptr<KQMergeBase>& node, const std::string& path,
                                            const PairBlock& block) {
    auto& events = KQEventsManager::shareManager();
    auto event = events.findEventByFileNumber(node->fileNO());
    if (event) {
        const auto action = events.checkEventAction(event, node);
        if (action == FileEvent_Move || action == FileEvent_Copy) {
            auto former = event->orgNode(), current = event->currentNode();
            if (former == node && current) {
                // The target folder is recorded on the former node in both branches.
                node->setDestParent(current->parent());
                if (block) block(node, current);
            } else if (current == node && former) {
                former->setDestParent(node->parent());
                if (block) block(former, node);
            }
            // The job is returned even when one end of the pair is missing. The block has not run
            // then, so the caller finds no pair and does nothing.
            return action == FileEvent_Move ? kKQSyncJobMoveServer : kKQSyncJobCopyAndDeleteServer;
        }
        // The answer here is always "no job"; a confirmed deletion is started later by the alert's
        // callback.
        if (action == FileEvent_MoveOut) return deletionThroughGuard(node, path);
        if (action == FileEvent_NoOrigin) return kKQSyncJobUpload;
        return kKQSyncJobNoJob;
    }
    // Without a record of the register: a deletion all the same, through the same guard.
    if (node->isExist(D) && node->isExist(S) && !node->isExist(L)) return deletionThroughGuard(node, path);
    // Reached with no record and no sign of a deletion: the item is treated as new.
    return kKQSyncJobUpload;
}

int64_t KQTreeNodeDetermine::deletionThroughGuard(const std::shared_ptr<KQMergeBase>& node, const std::string& path) {
    // Already held by the mass-delete guard: its answer, not this pass, lets it go.
    if (node->isIgnoreDeleteEvent()) return kKQSyncJobNoJob;
    const auto root = LocalDeletionCheck::identityOf(KQPreferences::getUrlFormatRootDirectory().value_or(""));
    // The path follows the current names below the root: root "/sync" and relative path "/Docs/a"
    // give "/sync/Docs/a".
    const std::string full = root.path + node->getRelativePath();
    // A folder gone with its root (or the root itself) is no deleted item.
    if (!LocalDeletionCheck::mayDelete(root, full, node->isDir())) return kKQSyncJobNoJob;
    // Set before the alert is raised, because an alert that answers at once clears it; setting it
    // afterwards would leave the node held. With no alert hook the flag stays set and nothing is
    // deleted.
    node->setIsIgnoreDeleteEvent(true);
    auto h = hooks();
    if (h.deleteAlert) {
        // The tree may drop the node while the question is open, so the callback must not keep it
        // alive.
        std::weak_ptr<KQMergeBase> weak = node;
        const bool isFolder = node->isDir();
        h.deleteAlert(full, 0, isFolder, true, [weak, path, root, full, isFolder](bool mayDelete) {
            auto n = weak.lock();
            if (!n || !mayDelete) return;  // restored by the user: the flag stays set
            n->setIsIgnoreDeleteEvent(false);
            // The answer may come after the root went.
            if (!LocalDeletionCheck::mayDelete(root, full, isFolder)) return;
            auto& decision = KQTreeNodeDetermine::shareManager();
            // Time has passed since the question, so the bits are read again. If the item is no
            // longer missing only locally, the change is analysed afresh instead of deleting on
            // the server.
            if (n->isExist(D) && n->isExist(S) && !n->isExist(L))
                decision.applyServerDeletion(n, path);
            else
                decision.handleNodeOccuredAction(n, path);
        });
    }
    return kKQSyncJobNoJob;
}

void KQTreeNodeDetermine::applyServerDeletion(const std::shared_ptr<KQMergeBase>& node, const std::string& path) {
    auto file = std::dynamic_pointer_cast<KQMergeFile>(node);
    // A folder fails the cast and is deleted without a comparison. A file is deleted only if the
    // server copy still matches the database; otherwise the newer server version is downloaded.
    if (!file || file->isSame(D, S)) {
        KQLOG_INFO(kKQLogCategoryDetermine, "set sync job delete server for: {}", path);
        node->setSyncJob(kKQSyncJobDeleteServer);
    } else {
        node->setSyncJob(kKQSyncJobDownload);  // changed on the server since: brought back
    }
    node->setFileSyncState(kKQFileSyncStateSchedule);
    handOver(node);
}

void KQTreeNodeDetermine::handleNodeOccuredAction(const std::shared_ptr<KQMergeBase>& node, const std::string& path) {
    if (!node) return;
    std::shared_ptr<KQMergeBase> former, current;
    // Both stay null unless a complete pair was found, and the move and copy cases rely on that.
    const int64_t job = getSyncJobNode(node, path, [&](const auto& f, const auto& c) {
        former = f;
        current = c;
    });
    switch (job) {
        case kKQSyncJobUpload:
            node->setSyncJob(kKQSyncJobUpload);
            node->setFileSyncState(kKQFileSyncStateSchedule);
            handOver(node);
            if (node->isDir()) KQSharePropertyHelper::addSubSparsefileOwnerFlagKeyForFolder(path);
            break;
        case kKQSyncJobMoveServer:
            // Both ends of a move can pass through here, but only the former node gets the job, so
            // the move is handed over once.
            if (former && current && former == node) {
                auto fp = former->parent(), cp = current->parent();
                // Equal resource keys also count as the same folder, even when the parents are two
                // different node objects.
                const bool sameFolder = fp && cp && (fp == cp || fp->resourceKey() == cp->resourceKey());
                // The old name must be saved before the new one overwrites it. For "a.txt"
                // becoming "b.txt", orgName ends as "a.txt" and name as "b.txt".
                former->setOrgName(former->name());
                former->setName(current->name());
                if (sameFolder) {
                    auto ff = std::dynamic_pointer_cast<KQMergeFile>(former);
                    auto cf = std::dynamic_pointer_cast<KQMergeFile>(current);
                    // The former node stands for the renamed file from now on, so it takes over
                    // the local size and date found at the new place.
                    if (ff && cf) ff->setFileInfo(current->name(), cf->getSize(L), cf->getDate(L), L);
                    former->setOrgNode(current);
                    former->setSyncJob(kKQSyncJobRenameServer);
                } else {
                    former->setDestParent(cp);
                    // A move to another folder may carry a new name too, since the name was
                    // already replaced above.
                    former->setSyncJob(kKQSyncJobMoveServer);
                }
                former->setFileSyncState(kKQFileSyncStateSchedule);
                handOver(former);
            }
            // Runs for either end, so the new node can be traced back to its former one even when
            // it gets no job.
            if (former && current) current->setOrgNode(former);
            break;
        case kKQSyncJobCopyAndDeleteServer:
            // Skipped below a copied folder, whose own copy brings the item along; a job here
            // would copy it twice.
            if (former && current && !insideCopiedFolder(current)) {
                current->setOrgNode(former);
                current->setSyncJob(kKQSyncJobCopyAndDeleteServer);
                current->setFileSyncState(kKQFileSyncStateSchedule);
                // Here the job sits on the new node. Coming from the former end only marks it, and
                // the visit to the new node hands it over.
                if (current == node) handOver(current);
            }
            break;
        // Covers "no job", including a deletion waiting for its answer; the node's job and state
        // are left as they were.
        default:
            break;
    }
}
