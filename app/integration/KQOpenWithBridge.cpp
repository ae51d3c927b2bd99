#include "app/integration/KQOpenWithBridge.h"

#include "app/localfs/KQLaunchServiceXattr.h"
#include "app/localfs/KQSparseFileManager.h"
#include "app/logging/KQLog.h"
#include "platform/fs/FileManager.h"

bool KQOpenWithBridge::pendingOpenWithAttribute(const std::optional<std::string>& path) {
    if (!path || path->empty()) return false;
    return KQLaunchServiceXattr::updateLaunchServiceXattr(*path);
}

bool KQOpenWithBridge::removeOpenWithAttribute(const std::optional<std::string>& path) {
    if (!path || path->empty()) return false;
    return KQLaunchServiceXattr::removeLaunchServiceXattr(*path);
}

bool KQOpenWithBridge::removeAllChildrenOpenWithAttribute(const std::optional<std::string>& folder) {
    if (!folder || folder->empty()) return false;
    bool listed = true;
    platform::FileManager::walk(
        *folder,
        [](const std::string& path, const platform::ItemFacts& facts, int) {
            if (facts.type == platform::ItemType::File && KQSparseFileManager::isPlaceholder(path))
                KQLaunchServiceXattr::removeLaunchServiceXattr(path);
            return platform::WalkAction::Continue;
        },
        [&listed](const std::string& path, const platform::Error& error) {
            KQLOG_ERROR(kKQLogCategoryXattr, "cannot list {}: {}", path, error.description());
            listed = false;
            return true;
        });
    return listed;
}
