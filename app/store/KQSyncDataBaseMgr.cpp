/*
 * Collects item rows in memory and writes them in batches to a user's database, through a pass on
 * dbAccessQueue_ that schedules its own successor. The same object holds the current KQDBMgr,
 * swaps it when a user signs in and caches the list of synced pairs. Failed items and single node
 * rows bypass the batches and are written at once. Waiting rows are guarded by dbAccessLock_, the
 * current database by dbmgrMutex_ and the cached list by syncSettingMutex_. The last may be held
 * while dbmgrMutex_ is taken, so never lock those two the other way round.
 */
#include "app/store/KQSyncDataBaseMgr.h"

#include <filesystem>

#include "app/shared/core/AppHooks.h"
#include "app/core/KQCommonTool.h"
#include "app/core/KQPreferences.h"
#include "app/core/KQSyncFailReasons.h"
#include "app/core/TimingSetting.h"
#include "app/shared/localfs/KQFinderExtensionHelper.h"
#include "app/log/KQLog.h"
#include "app/store/DBQuery.h"
#include "app/store/NodeRow.h"
#include "app/nodes/KQMergeFile.h"
#include "app/nodes/KQMergeFolder.h"
#include "platform/foundation/Date.h"
#include "platform/fs/FileManager.h"
#include "platform/fs/PathName.h"
#include "platform/text/Normalization.h"

namespace {
constexpr const char* kClassName = "KQSyncDataBaseMgr";
constexpr const char* kPersonalRootName = "My Drive.localized";

std::mutex gSaverMutex;
KQSyncDataBaseMgr::ExtensionInfoSaver gSaver;
// The registered check answers whether a saver is set at the time it is asked. The mutex and the
// saver are defined above it because variables of one source file are initialised in order.
const bool gSaverHook = AppHooks::add("tree-node extension saver", [] {
    std::lock_guard lock(gSaverMutex);
    return bool(gSaver);
});

// "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives an empty string.
std::string parentFolder(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return "";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// "/My Drive.localized" joined with a path as path components.
std::string underPersonalRoot(const std::string& path) {
    std::string root = std::string("/") + kPersonalRootName;
    // Slashes at both ends are trimmed first: "/Docs/a/" becomes "/My Drive.localized/Docs/a", and
    // "" or "/" becomes the root alone. A path that already has the prefix gets it again, so apply
    // this once per path.
    std::string rest = path;
    while (!rest.empty() && rest.front() == '/') rest.erase(rest.begin());
    while (!rest.empty() && rest.back() == '/') rest.pop_back();
    return rest.empty() ? root : root + "/" + rest;
}
}  // namespace

KQSyncDataBaseMgr::Timing KQSyncDataBaseMgr::timing() {
    const Timing fallback;
    return {timingSetting(kFirstPassKey, fallback.firstPass, 0), timingSetting(kRearmKey, fallback.rearm, 0)};
}

void KQSyncDataBaseMgr::setExtensionInfoSaver(ExtensionInfoSaver saver) {
    std::lock_guard lock(gSaverMutex);
    gSaver = std::move(saver);
}

// Only the first call creates the object, and the observer of any later call is ignored. Since
// shareManager() passes none, a caller that wants an observer has to come here before anything
// uses shareManager().
KQSyncDataBaseMgr& KQSyncDataBaseMgr::makeShared(BatchObserver observer) {
    // Lives for the whole process: the writer re-arms itself forever.
    static KQSyncDataBaseMgr* instance = new KQSyncDataBaseMgr(std::move(observer));
    return *instance;
}

KQSyncDataBaseMgr& KQSyncDataBaseMgr::shareManager() {
    static KQSyncDataBaseMgr& instance = makeShared(nullptr);
    return instance;
}

KQSyncDataBaseMgr::KQSyncDataBaseMgr(BatchObserver observer)
    : dbAccessQueue_(platform::Queue::create("com.kqdrive.savefilestodatabae")),
      timing_(timing()),
      batchObserver_(std::move(observer)) {
    // A node marked Success drops its failed-item record through the database.
    KQMergeBase::setFailedItemRemover(
        [](int64_t fileNumber, const std::string& resourceKey, const std::optional<std::string>& localPath) {
            // Looks up the database at the time of the call, so the removal follows a change of
            // user; without a database nothing is removed.
            if (auto mgr = shareManager().getDBMgr()) mgr->removeFailItemWithFileNumber(fileNumber, resourceKey, localPath);
        });
    // Starts the chain of writer passes; each pass schedules the next one.
    scheduleNextPass(timing_.firstPass);
}

// The task holds a bare this, which is valid because the shared instance is never destroyed.
void KQSyncDataBaseMgr::scheduleNextPass(std::chrono::duration<double> delay) {
    dbAccessQueue_->after(std::chrono::duration_cast<platform::Duration>(delay), [this] { saveFilesAccessDB(); });
}

// Returns a copy of the pointer, so the object outlives a swap for as long as the caller holds it,
// though it may be closed in the meantime.
std::shared_ptr<KQDBMgr> KQSyncDataBaseMgr::getDBMgr() const {
    std::lock_guard lock(dbmgrMutex_);
    return dbmgr_;
}

// Writer.

void KQSyncDataBaseMgr::takeRowsFor(const Target& target, std::vector<KQFileInformationDB>& batch) {
    // No target stands for the current database and matches only rows without one. Weak pointers
    // are compared by owner, which still works after the database object is gone, so its rows can
    // be gathered and dropped.
    auto bound = [&target](const Target& other) {
        if (!target || !other) return !target && !other;
        return !target->owner_before(*other) && !other->owner_before(*target);
    };
    // Rows passed over keep their order at the front; the taken ones leave.
    auto kept = fileSaveContainer_.begin();
    auto at = fileSaveContainer_.begin();
    for (; at != fileSaveContainer_.end() && batch.size() < kBatchLimit; ++at) {
        if (bound(at->target)) {
            batch.push_back(std::move(at->row));
        } else {
            // Skips the move while nothing has been taken yet, since the row would be moved onto
            // itself.
            if (kept != at) *kept = std::move(*at);
            ++kept;
        }
    }
    // Removes only the gap left by taken rows. When the batch filled up early, the rows from at
    // onward were not looked at and stay in place.
    fileSaveContainer_.erase(kept, at);
}

// One pass of the writer: takes a batch under the lock, writes it without the lock and schedules
// the next pass. Every return path has to schedule exactly once; a path that did not would end the
// chain, and a second call would start another one.
void KQSyncDataBaseMgr::saveFilesAccessDB() {
    // Held as the optional the store takes, so the batch is not copied on its way there.
    std::optional<std::vector<KQFileInformationDB>> held(std::in_place);
    auto& batch = *held;
    const BatchObserver& observer = batchObserver_;
    Target target;
    {
        std::unique_lock lock(dbAccessLock_);
        if (fileSaveContainer_.empty()) {
            // The lock is released first so that the observer can call back into methods that take
            // it, such as waitingRowCount().
            lock.unlock();
            if (observer) observer(batch, true);
            scheduleNextPass(std::chrono::duration<double>(timeInterval_.load()));
            return;
        }
        // The oldest row chooses the database, so the batch holds at least that row. The target is
        // copied because takeRowsFor moves and erases the rows it would otherwise refer to.
        target = fileSaveContainer_.front().target;
        batch.reserve(std::min(fileSaveContainer_.size(), kBatchLimit));
        takeRowsFor(target, batch);
    }
    // A row without a target goes to whichever database is current now, not the one that was
    // current when it was queued.
    auto mgr = target ? target->lock() : getDBMgr();
    if (target && !mgr) {
        // That database is gone: its rows can go nowhere else.
        KQLOG_ERROR(kKQLogCategoryDB, "❤️{}❤️ {} rows of a closed database dropped", kClassName, batch.size());
        if (observer) observer(batch, false);
        scheduleNextPass(timing_.rearm);
        return;
    }
    // Written without the lock, so other threads can go on queuing rows. With no current database
    // this counts as a failed write and the rows are kept.
    bool ok = mgr && mgr->insertFileInfomations(held);
    // The observer and the error text read the batch here, before its rows are moved back to the
    // queue below.
    if (observer) observer(batch, ok);
    if (!ok) {
        KQLOG_ERROR(kKQLogCategoryDB, "❤️{}❤️ save files failed. file info {}", kClassName,
                    KQFileInformationDB::description(batch));
        std::lock_guard lock(dbAccessLock_);
        // Failed rows keep their target and rejoin at the back, which lets rows for another
        // database reach the front. They are tried again in later passes, without a limit on
        // attempts.
        for (auto& row : batch) fileSaveContainer_.push_back({std::move(row), target});
    }
    scheduleNextPass(timing_.rearm);
}

// Empties the queue of rows for the current database, batch by batch, until none are left or a
// write fails. Both callers run it on dbAccessQueue_, the writer's own queue, and before they
// close the database.
void KQSyncDataBaseMgr::flushForSignOut() {
    // Only rows for the current database; those for another stay queued for it.
    auto mgr = getDBMgr();
    for (;;) {
        std::vector<KQFileInformationDB> batch;
        {
            std::lock_guard lock(dbAccessLock_);
            takeRowsFor(std::nullopt, batch);
            if (batch.empty()) return;
        }
        // The call makes its own copy of the batch, so the rows are still here for the error text.
        if (!mgr || !mgr->dbIsOpen() || !mgr->insertFileInfomations(batch)) {
            KQLOG_ERROR(kKQLogCategoryDB, "❤️{}❤️ save files failed. file info {}", kClassName,
                        KQFileInformationDB::description(batch));
            // After one failure all remaining rows without a target are dropped too, because they
            // would otherwise be written to the next user's database. With a limit of 100 and 250
            // rows, a failure in the second batch gives 100 + 50 = 150 dropped.
            size_t dropped = batch.size();
            std::lock_guard lock(dbAccessLock_);
            for (;;) {
                batch.clear();
                takeRowsFor(std::nullopt, batch);
                if (batch.empty()) break;
                dropped += batch.size();
            }
            KQLOG_ERROR(kKQLogCategoryDB, "❤️{}❤️ {} rows of the signed-out user dropped", kClassName, dropped);
            return;
        }
    }
}

// Queues a row without a target, so it follows the current database; none is ignored.
void KQSyncDataBaseMgr::enqueueSaveFileToDBTask(std::optional<KQFileInformationDB> info) {
    if (!info) return;
    std::lock_guard lock(dbAccessLock_);
    fileSaveContainer_.push_back({std::move(*info), std::nullopt});
}

void KQSyncDataBaseMgr::addNodeInfoToSqlite(const std::shared_ptr<KQMergeBase>& node) {
    if (!node) return;
    // The row is a snapshot of the node taken now; later changes to the node need another call.
    enqueueSaveFileToDBTask(mergeBaseTranslateToFileInfo(*node));
}

void KQSyncDataBaseMgr::addNodeInfoToSqlite(const std::shared_ptr<KQDBMgr>& db, const std::shared_ptr<KQMergeBase>& node) {
    if (!node) return;
    // Rows for the current database are queued without a target, so flushForSignOut includes them.
    // This test comes before the null check: with neither a given nor a current database, the row
    // still waits for the next one.
    if (db == getDBMgr()) return addNodeInfoToSqlite(node);
    if (!db) return;
    auto row = mergeBaseTranslateToFileInfo(*node);
    std::lock_guard lock(dbAccessLock_);
    // The weak pointer keeps a waiting row from holding the database object alive; if that object
    // goes first, the writer drops the row.
    fileSaveContainer_.push_back({std::move(row), std::weak_ptr<KQDBMgr>(db)});
}

// Drops the waiting rows of all databases. A batch the writer has already taken is not affected
// and returns to the queue if its write fails.
void KQSyncDataBaseMgr::clearUnCompleteData() {
    std::lock_guard lock(dbAccessLock_);
    fileSaveContainer_.clear();
}

// Counts queued rows only; a batch that is being written has already left the queue.
size_t KQSyncDataBaseMgr::waitingRowCount() const {
    std::lock_guard lock(dbAccessLock_);
    return fileSaveContainer_.size();
}

bool KQSyncDataBaseMgr::isCompletedSaveFilesToDB() {
    size_t n = waitingRowCount();
    if (n == 0) return true;
    KQLOG_INFO(kKQLogCategoryDB, "❤️{}❤️ wait to write files : {}", kClassName, n);
    return false;
}

// Sign-in and sign-out.

std::shared_ptr<KQDBMgr> KQSyncDataBaseMgr::setupDatabaseWithUser(const std::optional<std::string>& userName,
                                                                  const std::optional<std::string>& /*userID*/) {
    // Rows of the previous user go to the previous user's database, or nowhere.
    dbAccessQueue_->sync([this] { flushForSignOut(); });
    // Closing has to follow the flush, which drops its rows when the database is not open.
    if (auto previous = getDBMgr()) previous->closeDB();
    auto mgr = std::make_shared<KQDBMgr>(userName, KQPreferences::getUserIDNum());
    {
        std::lock_guard lock(dbmgrMutex_);
        dbmgr_ = mgr;
    }
    if (!mgr->upgradeDatabase()) {
        KQLOG_FATAL(kKQLogCategoryDB, "❤️{}❤️ dataBase migrate failed", kClassName);
        return nullptr;
    }
    // The results of these two calls are ignored, so a failure in either does not stop the
    // sign-in.
    mgr->updateSyncFailCodeToRetryCode();
    mgr->addFileInformationDBIndex();
    // The database, its -wal and -shm and the logs beside them were made with the umask's
    // modes (or by an older version): only the user may read them.
    if (auto folder = KQPreferences::getDataBaseDirectory()) platform::FileManager::makePrivateFolder(*folder);
    return mgr;
}

// Saves the waiting rows, closes the database and forgets the cached pairs. The closed manager
// stays in dbmgr_, so getDBMgr() goes on returning it. Without a database nothing happens.
void KQSyncDataBaseMgr::clear() {
    auto& self = shareManager();
    auto mgr = self.getDBMgr();
    if (!mgr) return;
    self.dbAccessQueue_->sync([&self] { self.flushForSignOut(); });
    mgr->closeDB();
    std::lock_guard lock(self.syncSettingMutex_);
    // Makes the next getSyncSettingList() read from the database that is current then.
    self.syncSettingList_.reset();
}

// Cached list of synced pairs.

KQSyncDataBaseMgr::SyncSettingList KQSyncDataBaseMgr::getSyncSettingList() {
    auto& self = shareManager();
    std::lock_guard lock(self.syncSettingMutex_);
    if (self.syncSettingList_) return self.syncSettingList_;
    auto mgr = self.getDBMgr();
    auto list = mgr ? mgr->getConfigInfoList() : std::nullopt;
    if (list) self.syncSettingList_ = std::make_shared<const std::vector<KQLocalSyncInfo>>(std::move(*list));
    return self.syncSettingList_;
}

// A failed read and a missing database count as empty too.
bool KQSyncDataBaseMgr::isSetingSyncListEmpty() {
    auto list = getSyncSettingList();
    return !list || list->empty();
}

KQSyncDataBaseMgr::SyncSettingList KQSyncDataBaseMgr::reloadSyncConfig() {
    SyncSettingList list;
    {
        std::lock_guard lock(syncSettingMutex_);
        auto mgr = getDBMgr();
        auto rows = mgr ? mgr->getConfigInfoList() : std::nullopt;
        // Unlike getSyncSettingList(), this always replaces the cache; a failed read clears it, so
        // the next getSyncSettingList() reads again.
        syncSettingList_ = rows ? std::make_shared<const std::vector<KQLocalSyncInfo>>(std::move(*rows)) : nullptr;
        list = syncSettingList_;
    }
    // The text is built after the lock is released, from the list this call loaded.
    std::string text = "reloadSyncConfig:";
    if (list)
        for (const auto& pair : *list) text += "\n" + pair.description();
    KQLOG_INFO(kKQLogCategoryDB, "❤️{}❤️ reloadSyncConfig {}", kClassName, text);
    return list;
}

// Failed items.

KQDBMgr::List<KQFailItemInfo> KQSyncDataBaseMgr::getFailItems() {
    auto mgr = getDBMgr();
    return mgr ? mgr->getVisiableItems() : std::nullopt;
}

bool KQSyncDataBaseMgr::removeFailItems() {
    auto mgr = getDBMgr();
    return mgr && mgr->removeNotAutoFailItem();
}

bool KQSyncDataBaseMgr::isExistSyncFailedItem() {
    auto items = shareManager().getFailItems();
    return items && !items->empty();
}

void KQSyncDataBaseMgr::addFailedPath(const std::string& path, int64_t job, int64_t reasonCode) {
    addFailedPath(shareManager().getDBMgr(), path, job, reasonCode);
}

void KQSyncDataBaseMgr::addFailDetail(const std::shared_ptr<KQMergeBase>& node, int64_t job, int64_t reasonCode) {
    addFailDetail(shareManager().getDBMgr(), node, job, reasonCode);
}

void KQSyncDataBaseMgr::addFailedPath(const std::shared_ptr<KQDBMgr>& db, const std::string& path, int64_t job,
                                      int64_t reasonCode) {
    KQFailItemInfo item;
    item.setErrCode(reasonCode);
    // The job goes into the job column, the root the path lies under into the target column.
    item.setSyncNo(job);
    // The target is worked out from the path, since there is no node to ask.
    item.setSyncType(KQCommonTool::judgeTypeFolder(path, KQPreferences::getLocationSyncRootPath()));
    item.setIsDir(platform::FileManager::isDirectory(path) ? 1 : 0);
    item.setLocalPath(path);
    item.setServerPath(std::string());
    item.setLastTime(platform::Date::now().timeIntervalSince1970());
    // Without a database the record is skipped, but Finder is still told to show the failed badge.
    if (db) db->addFailItem(&item);
    KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(path, FinderFileStatusFailed, false, false);
}

// Records the failure of a node and updates its Finder badge. Reasons that are not failures only
// refresh the badge, and a failed rename is recorded under the name the item had before.
void KQSyncDataBaseMgr::addFailDetail(const std::shared_ptr<KQDBMgr>& db, const std::shared_ptr<KQMergeBase>& node,
                                      int64_t job, int64_t reasonCode) {
    if (!node) return;
    KQFailItemInfo item;
    item.setErrCode(reasonCode);
    item.setSyncType(node->syncType());
    item.setSyncNo(job);
    item.setIsDir(node->isDir() ? 1 : 0);
    OptionalText localPath = node->getFullPath(KQMergeBase::kPositionLocal);
    OptionalText serverPath = node->getFullPath(KQMergeBase::kPositionServer);
    const auto previous = node->orgName();
    bool hasPrevious = previous && !previous->empty();
    // For a failed local rename from old.txt to new.txt, "/Sync/new.txt" is recorded as
    // "/Sync/old.txt", and the node gets its old name back. A failed server rename changes only
    // the recorded server path.
    if (job == kKQSyncJobRenameLocal && hasPrevious && localPath) {
        localPath = platform::joinPath(parentFolder(*localPath), *previous);
        node->setName(*previous);
    } else if (job == kKQSyncJobRenameServer && hasPrevious && serverPath) {
        serverPath = platform::joinPath(parentFolder(*serverPath), *previous);
    }
    // Recorded paths start with a slash, so "Docs/a" becomes "/Docs/a"; missing and empty paths
    // stay as they are.
    if (serverPath && !serverPath->empty() && serverPath->front() != '/') serverPath = "/" + *serverPath;
    if (localPath && !localPath->empty() && localPath->front() != '/') localPath = "/" + *localPath;
    item.setLocalPath(localPath);
    item.setServerPath(serverPath);
    item.setFileNumber(node->fileNO());
    item.setLastTime(platform::Date::now().timeIntervalSince1970());
    item.setResourceKey(node->resourceKey());
    if (auto parent = node->parent()) item.setParentResourceKey(parent->resourceKey());

    // Copied before addFailItem, which receives the item through a pointer that allows changes.
    const std::string badgePath = item.localPath().value_or("");
    // These two reasons leave no record; the badge shows the node's own state.
    if (reasonCode == kReasonDone || reasonCode == kReasonRootFolder) {
        KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(badgePath, node->getFinderIconState(), false, false);
        return;
    }
    if (db) db->addFailItem(&item);
    // An item due for automatic retry is recorded without showing the failed badge.
    if (!item.isAutoRetry())
        KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(badgePath, FinderFileStatusFailed, false, false);
}

// Rows of tree nodes.

KQFileInformationDB KQSyncDataBaseMgr::mergeBaseTranslateToFileInfo(const KQMergeBase& node) {
    return NodeRow::rowOf(node);
}

bool KQSyncDataBaseMgr::saveLocalNodeInfoToSqlite(const std::shared_ptr<KQMergeBase>& node) {
    return saveNodeInfo(getDBMgr(), node);
}

bool KQSyncDataBaseMgr::saveLocalNodeRowToSqlite(const std::shared_ptr<KQMergeBase>& node) {
    return saveNodeRow(getDBMgr(), node);
}

bool KQSyncDataBaseMgr::saveLocalNodeInfoToSqlite(const std::shared_ptr<KQMergeBase>& node, const OptionalText& originPath) {
    return saveFolderRow(getDBMgr(), node, originPath);
}

bool KQSyncDataBaseMgr::deleteLocalNodeFromSqlite(const std::shared_ptr<KQMergeBase>& node) {
    return deleteNodeRow(getDBMgr(), node);
}

// Runs the extension saver, if one is set, and then writes the row. The saver runs even when there
// is no database.
bool KQSyncDataBaseMgr::saveNodeInfo(const std::shared_ptr<KQDBMgr>& db, const std::shared_ptr<KQMergeBase>& node) {
    if (!node) return false;
    ExtensionInfoSaver saver;
    {
        std::lock_guard lock(gSaverMutex);
        // Copied under the lock and called without it, so a slow saver does not block others and
        // may itself replace the saver.
        saver = gSaver;
    }
    if (saver) saver(node);
    return saveNodeRow(db, node);
}

// Writes in the calling thread, without passing through the queue. False covers a missing node, a
// missing database and a failed write.
bool KQSyncDataBaseMgr::saveNodeRow(const std::shared_ptr<KQDBMgr>& db, const std::shared_ptr<KQMergeBase>& node) {
    if (!node || !db) return false;
    auto info = mergeBaseTranslateToFileInfo(*node);
    return db->updateFileInfoToDB(&info);
}

// Like saveNodeRow, but passes along the folder's former path for the update.
bool KQSyncDataBaseMgr::saveFolderRow(const std::shared_ptr<KQDBMgr>& db, const std::shared_ptr<KQMergeBase>& node,
                                      const OptionalText& originPath) {
    if (!node || !db) return false;
    auto info = mergeBaseTranslateToFileInfo(*node);
    return db->updateFolderInfoToDB(&info, originPath);
}

bool KQSyncDataBaseMgr::deleteNodeRow(const std::shared_ptr<KQDBMgr>& db, const std::shared_ptr<KQMergeBase>& node) {
    if (!node || !db) return false;
    auto info = mergeBaseTranslateToFileInfo(*node);
    return db->deleteItemFromFileInfo(&info);
}

bool KQSyncDataBaseMgr::deleteAllItemsFromFileInfo() {
    auto mgr = getDBMgr();
    return mgr && mgr->deleteAllItemsFromFileInfo();
}

bool KQSyncDataBaseMgr::deleteItemFromFileInfoWithPath(const OptionalText& relativePath, bool isFolder) {
    auto mgr = getDBMgr();
    return mgr && mgr->deleteItemFromFileInfoWithPath(relativePath, isFolder);
}

// One-time move of personal items under the personal root folder.

void KQSyncDataBaseMgr::migrationSyncSettingConfigForPersonal() {
    auto list = getSyncSettingList();
    auto root = KQPreferences::getUrlFormatRootDirectory();
    if (DBQuery::isEmpty(root)) return;
    auto mgr = getDBMgr();
    if (!list || !mgr) return;
    // Both sides of the comparison are put into form D, so accented names match however they were
    // typed.
    std::string rootD = platform::Normalization::nfd(*root);
    while (rootD.size() > 1 && rootD.back() == '/') rootD.pop_back();
    const std::string newRoot = platform::joinPath(rootD, kPersonalRootName);
    for (auto pair : *list) {
        if (pair.syncInfoType() != kKQSyncTargetPersonal) continue;
        std::string local = platform::Normalization::nfd(pair.localPath().value_or(""));
        // The slash test keeps sibling folders out: with root "/Users/me/Sync", the path
        // "/Users/me/Sync2/a" starts with the same text but is not under it.
        bool under = local == rootD || (local.size() > rootD.size() && local.compare(0, rootD.size(), rootD) == 0 &&
                                        local[rootD.size()] == '/');
        if (!under) continue;
        // "/Users/me/Sync/Docs" becomes "/Users/me/Sync/My Drive.localized/Docs"; the root itself
        // becomes the new folder with nothing appended.
        pair.setLocalPath(newRoot + local.substr(rootD.size()));
        pair.setServerPath(underPersonalRoot(pair.serverPath().value_or("")));
        if (!mgr->updateConfigInfo(&pair))
            KQLOG_ERROR(kKQLogCategoryDB, "KQSyncDataBaseMgr migration-> update syncsetting failed: {}", pair.description());
    }
}

// Does the same for the stored rows of personal items. No root test is needed, because these paths
// are relative: "/Docs/a.txt" becomes "/My Drive.localized/Docs/a.txt". Rows are updated one by
// one, and a failed one is logged while the rest go on, so a run can end with only part of the
// rows moved.
void KQSyncDataBaseMgr::migrationPersonalAllFileInfo() {
    auto mgr = getDBMgr();
    if (!mgr) return;
    auto rows = mgr->getAllFileInformationDB();
    if (!rows) return;
    for (auto& row : *rows) {
        if (row.syncInfoType() != kKQSyncTargetPersonal) continue;
        row.setParentPath(underPersonalRoot(row.parentPath().value_or("")));
        row.setRelativePath(underPersonalRoot(row.relativePath().value_or("")));
        if (!mgr->updateFileInfoToDB(&row))
            KQLOG_ERROR(kKQLogCategoryDB, "KQSyncDataBaseMgr migration-> update fileinfo failed: {}", row.description());
    }
}
