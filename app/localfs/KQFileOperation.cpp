/*
 * Makes folders inside a sync root and dresses them with display names, an icon and flags.
 * createDirectoryAndIcon is the way in: it checks the path with staysUnderRoot, makes missing
 * parents by calling itself, then passes each folder it makes to attachLocalizedSource. That
 * method decides by depth below the root what the folder gets, counting path pieces with
 * components. The functions keep no state between calls; what they know comes from the path text
 * and the disk.
 */
#include "app/localfs/KQFileOperation.h"

#include <fmt/format.h>

#include "app/core/KQCommonDef.h"
#include "app/core/KQCommonTool.h"
#include "app/shared/localfs/KQFileExtraTool.h"
#include "app/shared/localfs/KQXattrNames.h"
#include "platform/foundation/Localization.h"
#include "platform/desktop/DesktopMetadata.h"
#include "platform/fs/ExtendedAttributes.h"
#include "platform/fs/FileManager.h"
#include "platform/text/CaseMapping.h"
#include "platform/text/Strings.h"
#include "platform/text/TextCollator.h"

namespace {


// Empty pieces are dropped, so leading, doubled and trailing slashes do not change the count the
// depth checks rely on: "/a//b/" gives {"a", "b"}. An empty path gives an empty list.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// A symbolic link to a folder answers false here, because the facts describe the link and not its
// target. A missing item answers false too.
bool isDirectoryItself(const std::string& path) {
    auto facts = platform::FileManager::facts(path);
    return facts && facts->type == platform::ItemType::Directory;
}

}  // namespace

std::filesystem::path KQFileOperation::resourcesDirectory() {
    return platform::Localization::main().resourcesDirectory();
}

// The shifts cut off the fraction and do not round: 1536 bytes is 1536 >> 10 = 1, shown as "01KB".
// 1048575 is still "1023KB" and 1048576 becomes "01MB". GB is the largest unit, so its number
// keeps growing past 1023.
std::string KQFileOperation::formatFileSize(uint64_t bytes) {
    if (bytes <= 1023) return fmt::format("{}B", bytes);
    if (bytes > 1073741823) return fmt::format("{:02}GB", bytes >> 30);
    if (bytes > 1048575) return fmt::format("{:02}MB", bytes >> 20);
    return fmt::format("{:02}KB", bytes >> 10);
}

// The text of the path is judged first and the disk second, so a path outside the root is refused
// without a look at the disk.
bool KQFileOperation::staysUnderRoot(const std::string& path, const std::string& root) {
    if (root.empty() || path.empty()) return false;
    if (path == root) return true;
    // The closing slash keeps a sibling with a longer name out: with root "/d/Drive", the path
    // "/d/Drive2/x" does not begin with "/d/Drive/".
    std::string base = platform::hasSuffix(root, "/") ? root : root + "/";
    if (!platform::hasPrefix(path, base)) return false;
    // The walk starts at the root itself, so neither the root nor the folders above it are tested
    // for being links.
    std::string walked = base.substr(0, base.size() - 1);
    const auto parts = components(path.substr(base.size()));
    for (const auto& part : parts)
        if (part == "." || part == "..") return false;
    for (size_t i = 0; i < parts.size(); ++i) {
        walked += "/" + parts[i];
        auto facts = platform::FileManager::facts(walked);
        if (!facts) break;  // the rest is still to be made
        if (facts->type == platform::ItemType::Symlink) return false;
        // Only the items before the last one must be folders. For "/d/a/b" under "/d", "a" has to
        // be a folder while "b" may be a file.
        if (i + 1 < parts.size() && facts->type != platform::ItemType::Directory) return false;
    }
    return true;
}

// An item that already exists counts as success whatever its type, and nothing is made then.
bool KQFileOperation::createDirectory(const std::optional<std::string>& path) {
    if (!path || path->empty()) return false;
    if (platform::FileManager::facts(*path)) return true;
    return platform::FileManager::createDirectory(*path, true);
}

// This and the next three tests compare only the end of the text. They neither touch the disk nor
// look at the depth, so attachLocalizedSource settles the depth before it asks isShareFolder.
bool KQFileOperation::isPersonalFolder(const std::string& path) {
    return platform::hasSuffix(path, KQCommonDef::kPersonalRootName);
}
bool KQFileOperation::isShareFolder(const std::string& path) {
    return platform::hasSuffix(path, KQCommonDef::kShareRootName);
}
bool KQFileOperation::isGroupFolder(const std::string& path) {
    return platform::hasSuffix(path, KQCommonDef::kGroupRootName);
}
bool KQFileOperation::isPublicFolder(const std::string& path) {
    return platform::hasSuffix(path, KQCommonDef::kPublicRootName);
}

// Does nothing when the image is missing or the target is not a real folder. The attribute records
// the path of the image; the picture itself is handed over separately, by DesktopMetadata.
void KQFileOperation::setFolderImage(const std::string& imageName, const std::string& folderPath) {
    const auto image = resourcesDirectory() / imageName;
    if (!platform::FileManager::exists(image.string()) || !isDirectoryItself(folderPath)) return;
    platform::ExtendedAttributes::set(folderPath, kq_xattr::kCustomIcon, image.string());
    platform::DesktopMetadata::setCustomIcon(folderPath, platform::DesktopMetadata::pictureOf(image.string()));
}

void KQFileOperation::removeFolderLocalized(const std::string& folderPath) {
    platform::FileManager::removeItem(folderPath + "/.localized");
}

// The sub-folder is tested again after the attempt to make it, which covers both a failed creation
// and a different item of that name.
void KQFileOperation::copyFolderLocalized(const std::string& folderPath) {
    const std::string marker = folderPath + "/.localized";
    if (!isDirectoryItself(marker)) platform::FileManager::createDirectory(marker, true);
    if (!isDirectoryItself(marker)) return;  // a file or link stands there: write nothing through it
    const auto resources = resourcesDirectory();
    for (const char* code : kLanguageCodes) {
        const auto source = resources / (std::string(code) + ".strings");
        // A language without a resource is skipped and the remaining ones are still copied.
        if (!platform::FileManager::exists(source.string())) continue;
        // Only the part after the underscore is raised to upper case: "zh_cn" is copied as
        // "zh_CN.strings", while "en" stays "en.strings".
        std::string target = code;
        if (auto underscore = target.find('_'); underscore != std::string::npos)
            target = target.substr(0, underscore) + "_" + platform::CaseMapping::upper(target.substr(underscore + 1));
        platform::FileManager::copyItem(source.string(), marker + "/" + target + ".strings");
    }
}

// True for the root itself, compared without regard to case, and for paths one piece deeper. Only
// the number of pieces is compared in the second case, so the caller must already know that the
// path lies below the root, as attachLocalizedSource does through staysUnderRoot.
bool KQFileOperation::isMyDriveSpecialRootfolder(const std::string& path, const std::string& rootPath) {
    if (platform::TextCollator::localizedCaseInsensitiveCompare(path, rootPath, "") == 0) return true;
    return components(path).size() == components(rootPath).size() + 1;
}

// Two levels below the root: with root "/d", the path "/d/x/y" has 3 pieces, which is 1 + 2. Paths
// under the personal folder are left out.
bool KQFileOperation::isMyDriveSpecialSubRootfolder(const std::string& path, const std::string& rootPath) {
    if (components(path).size() != components(rootPath).size() + 2) return false;
    return !platform::hasPrefix(path, rootPath + "/" + KQCommonDef::kPersonalRootName);
}

// The root and its direct children get display names and a flag, and the share folder also gets
// its icon. Folders two levels down get a flag for each config file that is created. Deeper
// folders are left as they are.
void KQFileOperation::attachLocalizedSource(const std::string& folderPath, const std::string& rootPath) {
    if (!staysUnderRoot(folderPath, rootPath)) return;
    if (isMyDriveSpecialRootfolder(folderPath, rootPath)) {
        copyFolderLocalized(folderPath);
        KQFileExtraTool::addPlacefolderRootfolderFlag(folderPath);
        if (isShareFolder(folderPath)) setFolderImage(kSharedFolderIcon, folderPath);
        return;
    }
    if (!isMyDriveSpecialSubRootfolder(folderPath, rootPath)) return;
    // The three calls are independent, not alternatives: each one is made, whatever the one before
    // it answered.
    if (KQCommonTool::createGroupLocalConfigFile(folderPath)) KQFileExtraTool::addPlacefolderRootfolderFlag(folderPath);
    if (KQCommonTool::createPublicLocalConfigFile(folderPath)) KQFileExtraTool::addPlacefolderRootfolderFlag(folderPath);
    if (KQCommonTool::createShareLocalConfigFile(folderPath)) KQFileExtraTool::addPlacefolderRootfolderFlag(folderPath);
}

// With only "/d" on disk and "/d/a/b" asked for, the call for "/d/a/b" first calls itself for
// "/d/a", whose parent exists. That folder is made and dressed, and then "b" is made inside it.
bool KQFileOperation::createDirectoryAndIcon(const std::optional<std::string>& path,
                                             const std::optional<std::string>& rootPath) {
    if (!path || !rootPath || path->empty() || rootPath->empty()) return false;
    if (!staysUnderRoot(*path, *rootPath)) return false;
    // The parent is put together from the pieces, so it carries no doubled or trailing slash.
    auto parts = components(*path);
    std::string parent;
    for (size_t i = 0; i + 1 < parts.size(); ++i) parent += "/" + parts[i];
    // The walk up stops at the root: nothing above it is made or marked here.
    if (*path != *rootPath && !platform::FileManager::facts(parent) && createDirectoryAndIcon(parent, rootPath))
        KQFileExtraTool::addSparsefileFlagKeyForFolder(parent);
    // A folder that already exists answers true and is not dressed again.
    bool result = true;
    if (!platform::FileManager::facts(*path)) {
        // The folder has to be made first, since the names, icon and flags are put on an item on
        // disk. The answer is that of the creation; a failed mark does not change it.
        result = createDirectory(*path);
        attachLocalizedSource(*path, *rootPath);
        KQFileExtraTool::addSparsefileFlagKeyForFolder(*path);
    }
    return result;
}
