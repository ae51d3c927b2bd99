#pragma once

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/store/KQFailItemInfo.h"
#include "app/store/KQFileInformationDB.h"
#include "app/store/KQLocalSyncInfo.h"
#include "platform/db/Database.h"
#include "platform/foundation/Date.h"

// The owner of the one open sync database and of its table operations. It holds no lock around
// the table operations: the database layer serves concurrent readers and serialises the writers,
// and every write runs in a transaction of its own (lookup included).
class KQDBManager : public std::enable_shared_from_this<KQDBManager> {
public:
    using DatabasePtr = std::shared_ptr<platform::db::Database>;
    template <typename T>
    using List = std::optional<std::vector<T>>;

    // A checkpoint runs before the write that follows this many item-record writes.
    static constexpr int64_t kCheckPointInterval = 5000;
    static constexpr int kCheckPointTries = 3;

    static std::shared_ptr<KQDBManager> shareManager();

    // The initialiser nothing uses: keeps a non-empty user name, ignores the id.
    KQDBManager(const std::optional<std::string>& userName = std::nullopt,
                const std::optional<std::string>& userID = std::nullopt);

    // Opening, closing, keying and upgrading.
    // gate, when given, is asked before each statement of the database opened here.
    bool openDB(const std::optional<std::string>& path, std::shared_ptr<platform::db::StatementGate> gate = nullptr);
    void closeDB();
    bool dbIsOpen() const { return dbOpened_; }
    bool dbCheckPoint(const DatabasePtr& db);
    bool checkNeedUpdateDB();
    template <typename T>
    void migrateDataTo(const std::string& newTable, const std::string& oldTable);
    void deleteWasteTableForDB(const DatabasePtr& db);
    template <typename T>
    bool createTable(const std::string& table, const DatabasePtr& db);
    void removeExtraFiles(const std::string& path);
    void registDBMonitor();

    // Conversion of a plain file into an encrypted one at close.
    bool encryDBByRowCopy();
    bool encryDBByExport();
    bool migrateDataToEncryptDB(const std::string& path);
    template <typename T>
    bool migrateDatas(const std::optional<std::vector<T>>& rows, const std::string& table, const DatabasePtr& db);

    // Field accessors.
    const std::optional<std::string>& mUserName() const { return mUserName_; }
    bool hasUpdated() const { return hasUpdated_; }
    bool hasEncryed() const { return hasEncryed_; }
    std::string dbPath() const;
    DatabasePtr dataBase() const;
    int64_t checkPoint() const { return checkPoint_; }

    // Synced pairs and the last sync time.
    std::optional<platform::Date> getLastSyncTime();
    bool setLastSyncTime(const std::optional<platform::Date>& date);
    List<KQLocalSyncInfo> getAllLocalSyncInfos();
    List<KQLocalSyncInfo> getLocalSyncInfosByTarget(int64_t target);
    List<KQLocalSyncInfo> getLocalSyncInfosLikeServerPath(const OptionalText& serverPath);
    std::optional<KQLocalSyncInfo> getLocalSyncInfo(const OptionalText& serverPath);
    bool addOrUpdateSyncInfo(KQLocalSyncInfo* info);
    // Rewrites the pair stored under the old paths (looked up now, never by a kept row id) with
    // info's fields; false when no such pair is stored.
    bool updateSyncInfoAtPaths(KQLocalSyncInfo* info, const OptionalText& oldLocalPath, const OptionalText& oldServerPath);
    bool deleteSyncInfo(const KQLocalSyncInfo* info);
    bool deleteSyncInfoBySyncNo(int32_t syncNo);
    bool deleteAllLocalSyncInfos();
    // Every synced pair as the last read found them (empty: none stored; null: the read failed).
    // The rows are shared until a write of the table, an open or a close drops them.
    std::shared_ptr<const std::vector<KQLocalSyncInfo>> localSyncInfoRows();

    // Item records.
    List<KQFileInformationDB> getAllFileInformations();
    // Every item record, each handed over as it is read; false when the read failed.
    bool forEachFileInformation(const std::function<void(KQFileInformationDB&&)>& onRow);
    List<KQFileInformationDB> getAllCacheStatusFileInfos();
    List<KQFileInformationDB> getFileInfosWithParentPath(const OptionalText& path);
    List<KQFileInformationDB> getFileInfosLikeParentPath(const OptionalText& path);
    List<KQFileInformationDB> getFileInfosLikeRelativePath(const OptionalText& path);
    List<KQFileInformationDB> getFileInfosWithRelativePath(const OptionalText& path);
    std::optional<KQFileInformationDB> getFileInfoByRelativePath(const OptionalText& path);
    std::optional<KQFileInformationDB> getFileInfoByResKey(const OptionalText& resourceKey);
    std::optional<KQFileInformationDB> getFileInfoByFileNumber(int64_t fileNumber);
    int64_t getAllFileCount();
    int64_t getFileCount(int64_t target);
    bool addOrUpdateFileInfomation(KQFileInformationDB* info);
    bool insertFileInfos(const std::optional<std::vector<KQFileInformationDB>>& infos);
    bool deleteFileInfomation(const KQFileInformationDB* info);
    bool deleteFileInfomationByPath(const OptionalText& relativePath, bool isFolder);
    bool deleteFileInfoByResourceKey(const OptionalText& resourceKey);
    // The row of an item that the server now names by another key takes that key.
    bool replaceFileInfoResourceKey(const OptionalText& formerKey, const OptionalText& newKey);
    bool deleteAllFileInfos();
    bool addFileInformationDBIndex() { return true; }

    // Failed items.
    List<KQFailItemInfo> getAllFailItems();
    // Whether the table holds any failed item (reads one row at most).
    bool hasFailItems();
    List<KQFailItemInfo> getFailItemsBySyncNo(int32_t syncNo);
    List<KQFailItemInfo> getFialItemBySyncNo(int32_t syncNo);
    List<KQFailItemInfo> getFailItemsByFileNumber(int64_t fileNumber);
    List<KQFailItemInfo> getFailItemsByErrCode(int32_t code);
    List<KQFailItemInfo> getFailItemsByErrCodeExcept(int32_t code);
    List<KQFailItemInfo> getFailItemsByResourceKey(const OptionalText& resourceKey);
    std::optional<KQFailItemInfo> getFailItemByPath(const OptionalText& localPath);
    // True when a row names the file number, the resource key or the local path (each as the
    // lookups above match it); one query for the three.
    bool hasFailItemFor(int64_t fileNumber, const OptionalText& resourceKey, const OptionalText& localPath);
    bool addOrUpdateFailItem(KQFailItemInfo* item);
    bool updateItemsErrCode(int32_t newCode, int32_t oldCode);
    bool updateFlagToRead();
    bool removeFailItem(const KQFailItemInfo* item);
    bool removeFailItemByPath(const OptionalText& localPath);
    bool removeFailItemByFolderPath(const OptionalText& folderPath);
    bool removeFailItemBySyncNo(int32_t syncNo);
    bool removeFailItemByFileNumber(int64_t fileNumber);
    bool removeFailItemsByErrCode(int32_t code);
    bool removeFailItemsByErrCodeExcept(int32_t code);
    bool removeReadFailItems();
    bool removeAllFailItems();

private:
    void setDataBase(DatabasePtr db);
    // An open file keyed with the built-in pass phrase is re-encrypted under its own stored key
    // (the export-and-rename conversion) and opened again; it stays as it was when that fails.
    // False when it cannot be opened again.
    bool moveToOwnKey(platform::db::Database& db, const std::string& builtIn, int pageSize);
    void setDbPath(const std::string& path);
    // Counts one item-record write, running the checkpoint first when the interval is full.
    void countItemWrite(const DatabasePtr& db);
    // Drops the shared synced-pair rows; a read that began before is not kept.
    void dropLocalSyncInfoRows();

    std::optional<std::string> mUserName_;
    std::optional<std::string> mDBPath_;
    std::atomic<bool> dbOpened_{false};
    std::atomic<bool> hasUpdated_{false};
    std::atomic<bool> hasEncryed_{false};
    mutable std::mutex fieldsMutex_;  // guards the two pointers and the path, not the operations
    DatabasePtr dataBase_;
    DatabasePtr encryDataBase_;
    std::string dbPath_;
    std::atomic<int64_t> checkPoint_{0};
    std::mutex pairRowsMutex_;  // guards the two below
    uint64_t pairRowsGeneration_ = 0;
    std::shared_ptr<const std::vector<KQLocalSyncInfo>> pairRows_;

    // What is known of the failed-item table without reading it. Rows are rare and every row is
    // added here, so once a read found none the lookups of each finished transfer answer without
    // a query. A read finds "none" only when no add began or ran meanwhile and no other database
    // came; a removal makes it unknown again.
    enum class FailRows { Unknown, None, Some };
    std::atomic<FailRows> failRows_{FailRows::Unknown};
    std::atomic<uint64_t> failRowChanges_{0};  // adds begun and databases set
    std::atomic<int> failRowAdds_{0};          // adds under way
    void failRowsAdding() {
        ++failRowAdds_;
        ++failRowChanges_;
        failRows_.store(FailRows::Some);
    }
    void failRowsAdded() { --failRowAdds_; }
    void failRowsMayHaveGone() { failRows_.store(FailRows::Unknown); }
    // Deletes the failed items `where` matches (all without it); a deletion makes the table unknown.
    bool removeFailRows(const std::optional<platform::db::Condition>& where = std::nullopt);
};

template <typename T>
bool KQDBManager::createTable(const std::string& table, const DatabasePtr& db) {
    if (!db) return false;
    if (db->tableExists(table)) return true;
    return db->createTable(table, T::binding());
}
