#include "app/core/KQCommonTool.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <filesystem>

#include "app/core/KQDevice.h"
#include "app/core/KQFileManager.h"
#include "app/core/KQPreferences.h"
#include "app/core/KQStringHelper.h"
#include "platform/foundation/KnownFolders.h"
#include "platform/fs/FileManager.h"
#include "platform/fs/PathName.h"
#include "platform/text/CaseMapping.h"
#include "platform/text/RegularExpression.h"
#include "platform/text/Strings.h"
#include "platform/text/TextCollator.h"
#include "platform/text/Utf8.h"

namespace {

constexpr const char* kDateFormat = "yyyy.MM.dd HH:mm:ss";
constexpr const char* kIconName = "Icon\r";

// Path components as the platform splits them: a leading and a trailing separator each give
// a component "/".
std::vector<std::string> pathComponents(const std::string& path) {
    std::vector<std::string> out;
    if (path.empty()) return out;
    if (path.front() == '/') out.push_back("/");
    size_t pos = 0;
    while (pos < path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        if (next > pos) out.push_back(path.substr(pos, next - pos));
        pos = next + 1;
    }
    if (path.size() > 1 && path.back() == '/') out.push_back("/");
    return out;
}

std::string withoutLastComponent(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto slash = p.rfind('/');
    if (slash == std::string::npos) return "";
    return slash == 0 ? "/" : p.substr(0, slash);
}

const platform::RegularExpression& regex(const char* pattern) {
    // Built once per pattern; a compiled expression may be shared between threads.
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<platform::RegularExpression>> cache;
    std::lock_guard lock(mutex);
    auto& slot = cache[pattern];
    if (!slot) slot = platform::RegularExpression::make(pattern);
    return *slot;
}

bool matchesAnywhere(const char* pattern, const std::string& text) { return regex(pattern).firstMatch(text).has_value(); }

std::string format2(const char* unit, double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f%s", x, unit);
    return buf;
}

}  // namespace

// ---- path kind ----

std::string KQCommonTool::rootFolderName(int64_t target) {
    switch (target) {
        case kKQSyncTargetPersonal: return KQCommonDef::kPersonalRootName;
        case kKQSyncTargetShare: return KQCommonDef::kShareRootName;
        case kKQSyncTargetGroup: return KQCommonDef::kGroupRootName;
        case kKQSyncTargetPublic: return KQCommonDef::kPublicRootName;
        default: return "";
    }
}

KQSyncTarget KQCommonTool::judgeTypeFolder(const std::optional<std::string>& path, const std::optional<std::string>& prefix) {
    if (!path || !prefix || path->empty()) return kKQSyncTargetUnknown;
    std::string p = *path;
    if (p.back() != '/') p += "/";
    std::string root = *prefix;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    auto rootPrefix = [&](int64_t target) {
        std::string name = rootFolderName(target);
        if (root.empty()) return name + "/";
        return (root == "/" ? root : root + "/") + name + "/";
    };
    for (int64_t target : {kKQSyncTargetShare, kKQSyncTargetGroup, kKQSyncTargetPublic, kKQSyncTargetPersonal}) {
        if (platform::hasPrefix(p, rootPrefix(target))) return static_cast<KQSyncTarget>(target);
    }
    return kKQSyncTargetUnknown;
}

namespace {
std::string cutPrefix(const std::string& path, const std::string& prefix) {
    return platform::hasPrefix(path, prefix) ? path.substr(prefix.size()) : path;
}
}  // namespace

std::string KQCommonTool::syncTruePathWithLocalPath(const std::string& path) {
    return cutPrefix(path, KQPreferences::getLocationSyncRootPath());
}
std::string KQCommonTool::syncSharedTruePathWithLocalPath(const std::string& path) {
    return cutPrefix(path, KQPreferences::getShareFolderRootDirectory());
}
std::string KQCommonTool::syncGroupTruePathWithLocalPath(const std::string& path) {
    return cutPrefix(path, KQPreferences::getGroupFolderRootDirectory());
}
std::string KQCommonTool::syncPublicTruePathWithLocalPath(const std::string& path) {
    return cutPrefix(path, KQPreferences::getPublicFolderRootDirectory());
}

std::string KQCommonTool::getRootSelectPath(int64_t target) { return "/" + rootFolderName(target); }

bool KQCommonTool::isUnderRootFolderFirstLayer(const std::optional<std::string>& path,
                                               const std::optional<std::string>& rootPath, int64_t target) {
    if (!path || !rootPath) return false;
    if (target != kKQSyncTargetShare && target != kKQSyncTargetGroup && target != kKQSyncTargetPublic) return false;
    return isFirstLayerUnderPath(*path, *rootPath + "/" + rootFolderName(target) + "/");
}

bool KQCommonTool::isFirstLayerUnderPath(const std::string& path, const std::string& prefix) {
    if (!platform::hasPrefix(path, prefix)) return false;
    // Only the leading prefix is cut: the same text deeper down is part of the item's path.
    int count = 0;
    for (const auto& c : pathComponents(path.substr(prefix.size()))) {
        if (!c.empty() && ++count > 2) return false;
    }
    return count == 1;
}

// ---- sync tree ----

std::vector<std::string> KQCommonTool::parentPaths(const std::string& path) {
    std::vector<std::string> out;
    std::string current = path;
    while (pathComponents(current).size() >= 2) {
        current = withoutLastComponent(current);
        out.push_back(current);
    }
    return out;
}

// ---- naming rules ----

bool KQCommonTool::isIgnoreSyncFile(const std::string& path) {
    std::string last = platform::lastComponent(path);
    if (last == kIconName || last == "KQDrive.localized" || last == ".DS_Store") return true;
    return isSpecialHiddenFile(path);
}

bool KQCommonTool::isSpecialHiddenFile(const std::optional<std::string>& path) {
    if (!path) return false;
    // The part below the sync root; a path outside it (or with no root stored) is examined whole.
    const std::string root = KQPreferences::getLocationSyncRootPath();
    std::string rest = *path;
    if (!root.empty() && platform::hasPrefix(rest, root + "/")) rest = rest.substr(root.size() + 1);
    for (const auto& c : pathComponents(rest)) {
        if (isSpecialName(c)) return true;
    }
    return false;
}

bool KQCommonTool::isSpecialName(const std::string& name) { return name == ".DS_Store" || name == ".localized"; }

bool KQCommonTool::hasSpecialLetters(const std::string& name) {
    // All ASCII: no byte of a multi-byte UTF-8 sequence is one of them.
    return name.find_first_of("/\\<>:\"|?*") != std::string::npos;
}

namespace {
// Temporary, lock, swap and backup names of the editors and save mechanisms of Linux desktops:
// a name that begins with the prefix and ends with the suffix, with something between them.
struct TemporaryName {
    const char* prefix;
    const char* suffix;
};
constexpr TemporaryName kLinuxTemporaryNames[] = {
    {"", "~"},                 // backups of Emacs, Vim, gedit, Kate, nano: "name~"
    {".goutputstream-", ""},   // GLib's safe save, renamed over the file it replaces
    {".#", ""},                // Emacs lock
    {"#", "#"},                // Emacs auto-save
    {".~lock.", "#"},          // LibreOffice lock
    {"", ".swp"},              // Vim swap files, and the later ones of the same file
    {".", ".swo"},
    {".", ".swn"},
    {".", ".swx"},             // Vim's probe of a folder
    {"", ".kate-swp"},         // Kate swap
};
}  // namespace

bool KQCommonTool::isLinuxTemporaryName(const std::string& name) {
    for (const auto& t : kLinuxTemporaryNames) {
        const size_t p = std::strlen(t.prefix), q = std::strlen(t.suffix);
        if (name.size() > p + q && name.compare(0, p, t.prefix) == 0 && name.compare(name.size() - q, q, t.suffix) == 0)
            return true;
    }
    return false;
}

bool KQCommonTool::regexSpecialRule(const std::optional<std::string>& name) {
    if (!name) return false;
    // The first pattern needs a leading "/", which a name never has; it is kept as it is.
    return matchesAnywhere("^\\/[0-9A-F]{8}$", *name) || matchesAnywhere("\\.sb\\-[0-9A-Za-z]+$", *name) ||
           platform::hasPrefix(*name, "~$") || isLinuxTemporaryName(*name);
}

// ---- failure codes ----

KQSyncFailCode KQCommonTool::getFailCodeByError(const platform::Error* error, const std::optional<std::string>& destPath) {
    if (!error) return 0;
    size_t length = destPath ? platform::Utf8::utf16Length(*destPath) : 0;
    if (error->domain() == platform::Error::kCocoaDomain) {
        switch (error->code()) {
            case platform::CocoaError::FileWriteInvalidFileName: return length > kMaxPathLength ? 17 : 23;
            case platform::CocoaError::FileWriteNoPermission: return 25;
            case platform::CocoaError::FileWriteUnknown: return length > kMaxPathLength ? 17 : 1;
            case platform::CocoaError::FileWriteOutOfSpace: return 35;
            default: return 1;
        }
    }
    if (error->domain() == platform::Error::kPOSIXDomain) {
        if (destPath) {
            std::string last = platform::lastComponent(*destPath);
            if (hasSpecialLetters(last)) return 34;
            if (isSpecialName(last)) return 44;
            if (platform::Utf8::utf16Length(withoutLastComponent(*destPath)) > kMaxPathLength) return 17;
        }
        if (error->code() == platform::POSIXError::NameTooLong) return 18;
        return 1;
    }
    return 1;
}

// ---- folder clean-up ----

bool KQCommonTool::isEmptyFolder(const std::string& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return false;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return false;
        std::string name = it->path().filename();
        bool ignorable = false;
        for (const char* n : {".localized", ".DS_Store", kIconName}) {
            if (platform::TextCollator::localizedCompare(name, n, "") == 0) ignorable = true;
        }
        if (!ignorable) return false;
    }
    return true;
}

void KQCommonTool::deleteParentFolderWhenChildNone(const std::string& folder) {
    if (!folder.empty() && isEmptyFolder(folder)) KQFileManager::trashFileAtPath(folder);
}

// ---- user agents ----

std::string KQCommonTool::userAgentSuffix(const std::string& appVersion, const std::string& systemVersion,
                                          const std::string& model) {
    return appVersion + " (OSX " + systemVersion + "; " + model + ")";
}

std::string KQCommonTool::userAgentSuffix() {
    auto& device = KQDevice::sharedDevice();
    return userAgentSuffix(device.appVersion(), device.systemVersion(), device.deviceModelName());
}

std::string KQCommonTool::userAgent() { return std::string(kDriveUserAgentProduct) + "/" + userAgentSuffix(); }
std::string KQCommonTool::adminUserAgent() { return std::string(kAdminUserAgentProduct) + "/" + userAgentSuffix(); }

// ---- size and date texts ----

std::string KQCommonTool::sizeToString(int64_t bytes) {
    if (bytes < 0) return "0.00KB";
    float x = static_cast<float>(bytes) / 1024.0f;
    const char* unit = "KB";
    if (x >= 1024.0f) {
        x /= 1024.0f;
        unit = "MB";
        if (x >= 1024.0f) {
            x /= 1024.0f;
            unit = "GB";
            if (x >= 1024.0f) {
                x /= 1024.0f;
                unit = "TB";
            }
        }
    }
    return format2(unit, static_cast<double>(x));
}

std::string KQCommonTool::diskSizeToString(int64_t bytes) {
    static const char* units[8] = {"KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
    double x = static_cast<double>(bytes);
    std::string text;
    int i = 0;
    do {
        x /= 1000.0;
        text = format2(units[i], x);
        ++i;
    } while (i < 8 && x > 1000.0);
    return text;
}

std::optional<platform::Date> KQCommonTool::stringToDate(const std::optional<std::string>& text) {
    if (!KQStringHelper::isValidString(text)) return std::nullopt;
    return platform::Date::parse(*text, kDateFormat);
}

std::string KQCommonTool::dateToString(const std::optional<platform::Date>& date) {
    if (!date) return "";
    return date->format(kDateFormat);
}

std::string KQCommonTool::getValidString(const platform::Value& object) {
    const std::string* s = object.stringPtr();
    return s && !s->empty() ? *s : "";
}

void KQCommonTool::redirectLogToDocumentFolder() {
    auto documents = platform::KnownFolders::documents();
    if (documents.empty()) documents = platform::KnownFolders::home();
    auto folder = documents / "kqDrive-sync";
    platform::FileManager::createDirectory(folder.string(), true);
    std::freopen((folder / "kqDrive-sync.log").c_str(), "a+", stderr);
}
