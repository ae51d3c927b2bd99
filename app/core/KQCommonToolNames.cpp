// Display-name files of group, public and shared folders, the per-user name tables and the
// system settings pages.
#include <mutex>

#include "app/core/KQCommonDef.h"
#include "app/core/KQCommonTool.h"
#include "app/core/KQPreferences.h"
#include "app/shared/core/AppHooks.h"
#include "app/log/KQLog.h"
#include "platform/fs/FileManager.h"
#include "platform/fs/PathName.h"
#include "platform/system/Workspace.h"
#include "platform/text/Normalization.h"
#include "platform/text/Strings.h"

namespace {

constexpr const char* kLocalizedSuffix = ".localized";
constexpr const char* kDisplayNameFile = "/en.strings";

struct Lookups {
    std::mutex mutex;
    KQCommonTool::NameLookup group;
    KQCommonTool::NameLookup share;
};
Lookups& lookups() {
    static Lookups* made = new Lookups();  // lives until exit
    return *made;
}
const bool gGroupHook = AppHooks::add("group name lookup", [] {
    std::lock_guard lock(lookups().mutex);
    return static_cast<bool>(lookups().group);
});
const bool gShareHook = AppHooks::add("share name lookup", [] {
    std::lock_guard lock(lookups().mutex);
    return static_cast<bool>(lookups().share);
});

std::optional<std::string> plainName(bool share, const std::string& folderName) {
    KQCommonTool::NameLookup lookup;
    {
        std::lock_guard lock(lookups().mutex);
        lookup = share ? lookups().share : lookups().group;
    }
    if (!lookup) return std::nullopt;
    auto name = lookup(folderName);
    if (!name || name->empty()) return std::nullopt;
    return name;
}

// The name of a folder directly inside the root: the rest after the root must be "/" and one
// component. None otherwise (also for "." and "..", which name no folder of their own).
std::optional<std::string> directChildName(const std::string& rest) {
    if (rest.size() < 2 || rest[0] != '/' || rest.find('/', 1) != std::string::npos) return std::nullopt;
    std::string name = rest.substr(1);
    if (name == "." || name == "..") return std::nullopt;
    return name;
}

std::string withoutLocalized(const std::string& name) {
    return platform::replaceAll(name, kLocalizedSuffix, "");
}

std::string userFile(const char* name) {
    std::string folder = KQPreferences::newPersonalLogDirectory();
    if (folder.empty()) return "";
    platform::FileManager::createDirectory(folder);
    std::string path = folder + "/" + name;
    if (!platform::FileManager::exists(path)) platform::FileManager::createFile(path, nullptr, 0600);
    return path;
}

bool writeTable(const std::string& path, const std::optional<nlohmann::json>& dictionary) {
    if (!dictionary || path.empty()) return false;
    std::string text;
    try {
        text = dictionary->dump(4);
    } catch (const nlohmann::json::exception&) {
        return false;  // not UTF-8
    }
    return platform::FileManager::writeAtomically(path, text, nullptr, 0600);
}

enum class Writer { Group, Share };

// The marker folder "<folder>/.localized", made when missing. A folder that is a symbolic link,
// or a marker that is anything but a real folder, gets nothing.
bool prepareMarker(Writer writer, const std::string& folder, const std::string& marker) {
    if (auto facts = platform::FileManager::facts(folder); facts && facts->type == platform::ItemType::Symlink) {
        KQLOG_ERROR(writer == Writer::Group ? kKQLogCategoryBuildTree : kKQLogCategoryFileMigration,
                    "folder is a symbolic link: {}", folder);
        return false;
    }
    if (auto facts = platform::FileManager::facts(marker)) {
        if (facts->type == platform::ItemType::Directory) return true;
        if (writer == Writer::Group)
            KQLOG_ERROR(kKQLogCategoryBuildTree, "file exist but should be folder: {}", folder);
        else
            KQLOG_ERROR(kKQLogCategoryFileMigration, "path {}", folder);
        return false;
    }
    platform::Error error;
    if (platform::FileManager::createDirectory(marker, true, &error)) return true;
    if (writer == Writer::Group) {
        KQLOG_ERROR(kKQLogCategoryBuildTree, "create config file failed!\npath: {}\nerror: {}", folder,
                    error.description());
    } else {
        KQLOG_ERROR(kKQLogCategoryFileMigration, "error info {}", error.localizedDescription());
        KQLOG_ERROR(kKQLogCategoryFileMigration, "localizedFolder path {}", marker);
    }
    return false;
}

}  // namespace

void KQCommonTool::setGroupNameLookup(NameLookup lookup) {
    std::lock_guard lock(lookups().mutex);
    lookups().group = std::move(lookup);
}

void KQCommonTool::setShareNameLookup(NameLookup lookup) {
    std::lock_guard lock(lookups().mutex);
    lookups().share = std::move(lookup);
}

std::string KQCommonTool::displayNameLine(const std::string& key, const std::string& name) {
    auto escaped = [](const std::string& text) {
        std::string out;
        for (char c : platform::Normalization::nfd(text)) {
            switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
            }
        }
        return out;
    };
    return "\"" + escaped(key) + "\"=\"" + escaped(name) + "\";";
}

bool KQCommonTool::createGroupLocalConfigFile(const std::optional<std::string>& folder) {
    const std::string root = KQPreferences::getGroupFolderRootDirectory();
    if (!folder || root.empty() || !platform::hasPrefix(*folder, root)) return false;
    return createLocalSpecialConfigFile(folder, root);
}

bool KQCommonTool::createPublicLocalConfigFile(const std::optional<std::string>& folder) {
    const std::string syncRoot = KQPreferences::getLocationSyncRootPath();
    if (!folder || syncRoot.empty()) return false;
    const std::string root = syncRoot + "/" + KQCommonDef::kPublicRootName;
    if (!platform::hasPrefix(*folder, root)) return false;
    return createLocalSpecialConfigFile(folder, root);
}

bool KQCommonTool::createShareLocalConfigFile(const std::optional<std::string>& folder) {
    const std::string root = KQPreferences::getShareFolderRootDirectory();
    if (!folder || root.empty()) return false;
    if (!platform::hasPrefix(platform::Normalization::nfd(*folder), platform::Normalization::nfd(root))) return false;
    return createLocalSpecailShareConfigFile(folder, root);
}

bool KQCommonTool::createLocalSpecialConfigFile(const std::optional<std::string>& folder,
                                                const std::optional<std::string>& rootPath) {
    if (!folder || !rootPath) return false;
    // Only a folder directly inside the root qualifies; the root must be the path's own start.
    if (!platform::hasPrefix(*folder, *rootPath)) return false;
    auto name = directChildName(folder->substr(rootPath->size()));
    if (!name) return false;
    const std::string marker = *folder + "/" + kLocalizedSuffix;
    if (!prepareMarker(Writer::Group, *folder, marker)) return false;
    const std::string key = platform::hasSuffix(*name, kLocalizedSuffix) ? withoutLocalized(*name) : *name;
    auto plain = plainName(false, *name);
    // Without a known name the old file stays: a folder keeps the display name it had.
    if (!plain) return false;
    return platform::FileManager::writeAtomically(marker + kDisplayNameFile, displayNameLine(key, *plain));
}

bool KQCommonTool::createLocalSpecailShareConfigFile(const std::optional<std::string>& folder,
                                                     const std::optional<std::string>& rootPath) {
    if (!folder || !rootPath) return false;
    const std::string nfdFolder = platform::Normalization::nfd(*folder);
    const std::string nfdRoot = platform::Normalization::nfd(*rootPath);
    // The root, compared canonically, must be where the path starts.
    if (nfdRoot.empty() || !platform::hasPrefix(nfdFolder, nfdRoot)) return false;
    auto name = directChildName(nfdFolder.substr(nfdRoot.size()));
    if (!name) return false;
    const std::string marker = *folder + "/" + kLocalizedSuffix;
    if (!prepareMarker(Writer::Share, *folder, marker)) return false;
    const std::string folderName = platform::lastComponent(*folder);
    const std::string nfdName = platform::Normalization::nfd(folderName);
    const std::string key = platform::hasSuffix(nfdName, platform::Normalization::nfd(kLocalizedSuffix))
                                ? withoutLocalized(folderName)
                                : folderName;
    const std::string file = marker + kDisplayNameFile;
    auto plain = plainName(true, folderName);
    if (!plain) {
        KQLogError(kKQLogCategoryFileMigration, fmt::format("path:{} fullName:{} shareNameAndNo:{}", file, folderName, key));
        return false;
    }
    return platform::FileManager::writeAtomically(file, displayNameLine(key, *plain));
}

std::string KQCommonTool::groupConfig() { return userFile("GroupConfig.txt"); }
std::string KQCommonTool::shareConfig() { return userFile("ShareConfig.txt"); }

bool KQCommonTool::writeGroupConfigTofile(const std::optional<nlohmann::json>& dictionary) {
    return writeTable(groupConfig(), dictionary);
}

bool KQCommonTool::writeShareConfigTofile(const std::optional<nlohmann::json>& dictionary) {
    return writeTable(shareConfig(), dictionary);
}

std::optional<nlohmann::json> KQCommonTool::loadGroupConfig() {
    const std::string path = groupConfig();
    if (path.empty()) return std::nullopt;
    auto text = platform::FileManager::contents(path);
    if (!text) return std::nullopt;
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

void KQCommonTool::openSecurityPrivacySetting() { platform::Workspace::openURL(kSecurityPrivacySettingURL); }
void KQCommonTool::openFullDiskAccessSetting() { platform::Workspace::openURL(kFullDiskAccessSettingURL); }
