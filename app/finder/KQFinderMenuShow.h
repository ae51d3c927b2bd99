/*
 * Declares the static functions that turn a selection of paths into the JSON entries of a context
 * menu, together with the action numbers those entries carry. KQFinderSyncBridge uses needShowMenu
 * as its default menu source and passes it the selection as one text. The loaders take one path or
 * a list of paths, and the functions for each kind of folder or file hand back Items, lists of
 * JSON entries. The class declares no instance fields, so callers need no object and no set-up
 * call on one.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// A forward declaration is enough because nodes appear here only behind shared_ptr references. A
// source that calls a node's methods has to include the full class.
class KQMergeBase;

// Which entries the file manager's context menu shows for a selection, read from the sync tree
// at the moment the menu is asked for.
class KQFinderMenuShow {
public:
    // These numbers leave the process inside the menu JSON and come back with a click, where the
    // bridge compares them with the menus it remembers. Renumbering one would make it disagree
    // with whatever else holds the number. FinderMenuActionCodeFileFree must stay 1 in particular,
    // since the bridge repeats that value in its own kFreeUpSpaceAction.
    enum FinderMenuActionCode : int64_t {
        FinderMenuActionCodeFileStore = 0,
        FinderMenuActionCodeFileFree = 1,
        FinderMenuActionCodeLockInfo = 2,
        FinderMenuActionCodeLockFile = 3,
        FinderMenuActionCodeSendMail = 4,
        FinderMenuActionCodePermissionManage = 5,
        FinderMenuActionCodeRelievePermission = 6,
        FinderMenuActionCodeAuthSetting = 7,
        FinderMenuActionCodeSeeMembers = 8,
        FinderMenuActionCodeRemoveShare = 9,
        FinderMenuActionCodeCancelShare = 10,
        FinderMenuActionCodeManageShareMembers = 11,
        FinderMenuActionCodeShare = 12,
        FinderMenuActionCodeRestoreVersion = 13,
        FinderMenuActionCodeDocView = 14,
        // The values jump from 14 to 16, so an enumerator added before this one without an
        // explicit number would become 15.
        FinderMenuActionCodeShareLinkManage = 16,
        FinderMenuActionCodeShareLinkShare = 17,
        FinderMenuActionCodeLinkHistory = 18,
        FinderMenuActionCodeFileStoreToCache = 19,
        FinderMenuActionCodeResynchronize = 20,
        FinderMenuActionCodeFileHistory = 21,
    };
    using Items = std::vector<nlohmann::json>;
    // Bound of the waits for the service's link settings.
    static constexpr std::chrono::seconds kSettingsTimeout{30};

    // pathsText is the JSON text of a path array; the bridge parses the same text again when a
    // click arrives. With nullopt the bridge remembers no menu for this request.
    static std::optional<nlohmann::json> needShowMenu(const std::string& pathsText);
    static std::optional<nlohmann::json> loadMenuItemsWithPath(const std::string& path, const std::string& originPaths);
    static std::optional<nlohmann::json> loadMenuItemsWithPaths(const std::vector<std::string>& paths,
                                                                const std::string& originPaths);

    static Items personFolderTargetMenu(const std::string& path, const std::shared_ptr<KQMergeBase>& node);
    static Items sharedFolderTargetMenu(const std::string& path, const std::shared_ptr<KQMergeBase>& node);
    static Items groupFolderTargetMenu(const std::string& path, const std::shared_ptr<KQMergeBase>& node);
    static Items pulicFolderTargetMenu(const std::string& path, const std::shared_ptr<KQMergeBase>& node);
    static Items filePublicMenu(const std::string& path, bool addShareLinkMenu);
    static Items fileMenuHandleName(const std::string& ext, const std::string& path);
    // Returns nothing itself: its entries go into menuInfo, the caller's list, while the functions
    // around it return a list of their own.
    static void publicOrGroupFile(const std::string& path, Items& menuInfo, bool addShareMenu);
    static Items lockMenuWithPath(const std::string& path);
    static Items lockMenuWithPaths(const std::vector<std::string>& paths);
    static Items addFileStoreAndFreeMenu(const std::string& path);
    static Items addFileStoreAndFreeMenuWithPaths(const std::vector<std::string>& paths);
    static Items shareLinkMenu(const std::string& path, bool reload);
    static Items linkHistoryMenu(const std::string& path);
    static bool shouldShowShareLinkMenuUseShareLink(bool useShareLink, bool useOfficeLink, bool usePasswordLink);
    static bool isVirusFileOrForbiddenFile(const std::shared_ptr<KQMergeBase>& node, const std::string& path);
    static void cacheLinkHisory(bool flag, const std::optional<std::string>& path);
    static void clearCacheLinkHistory(const std::optional<std::string>& path);
    static std::optional<nlohmann::json> getDomainSetting(const std::string& resourceKey);
    static void loadDocumentViewerConfig();

    // The node's status for the store and free entries: its icon state without lock and link.
    static uint16_t menuStatus(const std::shared_ptr<KQMergeBase>& node);
    // An absent list and an empty list are different results, so test the optional before looping
    // over it.
    static std::optional<std::vector<std::string>> viewerFormatList();
    static void setViewerFormatList(std::optional<std::vector<std::string>> list);
    // Leaving status out is not the same as passing 0, because 0 is a value of its own in the
    // optional.
    static nlohmann::json item(int64_t action, const std::string& titleKey, std::optional<uint16_t> status = std::nullopt);
};
