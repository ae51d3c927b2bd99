// Applying server change jobs: the dispatcher by event, the server-path lookups, the
// server-side folder rename check, the refresh from server item data and the share-link fetch.
#include <cmath>

#include "app/core/KQJobInfo.h"
#include "app/shared/core/KQSyncDefines.h"
#include "app/localfs/KQFileTypeManager.h"
#include "app/log/KQLog.h"
#include "app/sync/tree/SyncNodeRows.h"
#include "app/sync/tree/ApplyServerSupport.h"
#include "app/nodes/KQMergeFile.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/nodes/KQPermissionHelper.h"
#include "app/sync/tree/KQTreeNodeDetermine.h"
#include "app/sync/tree/KQTreeNodeManger.h"
#include "app/nodes/TreePaths.h"
#include "app/sync/tree/SyncRemote.h"
#include "app/transport/KQResourceConfig.h"
#include "platform/fs/FileManager.h"
#include "platform/text/CaseMapping.h"
#include "platform/text/Normalization.h"

using namespace apply_server;

namespace {
constexpr int32_t L = KQMergeBase::kPositionLocal;
constexpr int32_t S = KQMergeBase::kPositionServer;
constexpr int32_t D = KQMergeBase::kPositionDB;
// The update of the list of folders shared with the user (no printable name).
constexpr int32_t kSharedFolderListChanged = 21;

// The job says what to do and the state says that it still waits. Both are set as a pair, so a new
// job does not stand beside the state of an older one.
void schedule(const std::shared_ptr<KQMergeBase>& node, int64_t job) {
    node->setSyncJob(job);
    node->setFileSyncState(kKQFileSyncStateSchedule);
}

// An absent path gives an empty string, which findItemWithServerPath answers with null, so callers
// can pass the result on without a check of their own.
std::string parentPathOf(const std::optional<std::string>& serverPath) {
    return serverPath ? TreePaths::withoutLastComponent(*serverPath) : std::string();
}

std::string lastComponentOf(const std::optional<std::string>& serverPath) {
    return serverPath ? TreePaths::lastComponent(*serverPath) : std::string();
}

// Files, null nodes and an unset hook are skipped here, so callers may pass whatever node they
// have.
void setIcon(const std::shared_ptr<KQMergeBase>& node, const KQTreeNodeDetermine::Hooks& hooks) {
    if (hooks.setIconWithNode && node && node->isDir()) hooks.setIconWithNode(node);
}

// Whole milliseconds, the precision the server keeps.
bool sameMillisecond(const std::optional<platform::Date>& a, const std::optional<platform::Date>& b) {
    // Two absent dates count as equal, one absent date as a difference. Seconds are rounded to the
    // nearest millisecond: 12.3456 and 12.3459 both give 12346 and match, while 12.3454 gives
    // 12345 and differs.
    if (!a || !b) return !a && !b;
    return std::llround(a->timeIntervalSince1970() * 1000.0) == std::llround(b->timeIntervalSince1970() * 1000.0);
}

// The node holds its share property as a const object, so a changed copy replaces it. The other
// member share fields are kept, and a node without a member share gets a default one that carries
// the ownership.
void setOwnership(const std::shared_ptr<KQMergeBase>& node, const char* ownership) {
    KQFileSharedProperty property = shareCopy(node);
    KQFileMemberShare share = property.memberShare().value_or(KQFileMemberShare());
    share.setOwnership(std::string(ownership));
    property.setMemberShare(share);
    node->setSharePropery(std::make_shared<const KQFileSharedProperty>(std::move(property)));
}

// Takes out the link share and keeps the member share. A node without a property has nothing to
// clear and gets no empty one.
void clearLinkShare(const std::shared_ptr<KQMergeBase>& node) {
    auto current = node->sharePropery();
    if (!current) return;
    KQFileSharedProperty property = *current;
    property.setLinkShare(std::nullopt);
    node->setSharePropery(std::make_shared<const KQFileSharedProperty>(std::move(property)));
}
}  // namespace

// Finds the item a server event is about and either finishes the change on the spot or sets a job
// on a node. A returned node has a job to be carried out. Null means that nothing was found or
// that nothing is left to schedule, so it is not a sign of failure.
std::shared_ptr<KQMergeBase> KQTreeNodeDetermine::applyJob_Server(const std::shared_ptr<KQJobInfo>& job) {
    if (!job || !isEngineRunning()) return nullptr;
    const auto& serverPath = job->serverPath();
    const int64_t syncType = job->syncType();
    // Both handlers look up the parent and the item again from the job, so a node found by the
    // cases below serves only to prove that the item is known and to tell its kind.
    auto byKind = [&](bool folder) { return folder ? applyJob_ServerFolder(job) : applyJob_ServerFile(job); };

    switch (job->eventType()) {
        case kKQChangeEventServerAdd:
        case kKQChangeEventServerRestore:
            return byKind(job->isFolder());

        case kKQChangeEventServerDelete: {
            // When the path leads to a node, the node's own kind decides the handler, not the
            // folder flag of the job.
            if (auto node = findItemWithServerPath(serverPath, syncType)) return byKind(node->isDir());
            // The tree may hold the item under another name than the path gives, so the resource
            // key is tried among the children of the path's parent.
            auto parent = KQTreeNodeManger::getParent(serverPath, true, syncType);
            auto key = keyOf(*job);
            if (!parent || !key) return nullptr;
            std::shared_ptr<KQMergeBase> match;
            if (job->isFolder()) match = parent->getSubFolderByResourcekeyPredicate(key);
            else match = findItemFile(parent, key);
            if (!match) return nullptr;
            // The job is set here and not through byKind, because composeFileByInfo looks for a
            // deleted file by name, and the lookup by path has just failed.
            match->setExistPos(S, false);
            schedule(match, kKQSyncJobDeleteLocal);
            badge(localPathOf(match), kStatusSyncing, lockedOf(match), match->isLink());
            return match;
        }

        case kKQChangeEventServerRename:
        case kKQChangeEventServerMove: {
            if (auto node = findItemWithServerPath(serverPath, syncType)) return byKind(node->isDir());
            auto parent = KQTreeNodeManger::getParent(serverPath, true, syncType);
            auto key = keyOf(*job);
            // Without a key there is no second way to find the item, so an unknown path ends here.
            if (!parent || !key) return nullptr;
            std::shared_ptr<KQMergeBase> child;
            if (job->isFolder()) child = parent->getSubFolderByResourcekeyPredicate(key);
            else child = parent->getFileByResourcekeyPredicate(key);
            if (!child) return nullptr;
            return byKind(job->isFolder());
        }

        case kKQChangeEventServerShare: {
            auto folder = std::dynamic_pointer_cast<KQMergeFolder>(findItemWithServerPath(serverPath, syncType));
            if (!folder) return nullptr;
            // The flag and the hook show the share at once. The share data comes later with the
            // answer, and no local job is needed, so the case returns null.
            folder->setIsMySharedRootFolder(true);
            if (auto share = hooks().shareFolderWithNode) share(folder);
            const std::string relative = folder->getRelativePath();
            // The callbacks hold the folder and its relative path by value, so both are still
            // there when the answer arrives after this call has returned.
            syncRemote().asyncGetFileInfoWithResourceKey(
                folder->resourceKey(), KQResourceConfig::resourceLocationForPath(relative),
                [folder](const KQFileInfo& info) {
                    KQTreeNodeManger::takeFolderServerData(folder, ServerItem::from(info));
                    saveShareAttribute(folder);
                },
                [relative](const platform::Error& error) {
                    KQLOG_ERROR(kKQLogCategoryDetermineMonitor, "failed load file info for: {}\nerror: {}", relative,
                                error.localizedDescription());
                });
            return nullptr;
        }

        case kKQChangeEventServerCancelShare: {
            auto folder = std::dynamic_pointer_cast<KQMergeFolder>(findItemWithServerPath(serverPath, syncType));
            if (!folder) return nullptr;
            // For the group target this event takes away just the link share; the member share and
            // the root flag stay as they are.
            if (syncType == kKQSyncTargetGroup) {
                clearLinkShare(folder);
                return nullptr;
            }
            folder->setIsMySharedRootFolder(false);
            if (auto current = folder->sharePropery()) {
                KQFileSharedProperty property = *current;
                property.setMemberShare(std::nullopt);
                folder->setSharePropery(std::make_shared<const KQFileSharedProperty>(std::move(property)));
            }
            saveShareAttribute(folder);
            setIcon(folder, hooks());
            return nullptr;
        }

        case kKQChangeEventServerUpdateOwnershipRead:
        case kKQChangeEventServerUpdateOwnershipWrite: {
            auto node = findItemWithServerPath(serverPath, syncType);
            if (!node) return nullptr;
            const bool readOnly = job->eventType() == kKQChangeEventServerUpdateOwnershipRead;
            // The ownership goes onto the node before the permission helper and the save receive
            // it, so both are handed a node that already carries the new value.
            setOwnership(node, readOnly ? "R" : "W");
            if (node->isDir()) {
                const auto& icon = readOnly ? hooks().setReadOnlyIcon : hooks().setReadAndWriteIcon;
                if (icon) icon(node);
            }
            KQPermissionHelper::setPermissionWithNode(node);
            saveShareAttribute(node);
            return nullptr;
        }

        case kKQChangeEventServerFileLock:
        case kKQChangeEventServerFileUnlock: {
            auto node = findItemWithServerPath(serverPath, syncType);
            // Locks are kept for files only, so a lock event whose path leads to a folder is
            // dropped.
            if (!node || node->isDir()) return nullptr;
            return applyJob_ServerFile(job);
        }

        case kKQChangeEventServerFolderUpdate: {
            if (!job->isFolder()) {
                // A pushed change of one file (added, deleted, edited, locked or unlocked by
                // another user or device) is applied as a change of that file on the server.
                job->setEventType(kKQChangeEventServerResourceUpdate);
                // The second pass cannot come back to this case, because the event type has just
                // been changed. The change stays on the job object that the caller holds.
                return applyJob_Server(job);
            }
            // The path is tried first. If the folder has another name in the tree, its key still
            // finds it under the same parent.
            auto folder = std::dynamic_pointer_cast<KQMergeFolder>(findItemWithServerPath(serverPath, syncType));
            if (!folder) {
                if (auto parent = KQTreeNodeManger::getParent(serverPath, true, syncType))
                    folder = parent->getSubFolderByResourcekeyPredicate(keyOf(*job));
            }
            // A group folder may belong to a group that the user can no longer open, which is
            // checked against the list of group roots. The group root node itself stands above
            // these groups and is left out.
            if (folder && syncType == kKQSyncTargetGroup &&
                folder != KQTreeNodeManger::shareManager().getGroupRootNode()) {
                platform::Error error;
                auto groups = syncRemote().getGroupRootFolders(&error);
                // A failed request must not look like an empty list, since a folder that is not
                // listed gets a local deletion. An array that arrived without an error is
                // believed, even when it is empty.
                if (groups && groups->is_array() && error.domain().empty()) {
                    const std::string relative = folder->getRelativePath();
                    bool listed = false;
                    for (const auto& entry : *groups) {
                        auto id = ServerItem::fromAnswer(entry).collaboDriveId;
                        // One drive id found inside the folder's relative path is enough to keep
                        // the folder, so the loop stops at the first hit.
                        if (id && relative.find(*id) != std::string::npos) {
                            listed = true;
                            break;
                        }
                    }
                    if (!listed) {
                        KQLOG_INFO(kKQLogCategoryDetermineMqtt,
                                   "try to update but root message room is not accessable, folder path: {}", relative);
                        schedule(folder, kKQSyncJobDeleteLocal);
                        return folder;
                    }
                }
            }
            // This runs before the null check on purpose: without a folder, the rename check
            // starts from the parent of the job's path and can still find the folder under its old
            // name.
            if (auto renamed = getNodeIfHappenedRename(folder, job)) return renamed;
            if (!folder) return nullptr;
            schedule(folder, kKQSyncJobServerFolderChange);
            return folder;
        }

        case kKQChangeEventServerResourceUpdate: {
            auto node = findItemWithServerPath(serverPath, syncType);
            // A folder whose name changed on the server gets its rename first; the refresh of its
            // data below is then not reached for this event.
            if (job->isFolder())
                if (auto renamed = getNodeIfHappenedRename(node, job)) return renamed;
            if (!node) {
                // The item is not in the tree yet, so its parent folder is scheduled to be
                // compared with the server. A parent that is unknown or not a folder ends the
                // event.
                auto parent = findItemWithServerPath(parentPathOf(serverPath), syncType);
                if (!parent || !parent->isDir()) return nullptr;
                schedule(parent, kKQSyncJobServerFolderChange);
                return parent;
            }
            platform::Error error;
            auto data = fetchServerData(node, &error);
            // Only the no-access answer removes the local item. Other failures, such as a lost
            // connection, prove nothing about the item and lead to a reload of the parent.
            if (!data && error.code() == kNoAccessCode) {
                schedule(node, kKQSyncJobDeleteLocal);
                return node;
            }
            auto reloadParent = [&]() -> std::shared_ptr<KQMergeBase> {
                auto parent = node->parent();
                if (!parent) return nullptr;
                schedule(parent, kKQSyncJobServerFolderChange);
                return parent;
            };
            if (!data) return reloadParent();
            bool wasLocked = false;
            if (auto folder = std::dynamic_pointer_cast<KQMergeFolder>(node)) {
                std::optional<std::string> ownership;
                // Without a member share the ownership stays empty. If the folder was "R" until
                // now, empty differs from "R" and setFolderReadOnly is called with false, so the
                // read-only mark is lifted.
                if (data->memberShare.is_object()) ownership = data->shareOwnership;
                auto property = folder->sharePropery();
                std::optional<std::string> current =
                    property && property->memberShare() ? property->memberShare()->ownership() : std::nullopt;
                if (ownership != current) KQFileTypeManager::setFolderReadOnly(folder, ownership == "R");
            } else if (auto file = std::dynamic_pointer_cast<KQMergeFile>(node)) {
                // Read before refreshNode overwrites the lock flag;
                // handleLockedFileReadonlyProperty needs the old value to tell whether the lock
                // has changed.
                wasLocked = file->isLocked();
                // Another date means other content, so the parent is reloaded. Going on to
                // refreshNode would stamp the server's date on the local file and hide the
                // difference.
                if (!sameMillisecond(data->updateDate, file->getDate(L))) return reloadParent();
            }
            refreshNode(node, *data);
            handleLockedFileReadonlyProperty(node, wasLocked);
            setIcon(node, hooks());
            return nullptr;
        }

        case kKQChangeEventServerPermissionUpdate:
            return job->isFolder() ? handleServerPermissionChanage(job) : nullptr;

        case kSharedFolderListChanged: {
            if (syncType != kKQSyncTargetShare) return nullptr;
            // The list is asked for before any flag is touched, so a failed request or an odd
            // answer leaves all the folders as they were.
            auto list = syncRemote().getShareFolderAllFiles();
            if (!list || !list->is_array()) return nullptr;
            auto sharedRoot = KQTreeNodeManger::shareManager().getSharedRootNode();
            if (!sharedRoot) return nullptr;
            auto folders = sharedRoot->subFolders();
            // Mark and sweep: the server flag is cleared on each folder and set again for those
            // listed. With folders A, B and C and a list of A and C, only B stays without the
            // flag.
            for (auto& sub : folders) sub->setExistPos(S, false);
            for (const auto& entry : *list)
                if (auto key = ServerItem::fromAnswer(entry).resourceKey; key && !key->empty())
                    if (auto sub = sharedRoot->getSubFolderByResourcekeyPredicate(key)) sub->setExistPos(S, true);
            for (auto& sub : folders) {
                // A folder must also be on the disk and in the database to be deleted locally, so
                // one that was never fully synced is left alone.
                if (sub->isExist(L) && sub->isExist(D) && !sub->isExist(S)) {
                    schedule(sub, kKQSyncJobDeleteLocal);
                    // One event can lead to several deletions while the return value holds a
                    // single node, so each folder is handed over here and the case returns null.
                    handOver(sub);
                }
            }
            return nullptr;
        }

        case kKQChangeEventServerRefreshParent:
            return syncType == kKQSyncTargetGroup ? refreshGroupParent(job) : nullptr;

        case kKQChangeEventServerCreateFileLink: {
            auto node = findItemWithServerPath(serverPath, syncType);
            if (!node) return nullptr;
            // The callback runs only when the answer holds a link, so the badge gets true for its
            // link flag without asking the node.
            getShareLinkInfo(node, [node](const KQFileLinkShare&) {
                saveShareAttribute(node);
                badge(localPathOf(node), node->getFinderIconState(), lockedOf(node), true);
            });
            return nullptr;
        }

        case kKQChangeEventServerDeleteFileLink: {
            auto node = findItemWithServerPath(serverPath, syncType);
            if (!node) return nullptr;
            // The link leaves the node before the save, so that the stored share data no longer
            // holds it; the badge is then sent without the link flag.
            clearLinkShare(node);
            saveShareAttribute(node);
            badge(localPathOf(node), node->getFinderIconState(), lockedOf(node), false);
            return nullptr;
        }

        default:
            return nullptr;
    }
}

// Event 101 under the group root: only a listing the server answered says an item is gone.
std::shared_ptr<KQMergeBase> KQTreeNodeDetermine::refreshGroupParent(const std::shared_ptr<KQJobInfo>& job) {
    const int64_t syncType = job->syncType();
    auto parentNode = findItemWithServerPath(parentPathOf(job->serverPath()), syncType);
    if (!parentNode) return nullptr;
    auto node = findItemWithServerPath(job->serverPath(), syncType);
    // A parent without an extension has no group id to give, and the listing is then asked for by
    // key and path alone.
    auto extension = parentNode->extension();
    auto listing = syncRemote().returnServerGroupSubFolderWithRsk(
        parentNode->resourceKey(), parentNode->getRelativePath(),
        extension ? extension->groupId() : std::optional<std::string>());
    if (!listing || !listing->is_array()) return nullptr;
    auto byKind = [&] { return job->isFolder() ? applyJob_ServerFolder(job) : applyJob_ServerFile(job); };

    if (node) {
        if (!parentNode->isDir()) return nullptr;
        auto serverFull = node->getFullPath(KQMergeBase::kPathServer);
        // Items near the top, with fewer than four components in their full server path, are not
        // judged by the listing, so this event cannot turn them into a deletion.
        if (!serverFull || TreePaths::components(*serverFull).size() < 4) return nullptr;
        for (const auto& entry : *listing) {
            const auto item = ServerItem::fromAnswer(entry);
            // An empty key identifies nothing. Without this test an entry without a key would
            // count as the same item as a node that has no key yet.
            if (item.key().empty() || item.key() != node->resourceKey()) continue;
            // Still listed: a folder takes the listing's share and group data; a file keeps its own.
            if (auto folder = std::dynamic_pointer_cast<KQMergeFolder>(node)) {
                KQTreeNodeManger::takeFolderServerData(folder, item);
                saveShareAttribute(folder);
                setIcon(folder, hooks());
            }
            return nullptr;
        }
        // A node never seen on the server is not the item the notice is about.
        if (node->resourceKey().empty()) return nullptr;
        // The item is missing from a listing that did arrive, so the job is rewritten as a
        // deletion and takes the usual path, with the folder flag of the job choosing the handler.
        job->setEventType(kKQChangeEventServerDelete);
        job->setIsHandleGroupRemovePermissionNoti(true);
        return byKind();
    }

    // From here on the item is unknown to the tree, so the listing is searched for it and a hit is
    // applied as a new item.
    const std::string last = lastComponentOf(job->serverPath());
    const auto jobKey = keyOf(*job);
    for (const auto& entry : *listing) {
        // Asked for each entry, so that a stopped engine also ends the search through a long
        // listing.
        if (!isEngineRunning()) return nullptr;
        const auto item = ServerItem::fromAnswer(entry);
        const auto& key = item.resourceKey;
        // Both keys must be present; a job without a key does not match an entry without one.
        bool matches = jobKey && key && *key == *jobKey;
        // Folders may also match by name without regard to case, so a job for "Plans" finds an
        // entry whose path ends in "plans". Files match by key alone.
        if (!matches && job->isFolder() && item.resourceType == std::optional<std::string>("folder")) {
            const auto& path = item.resourcePath;
            if (path && !last.empty() &&
                platform::CaseMapping::caseInsensitiveCompare(TreePaths::lastComponent(*path), last) == 0) {
                matches = true;
                // The job takes over the key of the entry, because composeNodeByInfo finds an
                // existing folder by it and gives it to a new one.
                if (key) job->setResourceKey(*key);
            }
        }
        if (!matches) continue;
        job->setEventType(kKQChangeEventServerAdd);
        return byKind();
    }
    return nullptr;
}

// Only the parent is settled here; what happens to the folder is chosen by event in
// composeNodeByInfo. Without a parent in the tree there is no place for the folder, and the job is
// dropped.
std::shared_ptr<KQMergeBase> KQTreeNodeDetermine::applyJob_ServerFolder(const std::shared_ptr<KQJobInfo>& job) {
    if (!job || !isEngineRunning()) return nullptr;
    auto parent = KQTreeNodeManger::getParent(job->serverPath(), true, job->syncType());
    if (!parent) return nullptr;
    return composeNodeByInfo(job, parent, lastComponentOf(job->serverPath()));
}

std::shared_ptr<KQMergeBase> KQTreeNodeDetermine::applyJob_ServerFile(const std::shared_ptr<KQJobInfo>& job) {
    if (!job || !isEngineRunning()) return nullptr;
    auto parent = KQTreeNodeManger::getParent(job->serverPath(), true, job->syncType());
    if (!parent) return nullptr;
    return composeFileByInfo(job, parent, lastComponentOf(job->serverPath()));
}

std::shared_ptr<KQMergeBase> KQTreeNodeDetermine::applyJob_restoreServerFolder(const std::shared_ptr<KQJobInfo>& job) {
    if (!job) return nullptr;
    // composeNodeByInfo calls this method for a restore, and it leads back there. The changed
    // event type sends the second pass to the add case and so prevents an endless loop.
    job->setEventType(kKQChangeEventServerAdd);
    return applyJob_ServerFolder(job);
}

// Walks to the parent by path and then looks for the last name among its children. Folders are
// asked first, so a folder wins over a file of the same name. An absent or empty path finds
// nothing.
std::shared_ptr<KQMergeBase> KQTreeNodeDetermine::findItemWithServerPath(const std::optional<std::string>& serverPath,
                                                                         int64_t syncType) {
    if (!serverPath || serverPath->empty()) return nullptr;
    auto parent = KQTreeNodeManger::getParent(serverPath, true, syncType);
    if (!parent) return nullptr;
    if (*serverPath == "/" && parent == KQTreeNodeManger::shareManager().getRootNode()) return parent;
    const std::string name = TreePaths::lastComponent(*serverPath);
    if (name.empty()) return nullptr;
    if (auto folder = parent->getSubFolderByNameHash(name)) return folder;
    return parent->getFileByNameHash(name);
}

// Compares the key with each file and ignores case. An empty key finds nothing, since it would
// otherwise match the first file that has no key yet.
std::shared_ptr<KQMergeFile> KQTreeNodeDetermine::findItemFile(const std::shared_ptr<KQMergeFolder>& folder,
                                                               const std::optional<std::string>& resourceKey) {
    if (!folder || !resourceKey || resourceKey->empty()) return nullptr;
    for (auto& file : folder->subFiles())
        if (platform::CaseMapping::caseInsensitiveCompare(file->resourceKey(), *resourceKey) == 0) return file;
    return nullptr;
}

// Looks for a sub folder that has the job's key but another name than the job's path. It searches
// below the given node, or below the path's parent when there is none. With "Plans" in the tree
// under the key of a job for "/Team/Plans 2", "Plans" gets a local rename.
std::shared_ptr<KQMergeFolder> KQTreeNodeDetermine::getNodeIfHappenedRename(const std::shared_ptr<KQMergeBase>& node,
                                                                             const std::shared_ptr<KQJobInfo>& job) {
    if (!job) return nullptr;
    std::shared_ptr<KQMergeBase> base = node;
    if (!base) base = findItemWithServerPath(parentPathOf(job->serverPath()), job->syncType());
    auto folder = std::dynamic_pointer_cast<KQMergeFolder>(base);
    if (!folder) return nullptr;
    auto sub = folder->getSubFolderByResourcekeyPredicate(keyOf(*job));
    if (!sub) return nullptr;
    const std::string last = lastComponentOf(job->serverPath());
    // Accented letters can be stored as one character or as a letter plus an accent. Both forms
    // are brought to the decomposed one, so a mere difference in form starts no rename.
    if (platform::Normalization::nfd(sub->name()) == platform::Normalization::nfd(last)) return nullptr;
    // The server's name becomes a local name only when it is one valid component.
    if (!KQTreeNodeManger::shareManager().checkedServerName(last, folder, true)) return nullptr;
    const std::string oldName = sub->name();
    // The old name is kept as the org name before setName replaces it; otherwise the rename job
    // could not tell which name it started from.
    sub->setOrgName(oldName);
    sub->setName(last);
    schedule(sub, kKQSyncJobRenameLocal);
    badge(localPathOf(sub), kStatusSyncing, false, sub->isLink());
    return sub;
}

// Takes the server's data over into the node as a whole: share parts that the data lacks are
// cleared, not kept. Callers must settle a difference in dates before, because afterwards the
// three dates of a file agree.
void KQTreeNodeDetermine::refreshNode(const std::shared_ptr<KQMergeBase>& node, const ServerItem& data) {
    if (!node) return;
    auto file = std::dynamic_pointer_cast<KQMergeFile>(node);
    auto folder = std::dynamic_pointer_cast<KQMergeFolder>(node);
    if (file) {
        file->setIsLocked(data.isLocked);
        // The date goes to all three positions and onto the file on disk, so a later comparison
        // finds no change. Without a date in the data, all of them stay.
        if (auto date = data.updateDate) {
            file->setDate(S, date);
            file->setDate(D, date);
            file->setDate(L, date);
            if (auto path = file->getFullPath(KQMergeBase::kPathLocal))
                platform::FileManager::setModificationDate(*path, date->timeIntervalSince1970());
        }
    }
    KQFileSharedProperty property = shareCopy(node);
    if (data.linkShare.is_null()) property.setLinkShare(std::nullopt);
    else property.setLinkShare(KQFileLinkShare::initWithDictionary(data.linkShare));

    // The extension is filled in a copy, or in a new one if the node had none, so its other fields
    // survive the change of the share type.
    auto extension = node->extension() ? std::make_shared<KQMergeExtension>(*node->extension())
                                       : std::make_shared<KQMergeExtension>();
    const bool personalFolder = folder && node->syncType() == kKQSyncTargetPersonal;
    if (data.memberShare.is_object()) {
        KQFileMemberShare share = KQFileMemberShare::initWithDictionary(data.memberShare);
        // The folder's flag follows the root mark in the data itself. It is read before the
        // comparison of numbers below can set that mark in the stored share.
        if (personalFolder) folder->setIsMySharedRootFolder(share.isRoot());
        const auto& folderNo = data.sharePermissionFolderNo;
        const auto& resourceNo = data.resourceNumber;
        // The permission comes from the item itself when both numbers are present and equal, for
        // example 7 and 7, so the item is the root of the share. With 7 and 9 the mark from the
        // data stays.
        if (folderNo && resourceNo && *folderNo == *resourceNo) share.setIsRoot(true);
        property.setMemberShare(share);
    } else {
        property.setMemberShare(std::nullopt);
        if (personalFolder) folder->setIsMySharedRootFolder(false);
    }
    auto stored = std::make_shared<const KQFileSharedProperty>(std::move(property));
    node->setSharePropery(stored);
    // The share type is worked out from the finished property, so this must come after both the
    // link share and the member share are settled.
    extension->loadShareTypeWithProperty(stored.get());
    node->setExtension(extension);

    // The badge and the row come last, so that both reflect the node with its new lock, dates and
    // share data.
    badge(localPathOf(node), node->getFinderIconState(), lockedOf(node), node->isLink());
    SyncNodeRows::save(node);
}

// Asks the server for the item's share data and calls success only if the answer holds a link. A
// failed request or an answer without a link is logged and the callback is not run, so callers
// must not wait for it.
void KQTreeNodeDetermine::getShareLinkInfo(const std::shared_ptr<KQMergeBase>& node,
                                           std::function<void(const KQFileLinkShare&)> success) {
    if (!node) return;
    const std::string key = node->resourceKey();
    syncRemote().asyncGetFileInfoWithResourceKey(
        key, KQResourceConfig::resourceLocationForResourceKey(key, node->getRelativePath()),
        [node, success](const KQFileInfo& info) {
            const auto item = ServerItem::from(info);
            KQFileSharedProperty property = shareCopy(node);
            bool changed = false;
            // A part that is missing from the answer leaves the old one on the node, unlike in
            // refreshNode, which clears it.
            if (item.memberShare.is_object()) {
                property.setMemberShare(KQFileMemberShare::initWithDictionary(item.memberShare));
                changed = true;
            }
            std::optional<KQFileLinkShare> link;
            if (item.linkShare.is_object()) {
                link = KQFileLinkShare::initWithDictionary(item.linkShare);
                property.setLinkShare(link);
                changed = true;
            }
            // The property is put on the node before success runs, so a callback that saves the
            // node's share data already finds the new link there.
            if (changed) node->setSharePropery(std::make_shared<const KQFileSharedProperty>(std::move(property)));
            if (link) {
                if (success) success(*link);
            } else {
                KQLOG_ERROR(kKQLogCategoryDetermine, "get file info with incorrect response: {}", info.encode().dump());
            }
        },
        [](const platform::Error& error) {
            KQLOG_ERROR(kKQLogCategoryDetermine, "get file info failed!\nerror: {}", error.localizedDescription());
        });
}
