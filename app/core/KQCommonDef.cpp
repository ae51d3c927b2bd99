#include "app/core/KQCommonDef.h"

#include <pthread.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/core/KQDevice.h"
#include "app/core/KQStringHelper.h"
#include "platform/foundation/KnownFolders.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/fs/FileManager.h"
#include "platform/text/CaseMapping.h"
#include "platform/text/Normalization.h"
#include "platform/text/TextCollator.h"
#include "platform/text/Utf8.h"

namespace {

constexpr const char* kDefaultHelpHost = "help.plexodrive.com";
constexpr const char* kDefaultGuideHost = "guide.plexodrive.com";

bool hasPrefix(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// "\040" and the other octal escapes of mountinfo fields.
std::string unescapeMountField(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            int v = 0;
            bool octal = true;
            for (size_t k = 1; k <= 3; ++k) {
                char c = field[i + k];
                if (c < '0' || c > '7') octal = false;
                else v = v * 8 + (c - '0');
            }
            if (octal) {
                out.push_back(static_cast<char>(v));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

struct Mount {
    std::string mountPath;
    std::string source;
};

std::vector<Mount> mounts() {
    std::vector<Mount> out;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string s; fields >> s;) f.push_back(s);
        auto dash = std::find(f.begin(), f.end(), "-");
        if (f.size() < 5 || dash == f.end() || dash + 2 >= f.end()) continue;
        out.push_back({unescapeMountField(f[4]), unescapeMountField(*(dash + 2))});
    }
    return out;
}

// A block device on the USB bus whose medium can be removed.
bool isRemovableUsb(const std::string& source) {
    if (!hasPrefix(source, "/dev/")) return false;
    std::error_code ec;
    auto dev = std::filesystem::canonical(source, ec);
    if (ec) return false;
    auto sys = std::filesystem::canonical(std::filesystem::path("/sys/class/block") / dev.filename(), ec);
    if (ec) return false;
    auto disk = std::filesystem::exists(sys / "partition", ec) ? sys.parent_path() : sys;
    std::ifstream removable(disk / "removable");
    int flag = 0;
    removable >> flag;
    return flag == 1 && sys.string().find("/usb") != std::string::npos;
}

std::string lower(const std::string& s) { return platform::CaseMapping::lower(s); }

}  // namespace

KQPathRelation KQCommonDef::comparePath(const std::optional<std::string>& path, const std::optional<std::string>& base) {
    if (!path || !base) return kKQPathRelationUnrelated;
    std::string p = lower(*path), b = lower(*base);
    if (platform::TextCollator::localizedCompare(p, b, "") == 0) return kKQPathRelationSame;
    if (p.empty() || p.back() != '/') p += "/";
    if (b.empty() || b.back() != '/') b += "/";
    // Canonically equivalent texts count as equal.
    p = platform::Normalization::nfd(p);
    b = platform::Normalization::nfd(b);
    if (hasPrefix(p, b)) return kKQPathRelationInside;
    if (hasPrefix(b, p)) return kKQPathRelationContains;
    return kKQPathRelationUnrelated;
}

bool KQCommonDef::isSpecialFolder(const std::string& path) {
    for (const auto& media : getListOfEjectableMedia()) {
        if (hasPrefix(path, media)) return true;
    }
    for (const char* system : {"/System", "/Library", "/Applications"}) {
        if (hasPrefix(path, system)) return true;
    }
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    std::string last = p.substr(p.rfind('/') == std::string::npos ? 0 : p.rfind('/') + 1);
    if (hasPrefix(last, ".")) return true;
    if (hasPrefix(path, getTrashDirectory())) return true;
    return path == "/";
}

std::string KQCommonDef::getTrashDirectory() { return platform::KnownFolders::trash().string(); }

std::vector<std::string> KQCommonDef::getListOfEjectableMedia() {
    std::vector<std::string> out;
    for (const auto& m : mounts()) {
        if (isRemovableUsb(m.source)) out.push_back(m.mountPath);
    }
    return out;
}

std::string KQCommonDef::getSyncDrivePath(const std::string& path) {
    for (const auto& m : mounts()) {
        if (m.mountPath == "/") continue;
        if (hasPrefix(path, m.mountPath + "/")) return m.mountPath;
    }
    return "/";
}

bool KQCommonDef::isExistSyncUrlPath(const std::optional<std::string>& path) {
    return path && platform::FileManager::exists(*path);
}

int64_t KQCommonDef::getDiskSpace(DiskSpaceKey key) {
    struct statvfs s {};
    if (::statvfs(platform::KnownFolders::home().c_str(), &s) != 0) return 0;
    uint64_t blocks = key == DiskSpaceKey::FileSystemSize ? s.f_blocks : s.f_bavail;
    return static_cast<int64_t>(blocks * s.f_frsize);
}

int64_t KQCommonDef::getMacLocalFolderSize(const std::optional<std::string>& folder) {
    if (!KQStringHelper::isValidString(folder)) return 0;
    if (!platform::FileManager::exists(*folder)) {
        std::fprintf(stderr, "🍀%s [Line:%d] [thread:%p] 🍀folder is not exist local\n", __func__, __LINE__,
                     reinterpret_cast<void*>(pthread_self()));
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
