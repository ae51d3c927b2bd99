// The file jobs of the executor: the pre-check, the dispatch over the job kinds and the common
// end; Upload, ForceUpload, Download, Store, DeleteServer, DeleteLocal, Free, Cache and
// CreatePlacheHolder.
#include "app/core/KQCommonTool.h"
#include "app/core/KQFileManager.h"
#include "app/core/KQFilePath.h"
#include "app/core/KQPreferences.h"
#include "app/shared/core/BlockingCall.h"
#include "app/facade/KQServerDataModel.h"
#include "app/localfs/LocalDeletionCheck.h"
#include "app/localfs/KQCleanSparseFileHelper.h"
#include "app/localfs/KQFileTypeManager.h"
#include "app/localfs/KQLaunchServiceXattr.h"
#include "app/localfs/KQSharePropertyHelper.h"
#include "app/localfs/KQSparseFileManager.h"
#include "app/localfs/OwnChangeRegistry.h"
#include "app/shared/localfs/KQFinderExtensionHelper.h"
#include "app/log/KQLog.h"
#include "app/store/KQDBMgr.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/sync/executor/FileJobSteps.h"
#include "app/sync/executor/KQDispatchSyncAction.h"
#include "app/nodes/KQMergeFile.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/sync/tree/SyncRemote.h"
#include "app/sync/tree/SyncServices.h"
#include "app/transport/KQAPIFactory.h"
#include "app/transport/KQErrorCodeInfo.h"
#include "app/transport/KQUserInfo.h"
#include "platform/fs/FileManager.h"
#include "platform/text/Normalization.h"

using Steps = FileJobSteps;
using JobResult = KQDispatchSyncAction::JobResult;

namespace {

// Removes the open-with attribute of an item inside the sync root (never through a link).
void removeOpenWith(const std::string& path) {
    if (!Steps::isInsideSyncRoot(path) || !platform::FileManager::facts(path)) return;
    OwnChangeRegistry::markOwnChange(path);
    KQLaunchServiceXattr::removeLaunchServiceXattr(path);
}

void setOpenWith(const std::string& path) {
    if (!Steps::isInsideSyncRoot(path)) return;
    OwnChangeRegistry::markOwnChange(path);
    KQLaunchServiceXattr::updateLaunchServiceXattr(path);
}

// The server copy of a placeholder: (status, new resource key).
std::pair<int64_t, std::optional<std::string>> copyOnServer(const std::string& fromKey, const std::string& toParentKey,
                                                            const std::string& name, bool overwrite) {
    struct Outcome {
        int64_t status = 1;
        std::optional<std::string> key;
    };
    auto call = BlockingCall<Outcome>::make(Outcome{});
    syncRemote().copyFileWithFileId(
        fromKey, toParentKey, name, "", overwrite, false, false,
        [call](const std::optional<SyncRemote::Dictionary>& answer) {
            Outcome o{0, std::nullopt};
            if (answer) {
                auto it = answer->find("fileId");
                if (it != answer->end() && it->second.isString()) o.key = it->second.stringValue();
            }
            call->finish(o);
        },
        [call](const platform::Error& error) {
            const platform::Error* cause = error.underlying() ? error.underlying() : &error;
            call->finish(Outcome{static_cast<int64_t>(KQErrorCodeInfo::returnSyncFailCodeBasedError(cause, true)),
                                 std::nullopt});
        });
    if (!call->wait(KQDispatchSyncAction::kServerRequestWait, KQServerDataModel::waitExpiredError())) {
        const platform::Error expired = KQServerDataModel::waitExpiredError();
        return {static_cast<int64_t>(KQErrorCodeInfo::returnSyncFailCodeBasedError(&expired)), std::nullopt};
    }
    auto o = call->result();
    return {o.status, o.key};
}
}  // namespace

void KQDispatchSyncAction::syncFileTask(const std::shared_ptr<KQMergeFile>& node) {
    if (!node) return;
    KQPreferences::ConfigReadScope settings;  // one look at the settings for the whole job
    const int64_t job = node->syncJob();
    if (job == kKQSyncJobNoJob) return;
    if (Steps::waitsForFormerOfOtherKind(node)) {
        node->setIsAddIntoQueue(false);  // the former's deletion hands it over again
        return;
    }
    const KQSyncFailCode refusal = syncFailCodeWithTask(node);
    if (refusal != kReasonNothingToReport) {
        node->setFileSyncState(kKQFileSyncStateFail);
        duringErrorUpdateDataBase(node);
        if (refusal == kReasonMalware) deleteVirusFileFromDB(node);
        addFailDetail(node, job, refusal);
        node->setSyncJob(kKQSyncJobNoJob);
        if (refusal == kReasonNoPermission && job == kKQSyncJobMoveServer) {
            if (auto dest = node->destParent()) {
                const std::string destPath = Steps::localPath(dest) + "/" + node->name();
                if (node->storeState() == kKQStoreOnline) {
                    if (Steps::isInsideSyncRoot(destPath) && Steps::isPlaceholderFile(destPath))
                        KQCleanSparseFileHelper::shareInstance().deleteSparseFile(destPath);
                } else {
                    Steps::badge(node, destPath, FinderFileStatusFailed);
                }
            }
            handleTaskAfterMoveLimit(node);
        }
        return;
    }

    Steps::addRunning(node);
    const int64_t current = node->syncJob();
    int64_t finishedAs = job;
    JobResult result;
    switch (current) {
        case kKQSyncJobUpload:
        case kKQSyncJobForceUpload:
            result = uploadFileJob(node);
            break;
        case kKQSyncJobDownload:
        case kKQSyncJobStore:
            result = downloadFileJob(node);
            break;
        case kKQSyncJobDeleteServer:
            result = deleteServerFileJob(node, &finishedAs);
            break;
        case kKQSyncJobDeleteLocal:
            result = deleteLocalFileJob(node);
            break;
        case kKQSyncJobFree:
            result = freeFileJob(node);
            break;
        case kKQSyncJobCache:
            result = cacheFileJob(node);
            break;
        case kKQSyncJobCreatePlacheHolder: {
            if (auto db = syncDatabase(); db && db->hasFailItems()) db->removeFailItem(Steps::localPath(node));
            handleSparseFile(node);
            Steps::removeRunning(node);
            return;
        }
        case kKQSyncJobRenameLocal:
        case kKQSyncJobRenameServer:
        case kKQSyncJobMoveServer:
        case kKQSyncJobMoveLocal:
        case kKQSyncJobCopyServer:
        case kKQSyncJobCopyAndDeleteServer:
            result = fileMoveJob(node, current);
            break;
        default:
            break;
    }
    finishJob(node, finishedAs, result);
}

JobResult KQDispatchSyncAction::uploadFileJob(const std::shared_ptr<KQMergeFile>& node) {
    const std::string path = Steps::localPath(node);
    auto facts = platform::FileManager::facts(path);
    if (auto db = syncDatabase()) {
        auto record = db->getFailItemByPath(path);
        if (record && !record->serverPath() &&
            (record->errCode() == kReasonDuplicateFolder || record->errCode() == kReasonDuplicateFile)) {
            Steps::bareBadge(path, FinderFileStatusFailed);
            return kReasonNothingToReport;
        }
    }
    // Gone, a folder, or a link (links are not synchronised): nothing to upload.
    if (!facts || facts->type != platform::ItemType::File) {
        node->setExistPos(KQMergeBase::kPositionLocal, false);
        node->setSyncJob(kKQSyncJobNoJob);
        node->setFileSyncState(kKQFileSyncStateNone);
        return kReasonNothingToReport;
    }
    // A folder of the server's holds the name: the file goes up beside it.
    if (!node->isExist(KQMergeBase::kPositionServer) && keepLocalEditBesideFolder(node, path))
        return kReasonNothingToReport;
    if (KQFileTypeManager::getTypeOfFile(path) != KQFileTypeManager::kTypeSparseFile) {
        if (auto held = checkServerVersion(node, path)) return *held;
        // The facts read above are what the upload starts from: a later edit counts as a change.
        const int64_t status = uploadFileSession(node, facts);
        if (!platform::FileManager::facts(path)) return JobResult::done(status);  // removed while it uploaded
        return status >= 2 ? JobResult::failed(status) : JobResult(status);
    }
    return uploadPlaceholderCopy(node, path);
}

// A placeholder copied inside the sync root: its content is not on disk, so the server copies
// the file it stands for.
JobResult KQDispatchSyncAction::uploadPlaceholderCopy(const std::shared_ptr<KQMergeFile>& node,
                                                      const std::string& path) {
    node->setStoreState(kKQStoreOnline);
    const auto sourceKey = KQSharePropertyHelper::getResourcekeyByPath(path);
    auto db = syncDatabase();
    std::optional<KQFileInformationDB> row;
    if (db && sourceKey) row = db->getFileInformationDBWithResourcekey(*sourceKey);
    if (row && row->relativePath() &&
        platform::Normalization::nfd(node->getRelativePath()) == platform::Normalization::nfd(*row->relativePath())) {
        node->setIsAddIntoQueue(false);
        return JobResult::done(kReasonNothingToReport);
    }
    auto parent = node->parent();
    const std::string parentKey = parent ? parent->resourceKey() : std::string();
    const bool overwrite = !node->resourceKey().empty() && row && row->fileName() == node->name();
    auto [status, newKey] = copyOnServer(sourceKey.value_or(""), parentKey, node->name(), overwrite);
    node->setResourceKey(newKey.value_or(""));
    if (status == kReasonLockedOnServer) {
        if (Steps::isInsideSyncRoot(path) && Steps::isPlaceholderFile(path)) {
            OwnChangeRegistry::markOwnChange(path);
            platform::FileManager::removeItem(path);
        }
        if (db && !db->deleteItemFromFileInfoWithPath(node->getRelativePath(), false))
            KQLOG_ERROR(kKQLogCategorySyncAction, "dbFileInfo delete file locked failed: {}", path);
    } else if (status == kReasonDone) {
        if (Steps::isInsideSyncRoot(path)) KQSharePropertyHelper::saveResourcekey(newKey, path);
    } else {
        // The source's row and the user's copy both stay: the copy is recorded failed with the
        // status by the completion below and tried again later.
        KQLOG_ERROR(kKQLogCategorySyncAction, "server copy of a placeholder failed with {}: {}", status, path);
    }
    if (parent && parent->storeState() == kKQStoreLocal) {
        node->setStoreState(kKQStoreLocal);
        addJobForStore(node);
    } else {
        node->setStoreState(kKQStoreOnline);
    }
    completeTransfer(status, node, KQAPIFactory::putCommandPath());
    return status;
}

JobResult KQDispatchSyncAction::downloadFileJob(const std::shared_ptr<KQMergeFile>& node) {
    const int64_t job = node->syncJob();
    if (!node->isExist(KQMergeBase::kPositionServer)) {
        return JobResult::done(kReasonNothingToReport);
    }
    if (auto refused = keepServerEditBesideFolder(node)) {
        return JobResult::failed(*refused);
    }
    Steps::usualPriority(node);
    const std::string path = Steps::localPath(node);
    if (node->storeState() == kKQStoreOnline) {
        const uint64_t size = node->getSize(KQMergeBase::kPositionServer);
        const auto date = node->getDate(KQMergeBase::kPositionServer);
        if (!Steps::isInsideSyncRoot(path)) {
            return JobResult::failed(kReasonReadOnlyDisk);
        }
        auto written = Steps::writePlaceholder(path, size);
        if (written.outcome == Steps::PlaceholderWrite::ForeignItem) {
            // The user's own file stands there now: it is a local change, never overwritten.
            node->setSyncJob(kKQSyncJobNoJob);
            Steps::reportLocalChange(path);
            return kReasonNothingToReport;
        }
        if (written.outcome != Steps::PlaceholderWrite::Written) {
            return JobResult::failed(kReasonPlaceholderWrite);
        }
        setOpenWith(path);
        node->setFileNO(KQFilePath::fileSystemFileNumber(path));
        node->setFileInfo(node->name(), size, date, KQMergeBase::kPositionLocal);
        node->setFileInfo(node->name(), size, date, KQMergeBase::kPositionDB);
        node->setFileInfo(node->name(), size, date, KQMergeBase::kPositionServer);
        node->setSyncJob(kKQSyncJobNoJob);
        Steps::setModificationDate(path, date);
        Steps::saveRow(node);
        Steps::ownBadge(node, path);
        return kReasonDone;
    }
    if (!isNeedDownloadServer(node)) {
        node->setSyncJob(kKQSyncJobNoJob);
        node->setFileSyncState(kKQFileSyncStateSuccess);
        Steps::saveRow(node);
        Steps::ownBadge(node, path);
        return kReasonNothingToReport;
    }
    updateLockDetailInfo(node);
    const int64_t status = downloadFileSession(node);
    if (status == kStatusLocalFileChanged) {
        keepBothAfterDownload(node, job);
        return kReasonNothingToReport;
    }
    if (status >= 2) {
        if (LocalDeletionCheck::presenceOf(path) == LocalDeletionCheck::Presence::Absent) Steps::dropRow(node);
        return JobResult::failed(status);
    }
    return status;
}

std::optional<int64_t> KQDispatchSyncAction::keepServerEditBesideFolder(const std::shared_ptr<KQMergeFile>& node) {
    const std::string path = Steps::localPath(node);
    auto parent = node->parent();
    if (!parent || node->resourceKey().empty() || !platform::FileManager::isDirectory(path)) return std::nullopt;
    auto folder = parent->getSubFolderByNameHash(node->name());
    if (!folder || !folder->isExist(KQMergeBase::kPositionLocal) || folder->isExist(KQMergeBase::kPositionServer))
        return std::nullopt;
    auto copyName = Steps::copyNameBeside(node);
    if (!copyName) return std::nullopt;
    const std::string name = node->name();
    const std::string formerRelative = node->getRelativePath();
    KQLOG_INFO(kKQLogCategorySyncAction, "the server's edit of {} is kept beside the folder now there, as {}", path,
               *copyName);
    node->setOrgName(name);
    node->setName(*copyName);
    parent->updateSubNodeName(name, *copyName, false);
    const KQServerResult answer = renameItemSession(node);
    if (answer.resultCode != kReasonDone) {
        parent->updateSubNodeName(*copyName, name, false);
        node->setName(name);
        node->setOrgName(std::nullopt);
        return answer.resultCode;
    }
    if (auto json = resultJSON(answer)) changeNodeAfterRename(node, *json);
    node->setOrgName(node->name());
    if (auto db = syncDatabase()) db->deleteItemFromFileInfoWithPath(formerRelative, false);
    node->setExistPos(KQMergeBase::kPositionDB, false);
    // The folder that waited for the name goes up now; the copy comes down here.
    addJobForReplacement(parent, name, false, KQMergeBase::kPositionServer);
    return std::nullopt;
}

bool KQDispatchSyncAction::keepLocalEditBesideFolder(const std::shared_ptr<KQMergeFile>& node, const std::string& path) {
    auto parent = node->parent();
    auto folder = parent ? parent->getSubFolderByNameHash(node->name()) : nullptr;
    if (!folder || !folder->isExist(KQMergeBase::kPositionServer) || folder->isExist(KQMergeBase::kPositionLocal))
        return false;
    auto copyName = Steps::copyNameBeside(node);
    if (!copyName) return false;
    const std::string copyPath = path.substr(0, path.rfind('/') + 1) + *copyName;
    platform::Error error;
    if (!moveItemInSyncRoot(path, copyPath, &error)) {
        KQLOG_ERROR(kKQLogCategorySyncAction, "the edit could not be moved beside the folder ({}): {}",
                    error.localizedDescription(), path);
        return false;
    }
    KQLOG_INFO(kKQLogCategorySyncAction, "the edit of {} is kept beside the server's folder now there, as {}", path,
               *copyName);
    const std::string name = node->name();
    Steps::markDone(node);
    node->setExistPos(KQMergeBase::kPositionLocal, false);
    node->setExistPos(KQMergeBase::kPositionServer, false);
    Steps::dropRow(node);
    Steps::detach(node);
    Steps::reportLocalChange(copyPath);
    addJobForReplacement(parent, name, false, KQMergeBase::kPositionLocal);
    return true;
}

void KQDispatchSyncAction::keepBothAfterDownload(const std::shared_ptr<KQMergeFile>& node, int64_t startedAs) {
    // The server's copy stays on the server and the user's file where it is. Unless the decision
    // took the change up meanwhile (a conflict, or the answer to one), it is a conflict now.
    if (node->syncJob() != startedAs) return;
    node->setSyncInfo(kKQSyncJobConflict, kKQFileSyncStateSchedule);
    Steps::reportLocalChange(Steps::localPath(node));
}

JobResult KQDispatchSyncAction::deleteServerFileJob(const std::shared_ptr<KQMergeFile>& node, int64_t* ranAs) {
    const std::string path = Steps::localPath(node);
    // Only the version the decision saw is deleted: another device's later one comes down instead.
    ServerVersion current;
    if (!node->resourceKey().empty()) {
        current = readServerVersion(node);
        if (current.kind == ServerVersion::Kind::Unread) {
            KQLOG_ERROR(kKQLogCategorySyncAction, "the server file could not be read before its deletion ({}): {}",
                        current.failCode, path);
            return JobResult::failed(current.failCode);
        }
        if (current.kind == ServerVersion::Kind::Other) {
            KQLOG_INFO(kKQLogCategorySyncAction, "the server file changed since its deletion was decided, downloaded: {}",
                       path);
            const auto& info = *current.info;
            node->setFileInfo(node->name(), static_cast<uint64_t>(info.resourceSize()),
                              platform::Date(static_cast<double>(info.updateDate()) / 1000.0),
                              KQMergeBase::kPositionServer);
            node->setSyncJob(kKQSyncJobDownload);
            *ranAs = kKQSyncJobDownload;
            return downloadFileJob(node);
        }
    }
    const int64_t status =
        current.kind == ServerVersion::Kind::Gone ? int64_t{kReasonDone} : removeServerFileSession(node);
    removeOpenWith(path);
    if (status == kReasonDone) {
        Steps::bareBadge(path, FinderFileStatusNone);
        updateLocalSyncInfoListByDelete(path, true);
        Steps::markDone(node);
        node->setExistPos(KQMergeBase::kPositionServer, false);
        node->setExistPos(KQMergeBase::kPositionLocal, false);
        Steps::dropRow(node);
        auto parent = node->parent();
        Steps::detach(node);
        addJobForReplacement(parent, node->name(), false, KQMergeBase::kPositionServer);
        return status;
    }
    if (node->isLocked()) {
        Steps::dropRow(node);
        Steps::detach(node);
    }
    return JobResult::failed(status);
}

JobResult KQDispatchSyncAction::deleteLocalFileJob(const std::shared_ptr<KQMergeFile>& node) {
    const std::string path = Steps::localPath(node);
    removeOpenWith(path);
    Steps::bareBadge(path, FinderFileStatusNone);
    // Gone, or a folder of its name took its place (never removed for the file).
    auto facts = platform::FileManager::facts(path);
    if (!facts || facts->type == platform::ItemType::Directory) {
        return JobResult::done(kReasonNothingToReport);
    }
    if (isUnsyncedEdit(node, path)) {
        // What the server deleted is not what the user has here now: the edit goes up as a
        // new item (beside the server's folder that took its name, if one did).
        if (keepLocalEditBesideFolder(node, path)) return kReasonNothingToReport;
        KQLOG_INFO(kKQLogCategorySyncAction, "deleted on the server, kept for its local edit: {}", path);
        node->setResourceKey("");
        node->setExistPos(KQMergeBase::kPositionServer, false);
        node->setSyncInfo(kKQSyncJobUpload, kKQFileSyncStateSchedule);
        Steps::reportLocalChange(path);
        return kReasonNothingToReport;
    }
    platform::Error error;
    bool removed = false;
    if (!Steps::isInsideSyncRoot(path, true)) {
        error = platform::Error(platform::Error::kCocoaDomain, platform::CocoaError::FileWriteNoPermission);
    } else {
        OwnChangeRegistry::markOwnChange(path);
        // Only a placeholder is removed outright; anything with content goes to the Trash.
        if (node->storeState() == kKQStoreOnline && Steps::isPlaceholderFile(path))
            removed = platform::FileManager::removeItem(path, &error);
        else
            removed = KQFileManager::trashItem(path, nullptr, &error);
    }
    if (removed) {
        updateLocalSyncInfoListByDelete(path, true);
        Steps::markDone(node);
        node->setExistPos(KQMergeBase::kPositionLocal, false);
        node->setExistPos(KQMergeBase::kPositionServer, false);
        Steps::dropRow(node);
        auto parent = node->parent();
        Steps::detach(node);
        addJobForReplacement(parent, node->name(), false, KQMergeBase::kPositionLocal);
        return kReasonNothingToReport;
    }
    // Removed meanwhile by another run of the same deletion: what it was to do is done.
    if (auto now = platform::FileManager::facts(path); !now || now->type == platform::ItemType::Directory)
        return JobResult::done(kReasonNothingToReport);
    Steps::markFailed(node);
    int64_t reason = KQCommonTool::getFailCodeByError(&error, path);
    if (reason == kReasonDone) reason = kReasonNothingToReport;
    KQLOG_ERROR(kKQLogCategorySyncAction, "local delete failed with {}: {}", reason, path);
    // A failed removal is always recorded: the common end does it unless it would not.
    if (reason == kReasonNothingToReport && !KQUserInfo::singleUserInfo().isUserivatefolder())
        addFailDetail(node, kKQSyncJobDeleteLocal, reason);
    return reason;
}

JobResult KQDispatchSyncAction::freeFileJob(const std::shared_ptr<KQMergeFile>& node) {
    const std::string path = Steps::localPath(node);
    Steps::usualPriority(node);
    auto facts = platform::FileManager::facts(path);
    // Only content the server holds is freed: a file written to since its last sync is the
    // user's change and stays.
    if (facts && facts->type == platform::ItemType::File && !Steps::isPlaceholderFile(path)) {
        const bool synced = node->isExist(KQMergeBase::kPositionDB) &&
                            facts->size == node->getSize(KQMergeBase::kPositionDB) &&
                            static_cast<int64_t>(facts->modificationDate) ==
                                static_cast<int64_t>(node->getDate(KQMergeBase::kPositionDB)
                                                         .value_or(platform::Date(0))
                                                         .timeIntervalSince1970());
        if (!synced) {
            node->setSyncJob(kKQSyncJobNoJob);
            Steps::reportLocalChange(path);
            return kReasonNothingToReport;
        }
    }
    const bool ok = facts && facts->type == platform::ItemType::File && Steps::isInsideSyncRoot(path) &&
                    KQSparseFileManager::operateSparseFileWith(
                        kKQSparseFileOperationFree | kKQSparseFileOperationSetOpenWith, path, 0);
    if (!ok) {
        Steps::markFailed(node);
        Steps::badge(node, path, FinderFileStatusFailed);
        return kReasonPlaceholderWrite;
    }
    node->setFileNO(KQFilePath::fileSystemFileNumber(path));
    node->setStoreState(kKQStoreOnline);
    node->setSyncJob(kKQSyncJobNoJob);
    node->setFileSyncState(kKQFileSyncStateSuccess);
    Steps::ownBadge(node, path);
    if (auto date = node->getDate(KQMergeBase::kPositionServer)) Steps::setModificationDate(path, date);
    std::optional<std::string> key;
    if (!node->resourceKey().empty()) key = node->resourceKey();
    OwnChangeRegistry::markOwnChange(path);
    KQSharePropertyHelper::saveResourcekey(key, path);
    Steps::saveRow(node);
    return kReasonDone;
}

JobResult KQDispatchSyncAction::cacheFileJob(const std::shared_ptr<KQMergeFile>& node) {
    node->setSyncJob(kKQSyncJobNoJob);
    node->setFileSyncState(kKQFileSyncStateSuccess);
    Steps::usualPriority(node);
    Steps::ownBadge(node, Steps::localPath(node));
    return Steps::saveRow(node) ? kReasonNothingToReport : kReasonDone;
}
