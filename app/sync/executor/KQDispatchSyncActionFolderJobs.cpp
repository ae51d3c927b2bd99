// The folder jobs of the executor: the entry with its pre-check, the dispatch and the common
// tail; Upload, Download, Store, DeleteServer, DeleteLocal, Free, Cache, the folder-type
// download and CreatePlacheHolder (renames, moves and copies: KQDispatchSyncActionFolderMoves).
#include "app/core/KQCommonTool.h"
#include "app/core/KQFileManager.h"
#include "app/core/KQFilePath.h"
#include "app/core/KQPreferences.h"
#include "app/core/SyncEngineIntake.h"
#include "app/localfs/KQCleanSparseFileHelper.h"
#include "app/localfs/KQFileTypeManager.h"
#include "app/localfs/KQLaunchServiceXattr.h"
#include "app/localfs/KQSharePropertyHelper.h"
#include "app/localfs/OwnChangeRegistry.h"
#include "app/shared/localfs/KQFinderExtensionHelper.h"
#include "app/log/KQLog.h"
#include "app/sync/executor/FileJobSteps.h"
#include "app/sync/executor/KQDispatchSyncAction.h"
#include "app/nodes/KQFileMemberShare.h"
#include "app/nodes/KQFileSharedProperty.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/sync/tree/KQSyncFileHandleHelper.h"
#include "app/sync/tree/KQTreeNodeManger.h"
#include "app/sync/tree/ServerItem.h"
#include "app/sync/tree/SyncRemote.h"
#include "app/transport/KQResourceConfig.h"
#include "app/transport/KQUserInfo.h"
#include "platform/fs/FileManager.h"
#include "platform/text/Normalization.h"

using Steps = FileJobSteps;
using JobResult = KQDispatchSyncAction::JobResult;

namespace {

// As with files, the DB flag is raised only when the row was written.
bool saveFolderRow(const std::shared_ptr<KQMergeBase>& node) {
    const bool saved = Steps::saveRow(node);
    if (saved) node->setExistPos(KQMergeBase::kPositionDB, true);
    return saved;
}

// Removing the attribute changes the item, so its path is registered as an own change first. A
// path that is missing or lies outside the sync root is left alone.
void removeOpenWith(const std::string& path) {
    if (!Steps::isInsideSyncRoot(path) || !platform::FileManager::facts(path)) return;
    OwnChangeRegistry::markOwnChange(path);
    KQLaunchServiceXattr::removeLaunchServiceXattr(path);
}

// An .rtfd is a directory that macOS presents as a single document, so of all folders only these
// are handled like a file here. The test minds case: "Notes.rtfd" passes, "Notes.RTFD" does not.
void removeOpenWithOfBundle(const std::shared_ptr<KQMergeBase>& node, const std::string& path) {
    if (node->name().ends_with(".rtfd")) removeOpenWith(path);
}

// Status 16 for every item below the folder at path.
void badgeFailedBelow(const std::string& folder) {
    if (!platform::FileManager::isDirectory(folder)) return;
    platform::FileManager::walk(folder, [](const std::string& path, const platform::ItemFacts&, int) {
        Steps::bareBadge(path, FinderFileStatusFailed);
        return platform::WalkAction::Continue;
    });
}

// The same name can arrive composed or decomposed: "é" may be one code point, or an e followed by
// an accent. Both sides are decomposed before comparing, so these match, while a difference in
// case still counts.
bool samePath(const std::string& a, const std::string& b) {
    return platform::Normalization::nfd(a) == platform::Normalization::nfd(b);
}

// Once a folder's own job has run, what waited below it for its making goes on.
class ReplacementRun {
public:
    explicit ReplacementRun(std::shared_ptr<KQMergeFolder> node) : node_(std::move(node)) {}
    // Being a destructor, this runs on every way out of syncFolderTask once the guard exists,
    // early returns included.
    ~ReplacementRun() { FileJobSteps::replacementRan(node_); }
    ReplacementRun(const ReplacementRun&) = delete;
    ReplacementRun& operator=(const ReplacementRun&) = delete;

private:
    // A reference of its own, so the node is still alive here after a job has detached it from its
    // parent.
    std::shared_ptr<KQMergeFolder> node_;
};
}  // namespace

// Runs a folder's job from start to finish: wait if need be, ask for permission, dispatch, finish.
// Only a scheduled node is taken, so one handed over again after its state has changed is passed
// over.
void KQDispatchSyncAction::syncFolderTask(const std::shared_ptr<KQMergeFolder>& node) {
    if (!node || node->fileSyncState() != kKQFileSyncStateSchedule) return;
    // Read once at the start, because the jobs reset the node's own value while finishJob still
    // needs to know which one ran.
    const int64_t job = node->syncJob();
    if (Steps::waitsForFormerOfOtherKind(node)) {
        node->setIsAddIntoQueue(false);  // the former's deletion hands it over again
        return;
    }
    // Made only after the waiting check. A folder that has to wait has not been made yet, so
    // whatever waits below it must go on waiting.
    const ReplacementRun ran(node);
    const KQSyncFailCode refusal = syncFailCodeWithTask(node);
    const std::string path = Steps::localPath(node);
    if (KQCommonTool::isIgnoreSyncFile(path)) return;

    // Here kReasonNothingToReport means that the job may run. Any other code is a refusal and ends
    // the task without reaching the dispatch or finishJob.
    if (refusal != kReasonNothingToReport) {
        sendUnmonitorToAgent(node);
        node->setFileSyncState(kKQFileSyncStateFail);
        duringErrorUpdateDataBase(node);
        addFailDetail(node, job, refusal);
        node->setNodeStates(kKQFileSyncStateFail, kKQSyncJobNoJob, FinderFileStatusFailed);
        if (refusal == kReasonNoPermission && node->syncJob() == kKQSyncJobMoveServer) {
            if (auto dest = node->destParent()) {
                const std::string destPath = Steps::localPath(dest) + "/" + node->name();
                if (Steps::isInsideSyncRoot(destPath))
                    KQCleanSparseFileHelper::shareInstance().deleteAllSubSparseFile(destPath);
                badgeFailedBelow(destPath);
            }
            handleTaskAfterMoveLimit(node);
        }
        return;
    }

    JobResult reason;
    switch (job) {
        case kKQSyncJobUpload:
            reason = uploadFolderJob(node, path);
            break;
        case kKQSyncJobDownload:
        case kKQSyncJobStore:
            reason = downloadFolderJob(node, path);
            break;
        case kKQSyncJobDeleteServer:
            reason = deleteServerFolderJob(node, path);
            break;
        case kKQSyncJobDeleteLocal:
            reason = deleteLocalFolderJob(node, path);
            break;
        case kKQSyncJobFree:
        case kKQSyncJobCache:
        case kKQSyncJobFolderTypeFileDownload:
            reason = storeStateFolderJob(node, path, job);
            break;
        case kKQSyncJobRenameLocal:
        case kKQSyncJobRenameServer:
        case kKQSyncJobMoveServer:
        case kKQSyncJobMoveLocal:
        case kKQSyncJobCopyServer:
        case kKQSyncJobCopyAndDeleteServer:
            reason = folderMoveJob(node, path, job);
            break;
        // The one case of this switch that leaves without passing through finishJob.
        case kKQSyncJobCreatePlacheHolder:
            handleCloudFolder(node);
            return;
        default:
            reason = JobResult::failed(kReasonNothingToReport);
            break;
    }
    finishJob(node, job, reason);
}

// Creates on the server a folder that exists on disk. The row is saved only after the server has
// accepted it and any rename in the meantime has been taken over.
JobResult KQDispatchSyncAction::uploadFolderJob(const std::shared_ptr<KQMergeFolder>& node, const std::string& path) {
    // The folder has gone, or something else took its place, since the job was queued: nothing is
    // created, and the job counts as done.
    if (!platform::FileManager::isDirectory(path)) {
        node->setExistPos(KQMergeBase::kPositionLocal, false);
        return JobResult::done(kReasonNothingToReport);
    }
    KQSyncFailCode code = createFolderSession(node);
    // The duplicate may come back under the code for files; it is turned into the folder's own, so
    // that the reason fits the item.
    if (code == kReasonDuplicateFile) code = kReasonDuplicateFolder;
    if (code != kReasonDone) {
        Steps::markFailed(node);
        Steps::badge(node, path, FinderFileStatusFailed);
        return code;
    }
    checkFolderPathIsNeedChange(node, path);
    Steps::markDone(node);
    // Renamed while it was being created: the rows and the parent take the new name.
    if (auto orgName = node->orgName(); orgName && !samePath(*orgName, node->name())) {
        updateRenameLocalSyncList(node);
        if (auto parent = node->parent()) parent->updateSubNodeName(*orgName, node->name(), true);
        node->setOrgName(node->name());
    }
    node->setExistPos(KQMergeBase::kPositionServer, true);
    node->setExistPos(KQMergeBase::kPositionLocal, true);

    const std::string key = node->resourceKey();
    const int64_t location = KQResourceConfig::resourceLocationForResourceKey(key, node->getRelativePath());
    // The answer arrives later, when the folder may already have left the tree. The weak pointer
    // neither keeps it alive nor touches it once it is gone. The job does not wait for the answer,
    // and an error is ignored because the folder itself has already been created.
    std::weak_ptr<KQMergeFolder> weak = node;
    syncRemote().asyncGetFileInfoWithResourceKey(
        key, location,
        [weak](const KQFileInfo& info) {
            if (auto folder = weak.lock()) KQTreeNodeManger::takeFolderServerData(folder, ServerItem::from(info));
        },
        [](const platform::Error&) {});

    saveFolderRow(node);
    auto share = node->sharePropery();
    // A folder without share information, or without a member share, counts as writable.
    const bool readOnly = share && share->memberShare() && share->memberShare()->isReadOnly();
    KQFileTypeManager::setFolderReadOnly(node, readOnly);
    Steps::ownBadge(node, path);
    return kReasonDone;
}

// Makes a server folder on disk. One that is not on the server ends the job without any change,
// and an item already at the path only has its row and badge brought up to date. Only what is left
// is really created.
JobResult KQDispatchSyncAction::downloadFolderJob(const std::shared_ptr<KQMergeFolder>& node, const std::string& path) {
    if (!node->isExist(KQMergeBase::kPositionServer)) {
        return JobResult::done(kReasonNothingToReport);
    }
    if (platform::FileManager::facts(path)) {
        Steps::markDone(node);
        saveFolderRow(node);
        Steps::ownBadge(node, path);
        removeOpenWithOfBundle(node, path);
        return kReasonNothingToReport;
    }
    platform::Error error;
    // The root check stands first, so createDirectory is never called for a path outside the sync
    // root.
    const bool made = Steps::isInsideSyncRoot(path) && platform::FileManager::createDirectory(path, true, &error);
    if (!made) {
        // Outside the root nothing was attempted and the error is blank, so this preset reason
        // stands. Inside, it is replaced by one derived from the error.
        KQSyncFailCode reason = kReasonReadOnlyDisk;
        if (Steps::isInsideSyncRoot(path)) reason = KQCommonTool::getFailCodeByError(&error, path);
        Steps::markFailed(node);
        Steps::bareBadge(path, FinderFileStatusFailed);
        return reason;
    }
    Steps::markDone(node);
    node->setExistPos(KQMergeBase::kPositionLocal, true);
    // The file number exists only once the directory does, and it is set before the save so that
    // the row is written from the completed node.
    node->setFileNO(KQFilePath::fileSystemFileNumber(path));
    saveFolderRow(node);
    Steps::ownBadge(node, path);
    KQSharePropertyHelper::addSubSparsefileOwnerFlagKeyForFolder(path);
    return kReasonNothingToReport;
}

// Deletes the folder and what is below it on the server. The node leaves the tree and the database
// whichever way the server answers; only a success clears its presence flags and lets a
// replacement of the same name proceed.
JobResult KQDispatchSyncAction::deleteServerFolderJob(const std::shared_ptr<KQMergeFolder>& node,
                                                      const std::string& path) {
    sendUnmonitorToAgent(node);
    const KQSyncFailCode code = removeFolderAndSubItemSession(node);
    if (code == kReasonDone) {
        Steps::bareBadge(path, FinderFileStatusNone);
        updateLocalSyncInfoListByDelete(path, false);
        Steps::markDone(node);
        node->setExistPos(KQMergeBase::kPositionServer, false);
        node->setExistPos(KQMergeBase::kPositionLocal, false);
        Steps::dropRow(node);
        // Kept before the node is detached, because the replacement is looked for under this
        // parent afterwards.
        auto parent = node->parent();
        Steps::detach(node);
        Steps::badge(node, path, FinderFileStatusNone);
        addJobForReplacement(parent, node->name(), true, KQMergeBase::kPositionServer);
        return code;
    }
    Steps::dropRow(node);
    Steps::detach(node);
    Steps::markFailed(node);
    Steps::badge(node, path, FinderFileStatusNone);
    return code;
}

// Removes a folder the server no longer has, without losing what only this disk holds. A
// first-layer folder goes through the cancelled-share handling, one with unsynced items stays with
// just those, and any other goes to the Trash whole. The tree and the rows change only after the
// disk work has succeeded.
JobResult KQDispatchSyncAction::deleteLocalFolderJob(const std::shared_ptr<KQMergeFolder>& node,
                                                     const std::string& path) {
    sendUnmonitorToAgent(node);
    // Gone, or a file of its name took its place (never removed for the folder).
    auto facts = platform::FileManager::facts(path);
    if (!facts || facts->type == platform::ItemType::File) {
        Steps::dropRow(node);
        Steps::markDone(node);
        node->setExistPos(KQMergeBase::kPositionLocal, false);
        return kReasonNothingToReport;
    }
    const bool firstLayer =
        KQCommonTool::isUnderRootFolderFirstLayer(path, KQPreferences::getLocationSyncRootPath(), node->syncType());
    // The parent and its path are read now because complete() uses them after detaching the node.
    auto parent = node->parent();
    const std::string parentPath = Steps::localPath(parent);
    // The bookkeeping shared by the successful endings below. It must not run on a failure, since
    // it takes the node out of the tree and the database.
    auto complete = [&] {
        updateLocalSyncInfoListByDelete(path, false);
        Steps::markDone(node);
        node->setExistPos(KQMergeBase::kPositionLocal, false);
        node->setExistPos(KQMergeBase::kPositionServer, false);
        Steps::dropRow(node);
        Steps::detach(node);
        addJobForReplacement(parent, node->name(), true, KQMergeBase::kPositionLocal);
        for (const auto& rootFolder : {KQPreferences::getShareFolderRootDirectory(),
                                       KQPreferences::getGroupFolderRootDirectory(),
                                       KQPreferences::getPublicFolderRootDirectory()}) {
            // Matters only for a folder lying directly below the share, group or public root: if
            // it was the last one there, that root goes as well. The loop stops at the first
            // match.
            if (!parentPath.empty() && samePath(parentPath, rootFolder)) {
                KQCommonTool::deleteParentFolderWhenChildNone(rootFolder);
                break;
            }
        }
    };

    KQSyncFailCode reason = kReasonNothingToReport;
    if (firstLayer) {
        // Called ahead of complete(), while the node still has its parent and its row.
        KQSyncFileHandleHelper::handleCancelSharedFolder(node);
        // The first pass only looks and removes nothing, so the choice of branch is made with the
        // folder still whole.
        complete();
    } else if (auto kept = userContentBelow(node, path, false); kept != UserContent::None) {
        // The server never had some of what is here: the rest goes, the folder stays with
        // those items and goes up again as a new folder (beside, as a copy, when the name is
        // taken on the server meanwhile).
        if (kept == UserContent::Unread) {
            // Something below could not be read, so it is unknown whether it holds unsynced work.
            // Nothing has been removed yet, and the folder stays as it is.
            Steps::markFailed(node);
            return kReasonNoPermission;
        }
        // The second pass removes what the server already had and leaves the items found by the
        // first.
        userContentBelow(node, path, true);
        std::string keptPath = path;
        auto taken = parent ? parent->getSubFolderByNameHash(node->name()) : nullptr;
        auto takenFile = parent ? parent->getFileByNameHash(node->name()) : nullptr;
        // The name counts as taken when a different folder node, or a file, bears it and exists on
        // the server. The node being deleted does not count against itself.
        const bool nameTaken = (taken && taken != node && taken->isExist(KQMergeBase::kPositionServer)) ||
                               (takenFile && takenFile->isExist(KQMergeBase::kPositionServer));
        if (nameTaken) {
            auto copyName = Steps::copyNameBeside(node);
            platform::Error error;
            // Without a free copy name, or when the rename fails, the job stops before complete(),
            // so the node and its row remain for the folder that is still there.
            if (!copyName || !moveItemInSyncRoot(path, parentPath + "/" + *copyName, &error)) {
                KQLOG_ERROR(kKQLogCategorySyncAction, "the folder's new items could not be kept beside the name: {}",
                            path);
                Steps::markFailed(node);
                return kReasonNothingToReport;
            }
            keptPath = parentPath + "/" + *copyName;
        }
        KQLOG_INFO(kKQLogCategorySyncAction, "deleted on the server, kept for the items it never had: {}", keptPath);
        complete();
        const auto target = KQCommonTool::judgeTypeFolder(keptPath, KQPreferences::getLocationSyncRootPath());
        // Reported only after complete() has detached the old node, so that the folder comes in as
        // a new item and not as the one just deleted.
        SyncEngineIntake::current().onLocalUpdateWithPath(keptPath, keptPath, kKQChangeEventLocalMoveIn, target,
                                                          true);
    } else {
        removeSubSparsefile(node);
        platform::Error error;
        bool trashed = false;
        if (Steps::isInsideSyncRoot(path, true)) {
            OwnChangeRegistry::markOwnChange(path);
            trashed = KQFileManager::trashItem(path, nullptr, &error);
        } else {
            // Nothing was tried outside the root, so the error is filled in by hand; the
            // translation into a fail code below then serves both cases.
            error = platform::Error(platform::Error::kCocoaDomain, platform::CocoaError::FileWriteNoPermission);
        }
        if (trashed) {
            complete();
        } else {
            reason = KQCommonTool::getFailCodeByError(&error, std::nullopt);
            Steps::markFailed(node);
        }
    }
    Steps::bareBadge(path, FinderFileStatusNone);
    return reason;
}

// Tells whether the folder holds anything the server does not have. With removeRest it also
// removes everything else on the way; without it the disk is only read. A folder that cannot be
// listed gives Unread, never None, so a caller does not take it for empty.
KQDispatchSyncAction::UserContent KQDispatchSyncAction::userContentBelow(const std::shared_ptr<KQMergeFolder>& folder,
                                                                         const std::string& path, bool removeRest) {
    platform::Error error;
    auto names = platform::FileManager::contentsOfDirectory(path, &error);
    if (!names) return UserContent::Unread;
    UserContent found = UserContent::None;
    // Unread outweighs Kept, and Kept outweighs None, in whatever order they turn up: Kept then
    // Unread gives Unread, and a Kept after that changes nothing.
    auto keep = [&](UserContent c) {
        if (c == UserContent::Unread || found == UserContent::None) found = c;
    };
    for (const auto& name : *names) {
        const std::string item = path + "/" + name;
        // Ignored items neither hold the folder back nor are removed one by one; they go only when
        // the whole folder does.
        if (KQCommonTool::isIgnoreSyncFile(item)) continue;
        auto facts = platform::FileManager::facts(item);
        // An item that was listed but cannot be examined might be anything, so it counts as unread
        // and is not removed.
        if (!facts) {
            keep(UserContent::Unread);
            continue;
        }
        if (facts->type == platform::ItemType::Directory) {
            auto sub = folder ? folder->getSubFolderByNameHash(name) : nullptr;
            // A subfolder without a node, or without a row in the database, was never
            // synchronised. It is kept whole, without looking inside.
            if (!sub || !sub->isExist(KQMergeBase::kPositionDB)) {
                keep(UserContent::Kept);
                continue;
            }
            // The first look never removes, even in a removing pass, because a subfolder with
            // nothing to keep can go in one piece further down. If "A" holds a synced old.txt and
            // a new.txt, the look gives Kept, the second call removes old.txt, and "A" stays with
            // new.txt. After Unread nothing in it is touched.
            const UserContent below = userContentBelow(sub, item, false);
            if (below != UserContent::None) {
                if (removeRest && below == UserContent::Kept) userContentBelow(sub, item, true);
                keep(below);
                continue;
            }
        } else if (facts->type == platform::ItemType::File) {
            auto file = folder ? folder->getFileByNameHash(name) : nullptr;
            const bool placeholder = Steps::isPlaceholderFile(item);
            // A file the tree does not know is kept, even a placeholder. A known placeholder is
            // not, as it holds no edits of the user. A known file with real contents is kept when
            // it has no row yet or has been edited since it was synchronised.
            if (!file || (!placeholder && (!file->isExist(KQMergeBase::kPositionDB) || isUnsyncedEdit(file, item)))) {
                keep(UserContent::Kept);
                continue;
            }
        } else {
            continue;  // links are not synchronised: they stay
        }
        // Reached only by items that need not be kept. A looking pass ends here without touching
        // them.
        if (!removeRest || !Steps::isInsideSyncRoot(item, true)) continue;
        // What the server had, unchanged: a placeholder is removed, anything else goes to the Trash.
        OwnChangeRegistry::markOwnChange(item);
        if (facts->type == platform::ItemType::File && Steps::isPlaceholderFile(item))
            platform::FileManager::removeItem(item, &error);
        else
            KQFileManager::trashItem(item, nullptr, &error);
    }
    return found;
}

// Changes how the folder is stored without transferring anything: state, badge and row are set,
// and the open-with attribute is removed where it applies.
JobResult KQDispatchSyncAction::storeStateFolderJob(const std::shared_ptr<KQMergeFolder>& node, const std::string& path,
                                                    int64_t job) {
    // Only Free makes the folder online; Cache and the folder-type download both end in the cache
    // state.
    node->setStoreState(job == kKQSyncJobFree ? kKQStoreOnline : kKQStoreCache);
    node->setPriority(1);
    node->setSyncJob(kKQSyncJobNoJob);
    node->setFileSyncState(kKQFileSyncStateSuccess);
    Steps::ownBadge(node, path);
    saveFolderRow(node);
    // After a folder-type download the attribute goes whatever the name is, and before the hook,
    // if one is set, learns that the path is ready. The other two jobs remove it for .rtfd bundles
    // only.
    if (job == kKQSyncJobFolderTypeFileDownload) {
        removeOpenWith(path);
        if (auto ready = Steps::hooks().fileDownLoadSuccess) ready(path);
    } else {
        removeOpenWithOfBundle(node, path);
    }
    return kReasonNothingToReport;
}
