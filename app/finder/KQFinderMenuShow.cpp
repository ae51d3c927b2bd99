/*
 * Builds the context menu for a file selection as a JSON object that holds the incoming paths text
 * and a list of entries, or gives no value when there is nothing to offer. The text is parsed into
 * paths; a single path goes to a builder chosen by the node's sync type, while several paths get a
 * smaller common menu. The builders append small lists from helpers for links, locks, mail,
 * versions and store/free, so the order of the calls is the order in the menu. Two caches, the
 * viewer formats and the link history, share one mutex. The link history helper reads what the
 * share link helper has just stored for the same path, so the share link helper has to run first.
 */
#include "app/shared/core/MainThreadWait.h"
#include "app/finder/KQFinderMenuShow.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <set>

#include "app/api/KQNetwork.h"
#include "app/core/KQCommonTool.h"
#include "app/core/KQPreferences.h"
#include "app/finder/FinderSyncTool.h"
#include "app/log/KQLog.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/nodes/KQMergeExtension.h"
#include "app/nodes/KQMergeFile.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/nodes/KQPermissionHelper.h"
#include "app/sync/tree/KQCommonToolTree.h"
#include "app/sync/tree/KQTreeNodeManger.h"
#include "app/transport/KQCommonData.h"
#include "app/transport/KQUserInfo.h"
#include "platform/foundation/Localization.h"
#include "platform/fs/FileManager.h"

namespace {

using Items = KQFinderMenuShow::Items;
using Setting = KQMergeBase::LinkSetting;

constexpr const char* kPathKey = "kFinderPathKey";
constexpr const char* kItemsKey = "kFinderMenuItemInfoKey";
constexpr const char* kActionKey = "kFinderMenuItemActionKey";
constexpr const char* kNameKey = "kFinderMenuItemNameKey";
constexpr const char* kStatusKey = "kFinderMenuItemCurrentStatus";
// Both bits are masked out in menuStatus, because the store/free code compares the remaining value
// with exact numbers.
constexpr uint16_t kLockBit = 0x20;
constexpr uint16_t kLinkBit = 0x80;

// Guards the two optionals below. It is not recursive, so a function that holds it must not call
// another one that locks it.
std::mutex gMutex;
// Has no value until setViewerFormatList runs, and until then no file gets the viewer entry.
std::optional<std::vector<std::string>> gViewerFormats;
// Keyed by the path text exactly as the menu builders receive it; the same file under a
// differently spelled path is a different entry.
std::optional<std::map<std::string, bool>> gLinkHistory;

// Stored when the server's list can't be loaded. The names are in upper case because viewerOpens
// compares them exactly with the result of upperExtension.
const std::vector<std::string> kFallbackViewerFormats{"PDF",  "HWP",  "DOC",  "DOCX", "PPT", "PPTX",
                                                      "XLS",  "XLSX", "ZDOC", "ZPPT", "ZXLS"};

void append(Items& to, const Items& from) { to.insert(to.end(), from.begin(), from.end()); }

// Counts the root as a part and skips the empty part after a trailing slash: "/a/b" gives 3, "/a/"
// gives 2 and "/" gives 1. The depth tests below depend on this way of counting.
size_t componentCount(const std::string& path) {
    size_t n = 0;
    for (const auto& part : std::filesystem::path(path))
        if (!part.empty()) ++n;  // "/" counts as one, as the platform's path components do
    return n;
}

// Takes the text after the last dot, so "a.tar.gz" gives "GZ". A name without a dot comes back
// whole in upper case.
std::string upperExtension(const std::string& path) {
    std::string name = std::filesystem::path(path).filename().string();
    const auto dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? name : name.substr(dot + 1);
    // The unsigned char parameter matters: std::toupper is undefined for negative values, which
    // bytes of a UTF-8 name can be where char is signed.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::toupper(c); });
    return ext;
}

std::shared_ptr<KQMergeBase> nodeAt(const std::string& path) { return KQTreeNodeManger::getTreeNodeWithPath(path); }

// A null node counts as not on the server, so callers can pass the result of nodeAt directly.
bool isOnServer(const std::shared_ptr<KQMergeBase>& node) { return node && node->isExist(KQMergeBase::kPositionServer); }

std::shared_ptr<KQMergeFolder> asFolder(const std::shared_ptr<KQMergeBase>& node) {
    return std::dynamic_pointer_cast<KQMergeFolder>(node);
}

std::shared_ptr<KQMergeFile> asFile(const std::shared_ptr<KQMergeBase>& node) {
    return std::dynamic_pointer_cast<KQMergeFile>(node);
}

// The node must not be null. A node without a parent gives false.
bool parentIsTreeRoot(const std::shared_ptr<KQMergeBase>& node) {
    auto parent = node->parent();
    return parent && parent->isRoot();
}

// Folds a null node and a missing share property into one empty result, so callers test only once.
std::optional<KQFileMemberShare> memberShare(const std::shared_ptr<KQMergeBase>& node) {
    if (!node) return std::nullopt;
    auto property = node->sharePropery();
    if (!property) return std::nullopt;
    return property->memberShare();
}

// The permission id is text and must parse to a number above zero: "12" gives true, "0" gives
// false. std::stoll throws on text that is no number or is out of range, and the catch turns that
// into false.
bool hasPermission(const std::shared_ptr<KQMergeBase>& node) {
    auto share = memberShare(node);
    if (!share || !share->permissionId()) return false;
    try {
        return std::stoll(*share->permissionId()) > 0;
    } catch (...) {
        return false;
    }
}

// An unset setting reads the same as 0. Code that must tell "unset" from "off" has to test
// linkSetting itself, as shareLinkMenu does.
bool flag(const std::shared_ptr<KQMergeBase>& node, Setting which) {
    return node && node->linkSetting(which).value_or(0) != 0;
}

// The node must not be null. The answer depends on the running sync state, so it can differ
// between two menus for the same folder.
bool canResynchronize(const std::shared_ptr<KQMergeBase>& node) {
    return node->isDir() && !KQCoreSyncController::sharedInstance().isExistSyncTask() && !node->isAddIntoQueue();
}

// Follows the keys down through nested objects and gives false as soon as a step is missing or
// isn't an object. With the keys "driveLink" and "useOfficeLink",
// {"driveLink":{"useOfficeLink":1}} gives true.
bool jsonFlag(const nlohmann::json& j, std::initializer_list<const char*> keys) {
    const nlohmann::json* at = &j;
    for (const char* key : keys) {
        if (!at->is_object() || !at->contains(key)) return false;
        at = &(*at)[key];
    }
    // A number other than 0 counts as true as well; a string or null counts as false.
    return at->is_boolean() ? at->get<bool>() : (at->is_number() && at->get<double>() != 0);
}

// Accepts whole and fractional numbers and cuts off the fraction, so 30.7 gives 30. A missing key
// or another type gives no value, which callers can tell apart from 0.
std::optional<int64_t> jsonInteger(const nlohmann::json& j, const char* key) {
    if (!j.is_object() || !j.contains(key) || !j[key].is_number()) return std::nullopt;
    return static_cast<int64_t>(j[key].get<double>());
}

}  // namespace

// The status key is written only when a status is given, so an entry without one lacks the key
// instead of holding 0.
nlohmann::json KQFinderMenuShow::item(int64_t action, const std::string& titleKey, std::optional<uint16_t> status) {
    nlohmann::json j{{kActionKey, action}, {kNameKey, platform::Localization::main().localizedString(titleKey)}};
    if (status) j[kStatusKey] = *status;
    return j;
}

uint16_t KQFinderMenuShow::menuStatus(const std::shared_ptr<KQMergeBase>& node) {
    // For example, a state of 0xA1 becomes 0x01. The complement is computed as int, hence the cast
    // back to 16 bits.
    return static_cast<uint16_t>(node->getFinderIconState() & ~(kLockBit | kLinkBit));
}

// One element that isn't a string rejects the whole selection, as does an empty array. The
// original text travels along unchanged, so the answer returns it as it came and not as a new
// serialization.
std::optional<nlohmann::json> KQFinderMenuShow::needShowMenu(const std::string& pathsText) {
    auto parsed = FinderSyncTool::objWithJsonString(pathsText);
    if (!parsed || !parsed->is_array() || parsed->empty()) return std::nullopt;
    std::vector<std::string> paths;
    for (const auto& p : *parsed) {
        if (!p.is_string()) return std::nullopt;
        paths.push_back(p.get<std::string>());
    }
    if (paths.size() == 1) return loadMenuItemsWithPath(paths[0], pathsText);
    return loadMenuItemsWithPaths(paths, pathsText);
}

// Turns an empty entry list into "no menu", so builders can return {} without a special case in
// their callers.
static std::optional<nlohmann::json> menuOf(const Items& items, const std::string& originPaths) {
    if (items.empty()) return std::nullopt;
    return nlohmann::json{{kPathKey, originPaths}, {kItemsKey, items}};
}

// The tests run from special to general: the named folder directly under the tree root, then nodes
// on the server, then folders that aren't on the server. A path without a tree node gets no menu.
std::optional<nlohmann::json> KQFinderMenuShow::loadMenuItemsWithPath(const std::string& path,
                                                                      const std::string& originPaths) {
    auto node = nodeAt(path);
    if (!node) return std::nullopt;
    if (parentIsTreeRoot(node) && node->name() == "My Drive.localized")
        return menuOf({item(FinderMenuActionCodeFileHistory, "exp.action.history")}, originPaths);
    if (isOnServer(node)) {
        if (!node->isDir() && isVirusFileOrForbiddenFile(node, path)) {
            auto file = asFile(node);
            // The enclosing test passes for a virus or for a forbidden name. A virus type of 0
            // therefore means that the name was the reason, and such a file keeps its history
            // entry; a file with a virus type gets no menu.
            if (file && file->virusType() == 0)
                return menuOf({item(FinderMenuActionCodeFileHistory, "exp.action.history")}, originPaths);
            return std::nullopt;
        }
        Items items;
        // Types without a case of their own, 0 among them, are handled as personal.
        switch (node->syncType()) {
        case 1: items = sharedFolderTargetMenu(path, node); break;
        case 2: items = groupFolderTargetMenu(path, node); break;
        case 3: items = pulicFolderTargetMenu(path, node); break;
        default: items = personFolderTargetMenu(path, node); break;
        }
        // Added after the builder's result, so a node for which the builder returned nothing can
        // still get a menu made of the store/free entries alone.
        append(items, addFileStoreAndFreeMenu(path));
        return menuOf(items, originPaths);
    }
    // Reached only by nodes that aren't on the server. Resynchronizing is the one thing offered,
    // and only while no sync task exists and the node isn't queued.
    if (node->isDir() && node->fileSyncState() == 2 && !KQCoreSyncController::sharedInstance().isExistSyncTask() &&
        !node->isAddIntoQueue())
        return menuOf({item(FinderMenuActionCodeResynchronize, "finder_menu_resynchronize")}, originPaths);
    return std::nullopt;
}

// A selection of folders alone gets just the store/free entries. As soon as a file is among the
// paths, the menu is built from the nodes that are on the server.
std::optional<nlohmann::json> KQFinderMenuShow::loadMenuItemsWithPaths(const std::vector<std::string>& paths,
                                                                       const std::string& originPaths) {
    bool folder = false, file = false;
    for (const auto& p : paths) {
        // Paths missing on disk count neither as file nor as folder. If none exists, both flags
        // stay false and the server test below decides.
        if (!platform::FileManager::exists(p)) continue;
        if (platform::FileManager::isDirectory(p)) folder = true;
        else file = true;
        if (folder && file) break;
    }
    if (!file && folder) return menuOf(addFileStoreAndFreeMenuWithPaths(paths), originPaths);
    std::vector<std::string> copy;
    bool cleanFile = false;
    for (const auto& p : paths) {
        auto node = nodeAt(p);
        if (!isOnServer(node)) continue;
        // Nodes that aren't on the server are left out of the decision only; the answer still
        // carries the full original paths text.
        copy.push_back(p);
        if (!node->isDir() && !isVirusFileOrForbiddenFile(node, p)) cleanFile = true;
    }
    // One file without a virus or forbidden name is enough to go on. The lock helper looks at the
    // virus types again, so an infected file in the mix still affects the lock entry.
    if (copy.empty() || !cleanFile) return std::nullopt;
    Items items = lockMenuWithPaths(copy);
    if (KQUserInfo::singleUserInfo().isSupportSendMail())
        items.push_back(item(FinderMenuActionCodeSendMail, "finder_menu_sendmail"));
    append(items, addFileStoreAndFreeMenuWithPaths(copy));
    return menuOf(items, originPaths);
}

Items KQFinderMenuShow::personFolderTargetMenu(const std::string& path, const std::shared_ptr<KQMergeBase>& node) {
    Items items;
    if (node->isDir()) {
        if (canResynchronize(node)) items.push_back(item(FinderMenuActionCodeResynchronize, "finder_menu_resynchronize"));
        // Must come before the linkHistoryMenu call below, because it clears and refills the cache
        // entry that linkHistoryMenu reads.
        append(items, shareLinkMenu(path, false));
        auto folder = asFolder(node);
        // The manage and cancel entries take the place of the share entry, so a folder never shows
        // both kinds.
        if (folder && folder->isMySharedRootFolder()) {
            items.push_back(item(FinderMenuActionCodeManageShareMembers, "finder_menu_managesharemembers"));
            items.push_back(item(FinderMenuActionCodeCancelShare, "finder_menu_cancelshare"));
        } else if (!KQCommonToolTree::parentRootFolderIsShareWithPath(path)) {
            items.push_back(item(FinderMenuActionCodeShare, "finder_menu_share"));
        }
        append(items, linkHistoryMenu(path));
    } else {
        append(items, filePublicMenu(path, true));
    }
    items.push_back(item(FinderMenuActionCodeFileHistory, "exp.action.history"));
    return items;
}

Items KQFinderMenuShow::sharedFolderTargetMenu(const std::string& path, const std::shared_ptr<KQMergeBase>& node) {
    Items items;
    if (node->isDir()) {
        if (canResynchronize(node)) items.push_back(item(FinderMenuActionCodeResynchronize, "finder_menu_resynchronize"));
        // A true path like "/Team" counts as 2 parts. At that level the remove entry replaces the
        // share link and link history entries, which start one level deeper at "/Team/Docs".
        if (componentCount(KQCommonTool::syncSharedTruePathWithLocalPath(path)) == 2) {
            items.push_back(item(FinderMenuActionCodeRemoveShare, "finder_menu_removeshare"));
        } else {
            append(items, shareLinkMenu(path, false));
            append(items, linkHistoryMenu(path));
        }
    } else {
        append(items, filePublicMenu(path, true));
    }
    items.push_back(item(FinderMenuActionCodeFileHistory, "exp.action.history"));
    return items;
}

// Permission entries of a group or shared-drive folder with the given member role decision.
static void permissionEntries(Items& items, const std::shared_ptr<KQMergeBase>& node, bool manager) {
    const bool permission = hasPermission(node);
    // Without the manager role there is at most one entry, and none if the node has no positive
    // permission id.
    if (!manager) {
        if (permission) items.push_back(KQFinderMenuShow::item(KQFinderMenuShow::FinderMenuActionCodeSeeMembers, "finder_menu_seemembers"));
        return;
    }
    auto share = memberShare(node);
    // A manager gets exactly one of two entries: permission management needs both a positive
    // permission id and a share marked as root, and other cases get the authority setting.
    if (permission && share && share->isRoot())
        items.push_back(KQFinderMenuShow::item(KQFinderMenuShow::FinderMenuActionCodePermissionManage, "finder_menu_permissionmanage"));
    else
        items.push_back(KQFinderMenuShow::item(KQFinderMenuShow::FinderMenuActionCodeAuthSetting, "finder_menu_authsett"));
}

// The rules depend on the top group folder, not only on the clicked node: its extension tells
// whether the group is external, whether it is a message room and which role the user has.
Items KQFinderMenuShow::groupFolderTargetMenu(const std::string& path, const std::shared_ptr<KQMergeBase>& node) {
    Items items;
    const std::string inside = KQCommonTool::syncGroupTruePathWithLocalPath(path);
    std::vector<std::string> parts;
    for (const auto& part : std::filesystem::path(inside)) parts.push_back(part.string());
    std::shared_ptr<KQMergeBase> top;
    // For "/Team/Docs" the parts are "/", "Team" and "Docs", so parts[1] names the top folder
    // below the group root. With fewer parts top stays null, and the group counts as neither
    // external nor managed.
    if (parts.size() >= 2)
        top = nodeAt((std::filesystem::path(KQPreferences::getGroupFolderRootDirectory()) / parts[1]).string());
    auto ext = top ? top->extension() : nullptr;
    const bool external = ext && ext->isExternalGroup();
    if (node->isDir()) {
        // The top folder, and any folder of an external group, stops here with two entries when it
        // can be resynchronized. When it can't, because a sync task exists or it is queued, the
        // code goes on to the permission and link entries below.
        if ((parts.size() == 2 || external) && canResynchronize(node))
            return {item(FinderMenuActionCodeResynchronize, "finder_menu_resynchronize"),
                    item(FinderMenuActionCodeFileHistory, "exp.action.history")};
        if (canResynchronize(node)) items.push_back(item(FinderMenuActionCodeResynchronize, "finder_menu_resynchronize"));
        // Share links start below the top folder: "/Team" has 2 parts and gets none, "/Team/Docs"
        // has 3.
        if (parts.size() >= 3) append(items, shareLinkMenu(path, false));
        const bool messageRoom =
            ext && ext->groupId() && KQCommonData::sharedInstance().getIsMessageRoomWithGroupId(*ext->groupId());
        // Message rooms get no permission entries. A missing extension counts as not being a
        // manager.
        if (!messageRoom) permissionEntries(items, node, ext && ext->indentity() == 0);
        append(items, linkHistoryMenu(path));
    } else {
        // Passing false for an external group drops both the share link entry and the link history
        // entry.
        publicOrGroupFile(path, items, !external);
    }
    items.push_back(item(FinderMenuActionCodeFileHistory, "exp.action.history"));
    return items;
}

Items KQFinderMenuShow::pulicFolderTargetMenu(const std::string& path, const std::shared_ptr<KQMergeBase>& node) {
    const size_t depth = componentCount(KQCommonTool::syncPublicTruePathWithLocalPath(path));
    // A folder at the first level, such as "/Drive" with 2 parts, offers resynchronizing and
    // history or nothing from here. Anything above it gets no entries, and the full menu starts at
    // 3 parts.
    if (depth == 2) {
        if (canResynchronize(node))
            return {item(FinderMenuActionCodeResynchronize, "finder_menu_resynchronize"),
                    item(FinderMenuActionCodeFileHistory, "exp.action.history")};
        return {};
    }
    if (depth < 2) return {};
    Items items;
    if (node->isDir()) {
        if (canResynchronize(node)) items.push_back(item(FinderMenuActionCodeResynchronize, "finder_menu_resynchronize"));
        append(items, shareLinkMenu(path, false));
        // Comparing with an optional makes a missing role simply unequal, so only the role "M"
        // counts as manager.
        permissionEntries(items, node, KQCommonToolTree::userRoleForPublicFolderNode(node) == std::optional<std::string>("M"));
        append(items, linkHistoryMenu(path));
    } else {
        publicOrGroupFile(path, items, true);
    }
    items.push_back(item(FinderMenuActionCodeFileHistory, "exp.action.history"));
    return items;
}

// Expects the extension in upper case. It gives false as long as no list has been stored.
static bool viewerOpens(const std::string& ext) {
    auto list = KQFinderMenuShow::viewerFormatList();
    return list && std::find(list->begin(), list->end(), ext) != list->end();
}

// The flag controls the share link and the link history together, since the history entry relies
// on the cache that shareLinkMenu fills.
Items KQFinderMenuShow::filePublicMenu(const std::string& path, bool addShareLinkMenu) {
    const std::string ext = upperExtension(path);
    Items items;
    if (addShareLinkMenu) append(items, shareLinkMenu(path, false));
    if (KQUserInfo::singleUserInfo().isSupportSendMail())
        items.push_back(item(FinderMenuActionCodeSendMail, "finder_menu_sendmail"));
    append(items, fileMenuHandleName(ext, path));
    if (addShareLinkMenu) append(items, linkHistoryMenu(path));
    if (viewerOpens(ext)) items.push_back(item(FinderMenuActionCodeDocView, "finder_menu_docview"));
    return items;
}

// Puts the lock entry first and then decides by sync type whether versions can be restored. An
// ownership of "R" on the parent folder rules out restoring for all types.
Items KQFinderMenuShow::fileMenuHandleName(const std::string&, const std::string& path) {
    auto node = nodeAt(path);
    if (!node || node->isDir()) return {};
    Items items = lockMenuWithPath(path);
    auto parent = node->parent();
    auto parentShare = memberShare(parent);
    const bool ownerReadOnly = parentShare && parentShare->ownership() == std::optional<std::string>("R");
    bool allowed = false;
    switch (node->syncType()) {
    // Personal files also need version support on the user's account.
    case 0: allowed = KQUserInfo::singleUserInfo().isSupportVerBack() && !ownerReadOnly; break;
    case 1: {
        if (ownerReadOnly || componentCount(path) < 2) break;
        std::string at = path;
        // Climbs until a node isn't on the server, lies directly under the shared root or has no
        // parent, and that node's useVersion setting decides. With /S as shared root, /S/A/B/f.txt
        // climbs over B to A, and A's setting counts. A path without a node ends the climb with no
        // entry.
        while (true) {
            auto n = nodeAt(at);
            if (!n) break;
            auto p = n->parent();
            if (!n->isExist(KQMergeBase::kPositionServer) || (p && p->isSharedRoot()) || !p) {
                allowed = flag(n, Setting::useVersion);
                break;
            }
            at = std::filesystem::path(at).parent_path().string();
        }
        break;
    }
    default: allowed = !ownerReadOnly; break;
    }
    if (allowed) items.push_back(item(FinderMenuActionCodeRestoreVersion, "finder_menu_restorever"));
    return items;
}

// Appends to the caller's list. Where a permission is set on the parent or above it and the
// parent's ownership isn't "W", the file gets a reduced menu without share link, lock or restore
// entries.
void KQFinderMenuShow::publicOrGroupFile(const std::string& path, Items& menuInfo, bool addShareMenu) {
    auto node = nodeAt(path);
    auto parent = node ? std::static_pointer_cast<KQMergeBase>(node->parent()) : nullptr;
    if (parent && KQCommonToolTree::selfOrparentRootFolderIsSetPermission(parent)) {
        auto share = memberShare(parent);
        if (share && share->ownership() == std::optional<std::string>("W")) {
            append(menuInfo, filePublicMenu(path, addShareMenu));
            return;
        }
        if (KQUserInfo::singleUserInfo().isSupportSendMail())
            menuInfo.push_back(item(FinderMenuActionCodeSendMail, "finder_menu_sendmail"));
        auto file = asFile(node);
        // Here an unlocked file gets no lock entry at all; the lock information is shown only for
        // a file that is already locked.
        if (file && file->isLocked()) menuInfo.push_back(item(FinderMenuActionCodeLockInfo, "rclick_file_info_lock"));
        if (viewerOpens(upperExtension(path))) menuInfo.push_back(item(FinderMenuActionCodeDocView, "finder_menu_docview"));
        return;
    }
    append(menuInfo, filePublicMenu(path, addShareMenu));
}

Items KQFinderMenuShow::lockMenuWithPath(const std::string& path) {
    auto file = asFile(nodeAt(path));
    if (!file) return {};
    // Tested before the read-only rule, so a locked file shows its lock information even where the
    // user can't write.
    if (file->isLocked()) return {item(FinderMenuActionCodeLockInfo, "rclick_file_info_lock")};
    if (KQPermissionHelper::pathNodeIsReadOnly(path)) return {};
    return {item(FinderMenuActionCodeLockFile, "file lock")};
}

Items KQFinderMenuShow::lockMenuWithPaths(const std::vector<std::string>& paths) {
    bool readOnly = false, locked = false, unlocked = false, virus = false;
    for (const auto& p : paths) {
        auto file = asFile(nodeAt(p));
        // A single folder or unknown node in the selection removes the lock entries for all of it.
        if (!file) return {};
        readOnly = readOnly || KQPermissionHelper::pathNodeIsReadOnly(p);
        if (file->isLocked()) locked = true;
        else unlocked = true;
        virus = virus || file->virusType() != 0;
    }
    // The information entry needs all files to be locked. One locked and one unlocked file give
    // nothing, and so does a read-only or infected file as soon as one file is unlocked. An empty
    // list would reach the lock entry at the end, so the caller checks for that first.
    if (locked || readOnly || virus) {
        if (!unlocked) return {item(FinderMenuActionCodeLockInfo, "rclick_file_info_lock")};
        return {};
    }
    return {item(FinderMenuActionCodeLockFile, "file lock")};
}

Items KQFinderMenuShow::addFileStoreAndFreeMenu(const std::string& path) {
    const bool folder = platform::FileManager::isDirectory(path);
    auto node = nodeAt(path);
    if (!node) return {};
    // Matches the masked status exactly; a value other than 1, 2 or 4 gives no entries.
    switch (menuStatus(node)) {
    case 1:
        // A folder's free entry carries no status, while a file's carries 1, so the two differ in
        // the JSON although the actions are the same.
        if (folder)
            return {item(FinderMenuActionCodeFileFree, "fill free"), item(FinderMenuActionCodeFileStoreToCache, "fill store", 1)};
        return {item(FinderMenuActionCodeFileFree, "fill free", 1), item(FinderMenuActionCodeFileStoreToCache, "fill store", 1)};
    case 2: return {item(FinderMenuActionCodeFileStore, "fill store", 2), item(FinderMenuActionCodeFileFree, "fill free", 2)};
    case 4: return {item(FinderMenuActionCodeFileStore, "fill store", 4)};
    default: return {};
    }
}

Items KQFinderMenuShow::addFileStoreAndFreeMenuWithPaths(const std::vector<std::string>& paths) {
    const std::string root = KQPreferences::getLocationSyncRootPath();
    std::set<uint16_t> statuses;
    for (const auto& p : paths) {
        auto node = nodeAt(p);
        // One unknown node, root or direct child of the tree root empties the result for the whole
        // selection.
        if (!node || node->isRoot() || parentIsTreeRoot(node)) return {};
        // A top group folder, whose true path such as "/Team" counts as 2 parts, blocks the
        // entries for the whole selection too.
        if (node->isDir() && KQCommonTool::judgeTypeFolder(p, root) == 2 &&
            componentCount(KQCommonTool::syncGroupTruePathWithLocalPath(p)) == 2)
            return {};
        const uint16_t s = menuStatus(node);
        // A status of 3 passes this test but matches none of the single sets below, so it ends up
        // with the two entries without a status.
        if (s < 1 || s > 4) return {};
        statuses.insert(s);
    }
    // Decided by the set of statuses: a mixed selection gets both entries without a status.
    if (statuses == std::set<uint16_t>{4}) return {item(FinderMenuActionCodeFileStore, "fill store", 4)};
    if (statuses == std::set<uint16_t>{1})
        return {item(FinderMenuActionCodeFileFree, "fill free", 1), item(FinderMenuActionCodeFileStoreToCache, "fill store", 1)};
    if (statuses == std::set<uint16_t>{2})
        return {item(FinderMenuActionCodeFileFree, "fill free", 2), item(FinderMenuActionCodeFileStore, "fill store", 2)};
    return {item(FinderMenuActionCodeFileFree, "fill free"), item(FinderMenuActionCodeFileStore, "fill store")};
}

Items KQFinderMenuShow::shareLinkMenu(const std::string& path, bool reload) {
    // Runs before the early returns, so a read-only or unknown path can't keep an old true value
    // that linkHistoryMenu would then show.
    clearCacheLinkHistory(path);
    auto node = nodeAt(path);
    if (!node || KQPermissionHelper::pathNodeIsReadOnly(path)) return {};
    // A file also loses the entry when its folder is read-only, even if the file itself isn't.
    if (!node->isDir() && KQPermissionHelper::pathNodeIsReadOnly(std::filesystem::path(path).parent_path().string()))
        return {};
    const int kind = KQCommonTool::judgeTypeFolder(path, KQPreferences::getLocationSyncRootPath());
    // The settings node: the first folder up the path that carries a group id or lies directly
    // under the personal or shared root.
    std::shared_ptr<KQMergeBase> settings;
    std::optional<std::string> groupId;
    if (componentCount(path) >= 2) {
        std::string at = path;
        while (true) {
            auto n = nodeAt(at);
            // A node on the way up that is missing or not on the server ends the whole call with
            // no entry.
            if (!isOnServer(n)) return {};
            settings = n;
            auto ext = n->extension();
            // Tested before the root check, so a node with a group id wins even when it lies
            // directly under a root.
            if (ext && ext->groupId()) {
                groupId = ext->groupId();
                break;
            }
            auto parent = n->parent();
            if (parent && (parent->isSharedRoot() || parent->isPersonalRoot())) break;
            at = std::filesystem::path(at).parent_path().string();
            if (componentCount(at) <= 1) break;
        }
    }
    // For kinds other than 0 the stored setting is the whole answer; only kind 0 asks the server
    // below.
    bool show = flag(settings, Setting::isShowShareLinkMenu);
    if (kind == 0) {
        // The stored values are used only if the settings node already holds the verdict, the
        // clicked node already holds useOfficeLink, and no reload is wanted. Otherwise the call
        // below blocks this thread until the answer or the timeout.
        if (!(settings && settings->linkSetting(Setting::isShowShareLinkMenu) && !reload &&
              node->linkSetting(Setting::useOfficeLink))) {
            auto domain = getDomainSetting(node->resourceKey());
            // No answer is read as an empty object, which turns all three flags off.
            const nlohmann::json d = domain.value_or(nlohmann::json::object());
            const bool office = jsonFlag(d, {"driveLink", "useOfficeLink"});
            const bool password = jsonFlag(d, {"driveLink", "usePasswordLink"});
            const bool isPublic = jsonFlag(d, {"driveLink", "usePublicLink"});
            show = shouldShowShareLinkMenuUseShareLink(isPublic, office, password);
            node->setLinkSetting(Setting::useOfficeLink, office);
            node->setLinkSetting(Setting::useShareLink, isPublic || password);
            // Written only when an answer with a number came, so a failed request doesn't
            // overwrite the earlier limit.
            if (domain)
                if (auto days = jsonInteger(d, "maxLinkValidityPeriod")) node->setLinkSetting(Setting::maxLinkExpiredDays, *days);
            // The verdict goes to the settings node while the link flags go to the clicked node. A
            // sibling under the same settings node therefore still asks once for its own flags.
            if (settings) settings->setLinkSetting(Setting::isShowShareLinkMenu, show);
        }
    } else if ((kind == 2 || kind == 3) && groupId && !reload && settings &&
               settings->linkSetting(Setting::specialSwitchForGroupFolder) &&
               !flag(settings, Setting::specialSwitchForGroupFolder)) {
        return {};
    }
    auto property = node->sharePropery();
    // An existing link comes before the verdict, so it can be managed even where creating a link
    // isn't offered. The cached value lets the linkHistoryMenu call that follows add its entry.
    if (property && property->linkShare()) {
        cacheLinkHisory(true, path);
        return {item(FinderMenuActionCodeShareLinkManage, "finder_menu_link_manage")};
    }
    if (show) return {item(FinderMenuActionCodeShareLinkShare, "finder_menu_link_share")};
    return {};
}

// Gives an entry only if shareLinkMenu has found an existing link for this same path text; it
// doesn't look at the node itself.
Items KQFinderMenuShow::linkHistoryMenu(const std::string& path) {
    std::lock_guard lock(gMutex);
    if (gLinkHistory) {
        auto it = gLinkHistory->find(path);
        if (it != gLinkHistory->end() && it->second) return {item(FinderMenuActionCodeLinkHistory, "finder_menu_link_history")};
    }
    return {};
}

bool KQFinderMenuShow::shouldShowShareLinkMenuUseShareLink(bool useShareLink, bool useOfficeLink, bool usePasswordLink) {
    return useShareLink || useOfficeLink || usePasswordLink;
}

// The name test uses only the last path component, so the names of the folders above don't matter.
bool KQFinderMenuShow::isVirusFileOrForbiddenFile(const std::shared_ptr<KQMergeBase>& node, const std::string& path) {
    auto file = asFile(node);
    if (file && file->virusType() != 0) return true;
    return KQCommonToolTree::isFileForbidByServer(std::filesystem::path(path).filename().string());
}

void KQFinderMenuShow::cacheLinkHisory(bool value, const std::optional<std::string>& path) {
    if (!path) return;
    std::lock_guard lock(gMutex);
    // The map is created on the first write; readers treat a missing map like a missing entry.
    if (!gLinkHistory) gLinkHistory.emplace();
    (*gLinkHistory)[*path] = value;
}

void KQFinderMenuShow::clearCacheLinkHistory(const std::optional<std::string>& path) {
    std::lock_guard lock(gMutex);
    if (!path || !gLinkHistory) return;
    gLinkHistory->erase(*path);
}

// Turns the callback request into a blocking call. An empty key, an error and a timeout all give
// no value, so the caller can't tell them apart.
std::optional<nlohmann::json> KQFinderMenuShow::getDomainSetting(const std::string& resourceKey) {
    if (resourceKey.empty()) return std::nullopt;
    // Shared by both callbacks, so the promise stays alive when an answer arrives after the
    // timeout has ended this function. It accepts one result only: a second set_value would throw.
    auto answer = std::make_shared<std::promise<std::optional<nlohmann::json>>>();
    auto result = answer->get_future();
    KQNetwork::getDomainSettingWithSuccess(
        [answer](const nlohmann::json& settings) { answer->set_value(settings); },
        [answer, resourceKey](const platform::Error& error) {
            KQLOG_ERROR(kKQLogCategoryApiResult, "getPersonalShareLinkConfig failed with resourceKey:{},error:{}",
                        resourceKey, error.description());
            answer->set_value(std::nullopt);
        });
    MainThreadWait::check();
    // The get() below would wait without limit, so it is reached only once the result is ready.
    if (result.wait_for(kSettingsTimeout) != std::future_status::ready) return std::nullopt;
    return result.get();
}

// The list is stored from the callbacks, so menus built before one of them has run see no list or
// the previous one. A failed request stores the built-in formats instead.
void KQFinderMenuShow::loadDocumentViewerConfig() {
    KQNetwork::documentViewerListWithSuccess(
        [](const KQDocumentViewer& viewer) { setViewerFormatList(viewer.items()); },
        [](const platform::Error&) { setViewerFormatList(kFallbackViewerFormats); });
}

// Returns a copy made under the lock, so callers can search it while another thread replaces the
// list.
std::optional<std::vector<std::string>> KQFinderMenuShow::viewerFormatList() {
    std::lock_guard lock(gMutex);
    return gViewerFormats;
}

// Replaces the whole list. Passing no value brings back the initial state, in which no file gets
// the viewer entry.
void KQFinderMenuShow::setViewerFormatList(std::optional<std::vector<std::string>> list) {
    std::lock_guard lock(gMutex);
    gViewerFormats = std::move(list);
}
