#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ipc/ServiceLocation.h"

namespace platform {
class Connection;
class DistributedNotificationCenter;
class Queue;
}  // namespace platform

// The application's link to the file manager: statuses, the sync root, menus and the order to
// clear badges go to the status relay (started on demand); the file manager's menu requests,
// clicks and status requests arrive as session notifications.
class KQFinderSyncBridge {
public:
    enum FinderMessageId : int32_t {
        FinderMessageIdSyncStatus = 0,
        FinderMessageIdSyncRoots = 2,
        FinderMessageIdMenuContent = 6,
        FinderMessageIdClearSyncStatus = 11,
    };
    static constexpr const char* kServiceName = "PlexoDriveApp.XPCService";
    static constexpr const char* kSendMessageMethod = "sendMessage:withMessageId:";
    static constexpr const char* kMigrateMethod = "migrateDataAfterRenameFolder:destFolderPath:";
    static constexpr const char* kWillShowMenuNotification = "KQFinderWillShowMenuNotification_ZPLEXO";
    static constexpr const char* kMenuClickedNotification = "KQFinderMenuClickedNotification_ZPLEXO";
    static constexpr const char* kFileIconNotification = "KQFinderFileIconNotification_ZPLEXO";
    static constexpr const char* kClearText = "clear sync status";
    // A click names one of the menus sent within this time, and only the menus sent last.
    static constexpr std::chrono::seconds kOfferedMenuLifetime{600};
    static constexpr size_t kOfferedMenuCount = 16;

    struct Settings {
        platform::ServiceLocation location;
        // The relay program (default: the one in this bundle) and what it is started with.
        std::string relayExecutable;
        std::vector<std::string> relayArguments;
        platform::DistributedNotificationCenter* notifications = nullptr;  // default: the session's
        // Default: the sync controller's.
        std::function<bool()> isSyncEngineStopped;
        // Default: the sync root of the preferences.
        std::function<std::string()> syncRootPath;
        // The menu for a path-array text and the command of a click (default: the menu content
        // and the menu commands).
        std::function<std::optional<nlohmann::json>(const std::string& pathsText)> menuForPaths;
        std::function<void(const std::vector<std::string>& paths, int64_t action)> runMenuAction;
        // The serial queue notices and clicks are handled on (default: one of its own).
        std::shared_ptr<platform::Queue> deliveryQueue;
    };

    static KQFinderSyncBridge& shareBridge();
    explicit KQFinderSyncBridge(Settings settings);
    ~KQFinderSyncBridge();
    KQFinderSyncBridge(const KQFinderSyncBridge&) = delete;
    KQFinderSyncBridge& operator=(const KQFinderSyncBridge&) = delete;

    void handleReceivedNotification(const std::string& name, const std::optional<std::string>& object);
    void handleShowMenuContent(const std::string& pathsText);
    std::optional<nlohmann::json> menuItemInfoForPaths(const std::string& pathsText);
    void menuItemClickedWithMessage(const std::optional<std::string>& message);

    void setupSyncPath(const std::optional<std::string>& path);
    void updateSyncStatusWithSyncPath(const std::optional<std::string>& path, uint16_t syncStatus);
    void updateSyncStatusWithFolderPath(const std::string& folder, uint16_t syncStatus);
    void migrateDataAfterRenameFolder(const std::string& source, const std::string& destination);
    void clearFinderSyncStatus();

    std::shared_ptr<platform::Connection> connection() const;

private:
    struct OfferedMenu {
        std::string pathsText;
        std::set<int64_t> actions;
        std::chrono::steady_clock::time_point sentAt;
    };
    std::shared_ptr<platform::Connection> finderHelper();
    void sendMessage(const std::string& text, int32_t messageId);
    void rememberMenu(const std::string& pathsText, const nlohmann::json& menu);
    bool wasOffered(const std::string& pathsText, int64_t action);
    bool acceptablePath(const std::string& path, const std::string& root) const;
    void iconRequest(const std::optional<std::string>& path);

    Settings settings_;
    std::shared_ptr<platform::Queue> notiHandleQueue_;
    std::shared_ptr<platform::Queue> deliveryQueue_;
    mutable std::mutex mutex_;
    std::shared_ptr<platform::Connection> connection_;
    std::deque<OfferedMenu> offered_;
    std::vector<uint64_t> observers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // read and cleared on deliveryQueue_ only
};
