#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/KQCommonDef.h"
#include "app/shared/core/KQSyncDefines.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

// Judges local paths and names: the root an item lies under, names never or not
// synchronised, the failure code of a file-system error, and a few shared texts.
class KQCommonTool {
public:
    static constexpr size_t kMaxPathLength = 400;  // UTF-16 units
    static constexpr const char* kDriveUserAgentProduct = "ZeltaPlexoDrive-PLEXO";
    static constexpr const char* kAdminUserAgentProduct = "PlexoMobile_Drive_ZeltaPlexo";

    // Path kind and root-relative paths.
    static KQSyncTarget judgeTypeFolder(const std::optional<std::string>& path, const std::optional<std::string>& prefix);
    static std::string syncTruePathWithLocalPath(const std::string& path);
    static std::string syncSharedTruePathWithLocalPath(const std::string& path);
    static std::string syncGroupTruePathWithLocalPath(const std::string& path);
    static std::string syncPublicTruePathWithLocalPath(const std::string& path);
    static std::string getRootSelectPath(int64_t target);
    static bool isUnderRootFolderFirstLayer(const std::optional<std::string>& path,
                                            const std::optional<std::string>& rootPath, int64_t target);
    static bool isFirstLayerUnderPath(const std::string& path, const std::string& prefix);
    static std::string rootFolderName(int64_t target);  // "" for Unknown and others

    // The folders above a path, nearest first.
    static std::vector<std::string> parentPaths(const std::string& path);

    // Naming rules.
    static bool isIgnoreSyncFile(const std::string& path);
    static bool isSpecialHiddenFile(const std::optional<std::string>& path);
    static bool isSpecialName(const std::string& name);
    static bool hasSpecialLetters(const std::string& name);
    static bool regexSpecialRule(const std::optional<std::string>& name);
    // The Linux counterparts of the temporary names above (one table; regexSpecialRule includes them).
    static bool isLinuxTemporaryName(const std::string& name);

    // The failure code a file-system error stands for.
    static KQSyncFailCode getFailCodeByError(const platform::Error* error, const std::optional<std::string>& destPath);

    // Folder clean-up.
    static bool isEmptyFolder(const std::string& folder);
    static void deleteParentFolderWhenChildNone(const std::string& folder);

    // User-agent texts.
    static std::string userAgentSuffix();
    static std::string userAgentSuffix(const std::string& appVersion, const std::string& systemVersion,
                                       const std::string& model);
    static std::string userAgent();
    static std::string adminUserAgent();

    // Size and date texts.
    static std::string sizeToString(int64_t bytes);
    static std::string diskSizeToString(int64_t bytes);
    static std::optional<platform::Date> stringToDate(const std::optional<std::string>& text);
    static std::string dateToString(const std::optional<platform::Date>& date);

    // Display-name files of group, public and shared folders: "<folder>/.localized/en.strings"
    // with one line mapping the folder's key to the registry's plain name. The registry lives
    // above this layer and answers through these lookups (folder name with ".localized" in,
    // plain name out).
    using NameLookup = std::function<std::optional<std::string>(const std::string& folderName)>;
    static void setGroupNameLookup(NameLookup lookup);
    static void setShareNameLookup(NameLookup lookup);
    static bool createGroupLocalConfigFile(const std::optional<std::string>& folder);
    static bool createPublicLocalConfigFile(const std::optional<std::string>& folder);
    static bool createLocalSpecialConfigFile(const std::optional<std::string>& folder,
                                             const std::optional<std::string>& rootPath);
    static bool createShareLocalConfigFile(const std::optional<std::string>& folder);
    static bool createLocalSpecailShareConfigFile(const std::optional<std::string>& folder,
                                                  const std::optional<std::string>& rootPath);
    // "\"key\"=\"name\";" with both sides decomposed and \, " and line ends escaped.
    static std::string displayNameLine(const std::string& key, const std::string& name);

    // The per-user name tables "GroupConfig.txt" and "ShareConfig.txt" (created empty when
    // missing; "" while no user folder is known), written whole and atomically.
    static std::string groupConfig();
    static std::string shareConfig();
    static bool writeGroupConfigTofile(const std::optional<nlohmann::json>& dictionary);
    static bool writeShareConfigTofile(const std::optional<nlohmann::json>& dictionary);
    static std::optional<nlohmann::json> loadGroupConfig();

    // System settings pages, handed to the desktop opener.
    static constexpr const char* kSecurityPrivacySettingURL =
        "x-apple.systempreferences:com.apple.preference.security?General";
    static constexpr const char* kFullDiskAccessSettingURL =
        "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";
    static void openSecurityPrivacySetting();
    static void openFullDiskAccessSetting();

    static std::string getValidString(const platform::Value& object);
    static std::string getCallerFunctionName(const std::string& text) { return text; }
    // Reopens standard error onto "kqDrive-sync/kqDrive-sync.log" in the documents folder.
    static void redirectLogToDocumentFolder();

    // Process-level operations (KQCommonToolSystemSetting.cpp).
    // The maker's newer drive application.
    static constexpr const char* kNewDriveBundleIdentifier = "com.zcloud.zpdrivepc";
    // The argument that starts this program as the remover of its own bundle.
    static constexpr const char* kRemoveApplicationArgument = "--remove-application";
    static constexpr std::chrono::microseconds kRelaunchPollInterval{250000};
    static constexpr std::chrono::seconds kRemovalPollInterval{1};
    static constexpr std::chrono::seconds kRemovalCheckDelay{2};
    // Finishes what the next process needs (the relaunch preparation, then the defaults), then
    // ends this process with status 0; a child started just before runs the executable again,
    // with its path as the only argument, once this process is gone.
    static void relaunchApplication();
    // Opens the newer drive application; quits this one once that was opened, and keeps running
    // (with a log line) when it could not be.
    static void relaunchNewDriveApplicationAfterInstallSuccess();
    // Opens the newer drive application; when that worked, removes this one and quits.
    static void relaunchNewDriveApplication();
    // Starts the remover of this application's bundle, then quits.
    static void deleteCurrentApplication();
    // The remover's work: waits until no other process runs this program, moves the bundle to
    // the trash and answers whether it is gone 2 s later (failure: why the move failed).
    static bool removeApplicationBundle(const std::string& bundlePath, std::string* failure);
    // The application bundle this process runs from ("…/PlexoDriveApp.app").
    static std::string applicationBundlePath();
    // What must be done before the process ends for a relaunch (the shell: stop sync, flush the
    // database writer, close the database); and how the application quits (its main loop).
    static void setRelaunchPreparation(std::function<void()> prepare);
    static void setTerminator(std::function<void()> terminate);
    // Runs the preparation and writes the defaults.
    static void prepareForRelaunch();
    static void terminateApplication();
};
