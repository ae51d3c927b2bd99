#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/log/KQLog.h"

// Reason code kept with a failed item: 0 none, 1 of no known kind, 100 marked for retry.
using KQSyncFailCode = int64_t;

// How one path lies relative to another.
enum KQPathRelation : int32_t {
    kKQPathRelationSame = 0,
    kKQPathRelationInside = 1,    // the path lies inside the base
    kKQPathRelationContains = 2,  // the base lies inside the path
    kKQPathRelationUnrelated = 3,
};

// Common definitions shared by every subsystem.
class KQCommonDef {
public:
    // The four root folders under the sync root.
    static constexpr const char* kPersonalRootName = "My Drive.localized";
    static constexpr const char* kShareRootName = "Shared folder.localized";
    static constexpr const char* kGroupRootName = "Group Folder.localized";
    static constexpr const char* kPublicRootName = "Shared Drive.localized";

    // Relation of path to base: case-insensitive, a trailing "/" added to each first (so two
    // paths that differ only by that "/" answer Inside). Unrelated when either is missing.
    static KQPathRelation comparePath(const std::optional<std::string>& path, const std::optional<std::string>& base);
    // Whether the folder may not be chosen as the sync location.
    static bool isSpecialFolder(const std::string& path);
    static std::string getTrashDirectory();
    // Mount paths of the removable USB volumes.
    static std::vector<std::string> getListOfEjectableMedia();
    // Mount path of the first volume other than "/" that holds the path; "/" when none does.
    static std::string getSyncDrivePath(const std::string& path);
    static bool isExistSyncUrlPath(const std::optional<std::string>& path);

    // Sizes of the volume that holds the home folder; 0 when unreadable.
    enum class DiskSpaceKey { FileSystemSize, FileSystemFreeSize };
    static int64_t getDiskSpace(DiskSpaceKey key);
    static int64_t getLocalDiskSize() { return getDiskSpace(DiskSpaceKey::FileSystemSize); }
    static int64_t getFreeDiskSpaceLeft() { return getDiskSpace(DiskSpaceKey::FileSystemFreeSize); }
    // Sum of the sizes of the regular files at any depth below the folder.
    static int64_t getMacLocalFolderSize(const std::optional<std::string>& folder);

    static bool accountContainBlank(const std::string& text);
    static bool isValidateEmail(const std::optional<std::string>& text);

    // Help pages for the interface language. The hosts are the user-default settings
    // kHelpSiteHostKey / kGuideSiteHostKey when set.
    static constexpr const char* kHelpSiteHostKey = "KQHelpSiteHost";
    static constexpr const char* kGuideSiteHostKey = "KQGuideSiteHost";
    static std::string getUrlHelpCenterByOSLanguage();
    static std::string getUrlSyncSettingByOSLanguage();
    static std::string getUrlSystemSettingByOSLanguage();
    // The same for a given language code ("ko_KR", "ja_JP", anything else).
    enum class HelpPage { HelpCenter, SyncSetting, SystemSetting };
    static std::string helpPageUrl(HelpPage page, const std::string& language);

    // Joins the string arguments with one blank each, skipping anything that is not a string,
    // up to the first nullptr; answers "" when there is nothing to join.
    template <typename... Args>
    static std::string getLogFormatString(const Args&... args) {
        return KQLogFormatString(args...);
    }
};
