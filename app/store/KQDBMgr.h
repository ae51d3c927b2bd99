#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/store/KQDBManager.h"

// The face of one signed-in user's database: opens the user's file through the process-wide
// database manager, upgrades older layouts and adds the rules of the synced pairs, item rows
// and failed items on top of the table operations.
class KQDBMgr {
public:
    static constexpr const char* kUpgradeVersion = "2.1.0";
    template <typename T>
    using List = std::optional<std::vector<T>>;

    // The signed-in user's: the face of the shared manager, opened on the user's file.
    KQDBMgr(const std::optional<std::string>& userName, const std::optional<std::string>& userID);
    // The face of a database a manager has open (the shared one, or an engine's own).
    explicit KQDBMgr(std::shared_ptr<KQDBManager> manager);

    // Lifecycle and layout.
    void openDB();
    void closeDB();
    bool dbIsOpen() const;
    bool upgradeDatabase();
    static bool needUpgradeDatabase();
    static std::string dbUpgradeVersionKey();
    static bool isOlderVersion(const std::optional<std::string>& version, const std::optional<std::string>& other);
    static std::string databaseUserName();

    const std::optional<std::string>& mUserName() const { return mUserName_; }
    const std::shared_ptr<KQDBManager>& dbManager() const { return dbManager_; }

    // Synced pairs.
    // The stored pair's row id as text; none when a path is missing or the pair was not stored.
    std::optional<std::string> addConfigInfo(KQLocalSyncInfo* info);
    bool updateConfigInfo(KQLocalSyncInfo* info);
    // The pair stored under the old paths takes info's fields (a pair without resource key too).
    bool updateConfigInfo(KQLocalSyncInfo* info, const OptionalText& oldLocalPath, const OptionalText& oldServerPath);
    bool remveConfigInfo(int32_t syncNo);
    bool removeConfigInfo(const KQLocalSyncInfo* info);
    bool deleteAllConfigInfo();
    std::optional<KQLocalSyncInfo> getConfigInfoWithFileServerPath(const OptionalText& serverPath);
    List<KQLocalSyncInfo> getConfigInfoList();
    // The same rows shared until the next write of synced pairs (null: the read failed).
    std::shared_ptr<const std::vector<KQLocalSyncInfo>> configInfoRows();
    List<KQLocalSyncInfo> getConfigInfoListWithTarget(int64_t target);
    List<KQLocalSyncInfo> getConfigInfosLikeServerPath(const OptionalText& serverPath);
    std::optional<platform::Date> getLastSyncTime();
    bool setLastSyncTime(const std::optional<platform::Date>& date, bool reset);

    // Item rows.
    bool updateFileInfoToDB(KQFileInformationDB* info);
    bool insertFileInformationDB(KQFileInformationDB* info);
    bool insertFileInfomations(const std::optional<std::vector<KQFileInformationDB>>& infos);
    bool updateFolderInfoToDB(KQFileInformationDB* info, const OptionalText& originalPath);
    bool deleteItemFromFileInfo(const KQFileInformationDB* info);
    bool deleteItemFromFileInfoWithPath(const OptionalText& relativePath, bool isFolder);
    bool deleteItemsWithResourceKey(const OptionalText& resourceKey);
    bool replaceItemResourceKey(const OptionalText& formerKey, const OptionalText& newKey);
    bool deleteAllItemsFromFileInfo();
    std::optional<KQFileInformationDB> getFileInformationDBWithFileNumber(int64_t fileNumber);
    std::optional<KQFileInformationDB> getFileInformationDBWithResourcekey(const OptionalText& resourceKey);
    std::optional<KQFileInformationDB> queryItemRelativePathFromFileInformationDB(const OptionalText& relativePath);
    List<KQFileInformationDB> getRelateFilesFromFileInfoDB(const OptionalText& relativePath);
    List<KQFileInformationDB> getFilesFromFileInfoDBWithRelative(const OptionalText& relativePath);
    List<KQFileInformationDB> getItemsWithParentPathFromFileInformationDB(const OptionalText& parentPath);
    List<KQFileInformationDB> getItemsLikeParentPathFromFileInformationDB(const OptionalText& parentPath);
    List<KQFileInformationDB> getCacheStatusItems();
    List<KQFileInformationDB> getAllFileInformationDB();
    // Every item record as it is read (a load that maps them while they come); false on a failed read.
    bool forEachFileInformationDB(const std::function<void(KQFileInformationDB&&)>& onRow);
    int64_t getTotalFileCount();
    int64_t getFileCount(int64_t target);
    bool addFileInformationDBIndex();

    // Failed items.
    bool addFailItem(KQFailItemInfo* item);
    std::optional<KQFailItemInfo> getFailItemByPath(const OptionalText& localPath);
    bool removeFailItem(const OptionalText& localPath);
    bool removeFailItemUnderFolder(const OptionalText& folderPath);
    bool removeFailItemObj(const KQFailItemInfo* item);
    bool removeFailItemWithFileNumber(int64_t fileNumber);
    bool removeFailItemWithFileNumber(int64_t fileNumber, const OptionalText& resourceKey, const OptionalText& localPath);
    List<KQFailItemInfo> getFailItems();
    // Whether getFailItems would list anything.
    bool hasFailItems();
    List<KQFailItemInfo> getVisiableItems();
    List<KQFailItemInfo> getFailItemsWithFileNumber(int64_t fileNumber);
    List<KQFailItemInfo> getFailItemsBySyncNo(int32_t syncNo);
    bool removeFailItemBySyncNo(int32_t syncNo);
    bool removeAllFailItems();
    bool removeNotAutoFailItem();
    bool updateSyncFailCodeToRetryCode();
    bool updateFlagToRead();
    bool removeReadFailItems();

private:
    std::shared_ptr<KQDBManager> manager() const;

    std::optional<std::string> mUserName_;
    std::shared_ptr<KQDBManager> dbManager_;
};
