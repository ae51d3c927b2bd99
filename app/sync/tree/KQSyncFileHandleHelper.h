#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/store/KQFailItemInfo.h"

class KQMergeBase;

// Removal of the local copy of a shared folder whose share was cancelled, and the notices about
// shared folders. Items with failed-item records or a pending upload, and the folders leading
// to them, stay; everything else goes to the Trash, never removed for good.
class KQSyncFileHandleHelper {
public:
    // A notice as the desktop shows it: localisation keys and the values they are formatted with.
    struct Notice {
        std::optional<std::string> titleKey;  // none: the product name
        std::vector<std::string> titleArgs;
        std::string bodyKey;
        std::vector<std::string> bodyArgs;
        bool autoDisappear = true;
    };
    using NoticeDelivery = std::function<void(const Notice&)>;
    // Installed by the application (none: notices are dropped).
    static void setNoticeDelivery(NoticeDelivery delivery);

    static void handleCancelSharedFolder(const std::shared_ptr<KQMergeBase>& node);
    static void handleCancelSharedFolderPath(const std::optional<std::string>& path);
    static void deleteSharedFolder(const std::shared_ptr<KQMergeBase>& node, const std::vector<std::string>& spared);
    static void deleteSharedFolderPath(const std::string& path, const std::vector<std::string>& spared);
    // A spared path lies at or under the path (trailing "/" ignored, compared in form D).
    static bool checkUnderPath(const std::optional<std::string>& path, const std::vector<std::string>& spared);
    static std::vector<KQFailItemInfo> filterExistLocalFailedItemsWithType(int64_t type);

    static void deliverNotificationForCancelSharedFolder(const std::string& folderName);
    static void deliverNotificationForAddSharedFolder(const std::string& folderName, const std::string& userName);
    static void deliverNotification(const std::string& folderName, int8_t kind);

private:
    // Failed items of the target plus the items under the path still waiting for an upload.
    static std::vector<std::string> sparedPaths(int64_t type, const std::shared_ptr<KQMergeBase>& top);
};
