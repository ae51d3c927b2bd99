#include "app/core/KQFilePath.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "app/core/KQCommonDef.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/Localization.h"
#include "platform/fs/ExtendedAttributes.h"
#include "platform/fs/FileManager.h"
#include "platform/fs/PathName.h"
#include "platform/text/Strings.h"

namespace {

std::optional<platform::ItemFacts> followedFacts(const std::string& path) {
    if (path.empty()) return std::nullopt;
    return platform::FileManager::facts(path, nullptr, platform::LinkMode::Follow);
}

}  // namespace

std::string KQFilePath::parent(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto slash = p.rfind('/');
    if (slash == std::string::npos) return "";
    if (slash == 0) return p.size() > 1 ? "/" : "/";
    return p.substr(0, slash);
}

bool KQFilePath::isFileExist(const std::string& path) { return followedFacts(path).has_value(); }

bool KQFilePath::isDirectory(const std::string& path) {
    auto f = followedFacts(path);
    return f && f->type == platform::ItemType::Directory;
}

int64_t KQFilePath::fileSystemFileNumber(const std::string& path) {
    auto f = followedFacts(path);
    return f ? static_cast<int64_t>(f->fileNumber) : 0;
}

uint64_t KQFilePath::fileSize(const std::string& path) {
    auto f = followedFacts(path);
    return f ? f->size : 0;
}

double KQFilePath::modifyTime(const std::string& path) {
    auto f = followedFacts(path);
    return f ? f->modificationDate : 0;
}

double KQFilePath::creationTime(const std::string& path) {
    auto f = followedFacts(path);
    return f ? f->creationDate : 0;
}

bool KQFilePath::setFileAttributes(const std::string& path, const FileAttributes& attributes) {
    bool ok = true;
    if (attributes.permissions) ok = platform::FileManager::setPermissions(path, *attributes.permissions) && ok;
    if (attributes.modificationDate) ok = platform::FileManager::setModificationDate(path, *attributes.modificationDate) && ok;
    return ok;
}

bool KQFilePath::createFolder(const std::string& path, platform::Error* error) {
    if (auto f = followedFacts(path)) {
        if (f->type == platform::ItemType::Directory) return true;
        if (error) *error = platform::Error(platform::Error::kCocoaDomain, platform::CocoaError::FileWriteFileExists,
                                            {{platform::Error::kFilePathKey, path}});
        return false;
    }
    return platform::FileManager::createDirectory(path, true, error);
}

std::string KQFilePath::getSuffixName(const std::string& path) {
    std::string name = platform::lastComponent(path);
    auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

bool KQFilePath::pendingExtraProperty(const std::string& path, const std::optional<std::string>& data,
                                      const std::string& key) {
    if (!data) return false;
    if (platform::ExtendedAttributes::set(path, key, *data, nullptr, platform::LinkMode::Follow)) return true;
    platform::consoleRepeated("placeholder extension set error for path:", path);
    return false;
}

bool KQFilePath::deleteExtraPropertyWithKey(const std::string& path, const std::string& key) {
    platform::Error error;
    if (platform::ExtendedAttributes::remove(path, key, &error, platform::LinkMode::Follow)) return true;
    // Nothing to remove is no failure worth a line; the answer stays no.
    if (platform::ExtendedAttributes::isMissingAttribute(error)) return false;
    platform::Error posix(platform::Error::kPOSIXDomain, error.code());
    platform::consoleRepeated("remove extra property failed,", posix.description());
    return false;
}

std::optional<std::string> KQFilePath::getExtraPropertyWithKey(const std::string& path, const std::string& key) {
    // The platform call sizes its buffer from the attribute, so a value of any length is read whole.
    auto value = platform::ExtendedAttributes::get(path, key, nullptr, platform::LinkMode::Follow);
    if (!value) platform::consoleRepeated("get placeholder extension error for path:", path);
    return value;
}

std::optional<std::string> KQFilePath::getParentSubInfos(const std::string& path) {
    std::string dir = parent(path);
    if (dir.empty() || !isFileExist(dir)) return std::nullopt;
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    std::string text = "(\n";
    for (size_t i = 0; i < names.size(); ++i) text += "    \"" + names[i] + (i + 1 < names.size() ? "\",\n" : "\"\n");
    return text + ")";
}

std::optional<std::string> KQFilePath::getParentName(const std::string& path) {
    std::string dir = parent(path);
    if (dir.empty()) return std::nullopt;
    std::string name = dir.substr(dir.rfind('/') + 1);
    auto& strings = platform::Localization::main();
    if (name == KQCommonDef::kShareRootName)
        return strings.localizedString("finder_shared_folder", "Localizable", std::string("Shared folder"));
    if (name == KQCommonDef::kPersonalRootName)
        return strings.localizedString("finder_personal_folder", "Localizable", std::string("My Drive"));
    if (name == KQCommonDef::kGroupRootName)
        return strings.localizedString("IDS_PLEXO_VIRTUAL_FOLDER_NAME2", "Localizable", std::string("Group Folder"));
    if (name == KQCommonDef::kPublicRootName)
        return strings.localizedString("finder_company_folder", "Localizable", std::string("Shared Drive"));
    if (name.find(".localized") != std::string::npos) {
        std::string rest = platform::replaceAll(name, ".localized", "");
        if (auto at = rest.rfind('@'); at != std::string::npos) {
            std::string shareId = rest.substr(at + 1);
            rest = platform::replaceAll(rest, "@" + shareId, "");
        }
        return rest;
    }
    return name;
}
