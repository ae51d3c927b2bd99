#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/KQCommonDef.h"

class KQMergeBase;

// The commands behind the file manager's context-menu entries.
class KQFinderMenuAction {
public:
    static constexpr size_t kMaxSelection = 10;
    static constexpr const char* kFileHistoryDocumentType = "KQFileHistoryDocumentType";
    static constexpr const char* kIpRestrictNotification = "KQSyncIpRetrictNotification";

    // What the commands hand to windows and the desktop (installed by the composition root).
    struct Presenters {
        // A web page of the drive site (default: the desktop's opener).
        std::function<void(const std::string& url)> openWebPage;
        // The share-link window for an answer (none installed: nothing is shown).
        std::function<void(const nlohmann::json& answer, const std::string& path, bool isManageLink)> showShareLink;
        // The file-history window was opened for the node.
        std::function<void(const std::shared_ptr<KQMergeBase>& node)> fileHistoryOpened;
        // Writes the text as the clipboard's only content (default: the Qt application's clipboard).
        std::function<void(const std::string& text)> writeClipboard;
    };
    static void setPresenters(Presenters presenters);

    static void doMenuActionWithPaths(const std::vector<std::string>& paths, int64_t action);

    static void doFileStore(const std::vector<std::string>& paths);
    static void doFileFree(const std::vector<std::string>& paths);
    static void doFileStoreToCache(const std::vector<std::string>& paths);
    static void doResynchronize(const std::vector<std::string>& paths);
    static void gotoLockInfoPage(const std::vector<std::string>& paths);
    static void lockFile(const std::vector<std::string>& paths);
    static void sendEmail(const std::vector<std::string>& paths);
    static void gotoPermissionSetPage(const std::vector<std::string>& paths);
    static void gotoShareMemeberManagePage(const std::vector<std::string>& paths);
    static void gotoRestoreVersionPage(const std::vector<std::string>& paths);
    static void gotoLinkHistoryPage(const std::vector<std::string>& paths);
    static void openWithViewer(const std::vector<std::string>& paths);
    static void shareLinkManage(const std::vector<std::string>& paths);
    static void shareLinkShare(const std::vector<std::string>& paths);
    static void showFileHistory(const std::vector<std::string>& paths);
    static void removeShare(const std::vector<std::string>& paths);
    static void cancelShare(const std::vector<std::string>& paths);
    static void doRemoveShareHandle(const std::shared_ptr<KQMergeBase>& node, const std::string& path);
    static void doCancelShareHandle(const std::shared_ptr<KQMergeBase>& node, const std::string& path);
    static bool cancelShareWithFileId(const std::string& resourceKey);
    // Gives up the user's permission on a group folder, after asking.
    static void relievePermission(const std::vector<std::string>& paths);
    static void doRelievePermissionHandle(const std::shared_ptr<KQMergeBase>& node, const std::string& path);

    static KQSyncFailCode lockServerFile(const std::string& resourceKey, const std::string& path);
    static void showShareLinkWindowWithPath(const std::string& path, bool isManageLink);
    static void showShareLinkWindowWithData(const std::optional<nlohmann::json>& data, const std::string& path,
                                            bool isManageLink);
    static void shareLinkCreateWithPath(const std::string& path);
    static std::string shareLinkTypeStringValueWithType(int64_t type);
    static void copyLinkAndShowNotificationWithShareLink(const std::string& link, const std::string& path);

    // The web page of a drive-site path (percent-encoding is the caller's).
    static std::string webPage(const std::string& pathAndQuery);
    // A resource key as one path segment or query value: everything but unreserved characters
    // percent-encoded.
    static std::string encodeKey(const std::string& resourceKey);
};

// The two pages that take several files at once.
class KQMakeUrl {
public:
    static std::optional<std::string> makeSendEmailUrl(const std::vector<std::string>& paths);
    static std::optional<std::string> makeLockInfoUrl(const std::vector<std::string>& paths);
};
