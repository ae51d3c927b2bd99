#include "app/localfs/KQWatchFileSystemMgr.h"

#include <fmt/format.h>

#include "app/core/KQCommonDef.h"
#include "app/core/KQCommonTool.h"
#include "app/core/KQPreferences.h"
#include "app/localfs/OwnChangeRegistry.h"
#include "app/log/KQLog.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/core/SyncEngineIntake.h"
#include "app/nodes/KQMergeBase.h"
#include "app/nodes/TreeNodeLookup.h"
#include "app/localfs/LocalDeleteGuard.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/fs/FileManager.h"
#include "platform/fs/PathName.h"
#include "platform/text/Normalization.h"

namespace {

std::string parentOf(const std::string& path) { return LocalDeletionCheck::parentOf(path); }

std::vector<KQLocalSyncInfo> allSyncRows() {
    auto list = KQSyncDataBaseMgr::getSyncSettingList();
    return list ? *list : std::vector<KQLocalSyncInfo>();
}

// The file-reference text of an item: its device and file number.
std::optional<std::string> fileReference(const std::string& path) {
    auto facts = platform::FileManager::facts(path, nullptr, platform::LinkMode::Follow);
    if (!facts) return std::nullopt;
    return fmt::format("file:///.file/id={}.{}/", facts->device, facts->fileNumber);
}

}  // namespace

KQWatchFileSystemMgr::KQWatchFileSystemMgr() : fileWatchQueue_(std::make_unique<platform::OperationQueue>()) {}

KQWatchFileSystemMgr::~KQWatchFileSystemMgr() {
    stopWatch();
    fileWatchQueue_->waitUntilAllOperationsAreFinished(std::chrono::seconds(10));
}

// Starting and stopping.

void KQWatchFileSystemMgr::startWatchPaths(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    stopWatch();
    std::string text = "will start watch file:\n";
    for (const auto& p : paths) text += "\n" + p;
    KQLOG_INFO(kKQLogCategoryFileWatch, "{}", text);
    mRootPath_ = paths.front();
    mWatchRootPaths_ = paths;
    {
        std::lock_guard lock(mutex_);
        rootIdentity_ = LocalDeletionCheck::identityOf(mRootPath_);
    }
    rootLost_.store(false);
    retryPendingRowDeletions();
    setupSyncSettingURLIDs();
    auto operation = std::make_shared<KQWatchFileSystemOperation>(mWatchRootPaths_, this);
    {
        std::lock_guard lock(mutex_);
        operation_ = operation;
    }
    fileWatchQueue_->addOperation(operation);
    LocalDeleteGuard::current().setIsStopWatch(false);
}

void KQWatchFileSystemMgr::stopWatch() {
    LocalDeleteGuard::current().setIsStopWatch(true);
    std::shared_ptr<KQWatchFileSystemOperation> operation;
    {
        std::lock_guard lock(mutex_);
        operation.swap(operation_);
    }
    fileWatchQueue_->cancelAllOperations();
    // The stream thread calls into this object until it has torn the stream down; a stop made
    // from a batch itself cannot wait for that (the stream ends when the batch returns).
    if (operation && !operation->isOnStreamThread()) operation->waitUntilTornDown(std::chrono::seconds(10));
    mWatchRootPaths_.clear();
    {
        std::lock_guard lock(mutex_);
        syncSettingURLIDHash_.clear();
    }
    KQLOG_INFO(kKQLogCategoryFileWatch, "stop");
}

std::shared_ptr<KQWatchFileSystemOperation> KQWatchFileSystemMgr::currentOperation() const {
    std::lock_guard lock(mutex_);
    return operation_;
}

// Batches.

bool KQWatchFileSystemMgr::isReplaceChooseBothExistAction(const KQFileSystemEventObject& event,
                                                          const KQFileSystemEventObject& nextEvent) {
    if (event.isFolder() || nextEvent.isFolder()) return false;
    if (event.event() != kKQFileEventCreated || nextEvent.event() != kKQFileEventRenamed) return false;
    return platform::Normalization::nfd(event.destPath()) == platform::Normalization::nfd(nextEvent.destPath());
}

std::vector<KQFileSystemEventObject> KQWatchFileSystemMgr::filterDuplicateEvent(
    const std::vector<KQFileSystemEventObject>& events) {
    std::vector<KQFileSystemEventObject> kept;
    bool dropped = false;
    for (size_t i = 0; i < events.size(); ++i) {
        if (i + 1 < events.size() && isReplaceChooseBothExistAction(events[i], events[i + 1])) {
            dropped = true;
            continue;
        }
        kept.push_back(events[i]);
    }
    return dropped ? kept : events;
}

void KQWatchFileSystemMgr::notifyFolderChange(const std::vector<KQFileSystemEventObject>& events) {
    if (events.empty()) return;
    retryPendingRowDeletions();
    auto operation = currentOperation();
    if (!operation || operation->ignoresSelf()) {
        checkFileEvents(filterDuplicateEvent(events));
        return;
    }
    // The stream also reports this process's own changes: leave out those of marked paths.
    std::vector<KQFileSystemEventObject> others;
    for (const auto& record : events) {
        bool own = OwnChangeRegistry::isOwnChange(record.destPath()) &&
                   (!record.orgPath() || *record.orgPath() == record.destPath() ||
                    OwnChangeRegistry::isOwnChange(*record.orgPath()));
        if (own)
            KQLOG_LOCAL(kKQLogCategoryFileWatch, "own change left out: {}", record.description());
        else
            others.push_back(record);
    }
    if (!others.empty()) checkFileEvents(filterDuplicateEvent(others));
}

bool KQWatchFileSystemMgr::isIgnoredName(const std::string& path) {
    auto slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return KQCommonTool::isIgnoreSyncFile(path) || KQCommonTool::regexSpecialRule(name);
}

void KQWatchFileSystemMgr::job(const std::string& path, const std::optional<std::string>& destPath,
                               KQChangeEvent event, KQSyncTarget target, bool isFolder) {
    // Ignored names (".DS_Store", ".localized" entries, editor lock and safe-save temporary
    // files) make no job, unless the change carries an item to a name that counts.
    if (isIgnoredName(path) && (!destPath || isIgnoredName(*destPath))) return;
    SyncEngineIntake::current().onLocalUpdateWithPath(path, destPath, event, target, isFolder);
}

LocalDeletionCheck::RootIdentity KQWatchFileSystemMgr::rootIdentity() const {
    std::lock_guard lock(mutex_);
    return rootIdentity_;
}

void KQWatchFileSystemMgr::checkFileEvents(const std::vector<KQFileSystemEventObject>& events) {
    if (events.empty()) return;
    // A batch of a sync root that is gone is not a batch of deletions: nothing of it is taken.
    bool rootChanged = rootLost_.load() || !LocalDeletionCheck::isRootIntact(rootIdentity());
    for (const auto& record : events) rootChanged = rootChanged || record.event() == kKQFileEventRootChanged;
    if (rootChanged) {
        notifyRootFolderChanged();
        return;
    }
    KQPreferences::ConfigReadScope settings;  // one look at the settings for the whole batch
    std::string text;
    for (const auto& record : events) {
        KQSyncTarget target = KQCommonTool::judgeTypeFolder(record.destPath(), mRootPath_);
        if (record.event() != kKQFileEventOther) text += "\n" + record.description();
        const std::string& dest = record.destPath();
        switch (record.event()) {
            case kKQFileEventRemoved:
                if (checkShareAndGroupByDeleted(dest)) break;
                deleteThroughGuard(dest, dest, record.isFolder(), record.isTemp(), true, target,
                                   kKQChangeEventLocalDelete);
                break;
            case kKQFileEventCreated:
                if (isIgnoreRoot(dest)) break;
                job(dest, dest, kKQChangeEventLocalAdd, target, record.isFolder());
                break;
            case kKQFileEventRenamed:
                processMoveFileEvent(record);
                break;
            case kKQFileEventMovedIn:
                processMoveInFileEvent(record);
                break;
            case kKQFileEventModified:
                job(dest, dest, kKQChangeEventLocalModify, target, record.isFolder());
                break;
            case kKQFileEventMovedOut:
                if (checkShareAndGroupByDeleted(dest)) break;
                deleteThroughGuard(dest, dest, record.isFolder(), record.isTemp(), true, target);
                break;
            case kKQFileEventCloned:
                processCloneFileEvent(record);
                break;
            case kKQFileEventCopiedOut:
                job(record.orgPath().value_or(""), dest, kKQChangeEventLocalCopyOut, target, record.isFolder());
                break;
            default:
                break;
        }
    }
    KQLOG_LOCAL(kKQLogCategoryFileWatch, "file watch events: {}", text);
}

void KQWatchFileSystemMgr::processCloneFileEvent(const KQFileSystemEventObject& event) {
    std::string org = event.orgPath().value_or("");
    job(org, event.destPath(), kKQChangeEventLocalCopy, KQCommonTool::judgeTypeFolder(org, mRootPath_),
        event.isFolder());
}

void KQWatchFileSystemMgr::processMoveFileEvent(const KQFileSystemEventObject& event) {
    const std::string org = event.orgPath().value_or("");
    const std::string& dest = event.destPath();
    KQSyncTarget tDest = KQCommonTool::judgeTypeFolder(dest, mRootPath_);
    KQSyncTarget tOrg = KQCommonTool::judgeTypeFolder(org, mRootPath_);
    if (tOrg == tDest) {
        bool sameParent = platform::Normalization::nfd(parentOf(org)) == platform::Normalization::nfd(parentOf(dest));
        if (checkIsRootPathChanged(org, dest)) return;
        if (processSaveRename(org, dest, tDest, event.isFolder())) return;
        job(org, dest, sameParent ? kKQChangeEventLocalRename : kKQChangeEventLocalMove, tDest, event.isFolder());
        return;
    }
    if (tOrg == kKQSyncTargetUnknown) {
        job(dest, dest, kKQChangeEventLocalMoveIn, tDest, event.isFolder());
        return;
    }
    if (checkIsRootPathChanged(org, dest)) return;
    job(org, dest, kKQChangeEventLocalCopy, tOrg, event.isFolder());
    if (!checkDestIsRoot(dest)) job(org, org, kKQChangeEventLocalDelete, tOrg, event.isFolder());
}

bool KQWatchFileSystemMgr::processSaveRename(const std::string& org, const std::string& dest, KQSyncTarget target,
                                             bool isFolder) {
    const bool fromIgnored = isIgnoredName(org), toIgnored = isIgnoredName(dest);
    if (toIgnored) {
        // The item went to a backup or temporary name (an editor about to write the file anew):
        // the new file arrives with its own records. Left so, it is missing at the next pass.
        if (!fromIgnored) KQLOG_LOCAL(kKQLogCategoryFileWatch, "moved to an ignored name: {} -> {}", org, dest);
        return true;
    }
    // A staging file renamed over the item (a safe save), or another item renamed over it:
    // the item at the destination has new content.
    auto replaced = isFolder ? nullptr : TreeNodeLookup::nodeWithPath(dest, false);
    auto source = fromIgnored ? nullptr : TreeNodeLookup::nodeWithPath(org, isFolder);
    const bool overSynced = replaced && replaced != source && replaced->isExist(kKQExistPositionServer);
    if (!fromIgnored && !overSynced) return false;
    job(dest, dest, kKQChangeEventLocalMoveIn, target, isFolder);
    // A synced item renamed over another is gone from its own name.
    if (source && source->isExist(kKQExistPositionServer)) deleteThroughGuard(org, org, isFolder, false, false, target);
    return true;
}

void KQWatchFileSystemMgr::processMoveInFileEvent(const KQFileSystemEventObject& event) {
    const std::string& dest = event.destPath();
    if (isIgnoreRoot(dest)) return;
    KQSyncTarget target = KQCommonTool::judgeTypeFolder(dest, mRootPath_);
    if (!event.isFolder() || platform::FileManager::exists(dest)) {
        job(dest, dest, kKQChangeEventLocalMoveIn, target, event.isFolder());
        return;
    }
    deleteThroughGuard(dest, std::nullopt, true, event.isTemp(), false, target);
}

void KQWatchFileSystemMgr::deleteThroughGuard(const std::string& path, const std::optional<std::string>& destPath,
                                              bool isFolder, bool isTemp, bool checkTemp, KQSyncTarget target,
                                              KQChangeEvent event) {
    const auto root = rootIdentity();
    // An item whose folder went with it: the top folder's own deletion stands for the branch.
    if (!LocalDeletionCheck::mayDelete(root, path, isFolder)) return;
    auto node = TreeNodeLookup::nodeWithPath(path, isFolder);
    int64_t fileNO = node ? node->fileNO() : 0;
    if (!KQPreferences::isDeleteAlertEnable()) {
        job(path, destPath, event, target, isFolder);
        return;
    }
    // A temporary copy moved away is still a deletion: it goes through the guard like any other.
    if (checkTemp && isTemp) KQLOG_LOCAL(kKQLogCategoryFileWatch, "temp file deleted: {}", path);
    if (node && node->isExist(kKQExistPositionServer)) {
        node->setIsIgnoreDeleteEvent(true);
        LocalDeleteGuard::current().deleteAlert(
            path, fileNO, isFolder, false, [node, root, path, destPath, target, isFolder, event](bool mayDelete) {
                if (!mayDelete) return;
                node->setIsIgnoreDeleteEvent(false);
                // The answer may come long after the report: the root may be gone by then.
                if (!LocalDeletionCheck::mayDelete(root, path, isFolder)) return;
                SyncEngineIntake::current().onLocalUpdateWithPath(path, destPath, event, target, isFolder);
            });
        return;
    }
    job(path, destPath, event, target, isFolder);
}

bool KQWatchFileSystemMgr::isIgnoreRoot(const std::string& path) const {
    for (const auto& root : mWatchRootPaths_)
        if (root == path) return true;
    return false;
}

bool KQWatchFileSystemMgr::checkDestIsRoot(const std::string& path) const {
    std::string parent = parentOf(path);
    return parent == KQPreferences::getShareFolderRootDirectory() ||
           parent == KQPreferences::getGroupFolderRootDirectory() ||
           parent == KQPreferences::getPublicFolderRootDirectory() ||
           parent == KQPreferences::getLocationSyncRootPath();
}

// Lost roots.

void KQWatchFileSystemMgr::postOnMain(const std::string& name, const platform::UserInfo& userInfo) {
    auto& center = platform::NotificationCenter::defaultCenter();
    if (platform::Queue::isMainThread())
        center.post(name, nullptr, userInfo);
    else
        center.postOnMainThread(name, nullptr, userInfo);
}

void KQWatchFileSystemMgr::notifyRootFolderChanged() {
    if (rootLost_.exchange(true)) return;
    KQLOG_ERROR(kKQLogCategoryFileWatch, "sync root is gone: {}", mRootPath_);
    postOnMain(kDissmissSyncLocationNotification, {});
}

bool KQWatchFileSystemMgr::rollbackDriveFolder(const std::string&) { return false; }

std::optional<std::string> KQWatchFileSystemMgr::getMyDriveRootPath() const {
    std::string root = KQPreferences::getLocationSyncRootPath();
    if (root.empty()) return std::nullopt;
    return platform::joinPath(root, KQCommonDef::kPersonalRootName);
}

KQSyncTarget KQWatchFileSystemMgr::getChangedTarget(const std::string& path) const {
    if (path == KQPreferences::getGroupFolderRootDirectory()) return kKQSyncTargetGroup;
    if (path == KQPreferences::getShareFolderRootDirectory()) return kKQSyncTargetShare;
    if (path == KQPreferences::getPublicFolderRootDirectory()) return kKQSyncTargetPublic;
    if (auto mine = getMyDriveRootPath(); mine && path == *mine) return kKQSyncTargetPersonal;
    return kKQSyncTargetUnknown;
}

void KQWatchFileSystemMgr::checkIsSubrootChanged(
    const std::string& path, const std::function<void(const std::optional<KQLocalSyncInfo>&, bool)>& callback) {
    std::optional<KQLocalSyncInfo> found;
    bool changed = false;
    for (const auto& row : allSyncRows()) {
        if (row.syncInfoType() == kKQSyncTargetPersonal || row.isDir() == 0) continue;
        auto relation = KQCommonDef::comparePath(path, row.localPath());
        if (relation == kKQPathRelationContains) {
            changed = true;
            found = row;
            break;
        }
        if (relation == kKQPathRelationSame) {
            std::string parent = parentOf(row.localPath().value_or(""));
            bool direct = (row.syncInfoType() == kKQSyncTargetPublic && parent == KQPreferences::getPublicFolderRootDirectory()) ||
                          (row.syncInfoType() == kKQSyncTargetGroup && parent == KQPreferences::getGroupFolderRootDirectory()) ||
                          (row.syncInfoType() == kKQSyncTargetShare && parent == KQPreferences::getShareFolderRootDirectory());
            if (direct) {
                changed = true;
                found = row;
            }
        }
    }
    callback(found, changed);
}

std::vector<KQLocalSyncInfo> KQWatchFileSystemMgr::findChangedFoldersInConfigPaths(
    const std::vector<KQLocalSyncInfo>& rows, KQSyncTarget syncType) const {
    std::vector<KQLocalSyncInfo> gone;
    for (const auto& row : rows) {
        if (row.syncInfoType() != syncType) continue;
        // Only a folder surely not there is gone; one that cannot be read keeps its setting.
        const std::string local = row.localPath().value_or("");
        if (local.empty() || LocalDeletionCheck::presenceOf(local) == LocalDeletionCheck::Presence::Absent)
            gone.push_back(row);
    }
    return gone;
}

bool KQWatchFileSystemMgr::checkShareAndGroupByDeleted(const std::optional<std::string>& path) {
    if (!path || path->empty()) return false;
    KQSyncTarget kind = getChangedTarget(*path);
    if (kind == kKQSyncTargetUnknown) {
        bool result = false;
        checkIsSubrootChanged(*path, [&](const std::optional<KQLocalSyncInfo>& row, bool changed) {
            result = changed;
            if (!changed || !row) return;
            rollbackDriveFolder(*path);
            removeSyncRows({*row}, true);
            postOnMain(kFirstLayerRootFolderChange,
                       {{"sharedFolderName", platform::Value(*path)}, {"syncType", platform::Value(row->syncInfoType())}});
        });
        return result;
    }
    auto rows = findChangedFoldersInConfigPaths(allSyncRows(), kind);
    if (rows.empty()) return false;
    rollbackDriveFolder(*path);
    platform::UserInfo userInfo{{"sharedFolderName", platform::Value(*path)}};
    dealWithArrayDeleteSyncSetting(rows);
    userInfo["syncType"] = platform::Value(rows.front().syncInfoType());
    postOnMain(kFirstLayerRootFolderChange, userInfo);
    return true;
}

bool KQWatchFileSystemMgr::checkIsRootPathChanged(const std::optional<std::string>& path,
                                                  const std::optional<std::string>& newPath) {
    if (!path || path->empty()) return false;
    KQSyncTarget kind = getChangedTarget(*path);
    if (kind == kKQSyncTargetUnknown) {
        bool result = false;
        checkIsSubrootChanged(*path, [&](const std::optional<KQLocalSyncInfo>& row, bool changed) {
            result = changed;
            if (!changed || !row) return;
            rollbackDriveFolder(*path);
            dealWithArrayDeleteSyncSetting({*row});
            platform::UserInfo userInfo;
            if (newPath)
                userInfo = {{"sharedFolderName", platform::Value(*newPath)},
                            {"syncType", platform::Value(row->syncInfoType())}};
            postOnMain(kFirstLayerRootFolderChange, userInfo);
        });
        return result;
    }
    auto rows = findChangedFoldersInConfigPaths(allSyncRows(), kind);
    if (rows.empty()) return false;
    rollbackDriveFolder(*path);
    platform::UserInfo userInfo;
    if (newPath)
        userInfo = {{"sharedFolderName", platform::Value(*newPath)},
                    {"syncType", platform::Value(rows.front().syncInfoType())}};
    dealWithArrayDeleteSyncSetting(rows);
    postOnMain(kFirstLayerRootFolderChange, userInfo);
    return true;
}

void KQWatchFileSystemMgr::dealWithArrayDeleteSyncSetting(const std::vector<KQLocalSyncInfo>& rows) {
    if (rows.empty()) return;
    removeSyncRows(rows);
}

void KQWatchFileSystemMgr::removeSyncRows(const std::vector<KQLocalSyncInfo>& rows, bool deletedSubRoot) {
    auto& manager = KQSyncDataBaseMgr::shareManager();
    auto dbmgr = manager.getDBMgr();
    bool removedAny = false;
    for (auto row : rows) {
        bool deleted = false;
        for (int attempt = 0; attempt < kDeleteFileRowsAttempts && !deleted; ++attempt)
            deleted = dbmgr && dbmgr->deleteItemFromFileInfoWithPath(row.serverPath(), row.isDir() != 0);
        if (!deleted) {
            if (deletedSubRoot)
                KQLOG_ERROR(kKQLogCategoryFileWatch,
                            "delete DB files failed, it will lead to files be deleted, when re-login: {}",
                            row.serverPath().value_or(""));
            else
                KQLOG_ERROR(kKQLogCategoryFileWatch,
                            "delete DB files data failed, it will lead to files be deleted, when re-login: {}",
                            row.serverPath().value_or(""));
            // The setting stays until its file rows are gone, so none outlives it.
            std::lock_guard lock(mutex_);
            bool known = false;
            for (const auto& pending : pendingRowDeletions_)
                if (pending.localPath() == row.localPath() && pending.serverPath() == row.serverPath()) known = true;
            if (!known) pendingRowDeletions_.push_back(row);
            continue;
        }
        dbmgr->remveConfigInfo(row.syncNo());
        removedAny = true;
    }
    if (removedAny) manager.reloadSyncConfig();
}

void KQWatchFileSystemMgr::retryPendingRowDeletions() {
    std::vector<KQLocalSyncInfo> pending;
    {
        std::lock_guard lock(mutex_);
        pending = pendingRowDeletions_;
    }
    if (pending.empty()) return;
    // Row numbers need not survive a reopening of the database: take each kept row as it is
    // stored now, by its paths.
    auto current = KQSyncDataBaseMgr::shareManager().reloadSyncConfig();
    std::vector<KQLocalSyncInfo> rows;
    for (auto& kept : pending) {
        std::optional<KQLocalSyncInfo> now;
        if (current)
            for (const auto& row : *current)
                if (row.localPath() == kept.localPath() && row.serverPath() == kept.serverPath()) now = row;
        {
            std::lock_guard lock(mutex_);
            for (auto it = pendingRowDeletions_.begin(); it != pendingRowDeletions_.end(); ++it) {
                if (it->localPath() == kept.localPath() && it->serverPath() == kept.serverPath()) {
                    pendingRowDeletions_.erase(it);
                    break;
                }
            }
        }
        if (now) {
            rows.push_back(*now);
        } else if (auto dbmgr = KQSyncDataBaseMgr::shareManager().getDBMgr();
                   !dbmgr || !dbmgr->deleteItemFromFileInfoWithPath(kept.serverPath(), kept.isDir() != 0)) {
            // The setting is gone already; its file rows still wait.
            std::lock_guard lock(mutex_);
            pendingRowDeletions_.push_back(kept);
        }
    }
    if (!rows.empty()) removeSyncRows(rows);
}

// File-reference map.

void KQWatchFileSystemMgr::updateSyncSetting(const std::optional<std::string>& path,
                                             const std::optional<std::string>& fileURLID) {
    if (!path || !fileURLID) return;
    std::lock_guard lock(mutex_);
    syncSettingURLIDHash_[platform::Normalization::nfd(*path)] = *fileURLID;
}

void KQWatchFileSystemMgr::setupRootFileUrlIDs(const std::string& syncRoot) {
    for (const std::string& folder :
         {KQPreferences::getShareFolderRootDirectory(), platform::joinPath(syncRoot, KQCommonDef::kPersonalRootName),
          KQPreferences::getGroupFolderRootDirectory()})
        updateSyncSetting(folder, fileReference(folder));
    std::string shared = platform::joinPath(syncRoot, KQCommonDef::kPublicRootName);
    if (platform::FileManager::exists(shared)) updateSyncSetting(shared, fileReference(shared));
}

void KQWatchFileSystemMgr::cacheChildRootFileUrlId(const std::string& localPath, KQSyncTarget syncType) {
    std::string base;
    if (syncType == kKQSyncTargetShare)
        base = KQPreferences::getLocationSyncRootPath();
    else if (syncType == kKQSyncTargetGroup)
        base = KQPreferences::getGroupFolderRootDirectory();
    else if (syncType == kKQSyncTargetPublic)
        base = KQPreferences::getPublicFolderRootDirectory();
    else
        return;
    std::string prefix = base + "/";
    if (localPath.compare(0, prefix.size(), prefix) != 0) return;
    std::string rest = localPath.substr(prefix.size());
    std::string top = platform::joinPath(base, rest.substr(0, rest.find('/')));
    updateSyncSetting(top, fileReference(top));
}

void KQWatchFileSystemMgr::setupSyncSettingURLIDs() {
    setupRootFileUrlIDs(KQPreferences::getLocationSyncRootPath());
    auto& manager = KQSyncDataBaseMgr::shareManager();
    manager.reloadSyncConfig();
    for (const auto& row : allSyncRows()) {
        auto type = row.syncInfoType();
        if (type >= kKQSyncTargetShare && type <= kKQSyncTargetPublic)
            cacheChildRootFileUrlId(row.localPath().value_or(""), static_cast<KQSyncTarget>(type));
    }
}

std::map<std::string, std::string> KQWatchFileSystemMgr::syncSettingURLIDs() const {
    std::lock_guard lock(mutex_);
    return syncSettingURLIDHash_;
}
