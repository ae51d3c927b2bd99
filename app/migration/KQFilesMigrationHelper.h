#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/store/KQFileInformationDB.h"
#include "app/store/KQLocalSyncInfo.h"

// Moves the personal drive's items of an older layout from the sync root into
// "My Drive.localized" and rewrites the personal folder pairs and file records to match.
// Runs on the main thread during sign-in, after the per-user database is open.
class KQFilesMigrationHelper {
public:
    // NO when the personal files could not be moved (the shell then asks for a new location).
    static bool startMigrationFileTask();
    static bool migrationPersonalFiles(const std::optional<std::string>& root);
    static bool createPersonalRootFolder(const std::optional<std::string>& root);
    static bool migrationSubfiles(const std::optional<std::string>& source, const std::optional<std::string>& destination);
    static bool migrationItem(const std::string& item, const std::string& destination);
    // The names that never leave the sync root: the special names and the four root folders.
    static bool isSpecialFolder(const std::string& name);

    // ---- Shared folders (KQFilesMigrationHelperShareFolder.cpp) ----
    // Old layout: shared folders by their plain names; new: <name>@<share id>.localized.
    using ServerMap = std::map<std::string, nlohmann::json>;
    using Rows = std::vector<KQFileInformationDB>;
    enum Step : int64_t { kNotStarted = 0, kMoveFolders = 1, kRewritePairs = 2, kRewriteRecords = 3, kFinished = 4 };
    static constexpr int64_t kMigrateFailCode = 113;
    static constexpr const char* kStepKeySuffix = "shareMigrateStep";

    // Blocks on the shared-folder list: never on the main thread.
    static bool checkShareFolderNeedMigrate();
    static int64_t getShareMigrateStepInfo();
    static void saveShareMigarteStepInfo(int64_t step);
    static bool ifShouldMigrateData(const Rows& rows, const ServerMap& serverData);
    static bool startMigrateShareFolder(const std::function<void(double total, double complete)>& progress,
                                        const std::function<void(bool success)>& complete);
    // {"sharesamefolders": [...], "sharenormalfolders": [...]} of relative paths.
    static nlohmann::json foldersUnderSharedFromLocal();
    // None when the list could not be fetched (nothing is decided then).
    static std::optional<ServerMap> foldersUnderSharedFromServer(const std::vector<KQLocalSyncInfo>& pairs);
    static ServerMap getServerShareFoldersMaps(const std::vector<nlohmann::json>& items);
    static bool migrateSharedFolders(const std::vector<std::string>& normals, const ServerMap& shareRoots);
    static void checkMoveSubItems(const std::string& oldPath, const std::string& newPath);
    static bool migrateLocalSyncDBDatas(const ServerMap& serverData, const Rows& firstRoot);
    static void migrateSyncsOfServerPath(const std::string& serverPath, const std::string& shareIdName,
                                         const std::optional<std::string>& shareFolderId);
    static bool migrateFileInfoDBDatas(const ServerMap& serverData, const Rows& firstRoot,
                                       const std::function<void()>& progressBlock);
    static void migrateSubItemsOfFileInfo(const KQFileInformationDB& row, const std::string& shareIdName);
    static void migrateDBDatasFail(const std::string& relativePath, const std::string& shareIdName);
    static void addMigrateFailInfo(const KQFileInformationDB& row);
    static void clearFailDBDatas(const std::string& relativePath);
    static void migrateLocalFilesFail(const std::string& relativePath);

    static std::optional<std::string> getNewRelativePath(const std::string& path, const std::string& shareIdName);
    static std::optional<std::string> getNewLocalPath(const std::string& path, const std::string& shareIdName);
    static bool dataHasAlreadyMigrated(const std::string& path, const std::string& shareIdName);
    static bool localFolderHasAlreadyMigrated(const std::string& localPath);
    static std::string getOldServerPath(const std::string& path, const std::string& shareId);

private:
    KQFilesMigrationHelper() = delete;
};
