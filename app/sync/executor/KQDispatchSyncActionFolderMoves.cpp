// The folder jobs that change a folder's name or place, or copy it on the server: RenameLocal,
// RenameServer, MoveServer, MoveLocal, CopyServer and Copy&DeleteServer.
#include "app/core/KQCommonTool.h"
#include "app/localfs/KQFileTypeManager.h"
#include "app/localfs/KQLaunchServiceXattr.h"
#include "app/localfs/OwnChangeRegistry.h"
#include "app/shared/localfs/KQFinderExtensionHelper.h"
#include "app/log/KQLog.h"
#include "app/store/KQDBMgr.h"
#include "app/sync/tree/SyncNodeRows.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/sync/executor/FileJobSteps.h"
#include "app/sync/executor/KQDispatchSyncAction.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/sync/tree/SyncServices.h"
#include "platform/fs/FileManager.h"

using Steps = FileJobSteps;
using JobResult = KQDispatchSyncAction::JobResult;

namespace {
std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Saves the folder's row and moves the rows below its former server path along.
void saveRowFrom(const std::shared_ptr<KQMergeFolder>& node, const std::string& oldServerPath) {
    if (SyncNodeRows::saveFolder(node, oldServerPath))
        node->setExistPos(KQMergeBase::kPositionDB, true);
}

void rekeyInParent(const std::shared_ptr<KQMergeFolder>& node, const std::string& orgName) {
    if (auto parent = node->parent()) parent->updateSubNodeName(orgName, node->name(), true);
    node->setOrgName(node->name());
}

// The open-with attribute on every placeholder below the folder.
void pendOpenWithBelow(const std::string& folder) {
    if (!Steps::isInsideSyncRoot(folder)) return;
    platform::FileManager::walk(folder, [](const std::string& path, const platform::ItemFacts& facts, int) {
        if (facts.type == platform::ItemType::File && Steps::isPlaceholderFile(path)) {
            OwnChangeRegistry::markOwnChange(path);
            KQLaunchServiceXattr::updateLaunchServiceXattr(path);
        }
        return platform::WalkAction::Continue;
    });
}
}  // namespace

JobResult KQDispatchSyncAction::folderMoveJob(const std::shared_ptr<KQMergeFolder>& node, const std::string& path,
                                              int64_t job) {
    switch (job) {
        case kKQSyncJobRenameLocal: return renameLocalFolderJob(node, path);
        case kKQSyncJobRenameServer: return renameServerFolderJob(node, path);
        case kKQSyncJobMoveServer: return moveServerFolderJob(node, path);
        case kKQSyncJobMoveLocal: return moveLocalFolderJob(node, path);
        case kKQSyncJobCopyServer: return copyItemSession(node);
        case kKQSyncJobCopyAndDeleteServer: return copyAndDeleteServerFolderJob(node);
        default: return kReasonNothingToReport;
    }
}

JobResult KQDispatchSyncAction::renameLocalFolderJob(const std::shared_ptr<KQMergeFolder>& node,
                                                     const std::string& path) {
    const std::string orgName = node->orgName().value_or(node->name());
    const std::string oldPath = folderOf(path) + "/" + orgName;
    if (!platform::FileManager::isDirectory(oldPath)) {
        return JobResult::failed(kReasonNothingToReport);
    }
    platform::Error error;
    if (!handleLocalFolder(node, oldPath, path, &error)) {
        Steps::bareBadge(oldPath, FinderFileStatusNone);
        Steps::bareBadge(path, FinderFileStatusFailed);
        Steps::markFailed(node);
        if (hasOverlongComponent(path)) return kReasonNameTooLongLocally;
        return KQCommonTool::getFailCodeByError(&error, path);
    }
    const std::string serverPath = node->getFullPath(KQMergeBase::kPathServer).value_or("");
    const std::string oldServerPath = folderOf(serverPath) + "/" + orgName;
    updateLocalSyncInfoListByRename(oldPath, path, oldServerPath, serverPath, false);
    saveRowFrom(node, oldServerPath);
    rekeyInParent(node, orgName);
    auto parent = node->parent();
    if (parent && parent->isPersonalRoot() && node->syncJob() == kKQSyncJobRenameLocal)
        addJobForRenameLocalLogout(node);
    Steps::markDone(node);
    Steps::ownBadge(node, path);
    migrateDataAfterRenameFolder(oldPath, path);
    pendOpenWithBelow(path);
    return kReasonNothingToReport;
}

JobResult KQDispatchSyncAction::renameServerFolderJob(const std::shared_ptr<KQMergeFolder>& node,
                                                      const std::string& path) {
    const std::string orgName = node->orgName().value_or(node->name());
    const std::string oldPath = folderOf(path) + "/" + orgName;
    auto db = syncDatabase();
    const bool failedBefore = db && db->getFailItemByPath(oldPath).has_value();
    const KQServerResult answer = renameItemSession(node);
    const int64_t code = answer.resultCode;
    if (auto org = node->orgNode()) {
        if (auto orgParent = org->parent()) orgParent->removeSubItem(org);
        node->setOrgNode(nullptr);
    }
    const KQSyncFailCode reason = code == kReasonDuplicateFile ? kReasonDuplicateFolder : code;
    if (code != kReasonDone) {
        sendUnmonitorToAgent(node);
        removeSubSparsefile(node);
        node->setFileSyncState(kKQFileSyncStateFail);
        node->setResourceKey("");
        duringErrorUpdateDataBase(node);
        node->setSyncJob(kKQSyncJobNoJob);
        node->setNodeStates(kKQFileSyncStateFail, kKQSyncJobNoJob, FinderFileStatusFailed);
        Steps::detach(node);
        Steps::dropRow(node);
        return reason;
    }
    const std::string serverPath = node->getFullPath(KQMergeBase::kPathServer).value_or("");
    saveRowFrom(node, folderOf(serverPath) + "/" + orgName);
    if (auto json = resultJSON(answer)) changeNodeAfterRename(node, *json);
    updateRenameLocalSyncList(node);
    rekeyInParent(node, orgName);
    Steps::markDone(node);
    node->setExistPos(KQMergeBase::kPositionServer, true);
    node->setExistPos(KQMergeBase::kPositionLocal, true);
    Steps::ownBadge(node, Steps::localPath(node));
    if (failedBefore)
        addJobForResync(node);
    else
        refreshFinderSubFolderIcon(node);
    return reason;
}

JobResult KQDispatchSyncAction::moveServerFolderJob(const std::shared_ptr<KQMergeFolder>& node,
                                                    const std::string& path) {
    auto dest = node->destParent();
    if (!dest) {
        return JobResult::failed(kReasonNothingToReport);
    }
    auto db = syncDatabase();
    if (auto same = dest->getSubFolderByNameHash(node->name()); same && same != node && db &&
        db->queryItemRelativePathFromFileInformationDB(dest->getRelativePath() + "/" + node->name())) {
        same->setSyncInfo(kKQSyncJobDeleteServer, kKQFileSyncStateSchedule);
        syncFolderTask(same);
    }
    const KQSyncFailCode code = moveItemSeesion(node);
    if (code != kReasonDone) {
        removeSubSparsefile(node);
        sendUnmonitorToAgent(node);
        node->setFileSyncState(kKQFileSyncStateFail);
        node->setSyncJob(kKQSyncJobNoJob);
        node->setExistPos(KQMergeBase::kPositionLocal, false);
        node->setExistPos(KQMergeBase::kPositionDB, false);
        Steps::detach(node);
        Steps::dropRow(node);
        Steps::bareBadge(Steps::localPath(dest) + "/" + node->name(), FinderFileStatusFailed);
        dest->setIsAddIntoQueue(false);
        return code;
    }
    const bool store = dest->storeState() == kKQStoreLocal && node->storeState() != kKQStoreLocal;
    const std::string oldServerPath = node->getFullPath(KQMergeBase::kPathServer).value_or("");
    const std::string oldPath = path;
    moveNode(node);
    const std::string newPath = Steps::localPath(node);
    updateLocalSyncInfoListByDelete(oldPath, false);
    checkFolderPathIsNeedChange(node, newPath);
    saveRowFrom(node, oldServerPath);
    node->setOrgName(node->name());
    Steps::markDone(node);
    node->setExistPos(KQMergeBase::kPositionServer, true);
    node->setExistPos(KQMergeBase::kPositionLocal, true);
    Steps::ownBadge(node, newPath);
    refreshFinderSubFolderIcon(node);
    if (!KQCoreSyncController::sharedInstance().isSyncEngineStoped()) {
        if (store)
            addJobForStore(node);
        else
            addJobForDownload(node);
    }
    setMemberShareProperties(node);
    recursiveSetFolderPermission(node);
    dest->setIsAddIntoQueue(false);
    return code;
}

JobResult KQDispatchSyncAction::moveLocalFolderJob(const std::shared_ptr<KQMergeFolder>& node,
                                                   const std::string& path) {
    auto dest = node->destParent();
    const std::string oldPath = folderOf(path) + "/" + node->orgName().value_or(node->name());
    Steps::bareBadge(oldPath, FinderFileStatusNone);
    if (!dest || !platform::FileManager::isDirectory(oldPath)) return kReasonNothingToReport;
    const std::string newPath = Steps::localPath(dest) + "/" + node->name();
    platform::Error error;
    if (!handleLocalFolder(node, oldPath, newPath, &error)) {
        Steps::dropRow(node);
        node->setDestParent(nullptr);
        Steps::bareBadge(oldPath, FinderFileStatusFailed);
        return JobResult::failed(KQCommonTool::getFailCodeByError(&error, oldPath));
    }
    const bool store = dest->storeState() == kKQStoreLocal && node->storeState() != kKQStoreLocal;
    updateLocalSyncInfoListByDelete(oldPath, false);
    Steps::markDone(node);
    Steps::dropRow(node);
    moveNode(node);
    node->setOrgName(node->name());
    if (Steps::saveRow(node)) {
        saveAllChildrenToDB(node);
        node->setExistPos(KQMergeBase::kPositionDB, true);
    }
    Steps::ownBadge(node, newPath);
    recursiveSetFolderPermission(node);
    KQFileTypeManager::setFolderReadOnly(node, node->isReadOnly());
    if (store) addJobForStore(node);
    return kReasonNothingToReport;
}

JobResult KQDispatchSyncAction::copyAndDeleteServerFolderJob(const std::shared_ptr<KQMergeFolder>& node) {
    auto source = node->orgNode();
    const KQSyncFailCode code = copyItemSession(node);
    auto sourceFolder = std::dynamic_pointer_cast<KQMergeFolder>(source);
    if (code == kReasonDone && sourceFolder) {
        const KQSyncFailCode removed = removeFolderAndSubItemSession(sourceFolder);
        const std::string sourcePath = Steps::localPath(source);
        if (removed != kReasonDone) {
            Steps::dropRow(source);
            Steps::markFailed(source);
            addFailDetail(source, kKQSyncJobCopyAndDeleteServer, removed);
        } else {
            Steps::bareBadge(sourcePath, FinderFileStatusNone);
            updateLocalSyncInfoListByDelete(sourcePath, false);
            Steps::markDone(source);
            source->setExistPos(KQMergeBase::kPositionServer, false);
            source->setExistPos(KQMergeBase::kPositionLocal, false);
            Steps::dropRow(source);
            Steps::detach(source);
            Steps::badge(source, sourcePath, FinderFileStatusNone);
        }
    }
    if (source) source->setIsAddIntoQueue(false);
    return code;
}
