#include "app/store/KQDBMgr.h"

#include <fmt/format.h>

#include <mutex>
#include <sstream>

#include "app/core/KQDevice.h"
#include "app/core/KQPreferences.h"
#include "app/core/KQPublicMethod.h"
#include "app/log/KQLog.h"
#include "app/logging/KQLogRecord.h"
#include "app/store/KQAccessDBSource.h"
#include "app/store/DBQuery.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/fs/FileManager.h"
#include "platform/kivo/KivoLogger.h"
#include "platform/text/Normalization.h"

namespace {
std::mutex gUserNameMutex;
std::string gDatabaseUserName;

constexpr int64_t kRetryCode = 100;
constexpr int64_t kLockedFileCode = 45;

// Whether path is base itself or lies inside it; the comparison ignores case.
bool isSameOrInside(const std::string& path, const std::string& base) {
    auto lower = [](std::string s) {
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    std::string p = lower(path), b = lower(base);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    while (b.size() > 1 && b.back() == '/') b.pop_back();
    return p == b || (p.size() > b.size() && p.compare(0, b.size(), b) == 0 && p[b.size()] == '/');
}

// Replaces the leading old folder of a path by the new one; the rest of the path is kept.
std::string replaceLeading(const std::string& path, const std::string& oldFolder, const std::string& newFolder) {
    return newFolder + path.substr(std::min(oldFolder.size(), path.size()));
}

std::vector<int> versionParts(const std::string& v) {
    std::vector<int> parts;
    std::stringstream ss(v);
    std::string part;
    while (std::getline(ss, part, '.')) parts.push_back(std::atoi(part.c_str()));
    return parts;
}
}  // namespace

KQDBMgr::KQDBMgr(const std::optional<std::string>& userName, const std::optional<std::string>& userID)
    : KQDBMgr(KQDBManager::shareManager()) {
    if (userName && !userName->empty()) {
        mUserName_ = userName;
        std::lock_guard lock(gUserNameMutex);
        gDatabaseUserName = *userName;
    }
    if (userID) KQDBSetCurrentUserID(userID->c_str());
    openDB();
}

KQDBMgr::KQDBMgr(std::shared_ptr<KQDBManager> manager) : dbManager_(std::move(manager)) {}

std::string KQDBMgr::databaseUserName() {
    std::lock_guard lock(gUserNameMutex);
    return gDatabaseUserName;
}

std::shared_ptr<KQDBManager> KQDBMgr::manager() const { return dbManager_; }

void KQDBMgr::openDB() {
    dbManager_ = KQDBManager::shareManager();
    dbManager_->openDB(KQAccessDBSource::dbSetupPath());
}

void KQDBMgr::closeDB() {
    if (dbManager_) dbManager_->closeDB();
}

bool KQDBMgr::dbIsOpen() const { return dbManager_ && dbManager_->dbIsOpen(); }

std::string KQDBMgr::dbUpgradeVersionKey() { return fmt::format("{}.dbUpgradeVersion", databaseUserName()); }

bool KQDBMgr::isOlderVersion(const std::optional<std::string>& version, const std::optional<std::string>& other) {
    if (!version || !other) return false;
    auto a = versionParts(*version), b = versionParts(*other);
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i]) return a[i] < b[i];
    return false;
}

bool KQDBMgr::needUpgradeDatabase() {
    auto stored = platform::UserDefaults::standard().stringForKey(dbUpgradeVersionKey());
    if (stored) return KQPublicMethod::compareVersion(*stored, kUpgradeVersion) < 0;
    auto old = KQAccessDBSource::oldDbSetupPath();
    return old && platform::FileManager::exists(*old) && KQDevice::sharedDevice().appShortVersion() != kUpgradeVersion;
}

bool KQDBMgr::upgradeDatabase() {
    if (!needUpgradeDatabase()) return true;
    auto path = KQAccessDBSource::dbSetupPath();
    if (!path || !platform::FileManager::exists(*path)) {
        KQLOG_ERROR(kKQLogCategoryDB, "❤️{}❤️ dataBase migration remove dirty database file failed! the dbpath is '{}'",
                    "KQDBMgr", path.value_or("(null)"));
        return false;
    }
    // The manager has the file open: close it, start from an empty file and open that.
    auto mgr = KQDBManager::shareManager();
    if (mgr->dbIsOpen()) mgr->closeDB();
    platform::FileManager::removeItem(*path);
    for (const char* suffix : {"-wal", "-shm"})
        if (platform::FileManager::exists(*path + suffix)) platform::FileManager::removeItem(*path + suffix);
    openDB();
    setLastSyncTime(std::nullopt, true);
    auto old = KQAccessDBSource::oldDbSetupPath();
    if (old && platform::FileManager::exists(*old)) platform::FileManager::removeItem(*old);
    auto& defaults = platform::UserDefaults::standard();
    defaults.setString(dbUpgradeVersionKey(), kUpgradeVersion);
    defaults.synchronize();
    return true;
}

// Synced pairs.

std::optional<std::string> KQDBMgr::addConfigInfo(KQLocalSyncInfo* info) {
    if (!info || DBQuery::isEmpty(info->localPath()) || DBQuery::isEmpty(info->serverPath())) {
        KQLOG_INFO(kKQLogCategoryDB,
                   "❤️{}❤️ localPath or serverPath is empty for class KQLocalSyncInfo. object info is '{}'", "KQDBMgr",
                   info ? info->description() : std::string("(null)"));
        return std::nullopt;
    }
    auto mgr = manager();
    if (!mgr) return std::nullopt;
    // A write that failed answers none, never a made-up id.
    if (!mgr->addOrUpdateSyncInfo(info)) return std::nullopt;
    auto stored = mgr->getLocalSyncInfo(info->serverPath());
    if (!stored) return std::nullopt;
    return fmt::format("{}", stored->ID());
}

bool KQDBMgr::updateConfigInfo(KQLocalSyncInfo* info) { return manager() && manager()->addOrUpdateSyncInfo(info); }
bool KQDBMgr::updateConfigInfo(KQLocalSyncInfo* info, const OptionalText& oldLocalPath, const OptionalText& oldServerPath) {
    return manager() && manager()->updateSyncInfoAtPaths(info, oldLocalPath, oldServerPath);
}
bool KQDBMgr::remveConfigInfo(int32_t syncNo) { return manager() && manager()->deleteSyncInfoBySyncNo(syncNo); }
bool KQDBMgr::removeConfigInfo(const KQLocalSyncInfo* info) { return manager() && manager()->deleteSyncInfo(info); }
bool KQDBMgr::deleteAllConfigInfo() { return manager() && manager()->deleteAllLocalSyncInfos(); }

std::optional<KQLocalSyncInfo> KQDBMgr::getConfigInfoWithFileServerPath(const OptionalText& serverPath) {
    return manager() ? manager()->getLocalSyncInfo(serverPath) : std::nullopt;
}
KQDBMgr::List<KQLocalSyncInfo> KQDBMgr::getConfigInfoList() {
    return manager() ? manager()->getAllLocalSyncInfos() : std::nullopt;
}
std::shared_ptr<const std::vector<KQLocalSyncInfo>> KQDBMgr::configInfoRows() {
    return manager() ? manager()->localSyncInfoRows() : nullptr;
}
KQDBMgr::List<KQLocalSyncInfo> KQDBMgr::getConfigInfoListWithTarget(int64_t target) {
    return manager() ? manager()->getLocalSyncInfosByTarget(target) : std::nullopt;
}
KQDBMgr::List<KQLocalSyncInfo> KQDBMgr::getConfigInfosLikeServerPath(const OptionalText& serverPath) {
    return manager() ? manager()->getLocalSyncInfosLikeServerPath(serverPath) : std::nullopt;
}
std::optional<platform::Date> KQDBMgr::getLastSyncTime() {
    return manager() ? manager()->getLastSyncTime() : std::nullopt;
}
bool KQDBMgr::setLastSyncTime(const std::optional<platform::Date>& date, bool /*reset*/) {
    return manager() && manager()->setLastSyncTime(date);
}

// Item rows.

bool KQDBMgr::updateFileInfoToDB(KQFileInformationDB* info) { return manager() && manager()->addOrUpdateFileInfomation(info); }
bool KQDBMgr::insertFileInformationDB(KQFileInformationDB* info) {
    return manager() && manager()->addOrUpdateFileInfomation(info);
}
bool KQDBMgr::insertFileInfomations(const std::optional<std::vector<KQFileInformationDB>>& infos) {
    return manager() && manager()->insertFileInfos(infos);
}

bool KQDBMgr::updateFolderInfoToDB(KQFileInformationDB* info, const OptionalText& originalPath) {
    if (!info || DBQuery::isEmpty(info->resourceKey()) || DBQuery::isEmpty(info->relativePath())) {
        KQLOG_WARN(kKQLogCategoryDB,
                   "❤️{}❤️ fileInfo or fileInfo.resourceKey or fileInfo.relativePath is empty. object info is '{}'",
                   "KQDBMgr", info ? info->description() : std::string("(null)"));
        return false;
    }
    auto mgr = manager();
    if (!mgr) return false;
    if (info->isFolder() == 0) return mgr->addOrUpdateFileInfomation(info);
    auto stored = mgr->getFileInfoByResKey(info->resourceKey());
    if (!stored) stored = mgr->getFileInfoByRelativePath(info->relativePath());
    if (!stored || DBQuery::isEmpty(originalPath)) return mgr->addOrUpdateFileInfomation(info);

    const std::string oldPath = platform::Normalization::nfd(*originalPath);
    const std::string newPath = *info->relativePath();
    auto rows = mgr->getFileInfosLikeRelativePath(oldPath);
    KQLOG_INFO(kKQLogCategoryDB, "🔥🔥queryDataBypath：{}  queryResult：{} count   dataInfos：{}", *originalPath,
               rows ? rows->size() : 0, rows ? KQFileInformationDB::description(*rows) : std::string("(null)"));
    bool result = true;
    if (!rows) return result;
    for (auto& row : *rows) {
        const std::string parent = row.parentPath().value_or("");
        const std::string relative = row.relativePath().value_or("");
        // Only the leading folder is rewritten: "/A" must not touch the "A" inside "/A/Apple.txt".
        if (isSameOrInside(parent, oldPath)) row.setParentPath(replaceLeading(parent, oldPath, newPath));
        if (isSameOrInside(relative, oldPath)) {
            bool same = relative.size() == oldPath.size() || relative.substr(oldPath.size()) == "/";
            if (same) {
                if (!mgr->addOrUpdateFileInfomation(info)) result = false;
            } else {
                row.setRelativePath(replaceLeading(relative, oldPath, newPath));
                if (!mgr->addOrUpdateFileInfomation(&row)) result = false;
            }
        }
    }
    return result;
}

bool KQDBMgr::deleteItemFromFileInfo(const KQFileInformationDB* info) {
    return manager() && manager()->deleteFileInfomation(info);
}
bool KQDBMgr::deleteItemFromFileInfoWithPath(const OptionalText& relativePath, bool isFolder) {
    return manager() && manager()->deleteFileInfomationByPath(relativePath, isFolder);
}
bool KQDBMgr::deleteItemsWithResourceKey(const OptionalText& resourceKey) {
    return manager() && manager()->deleteFileInfoByResourceKey(resourceKey);
}
bool KQDBMgr::replaceItemResourceKey(const OptionalText& formerKey, const OptionalText& newKey) {
    return manager() && manager()->replaceFileInfoResourceKey(formerKey, newKey);
}
bool KQDBMgr::deleteAllItemsFromFileInfo() { return manager() && manager()->deleteAllFileInfos(); }
std::optional<KQFileInformationDB> KQDBMgr::getFileInformationDBWithFileNumber(int64_t fileNumber) {
    return manager() ? manager()->getFileInfoByFileNumber(fileNumber) : std::nullopt;
}
std::optional<KQFileInformationDB> KQDBMgr::getFileInformationDBWithResourcekey(const OptionalText& resourceKey) {
    return manager() ? manager()->getFileInfoByResKey(resourceKey) : std::nullopt;
}
std::optional<KQFileInformationDB> KQDBMgr::queryItemRelativePathFromFileInformationDB(const OptionalText& relativePath) {
    return manager() ? manager()->getFileInfoByRelativePath(relativePath) : std::nullopt;
}
KQDBMgr::List<KQFileInformationDB> KQDBMgr::getRelateFilesFromFileInfoDB(const OptionalText& relativePath) {
    return manager() ? manager()->getFileInfosLikeRelativePath(relativePath) : std::nullopt;
}
KQDBMgr::List<KQFileInformationDB> KQDBMgr::getFilesFromFileInfoDBWithRelative(const OptionalText& relativePath) {
    return manager() ? manager()->getFileInfosWithRelativePath(relativePath) : std::nullopt;
}
KQDBMgr::List<KQFileInformationDB> KQDBMgr::getItemsWithParentPathFromFileInformationDB(const OptionalText& parentPath) {
    return manager() ? manager()->getFileInfosWithParentPath(parentPath) : std::nullopt;
}
KQDBMgr::List<KQFileInformationDB> KQDBMgr::getItemsLikeParentPathFromFileInformationDB(const OptionalText& parentPath) {
    return manager() ? manager()->getFileInfosLikeParentPath(parentPath) : std::nullopt;
}
KQDBMgr::List<KQFileInformationDB> KQDBMgr::getCacheStatusItems() {
    return manager() ? manager()->getAllCacheStatusFileInfos() : std::nullopt;
}
KQDBMgr::List<KQFileInformationDB> KQDBMgr::getAllFileInformationDB() {
    return manager() ? manager()->getAllFileInformations() : std::nullopt;
}
bool KQDBMgr::forEachFileInformationDB(const std::function<void(KQFileInformationDB&&)>& onRow) {
    return manager() && manager()->forEachFileInformation(onRow);
}
int64_t KQDBMgr::getTotalFileCount() { return manager() ? manager()->getAllFileCount() : 0; }
int64_t KQDBMgr::getFileCount(int64_t target) { return manager() ? manager()->getFileCount(target) : 0; }
bool KQDBMgr::addFileInformationDBIndex() { return manager() && manager()->addFileInformationDBIndex(); }

// Failed items.

bool KQDBMgr::addFailItem(KQFailItemInfo* item) {
    if (!item) return false;
    KQLOG_WARN(kKQLogCategoryFailedItem, "add failed item: {}, error code: {}, error msg: {}",
               item->serverPath().value_or("(null)"), item->errCode(),
               KQFailItemInfo::getMsgFromCode(item->errCode(), 0).value_or("(null)"));
    if (auto logger = KQLogRecord::shared().logger()) logger->addAttribute("C_FaieldReason", std::to_string(item->errCode()));
    return manager() && manager()->addOrUpdateFailItem(item);
}

bool KQDBMgr::removeFailItem(const OptionalText& localPath) { return manager() && manager()->removeFailItemByPath(localPath); }
bool KQDBMgr::removeFailItemUnderFolder(const OptionalText& folderPath) {
    return manager() && manager()->removeFailItemByFolderPath(folderPath);
}
std::optional<KQFailItemInfo> KQDBMgr::getFailItemByPath(const OptionalText& localPath) {
    auto mgr = manager();
    return mgr ? mgr->getFailItemByPath(localPath) : std::nullopt;
}

bool KQDBMgr::removeFailItemObj(const KQFailItemInfo* item) { return manager() && manager()->removeFailItem(item); }

bool KQDBMgr::removeFailItemWithFileNumber(int64_t fileNumber) {
    if (fileNumber <= 0) return false;
    auto mgr = manager();
    if (!mgr) return false;
    auto items = mgr->getFailItemsByFileNumber(fileNumber);
    bool result = true;
    if (!items) return result;
    for (auto& item : *items) {
        if (item.errCode() == kLockedFileCode) continue;
        item.setErrCode(kRetryCode);
        result = mgr->addOrUpdateFailItem(&item);
    }
    return result;
}

bool KQDBMgr::removeFailItemWithFileNumber(int64_t fileNumber, const OptionalText& resourceKey, const OptionalText& localPath) {
    auto mgr = manager();
    if (!mgr) return false;
    // Most items that end well never failed: one query says so before the three below.
    if (!mgr->hasFailItemFor(fileNumber, resourceKey, localPath)) return true;
    if (fileNumber > 0 && mgr->getFailItemsByFileNumber(fileNumber)) return removeFailItemWithFileNumber(fileNumber);
    if (!DBQuery::isEmpty(resourceKey)) {
        if (auto items = mgr->getFailItemsByResourceKey(resourceKey)) return mgr->removeFailItem(&items->front());
    }
    if (DBQuery::isEmpty(localPath)) return true;
    auto item = mgr->getFailItemByPath(localPath);
    if (!item) return true;
    return mgr->removeFailItem(&*item);
}

KQDBMgr::List<KQFailItemInfo> KQDBMgr::getFailItems() { return manager() ? manager()->getAllFailItems() : std::nullopt; }
bool KQDBMgr::hasFailItems() { return manager() && manager()->hasFailItems(); }
KQDBMgr::List<KQFailItemInfo> KQDBMgr::getVisiableItems() {
    return manager() ? manager()->getFailItemsByErrCodeExcept(int32_t(kRetryCode)) : std::nullopt;
}
KQDBMgr::List<KQFailItemInfo> KQDBMgr::getFailItemsWithFileNumber(int64_t fileNumber) {
    return manager() ? manager()->getFailItemsByFileNumber(fileNumber) : std::nullopt;
}
KQDBMgr::List<KQFailItemInfo> KQDBMgr::getFailItemsBySyncNo(int32_t syncNo) {
    return manager() ? manager()->getFailItemsBySyncNo(syncNo) : std::nullopt;
}
bool KQDBMgr::removeFailItemBySyncNo(int32_t syncNo) { return manager() && manager()->removeFailItemBySyncNo(syncNo); }
bool KQDBMgr::removeAllFailItems() { return manager() && manager()->removeAllFailItems(); }
bool KQDBMgr::removeNotAutoFailItem() {
    return manager() && manager()->removeFailItemsByErrCodeExcept(int32_t(kRetryCode));
}
bool KQDBMgr::updateSyncFailCodeToRetryCode() { return manager() && manager()->updateItemsErrCode(int32_t(kRetryCode), 1); }
bool KQDBMgr::updateFlagToRead() { return manager() && manager()->updateFlagToRead(); }
bool KQDBMgr::removeReadFailItems() { return manager() && manager()->removeReadFailItems(); }
