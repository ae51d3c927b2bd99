#include "app/localfs/LocalDeletionCheck.h"

#include "app/log/KQLog.h"
#include "platform/fs/FileManager.h"

std::string LocalDeletionCheck::parentOf(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto slash = p.find_last_of('/');
    if (slash == std::string::npos) return "";
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

namespace {

bool isInside(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

}  // namespace

LocalDeletionCheck::RootIdentity LocalDeletionCheck::identityOf(const std::string& root) {
    RootIdentity identity;
    identity.path = root;
    auto facts = platform::FileManager::facts(root, nullptr, platform::LinkMode::Follow);
    if (!facts || facts->type != platform::ItemType::Directory) return identity;
    identity.device = facts->device;
    identity.fileNumber = facts->fileNumber;
    identity.valid = true;
    return identity;
}

bool LocalDeletionCheck::isRootIntact(const RootIdentity& root) {
    if (!root.valid) return false;
    auto now = identityOf(root.path);
    return now.valid && now.device == root.device && now.fileNumber == root.fileNumber;
}

bool LocalDeletionCheck::mayDelete(const RootIdentity& root, const std::string& path, std::optional<bool> isFolder) {
    if (!isRootIntact(root)) {
        KQLOG_ERROR(kKQLogCategoryFileWatch, "sync root gone, deletion not taken: {}", path);
        return false;
    }
    if (!isInside(path, root.path)) return false;
    const auto standing = platform::FileManager::facts(path);
    const bool back = standing && (!isFolder || (standing->type == platform::ItemType::Directory) == *isFolder);
    if (back) {
        KQLOG_INFO(kKQLogCategoryFileWatch, "item is back, deletion not taken: {}", path);
        return false;
    }
    const std::string parent = parentOf(path);
    if (parent != root.path && !platform::FileManager::isDirectory(parent)) {
        KQLOG_INFO(kKQLogCategoryFileWatch, "parent folder gone, its own deletion stands for: {}", path);
        return false;
    }
    return true;
}
