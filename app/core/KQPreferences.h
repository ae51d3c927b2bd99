#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

// The application's settings: the global user defaults for facts of the computer, and the
// signed-in user's "config.plist" for everything of one account (with the older per-name
// user-default keys as fallback while that file is missing). Also the folder layout every part
// finds its files through. Nothing is cached; every call reads the current backing.
class KQPreferences {
public:
    using Dictionary = platform::Value::Dictionary;

    // Global user-default keys.
    static constexpr const char* kLastUsername = "LastUsername";
    static constexpr const char* kRecentUsernames = "RecentUsernames";
    static constexpr const char* kUserIDNum = "UserIDNum";
    static constexpr const char* kDomainID = "DomainID";
    static constexpr const char* kDockHideEnabled = "DockHideEnabled";
    static constexpr const char* kAutoRunInitialized = "AutoRunInitialized";
    static constexpr const char* kAutoRunUpgraded = "AutoRunUpgraded";
    static constexpr const char* kUploadNotiEnable = "UploadNotiEnable";
    static constexpr const char* kSystemExtensionGuideDisplayed = "SystemExtensionGuideDisplaed";
    static constexpr const char* kLocalizedHash = "LocalizedHash";
    static constexpr const char* kClientKey = "kqdriveClientKey";
    static constexpr const char* kDownloadInfoKey = "DownloadInfoKey";
    // Per-user keys.
    static constexpr const char* kURLFormat = "_URLFormat";
    static constexpr const char* kAutoLoginEnabled = "AutoLoginEnabled";
    static constexpr const char* kAutoRelaunchEnable = "AutoRelaunchEnable";
    static constexpr const char* kIsShowAutoLogin = "isShowAutoLogin";
    static constexpr const char* kAutoKickOutEnabled = "AutoKickOutEnabled";
    static constexpr const char* kLockNotificationEnable = "LockNotificationEnable";
    static constexpr const char* kUpdateSyncNotificationEnable = "kUpdateSyncNotificationEnable";
    static constexpr const char* kDeleteAlertEnable = "kDeleteAlertEnable";
    static constexpr const char* kBaseTimeIsNeedClear = "basetimeIsNeedClear";
    static constexpr const char* kTimeShowPopupNewDrive = "TimeShowPopupNewDrive";
    static constexpr const char* kReadNoticeListKey = "ReadNoticeListKey";
    static constexpr const char* kDriveIsFirstUsedKey = "KQDriveIsFirstUsedKey";
    static constexpr const char* kHybridDriveIsFirstUsedKey = "KQHybridDriveIsFirstUsedKey";
    static constexpr const char* kPersonalFolderMigrationKey = "KQHybridDrivePersonalFolderMigrationKey";
    static constexpr const char* kStorageSenseTimeKey = "KQStorageSenseTimeKey";
    static constexpr const char* kUploadingInformationsKey = "kUploadingInformationsKey";

    // Process start: the upload-notice default and start at login.
    static void load();

    // The per-user file.
    static std::optional<Dictionary> getCurrentUserConfig();
    // While one lives on a thread, that thread looks at the per-user file once and reads the
    // settings from that look (a batch of file events sees one state of the settings); changes
    // this process writes, or another user's file, are still seen at once.
    class ConfigReadScope {
    public:
        ConfigReadScope();
        ~ConfigReadScope();
        ConfigReadScope(const ConfigReadScope&) = delete;
        ConfigReadScope& operator=(const ConfigReadScope&) = delete;
    };
    static std::string userConfigPath();
    static void setUserConfigForKey(const std::string& key, const std::optional<platform::Value>& value);
    static std::string previousKey(const std::string& key);

    // Per-user switches and values.
    static bool isAutoLoginEnabled();
    static void setAutoLoginEnabled(bool on);
    static bool isAutoRelaunchEnabled();
    static void setAutoRelaunchEnabled(bool on);
    static bool isSupportAutoLogin();
    static void setIsSupportAutoLogin(bool on);
    static bool isAutoKickOutEnabled();
    static void setAutoKickOutEnabled(bool on);
    static bool isLockNotificationEnable();
    static void setLockNotificationEnable(bool on);
    static bool isUpdateSyncNotificationEnable();
    static void setUpdateSyncNotificationEnable(bool on);
    static bool isDeleteAlertEnable();
    static void setDeleteAlertEnable(bool on);
    static bool isUsedDrive();
    static void setUsedDrive(bool on);
    static bool isAlreadyMigrationPersonalFiles();
    static void setMigrationPersonalFilesFlag(bool on);
    static int32_t storageSenseTime();
    static void setStorageSenseTime(int32_t days);
    static bool getBaseTimeIsNeedClear();
    static void setBaseTimeSyncFlag();
    static std::optional<std::string> getTimeShowPopupNewDrive();
    static void setTimeShowPopupNewDrive();
    static std::optional<std::string> getUserNoticeList();
    static void saveUserNoticeList(const std::optional<std::string>& list);

    // Global values.
    static std::optional<std::string> getCommonNoticeList();
    static void saveCommonNoticeList(const std::optional<std::string>& list);
    static std::optional<std::string> getDomainID();
    static void setDomainID(const std::optional<std::string>& id);
    static std::optional<std::string> getUserIDNum();
    static void setUserIDNum(const std::optional<std::string>& id);
    static bool isDockHideEnabled();
    static void setDockHideEnabled(bool on);
    static bool isShareFolderUploadNotiEnabled();
    static void setShareFolderUploadNotiEnable(bool on);
    static bool systemExtensionGuideDisplayed();
    static void setSystemExtensionGuideDisplayed(bool on);
    static bool isAutoRunEnabled();
    // Start at login through the login-item helper ("<bundle id>.AutoRunHelper").
    static void setAutoRunEnabledSM(bool on);
    // The older start-at-login entry of the application itself.
    static void setAutoRunEnabled(bool on);

    // Sign-in names.
    static std::string lastUsername();
    static std::optional<std::vector<std::string>> recentUsernames();
    static void addUsername(const std::optional<std::string>& name);
    static void removeLastUser();

    // "yyyy.MM.dd HH:mm:ss" in the system time zone.
    static std::string getCurrentTime();
    static bool isFolderLocalizedUpdateNeeded();
    static std::string getClientKey();
    static bool existInUserDefaults(const std::string& key);
    static bool setPassword(const std::string& password, const std::string& username, const std::string& domain,
                            platform::Error* error = nullptr);

    // Resume records of interrupted downloads: [resource key, temporary path].
    static void addResumeInfo(const std::string& tempPath, const std::string& resourceKey);
    static void removeResumeInfo(const std::string& resourceKey);
    static void resetResumeInfo();
    static std::string getTempPath(const std::string& resourceKey);
    static bool isResourceKeyExist(const std::string& resourceKey);
    // The temporary path of every resume record.
    static std::vector<std::string> resumeTempPaths();

    // Upload URLs of unfinished uploads, by local path.
    static std::optional<Dictionary> uploadingInformations();
    static std::optional<std::string> uploadUrlForFile(const std::optional<std::string>& path);
    static void saveUploadUrl(const std::optional<std::string>& url, const std::optional<std::string>& path);
    static void deleteUploadUrlForFile(const std::optional<std::string>& path);
    static void clearDirtyUploadUrls();

    // Moving the older user-default keys into the per-user file.
    static void migrateUserConfig();
    static void migrateNotificationConfigs();

    // Folder layout.
    static std::string newLogDirectory();
    // "" while no valid (decimal) user id is stored.
    static std::string newPersonalLogDirectory();
    static std::optional<std::string> getDataBaseDirectory();
    static std::string oldLogDirectory();
    // "" when the last login name cannot name a folder.
    static std::string oldPersonalLogDirectory();
    static std::string getLocationSyncRootPath();
    static std::optional<std::string> getUrlFormatRootDirectory();
    static void setUrlFormatRootDirectory(const std::optional<std::string>& path);
    static void removeUrlFormatRootDirectory();
    static std::string defaultKQDriveRootDirectory();
    static std::string getLocationRootName();
    static std::string fixedLocationRootName();
    static std::string fixedLocationRootNameUppercaseString();
    static std::string getOldLocationRootName();
    static std::string getOldLocationRootNameUppercaseString();
    static std::string getShareFolderRootDirectory();
    static std::string getGroupFolderRootDirectory();
    static std::string getPublicFolderRootDirectory();
    static bool isAlphaVersion();

    // Whether a user id may name a folder: one or more decimal digits.
    static bool isValidUserID(const std::string& id);
};

// The database user id: set by the per-user database facade; when empty, the stored user id.
void KQDBSetCurrentUserID(const char* userID);
std::string KQDBCurrentUserID();
