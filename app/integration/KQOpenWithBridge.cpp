#include "app/integration/KQOpenWithBridge.h"

#include "app/localfs/KQLaunchServiceXattr.h"
#include "app/localfs/KQSparseFileManager.h"
#include "app/logging/KQLog.h"
#include "platform/dispatch/Queue.h"
#include "platform/fs/FileManager.h"
#include "platform/ipc/RemotePort.h"

bool KQOpenWithBridge::pendingOpenWithAttribute(const std::optional<std::string>& path) {
    if (!path || path->empty()) return false;
    return KQLaunchServiceXattr::updateLaunchServiceXattr(*path);
}

bool KQOpenWithBridge::removeOpenWithAttribute(const std::optional<std::string>& path) {
    if (!path || path->empty()) return false;
    return KQLaunchServiceXattr::removeLaunchServiceXattr(*path);
}

std::string KQOpenWithBridge::applicationGroup() {
    return std::string(kSigningTeamIdentifier) + ".FileLaunchHelper-ZeltaPlexo";
}

std::string KQOpenWithBridge::clientPortName() { return applicationGroup() + ".client"; }

void KQOpenWithBridge::fileDownLoadSuccess(const std::string& path) {
    if (path.empty()) return;
    platform::Queue::global()->async([path] {
        auto port = platform::RemotePort::create(clientPortName());
        if (!port) return;  // the helper is not running
        platform::Bytes text(path.begin(), path.end());
        auto result = port->send(kFileDownloadedMessageId, text, kRequestWait, kRequestWait);
        if (result.status != platform::RemotePort::Status::Success)
            KQLOG_ERROR(kKQLogCategorySyncAction, "file-launch helper did not take the download notice: {}",
                        static_cast<int>(result.status));
        port->invalidate();
    });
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
