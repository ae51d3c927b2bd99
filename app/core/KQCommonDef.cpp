#include "app/core/KQCommonDef.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "app/core/KQDevice.h"
#include "app/core/KQStringHelper.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/KnownFolders.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/fs/FileManager.h"
#include "platform/system/VolumeList.h"
#include "platform/text/CaseMapping.h"
#include "platform/text/Normalization.h"
#include "platform/text/Strings.h"
#include "platform/text/TextCollator.h"
#include "platform/text/Utf8.h"

namespace {

constexpr const char* kDefaultHelpHost = "help.plexodrive.invalid";
constexpr const char* kDefaultGuideHost = "guide.plexodrive.invalid";

std::string lower(const std::string& s) { return platform::CaseMapping::lower(s); }

// Texts of printable ASCII only: the collator finds two of them equal exactly when their bytes are.
bool isPrintableAscii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

}  // namespace

namespace {
// comparePath for texts of printable ASCII, where lower case, the collator and form D come down
// to comparing bytes without case; nothing is copied.
KQPathRelation compareAsciiPaths(std::string_view p, std::string_view b) {
    auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (p.size() == b.size() && std::equal(p.begin(), p.end(), b.begin(), [&](char c, char d) { return low(c) == low(d); }))
        return kKQPathRelationSame;
    // Each compared as if it ended in "/": one lies inside the other when it starts with it.
    auto withSlash = [](std::string_view s) { return s.size() + (!s.empty() && s.back() == '/' ? 0 : 1); };
    auto at = [](std::string_view s, size_t i) { return i < s.size() ? s[i] : '/'; };
    auto startsWith = [&](std::string_view whole, std::string_view start) {
        const size_t n = withSlash(start);
        if (n > withSlash(whole)) return false;
        for (size_t i = 0; i < n; ++i)
            if (low(at(whole, i)) != low(at(start, i))) return false;
        return true;
    };
    if (startsWith(p, b)) return kKQPathRelationInside;
    if (startsWith(b, p)) return kKQPathRelationContains;
    return kKQPathRelationUnrelated;
}
}  // namespace

KQPathRelation KQCommonDef::comparePath(const std::optional<std::string>& path, const std::optional<std::string>& base) {
    if (!path || !base) return kKQPathRelationUnrelated;
    if (isPrintableAscii(*path) && isPrintableAscii(*base)) return compareAsciiPaths(*path, *base);
    std::string p = lower(*path), b = lower(*base);
    if (platform::TextCollator::localizedCompare(p, b, "") == 0) return kKQPathRelationSame;
    if (p.empty() || p.back() != '/') p += "/";
    if (b.empty() || b.back() != '/') b += "/";
    // Canonically equivalent texts count as equal.
    p = platform::Normalization::nfd(p);
    b = platform::Normalization::nfd(b);
    if (platform::hasPrefix(p, b)) return kKQPathRelationInside;
    if (platform::hasPrefix(b, p)) return kKQPathRelationContains;
    return kKQPathRelationUnrelated;
}

bool KQCommonDef::isSpecialFolder(const std::string& path) {
    for (const auto& media : getListOfEjectableMedia()) {
        if (platform::hasPrefix(path, media)) return true;
    }
    for (const char* system : {"/System", "/Library", "/Applications"}) {
        if (platform::hasPrefix(path, system)) return true;
    }
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    std::string last = p.substr(p.rfind('/') == std::string::npos ? 0 : p.rfind('/') + 1);
    if (platform::hasPrefix(last, ".")) return true;
    if (platform::hasPrefix(path, getTrashDirectory())) return true;
    return path == "/";
}

std::string KQCommonDef::getTrashDirectory() { return platform::KnownFolders::trash().string(); }

std::vector<std::string> KQCommonDef::getListOfEjectableMedia() {
    std::vector<std::string> out;
    for (const auto& v : platform::VolumeList::mountedVolumes()) {
        if (!v.virtualFileSystem && v.removable && v.usb) out.push_back(v.mountPoint);
    }
    return out;
}

std::string KQCommonDef::getSyncDrivePath(const std::string& path) {
    for (const auto& v : platform::VolumeList::mountedVolumes()) {
        if (v.mountPoint == "/") continue;
        if (platform::hasPrefix(path, v.mountPoint + "/")) return v.mountPoint;
    }
    return "/";
}

bool KQCommonDef::isExistSyncUrlPath(const std::optional<std::string>& path) {
    return path && platform::FileManager::exists(*path);
}

int64_t KQCommonDef::getDiskSpace(DiskSpaceKey key) {
    auto volume = platform::VolumeList::volumeForPath(platform::KnownFolders::home().string());
    if (!volume) return 0;
    return static_cast<int64_t>(key == DiskSpaceKey::FileSystemSize ? volume->totalBytes : volume->freeBytes);
}

int64_t KQCommonDef::getMacLocalFolderSize(const std::optional<std::string>& folder) {
    if (!KQStringHelper::isValidString(folder)) return 0;
    if (!platform::FileManager::exists(*folder)) {
        platform::consoleAt(__func__, __LINE__, "folder is not exist local");
        return 0;
    }
    int64_t total = 0;
    platform::FileManager::walk(
        *folder,
        [&](const std::string&, const platform::ItemFacts& facts, int) {
            if (facts.type == platform::ItemType::File) total += static_cast<int64_t>(facts.size);
            return platform::WalkAction::Continue;
        },
        [](const std::string&, const platform::Error&) { return true; });
    return total;
}

bool KQCommonDef::accountContainBlank(const std::string& text) { return text.find(' ') != std::string::npos; }

bool KQCommonDef::isValidateEmail(const std::optional<std::string>& text) {
    if (!text) return false;
    if (platform::Utf8::utf16Length(*text) > 90) return false;
    return text->find('@') != std::string::npos && text->find('\\') == std::string::npos &&
           text->find('/') == std::string::npos;
}

std::string KQCommonDef::helpPageUrl(HelpPage page, const std::string& language) {
    auto& defaults = platform::UserDefaults::standard();
    std::string help = defaults.stringForKey(kHelpSiteHostKey).value_or(kDefaultHelpHost);
    std::string guide = defaults.stringForKey(kGuideSiteHostKey).value_or(kDefaultGuideHost);
    const char* path = nullptr;
    bool japanese = language == "ja_JP";
    switch (page) {
        case HelpPage::HelpCenter:
            path = language == "ko_KR" ? "/ko" : japanese ? "/jp/" : "/en";
            break;
        case HelpPage::SyncSetting:
            path = language == "ko_KR" ? "/ko/use-guides/drive/explorer/sync/"
                   : japanese          ? "/jp/drive/drive-guide/explorer/sync/"
                                       : "/en/use-guides/drive/explorer/sync/";
            break;
        case HelpPage::SystemSetting:
            path = language == "ko_KR" ? "/ko/use-guides/drive/explorer/install/"
                   : japanese          ? "/jp/drive/drive-guide/explorer/install/"
                                       : "/en/use-guides/drive/explorer/install/";
            break;
    }
    return "https://" + (japanese ? guide : help) + path;
}

std::string KQCommonDef::getUrlHelpCenterByOSLanguage() {
    return helpPageUrl(HelpPage::HelpCenter, KQDevice::sharedDevice().systemLanguage());
}
std::string KQCommonDef::getUrlSyncSettingByOSLanguage() {
    return helpPageUrl(HelpPage::SyncSetting, KQDevice::sharedDevice().systemLanguage());
}
std::string KQCommonDef::getUrlSystemSettingByOSLanguage() {
    return helpPageUrl(HelpPage::SystemSetting, KQDevice::sharedDevice().systemLanguage());
}
