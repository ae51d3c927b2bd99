#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "finder-relay/FinderFileStatus.h"

namespace platform {
class DistributedNotificationCenter;
class OperationQueue;
}  // namespace platform

namespace relay {

class BadgeHelper;
class FinderConnector;
class FolderReference;

// The relay's handler of one application connection: stores and merges the statuses the
// application sends, keeps the sync roots, completes menus and forwards all of it to the
// file-manager side; replays roots and statuses when that side restarts.
class KQFinderHelper : public std::enable_shared_from_this<KQFinderHelper> {
public:
    static constexpr const char* KQFinderSyncPathKey = "KQFinderSyncPathKey";
    static constexpr const char* KQFinderSyncStatusKey = "KQFinderSyncStatusKey";
    static constexpr const char* kRestartNotification = "KQFinderExtensionRestartNotification_ZPLEXO";
    static constexpr const char* kFileIconNotification = "KQFinderFileIconNotification_ZPLEXO";
    static constexpr int kMaxParentWalks = 4;

    struct Services {
        BadgeHelper* badges = nullptr;
        FinderConnector* connector = nullptr;
        // Observes the restart notice and posts the folder-status requests; none: neither.
        platform::DistributedNotificationCenter* notifications = nullptr;
        std::string fillFreeTitle;
    };

    static std::shared_ptr<KQFinderHelper> create(Services services);
    ~KQFinderHelper();
    KQFinderHelper(const KQFinderHelper&) = delete;
    KQFinderHelper& operator=(const KQFinderHelper&) = delete;

    // The two calls the application makes.
    void sendMessage(const std::optional<std::string>& text, int32_t messageId);
    void migrateDataAfterRenameFolder(const std::string& source, const std::string& destination);

    void handleReceivedNotification(const std::string& name);
    bool isSyncRoot(const std::string& path) const;
    std::map<std::string, std::string> syncRootFolderInfo() const;
    // Waits until the queued parent walks are done (tests, shutdown).
    bool waitForParentWalks(std::chrono::milliseconds timeout) const;

private:
    explicit KQFinderHelper(Services services);
    void updateSyncStatus(const std::string& text);
    void setupSyncRoots(const std::string& text);
    void completeMenu(const std::string& text);
    void clearSyncStatus();
    void setBadgeAndNotifyFinder(const std::string& path, FinderFileStatus status);
    void resetCachedPaths(const std::function<bool(const std::string&)>& matches);
    void clearChildrenStatus(const std::string& folder);
    void enqueueParentUpdate(const std::string& folder, FinderFileStatus status);
    void send(const std::string& text, int32_t messageId);

    struct Root {
        std::string reference;
        std::shared_ptr<FolderReference> folder;
    };

    const Services services_;
    std::shared_ptr<platform::OperationQueue> operationQueue_;
    mutable std::mutex mutex_;
    std::map<std::string, Root> roots_;
    uint64_t observer_ = 0;
};

}  // namespace relay
