// The server side of the tree: server items made into nodes, whole synced subtrees loaded
// through the item caches, and the layer walk of the four roots.
#include <algorithm>

#include "app/api/KQFileInfo.h"
#include "app/api/KQFolderInfo.h"
#include "app/core/KQCommonDef.h"
#include "app/core/KQCommonTool.h"
#include "app/core/KQPreferences.h"
#include "app/core/KQSyncFailReasons.h"
#include "app/facade/KQServerDataModel.h"
#include "app/localfs/KQFileTypeManager.h"
#include "app/localfs/KQSharePropertyHelper.h"
#include "app/localfs/KQSparseFileManager.h"
#include "app/shared/localfs/KQFinderExtensionHelper.h"
#include "app/log/KQLog.h"
#include "app/sync/tree/KQCommonToolTree.h"
#include "app/sync/tree/FolderTopicSink.h"
#include "app/store/KQDBMgr.h"
#include "app/store/KQFailItemInfo.h"
#include "app/store/KQFileInformationDB.h"
#include "app/store/KQLocalSyncInfo.h"
#include "app/sync/tree/SyncFailedItems.h"
#include "app/store/NodeRow.h"
#include "app/sync/tree/KQTreeNodeManger.h"
#include "app/sync/tree/ServerItem.h"
#include "app/nodes/TreePaths.h"
#include "app/sync/tree/SyncRemote.h"
#include "app/sync/tree/SyncServices.h"
#include "app/transport/KQCommonData.h"
#include "app/transport/KQResourceConfig.h"
#include "app/transport/SafeName.h"
#include "platform/text/CaseMapping.h"
#include "platform/text/Normalization.h"

using namespace TreePaths;
using Json = nlohmann::json;

namespace {
// A node met again under its name takes the server item's key; its row follows, or the row
// would keep naming an item the server no longer has.
void takeServerKey(const std::shared_ptr<KQMergeBase>& node, const std::string& key) {
    // The old key is read before setResourceKey overwrites it, since the row can only be found by
    // the key it was stored under. If either key is empty or both are equal, the database is left
    // alone; the node itself takes the given key in any case.
    const std::string former = node->resourceKey();
    if (!key.empty() && !former.empty() && former != key && node->isExist(KQMergeBase::kPositionDB))
        if (auto mgr = syncDatabase()) mgr->replaceItemResourceKey(former, key);
    node->setResourceKey(key);
}

// A text that is a whole decimal number.
std::optional<int64_t> wholeNumber(const std::string& text) {
    // stoll stops at the first character that is no digit and throws when there is no number or it
    // is out of range. Comparing `used` with the length refuses trailing text: "57" gives 57,
    // while "57a" parses as 57 with used 2 of 3 and gives nothing.
    try {
        size_t used = 0;
        int64_t n = std::stoll(text, &used);
        if (used == text.size()) return n;
    } catch (...) {
    }
    return std::nullopt;
}

// The local name of a listed item by its server path and type.
std::optional<std::string> listedName(const ServerItem& item) {
    // Missing path or type is passed on as empty text. What comes back is still unchecked, so
    // callers send it through checkedServerName before it names a node.
    return KQServerDataModel::returnNameBasedResourcePath(item.resourcePath.value_or(""),
                                                          item.resourceType.value_or(""));
}

// A classic listing's items, read once; each keeps pointing at its object in `items`.
std::vector<ServerItem> listedItems(const Json& items) {
    // The callers compare each folder with the whole listing in a nested loop, so parsing happens
    // once here and not once per folder. Because the items refer back into `items`, that JSON has
    // to outlive the returned vector.
    std::vector<ServerItem> out;
    out.reserve(items.size());
    for (const auto& answer : items) out.push_back(ServerItem::fromAnswer(answer));
    return out;
}

// Only the Local state is handed down from parent to new child. A parent in any other state, Cache
// included, or no parent at all makes the child Online.
int64_t newStoreState(const std::shared_ptr<KQMergeFolder>& parent) {
    return parent && parent->storeState() == kKQStoreLocal ? kKQStoreLocal : kKQStoreOnline;
}

// A made folder in the Cache state without a database row is only online.
void fixStoreState(const std::shared_ptr<KQMergeFolder>& folder) {
    // The folder makers keep the store state of a folder they find already in the tree, so the
    // walks call this right after them. Folders with a database row, and those in another state,
    // pass unchanged.
    if (folder && folder->storeState() == kKQStoreCache && !folder->isExist(KQMergeBase::kPositionDB))
        folder->setStoreState(kKQStoreOnline);
}

// With nobody signed in this is an empty string, which would equal an empty owner id. A comparison
// that must not match in that case has to test for empty as well, as makeFolder does.
std::string userId() { return KQPreferences::getUserIDNum().value_or(""); }

// Callers change the copy and put it back with setExtension, so an extension that others may hold
// is not edited in place. Two copies taken side by side would lose one set of changes, so each
// must be stored before the next is taken.
std::shared_ptr<KQMergeExtension> extensionCopy(const std::shared_ptr<KQMergeBase>& node) {
    auto ext = node->extension();
    return ext ? std::make_shared<KQMergeExtension>(*ext) : std::make_shared<KQMergeExtension>();
}

// A missing error counts as code 0, so tests against 4101 or 3101 simply fail and need no null
// check of their own.
int64_t errorCode(const platform::Error* error) { return error ? error->code() : 0; }

// Topic keys from server data go to the push channel, which subscribes only keys that can be.
void updateTopicPath(const std::string& path, const std::optional<std::string>& key) {
    // An item without a group id has no topic, and the call then does nothing.
    if (key) FolderTopicSink::updateTopicPath(path, *key);
}

void updateTopicInfo(const std::string& key, const std::string& path, int64_t syncType) {
    FolderTopicSink::updateTopicInfo(key, path, syncType);
}

// The local name of a folder directly under the shared root: the registry's share name, or the
// last component of its server path.
std::optional<std::string> sharedFolderLocalName(const ServerItem& item, const std::optional<std::string>& path) {
    // The listing and the later rename checks both get the name from here. If they derived it
    // differently, an unchanged share would look renamed on each sync. With neither a registry
    // name nor a path the result is empty, and checkedServerName refuses it.
    auto name = KQCommonData::sharedInstance().getShareNameAndID(item.shareItem());
    if (name && !name->empty()) return name;
    if (!path) return std::nullopt;
    return lastComponent(*path);
}
}  // namespace

// ---- the one gate from server text to a node name ----

std::optional<std::string> KQTreeNodeManger::checkedServerName(const std::optional<std::string>& name,
                                                              const std::shared_ptr<KQMergeFolder>& parent,
                                                              bool isDir) {
    // A missing name is handled like an empty one: it is logged, recorded as a failed item and
    // refused. Callers therefore need only skip the item when nothing comes back, and must use the
    // returned name for the node and its path.
    if (name && isValidNodeName(*name)) return name;
    std::string shown = name.value_or("");
    // Dumping the name as a JSON string puts it in quotes and escapes line breaks, so odd server
    // text still takes one log line.
    KQLOG_ERROR(kKQLogCategoryBuildTreeServer, "server item name refused, left out of sync: {}", Json(shown).dump());
    recordRefusedServerItem(shown, parent, isDir);
    return std::nullopt;
}

// The callers go down into the folder after this test, so it is what ends the recursion. An item
// whose key is already on the parent chain would otherwise be entered again and again; the depth
// limit covers items without a key, for which no cycle can be seen.
bool KQTreeNodeManger::isRefusedServerFolder(const std::shared_ptr<KQMergeFolder>& parent, const std::string& key,
                                             const std::string& name) {
    size_t depth = 0;
    bool cycle = false;
    // The count starts at the parent itself, so a folder directly under a root has depth 1. The
    // walk ends at the top of the tree or at the first ancestor holding the same key.
    for (auto at = parent; at && !cycle; at = at->parent()) {
        cycle = !key.empty() && at->resourceKey() == key;
        ++depth;
    }
    // The limit itself is still allowed: with exactly kMaxServerFolderDepth folders above it a
    // folder passes, with one more it is refused.
    if (!cycle && depth <= kMaxServerFolderDepth) return false;
    KQLOG_ERROR(kKQLogCategoryBuildTreeServer, "server folder {} left out of sync: {} (key {})", Json(name).dump(),
                cycle ? "it is its own ancestor" : "too deep", Json(key).dump());
    recordRefusedServerItem(name, parent, true);
    return true;
}

void KQTreeNodeManger::recordRefusedServerItem(const std::string& shown, const std::shared_ptr<KQMergeFolder>& parent,
                                               bool isDir) {
    // Recorded under the folder that would have held it, by a made-safe form of the text that
    // names nothing on disk.
    auto folderPath = parent ? parent->getFullPath(KQMergeBase::kPathLocal) : std::nullopt;
    // A path exists only when there is a parent, so the parent can be used below without another
    // check. Without a database or a local path the refusal leaves only its log line.
    if (auto mgr = syncDatabase(); mgr && folderPath) {
        std::string safe = SafeName::component(shown);
        // When nothing usable is left of the name, the failure is shown on the containing folder
        // itself.
        std::string shownPath = safe.empty() ? *folderPath : join(*folderPath, safe);
        KQFailItemInfo failed;
        // Refused names share the reason codes of duplicate names, one for folders and one for
        // files, so the two cases cannot be told apart by code alone.
        failed.setErrCode(isDir ? kReasonDuplicateFolder : kReasonDuplicateFile);
        failed.setSyncNo(kKQSyncJobBuildTree);
        failed.setSyncType(parent->syncType());
        failed.setIsDir(isDir ? 1 : 0);
        failed.setLocalPath(shownPath);
        // The server path keeps the text as the server sent it, while the local path above holds
        // the cleaned form.
        failed.setServerPath(shown);
        failed.setLastTime(syncNow());
        mgr->addFailItem(&failed);
    }
}

// `seen` belongs to the listing of a single folder: each caller starts an empty set before its
// loop and passes it for each item. Sharing one set between folders would mix separate listings.
// Without a local path there is nothing to compare, and the item counts as no collision.
bool KQTreeNodeManger::isServerNameCollision(std::unordered_set<std::string>& seen,
                                             const std::shared_ptr<KQMergeFolder>& parent, const std::string& name,
                                             bool isDir) {
    auto folderPath = parent ? parent->getFullPath(KQMergeBase::kPathLocal) : std::nullopt;
    return folderPath && isCollision(seen, join(*folderPath, name), name, isDir, false);
}

// ---- node makers ----

namespace {
// The form decides which fields of an item are read. Classic takes the member and link share
// objects and shareOwnership; Unified takes unifiedShare and ownership. Using the wrong form for
// an answer would read fields that answer does not fill.
enum class Form { Classic, Unified };
// How the node was found matters to the caller: after ByKey the node may just have been given a
// new name and a rename job, after ByName it already had the listed name.
enum class ListedMatch { None, ByName, ByKey };
}

// A listed server file matched to the tree: by its name, else by its key when the file kept its
// content here since the last sync (the server renamed it). Either way the node takes the
// server's facts, its malware state included; the caller adds the properties of the answer's
// form. None: the listing holds a file new to the tree.
static std::pair<ListedMatch, std::shared_ptr<KQMergeFile>> matchListedFile(KQTreeNodeManger& self,
                                                                           const std::shared_ptr<KQMergeFolder>& parent,
                                                                           const ServerItem& item, const std::string& name,
                                                                           const std::string& key) {
    // The name is tried first, so a file that was replaced on the server under the same name keeps
    // its node and only changes its key.
    if (auto file = parent->getFileByNameHash(name)) {
        item.applyFileFacts(*file, name, {.number = true, .malware = true});
        takeServerKey(file, key);
        return {ListedMatch::ByName, file};
    }
    // A match by key needs the disk to agree with the last recorded state and the recorded size to
    // equal the listed one. For example, a file recorded with 100 bytes, unchanged on disk and
    // listed with 100 bytes under a new name is renamed; listed with 120 bytes it gives None, and
    // the caller makes a new node.
    auto byKey = parent->getFileByResourcekeyPredicate(key);
    if (!byKey || !byKey->isSame(KQMergeBase::kPositionLocal, KQMergeBase::kPositionDB) ||
        byKey->getSize(KQMergeBase::kPositionDB) != item.size)
        return {ListedMatch::None, nullptr};
    // The rename check comes before the facts, because the facts are filed under byKey->name(),
    // which by then is the new name if the check accepted it.
    self.checkWhetherNeedRename(byKey, key, name);
    // Found by its key: key and number stay, and the name comes by the rename above.
    item.applyFileFacts(*byKey, byKey->name(), {.malware = true});
    return {ListedMatch::ByKey, byKey};
}

// The server's properties and read-only state of an item, in the answer's form.
static void applyServerItem(KQTreeNodeManger& self, const std::shared_ptr<KQMergeBase>& node, const ServerItem& item,
                            const std::shared_ptr<KQMergeFolder>& parent, Form form) {
    // The sync type comes from the parent, so it must not be null here; both makers return early
    // without one. The pair of calls in a branch has to stay in the same form.
    if (form == Form::Classic) {
        KQTreeNodeManger::setServerProperty(node, item, parent->syncType());
        self.setReadOnly(item, node, parent);
    } else {
        KQTreeNodeManger::setUnityServerProperty(node, item, parent->syncType());
        self.setUnityReadOnly(item, node, parent);
    }
}

static std::shared_ptr<KQMergeFile> makeFile(KQTreeNodeManger& self, const ServerItem& item,
                                             const std::string& fullPath, const std::shared_ptr<KQMergeFolder>& parent,
                                             Form form) {
    // The name is taken from the last component of `fullPath`, not from the item, so callers must
    // already have joined the local name onto the parent's server path. An empty result means the
    // item was refused or there was no parent.
    if (!parent) return nullptr;
    auto name = self.checkedServerName(lastComponent(fullPath), parent, false);
    if (!name) return nullptr;
    const std::string key = item.key();
    auto file = parent->getFileByNameHash(*name);
    if (file) {
        // This has to run before takeServerKey below, which makes the node's key equal to the
        // listed one; afterwards the change could no longer be seen. An empty listed key is not
        // written to the placeholder.
        if (file->storeState() == kKQStoreOnline && !key.empty() && file->resourceKey() != key) {
            // The placeholder on disk answers for the item under its new key.
            if (auto local = file->getFullPath(KQMergeBase::kPathLocal))
                KQSharePropertyHelper::saveResourcekey(key, *local);
        }
        takeServerKey(file, key);
        // The listed number replaces the node's; the malware state is left to the listing's
        // caller, which sets it for a file its sync setting names.
        file->setResourceNo(item.number());
        item.applyFileFacts(*file, *name, {});
    } else {
        // Everything that depends on the parent, sync type and store state included, is set before
        // the node is attached and mapped, so the tree does not receive a half-filled file.
        file = std::make_shared<KQMergeFile>();
        // A file made here starts without a number.
        item.applyFileFacts(*file, *name, {.malware = true});
        file->setResourceKey(key);
        file->setSyncType(parent->syncType());
        file->setStoreState(newStoreState(parent));
        file->setIsRestirctedFile(KQCommonToolTree::isFileForbidByServer(*name));
        parent->addSubItem(file);
        self.mapTreeNode(file, fullPath);
    }
    // Found and new files meet here, so share data and read-only state are refreshed on each
    // listing and not only when the node is made.
    applyServerItem(self, file, item, parent, form);
    return file;
}

static std::shared_ptr<KQMergeFolder> makeFolder(KQTreeNodeManger& self, const ServerItem& item,
                                                 const std::string& fullPath,
                                                 const std::shared_ptr<KQMergeFolder>& parent, Form form) {
    if (!parent) return nullptr;
    auto name = self.checkedServerName(lastComponent(fullPath), parent, true);
    if (!name) return nullptr;
    bool sharedRoot = false;
    // In the classic form the folder is the user's own shared root when it has a member share, is
    // the root of that share and belongs to the current user. The test for an empty user id keeps
    // an item with no owner from matching when nobody is signed in.
    if (form == Form::Classic) {
        sharedRoot = item.memberShare.is_object() && item.shareOwnerId == userId() && item.shareIsRoot &&
                     !userId().empty();
    } else {
        // A missing share number counts as 0, so both a root mark and a real number are needed:
        // marked with number 12 is a shared root, marked with number 0 is not.
        sharedRoot = item.isShareRoot && item.shareNo.value_or(0) != 0;
    }
    const std::string key = item.key();
    auto folder = parent->getSubFolderByNameHash(*name);
    if (folder) {
        // A folder met again keeps its children and store state; only the key, number, server
        // position and share mark follow the listing.
        takeServerKey(folder, key);
        folder->setResourceNo(item.number());
        folder->setExistPos(KQMergeBase::kPositionServer, true);
        folder->setIsMySharedRootFolder(sharedRoot);
    } else {
        folder = std::make_shared<KQMergeFolder>();
        // Like a new file, a folder made here gets no resource number. The next listing that finds
        // it by name sets one.
        folder->setFolderInfo(*name, KQMergeBase::kPositionServer);
        folder->setResourceKey(key);
        folder->setIsMySharedRootFolder(sharedRoot);
        folder->setStoreState(newStoreState(parent));
        folder->setSyncType(parent->syncType());
        parent->addSubItem(folder);
        self.mapTreeNode(folder, fullPath);
    }
    // This step has to follow addSubItem: a folder without a role of its own takes the role of its
    // parent, and the read-only rule asks for the node's local path, which both need the node's
    // place in the tree.
    applyServerItem(self, folder, item, parent, form);
    return folder;
}

std::shared_ptr<KQMergeFile> KQTreeNodeManger::makeSubFile(const ServerItem& item, const std::string& fullPath,
                                                           const std::shared_ptr<KQMergeFolder>& parent) {
    // The item caches, the shared root listing and the group and public root listings use the
    // classic makers. The ordinary layer listings use the unified pair.
    return makeFile(*this, item, fullPath, parent, Form::Classic);
}
std::shared_ptr<KQMergeFile> KQTreeNodeManger::unityAPIMakeSubFile(const ServerItem& item, const std::string& fullPath,
                                                                   const std::shared_ptr<KQMergeFolder>& parent) {
    return makeFile(*this, item, fullPath, parent, Form::Unified);
}
std::shared_ptr<KQMergeFolder> KQTreeNodeManger::makeSubFolder(const ServerItem& item, const std::string& fullPath,
                                                               const std::shared_ptr<KQMergeFolder>& parent) {
    return makeFolder(*this, item, fullPath, parent, Form::Classic);
}
std::shared_ptr<KQMergeFolder> KQTreeNodeManger::unityAPIMakeSubFolder(const ServerItem& item,
                                                                       const std::string& fullPath,
                                                                       const std::shared_ptr<KQMergeFolder>& parent) {
    return makeFolder(*this, item, fullPath, parent, Form::Unified);
}

// ---- read-only rule ----

static void applyOwnership(const std::optional<std::string>& ownership, const std::shared_ptr<KQMergeBase>& node,
                           const std::shared_ptr<KQMergeFolder>& parent) {
    // Only "R" and "W" say something about the flag. A missing value or any other, such as "N",
    // leaves the node as it was, so an answer without ownership does not make a read-only item
    // writable.
    if (!node || (ownership != "R" && ownership != "W")) return;
    node->setReadOnly(ownership == "R");
    // Items directly under the share root also have the state applied to their local path. Deeper
    // items only carry it on the node.
    if (parent && parent->name() == KQCommonDef::kShareRootName) {
        if (auto local = node->getFullPath(KQMergeBase::kPathLocal)) KQFileTypeManager::setPath(*local, node->isReadOnly());
    }
}

void KQTreeNodeManger::setReadOnly(const ServerItem& item, const std::shared_ptr<KQMergeBase>& node,
                                   const std::shared_ptr<KQMergeFolder>& parent) {
    // The classic form names the right in shareOwnership, the unified form below in ownership; the
    // rule applied to it is the same.
    applyOwnership(item.shareOwnership, node, parent);
}

void KQTreeNodeManger::setUnityReadOnly(const ServerItem& item, const std::shared_ptr<KQMergeBase>& node,
                                        const std::shared_ptr<KQMergeFolder>& parent) {
    applyOwnership(item.ownership, node, parent);
}

// ---- sync-setting refresh ----

void KQTreeNodeManger::checkAndUpdateSyncConfig(const std::optional<std::string>& resourceKey,
                                                const std::optional<std::string>& fullPath, bool isFolder) {
    // Sync settings are found by server path but also hold a resource key. When the item at that
    // path has a new key, the stored setting is brought up to date, so both keep naming the same
    // item.
    if (!fullPath) return;
    std::string path = *fullPath;
    // Settings for single files are stored with the kNotInFolderFilesName component between folder
    // and file. The file "/a/b.txt" is therefore looked up as "/a/", then that component, then
    // "/b.txt"; a folder is looked up by its plain path.
    if (!isFolder) path = join(withoutLastComponent(path), std::string(kNotInFolderFilesName) + "/" + lastComponent(path));
    auto list = syncSettingList();
    if (!list) return;
    for (const auto& row : *list) {
        if (!running()) return;
        if (row.serverPath() != path) continue;
        // Without a key there is nothing to compare and the row stays as it is. The change is made
        // on a copy and written to the database; the list that was read is not altered.
        if (resourceKey && row.resourceKey() != *resourceKey) {
            KQLocalSyncInfo changed = row;
            changed.setResourceKey(*resourceKey);
            if (auto mgr = syncDatabase()) mgr->updateConfigInfo(&changed);
        }
        // The first row with this path ends the search, whether or not it had to be changed.
        return;
    }
}

// ---- share, group, role and permission data ----

static void nonPersonalFolderData(const std::shared_ptr<KQMergeFolder>& folder, const ServerItem& item, int64_t type,
                                  bool permissionStep) {
    auto property = folder->sharePropery();
    std::optional<KQFileMemberShare> share = property ? property->memberShare() : std::nullopt;
    // A folder without a member share is marked as not shared, so a mark from an earlier listing
    // does not survive the end of the share.
    folder->setIsMySharedRootFolder(share && KQSharePropertyHelper::isSharedRootFolder(*share, userId()));
    if (permissionStep && share && share->permissionFolderNo()) {
        auto number = wholeNumber(folder->resourceNo());
        // Only the classic form takes this step. A folder whose own number is the one its
        // permission is attached to is the root of that permission: number "57" with permission
        // folder 57 matches, "58" does not. A number text that is empty or not wholly decimal
        // fails the test.
        if (number && *number >= 1 && *number == *share->permissionFolderNo()) {
            // The property is shared and read-only, so the root mark goes on a copy that replaces
            // it. `property` is then pointed at the copy, because the share type and number are
            // worked out from it below.
            auto changed = std::make_shared<KQFileSharedProperty>(*property);
            auto s = *share;
            s.setIsRoot(true);
            changed->setMemberShare(s);
            folder->setSharePropery(changed);
            property = changed;
        }
    }
    auto ext = extensionCopy(folder);
    ext->setGroupFolderType(item.groupFolderType);
    folder->setExtension(ext);
    // updateUserRole takes and stores an extension copy of its own. The folder type is therefore
    // stored before the call and a fresh copy taken after it; going on with the older copy would
    // wipe out the role just set.
    KQTreeNodeManger::updateUserRole(folder, item);
    ext = extensionCopy(folder);
    ext->setGroupId(item.groupId);
    ext->setOwnerIdc(item.ownerIdc);
    ext->setOriginShareNo(item.shareNo);
    ext->loadShareTypeWithProperty(property.get());
    // The second argument tells the number lookup whether the folder is in the group drive. The
    // server's own share number is kept apart as the origin number.
    ext->setShareNo(ext->loadShareNoWithShareProperty(property.get(), type == kKQSyncTargetGroup));
    folder->setExtension(ext);
}

// A folder's part of the server's properties: its own share root mark in the personal drive,
// else the share, group and role data of the other drives.
static void folderServerData(const std::shared_ptr<KQMergeBase>& node, const ServerItem& item, int64_t type,
                             bool permissionStep) {
    // Files end here; the roles, group ids and root marks below exist for folders only.
    auto folder = std::dynamic_pointer_cast<KQMergeFolder>(node);
    if (!folder) return;
    // In the personal drive the root mark of the stored share decides alone, and no extension data
    // is written.
    if (type == kKQSyncTargetPersonal) {
        auto property = folder->sharePropery();
        folder->setIsMySharedRootFolder(property && property->memberShare() && property->memberShare()->isRoot());
        return;
    }
    nonPersonalFolderData(folder, item, type, permissionStep);
}

void KQTreeNodeManger::setServerProperty(const std::shared_ptr<KQMergeBase>& node, const ServerItem& item,
                                         int64_t type) {
    if (!node) return;
    const Json* memberShare = item.memberShare.is_null() ? nullptr : &item.memberShare;
    const Json* linkShare = item.linkShare.is_null() ? nullptr : &item.linkShare;
    // One of the two shares is enough to build a property, with null standing for the missing one.
    // JSON null in the item means the answer had no such share.
    if (memberShare || linkShare) {
        node->setSharePropery(std::make_shared<const KQFileSharedProperty>(
            KQFileSharedProperty::sharePropertyMemberShare(memberShare, linkShare)));
    } else {
        // Without any share the permission fields of the item decide. Files then lose any property
        // left from an earlier listing, while a folder keeps whatever the permission step left it
        // with.
        shareManager().updatePermissionInfo(node, item);
        if (!node->isDir()) node->setSharePropery(nullptr);
    }
    // The folder data is worked out from the property stored above, so it has to come last.
    folderServerData(node, item, type, true);
}

void KQTreeNodeManger::setUnityServerProperty(const std::shared_ptr<KQMergeBase>& node, const ServerItem& item,
                                              int64_t type) {
    if (!node) return;
    // The unified form always gives the node a new property, even when the item has no share at
    // all. Only the link share is parsed from JSON here; the member share is assembled from the
    // item's flat fields by unifiedShare.
    auto property = std::make_shared<KQFileSharedProperty>(
        KQFileSharedProperty::sharePropertyMemberShare(nullptr, item.linkShare.is_null() ? nullptr : &item.linkShare));
    property->setMemberShare(item.unifiedShare());
    node->setSharePropery(std::move(property));
    // The permission root step is switched off for this form, so a folder is not marked as root by
    // comparing numbers. loadChildrenItems calls updatePermissionInfo afterwards, which makes that
    // comparison itself.
    folderServerData(node, item, type, false);
}

void KQTreeNodeManger::takeFolderServerData(const std::shared_ptr<KQMergeFolder>& folder, const ServerItem& item) {
    if (!folder) return;
    const Json* member = item.memberShare.is_null() ? nullptr : &item.memberShare;
    const Json* link = item.linkShare.is_null() ? nullptr : &item.linkShare;
    std::shared_ptr<const KQFileSharedProperty> property;
    if (member || link)
        property = std::make_shared<KQFileSharedProperty>(KQFileSharedProperty::sharePropertyMemberShare(member, link));
    // The property is set even when it is empty, so a folder whose item carries no share loses its
    // former one. This also holds for personal folders, which stop at the next line.
    folder->setSharePropery(property);
    if (!folder->isDir() || folder->syncType() == kKQSyncTargetPersonal) return;

    auto ext = extensionCopy(folder);
    ext->setGroupFolderType(item.groupFolderType);
    // The role is read from plexoUserRole in each drive that gets here, the public one included,
    // whereas updateUserRole reads userRole for the public drive. Without a role the parent's is
    // taken.
    if (item.plexoUserRole) {
        ext->setPlexoUserRole(item.plexoUserRole);
    } else {
        auto up = folder->parent();
        auto upExt = up ? up->extension() : nullptr;
        ext->setPlexoUserRole(upExt ? upExt->plexoUserRole() : std::nullopt);
    }
    ext->setGroupId(item.groupId);
    ext->setOwnerIdc(item.ownerIdc);
    ext->setOriginShareNo(item.shareNo);
    ext->loadShareTypeWithProperty(property.get());
    const auto share = property ? property->memberShare() : std::nullopt;
    // The mark needs a member share that is the root and whose owner is the current user. The
    // extension copy started above gathers all the changes and is stored once, at the end.
    folder->setIsMySharedRootFolder(share && share->isRoot() && share->ownerId() == userId());
    ext->setShareNo(ext->loadShareNoWithShareProperty(property.get(), folder->syncType() == kKQSyncTargetGroup));
    folder->setExtension(ext);
}

void KQTreeNodeManger::updateUserRole(const std::shared_ptr<KQMergeFolder>& folder, const ServerItem& item) {
    if (!folder) return;
    auto ext = extensionCopy(folder);
    // The public drive reports the role in userRole, the others in plexoUserRole.
    const auto& role = folder->syncType() == kKQSyncTargetPublic ? item.userRole : item.plexoUserRole;
    if (role) {
        ext->setPlexoUserRole(role);
    } else {
        // A folder without a role inherits the one its parent holds at this moment, so roles
        // travel downwards only if parents are handled before their children, as the walks do. A
        // folder without a parent or parent extension ends with no role.
        auto parent = folder->parent();
        auto parentExt = parent ? parent->extension() : nullptr;
        ext->setPlexoUserRole(parentExt ? parentExt->plexoUserRole() : std::nullopt);
    }
    folder->setExtension(ext);
}

void KQTreeNodeManger::updatePermissionInfo(const std::shared_ptr<KQMergeBase>& node, const ServerItem& item) {
    // Only folders in the group and public drives carry permission data; other nodes come out
    // unchanged.
    if (!node || !node->isDir()) return;
    if (node->syncType() != kKQSyncTargetGroup && node->syncType() != kKQSyncTargetPublic) return;
    const auto& ownership = item.ownership;
    const auto& permissionId = item.permissionId;
    const auto& folderNo = item.permissionFolderNo;
    const auto& number = item.resourceNumber;
    // An item with neither right nor permission id has no permission of its own, so the property
    // is removed, and a link share held in it goes too.
    if (!ownership && !permissionId) {
        node->setSharePropery(nullptr);
        return;
    }
    // Starting from the old property keeps the parts this step does not set, such as a link share.
    auto old = node->sharePropery();
    auto property = old ? std::make_shared<KQFileSharedProperty>(*old) : std::make_shared<KQFileSharedProperty>();
    KQFileMemberShare share = property->memberShare().value_or(KQFileMemberShare());
    share.setPermissionFolderNo(folderNo);
    share.setPermissionId(permissionId);
    share.setOwnership(ownership);
    // The root mark is only ever added here. When the numbers differ or one is missing, a mark
    // already in the copied share stays.
    if (number && folderNo && *number == *folderNo) share.setIsRoot(true);
    property->setMemberShare(share);
    node->setSharePropery(property);
}

bool KQTreeNodeManger::isNeedDeleteByPermission(const std::optional<std::string>& ownership) {
    // "N" is the answer for an item the user may not see. A missing value is not "N", so items
    // that say nothing about rights are kept.
    return ownership == "N";
}

// ---- rename check ----

void KQTreeNodeManger::checkWhetherNeedRename(const std::shared_ptr<KQMergeBase>& node, const std::string& key,
                                              const std::string& name) {
    // The node must already hold the listed key, so callers that found it by name take over the
    // key first. An empty key or name proves nothing about a rename and changes nothing.
    if (!node || key.empty() || name.empty() || node->resourceKey() != key) return;
    if (KQCommonDef::comparePath(node->name(), name) == kKQPathRelationSame) return;
    auto parent = node->parent();
    if (node->syncType() == kKQSyncTargetShare && parent && parent == getSharedRootNode()) {
        // A shared root's local name carries its share id; ask the server for the current name.
        platform::Error error;
        // The name passed in is not used for a shared root; this costs one server request per root
        // whose names differ. If it fails, the node keeps its name until a later sync.
        auto info = syncRemote().getFileInfoWithResourceKey(
            key, KQResourceConfig::resourceLocationForPath(node->getRelativePath()), &error);
        if (!info) return;
        const auto item = ServerItem::from(*info);
        // The same local name the shared-root listing gives, so an unchanged root keeps its name.
        auto expected = sharedFolderLocalName(item, info->resourcePath());
        if (!expected || !isValidNodeName(*expected) ||
            platform::CaseMapping::caseInsensitiveCompare(*expected, node->name()) == 0)
            return;
        KQCommonData::sharedInstance().addShareData(item.shareItem());
        // The former name has to be saved before setName, since the rename job needs both. The
        // share is registered first, under the name about to be used. Only the node changes here;
        // the item on disk is left to the scheduled job.
        node->setOrgName(node->name());
        node->setName(*expected);
        node->setSyncJob(kKQSyncJobRenameLocal);
        node->setFileSyncState(kKQFileSyncStateSchedule);
        return;
    }
    // A name that cannot be a node name leaves the node as it was. The callers in this tree code
    // that go by a listing have passed the name through checkedServerName, which records the
    // refusal.
    if (!isValidNodeName(name)) return;
    node->setOrgName(node->name());
    node->setName(name);
    node->setSyncJob(kKQSyncJobRenameLocal);
    node->setFileSyncState(kKQFileSyncStateSchedule);
}

// ---- whole-subtree load through the item caches ----

bool KQTreeNodeManger::cacheSubfolderAndFiles(const std::string& resourceKey, const std::string& path,
                                              platform::Error* error) {
    // The caches hold one subtree at a time. Clearing them first keeps items of an earlier folder
    // from being read as children of this one.
    releaseCacheData();
    platform::Error e;
    if (cacheFolderAndFilesWithResourcekey(resourceKey, path, &e)) return true;
    // After codes 4101 and 3101 the caches are left for the next load, or the end of the walk, to
    // clear. Other failures drop a partly filled cache at once.
    if (e.code() != 4101 && e.code() != 3101) releaseCacheData();
    if (error) *error = e;
    return false;
}

bool KQTreeNodeManger::cacheFolderAndFilesWithResourcekey(const std::string& resourceKey, const std::string& path,
                                                          platform::Error* error) {
    // A stopped build answers false and leaves `error` untouched, so a false result does not by
    // itself mean the server refused.
    if (!running()) return false;
    platform::Error e;
    auto folders = syncRemote().getAllSubFoldersListWithResourceKey(resourceKey, path, &e);
    if (!folders) {
        if (error) *error = e;
        // Code 3111 counts as success although `error` is filled in; cacheSubfolderAndFiles passes
        // an error on only with a false result. The caches were cleared before, so the tree gets
        // no children for this folder.
        if (e.code() == 3111) {
            // The share of the folder was withdrawn: clean it up; the merge then finds nothing.
            if (auto mgr = syncDatabase())
                if (auto row = mgr->getConfigInfoWithFileServerPath(path)) cancelShareDeleteFolder(*row);
            return true;
        }
        return false;
    }
    // The file request needs the folder keys, so they are copied out before the folder list is
    // cached and then freed. Freeing it early keeps a large tree from being held twice while the
    // files are fetched.
    std::vector<std::string> keys;
    keys.reserve(folders->size());
    for (const auto& folder : *folders) keys.push_back(folder.resourceKey());
    cacheServerFolder(*folders);
    folders.reset();
    platform::Error fileError;
    auto files = !keys.empty() ? getAllSubFiles(keys, path, &fileError) : std::nullopt;
    // Both tests are needed: getAllSubFiles answers a failed batch with an empty list and an
    // error, not with nothing. With no folder keys there is no file list at all, and the load
    // counts as failed too.
    if (files && fileError.domain().empty()) {
        cahceServerFile(std::move(*files));
        return true;
    }
    if (error) *error = fileError;
    return false;
}

std::optional<std::vector<KQFileListInfoResult>> KQTreeNodeManger::getAllSubFiles(const std::vector<std::string>& keys,
                                                                                const std::string& path,
                                                                                platform::Error* error) {
    if (keys.empty()) return std::nullopt;
    std::vector<KQFileListInfoResult> result;
    const int64_t location = KQResourceConfig::resourceLocationForPath(path);
    // Keys go out in groups of kFileListBatch, the last one cut to what is left: twice the batch
    // size plus one key makes three requests, the third with a single key.
    for (size_t start = 0; start < keys.size(); start += kFileListBatch) {
        std::vector<std::string> batch(keys.begin() + start, keys.begin() + std::min(keys.size(), start + kFileListBatch));
        platform::Error e;
        auto files = syncRemote().getAllSubFiles(location, batch, &e);
        if (!files) {
            Json shown = batch;
            KQLOG_INFO(kKQLogCategoryBuildTreeServer, "file/list failed!\nkeys: {}\nerror: {}", shown.dump(),
                       e.description());
            if (error) *error = e;
            // One failed batch discards the files gathered so far. A partial list would look like
            // a complete one in which the remaining files do not exist.
            return std::vector<KQFileListInfoResult>{};
        }
        result.insert(result.end(), std::make_move_iterator(files->begin()), std::make_move_iterator(files->end()));
        // A stop also gives an empty list but sets no error. The steps that follow check running()
        // themselves before they touch the tree.
        if (!running()) return std::vector<KQFileListInfoResult>{};
    }
    return result;
}

void KQTreeNodeManger::cacheServerFolder(const std::vector<KQFolderInfo>& folders) {
    for (const auto& folder : folders) {
        if (!running()) return;
        addCacheItem(ServerItem::from(folder));
    }
}

void KQTreeNodeManger::cahceServerFile(const std::vector<KQFileListInfoResult>& files) {
    for (const auto& file : files) {
        if (!running()) return;
        addCacheItem(ServerItem::from(file));
    }
}

void KQTreeNodeManger::addCacheItem(ServerItem item) {
    if (!running()) return;
    // The key is copied before the item is moved into the cache, as the argument may no longer be
    // read after the move. Two maps work together: the relation map leads from a parent key to its
    // child keys, the item map from a key to the item.
    auto key = item.resourceKey;
    addRelationCacheItem(key, item.parentResourceKey);
    serverItems_.cache(std::move(item), key);
}

void KQTreeNodeManger::addRelationCacheItem(const std::optional<std::string>& child,
                                            const std::optional<std::string>& parent) {
    if (!running()) return;
    relationServerItems_.setNodeValue(child, parent);
}

std::optional<std::vector<const ServerItem*>> KQTreeNodeManger::getCacheSubItemtWithResourceKey(
    const std::optional<std::string>& parentKey) {
    // No key gives nothing at all, while a key without children gives an empty list. The pointers
    // lead into the item cache, so they are good only until it is released; the tree must be
    // filled before the next subtree is loaded.
    if (!parentKey) return std::nullopt;
    std::vector<const ServerItem*> out;
    auto* children = relationServerItems_.getNodeObjectForKey(parentKey);
    if (!children) return out;
    for (const auto& key : *children) {
        if (!running()) return out;
        // A related key without a cached item is passed over.
        if (const ServerItem* item = serverItems_.getValueForkey(key)) out.push_back(item);
    }
    return out;
}

void KQTreeNodeManger::releaseCacheData() {
    // Both maps are emptied together, since a relation is of use only while the item it names is
    // cached.
    serverItems_.clear();
    relationServerItems_.removeAllObjects();
}

void KQTreeNodeManger::loadCacheServerList(const std::shared_ptr<KQMergeFolder>& folder) {
    // The function and addCacheListIntoTree call each other: this one goes through the children of
    // one folder, the other places each child and comes back here for a subfolder. No server
    // request is needed for the listing itself, as the caches already hold the whole subtree.
    if (!folder || !running()) return;
    auto path = folder->getFullPath(KQMergeBase::kPathServer);
    if (!path) return;
    auto children = getCacheSubItemtWithResourceKey(folder->resourceKey());
    if (!children) return;
    // Two server items whose names differ only in their Unicode form would share one node.
    std::unordered_set<std::string> seen;
    for (const ServerItem* item : *children) {
        if (!running()) return;
        const bool isDir = item->isFolderByListing();
        // Folders are named by the end of their path, files by their name field, the same sources
        // the placing step uses. An empty name skips the collision test and goes on, so that the
        // name gate refuses and records it.
        std::string name = isDir ? lastComponent(item->resourcePath.value_or("")) : item->resourceName.value_or("");
        if (!name.empty() && isServerNameCollision(seen, folder, name, isDir)) continue;
        addCacheListIntoTree(folder, *item, *path);
    }
}

void KQTreeNodeManger::addCacheListIntoTree(const std::shared_ptr<KQMergeFolder>& parent, const ServerItem& item,
                                            const std::string& parentPath) {
    if (!parent) return;
    const std::string key = item.key();
    if (item.isFolderByListing()) {
        // An item the user may not see is left out together with all below it, since the descent
        // happens only at the end of this branch.
        if (isNeedDeleteByPermission(item.shareOwnership)) return;
        auto resourcePath = item.resourcePath.value_or("");
        // The drive's root can be in the list itself; it is not a child of anything.
        if (resourcePath == "/") return;
        // The raw last component: a trailing "/" or "." in the server text is refused, not skipped.
        std::string raw = resourcePath;
        // Only one trailing slash is removed. "/a/b/" gives "b", while "/a/b//" leaves an empty
        // last component, which the gate refuses.
        if (!raw.empty() && raw.back() == '/') raw.pop_back();
        auto name = checkedServerName(raw.substr(raw.rfind('/') == std::string::npos ? 0 : raw.rfind('/') + 1), parent,
                                      true);
        // The depth and cycle test stands before any node is changed and before the descent at the
        // end of the branch.
        if (!name || isRefusedServerFolder(parent, key, *name)) return;
        std::string path = join(parentPath, *name);
        // A folder is looked for by name, then by key, and is made only when both fail. The key
        // lookup catches a folder renamed on the server; making a new one instead would leave its
        // local content under an unrelated node.
        std::shared_ptr<KQMergeFolder> folder = parent->getSubFolderByNameHash(*name);
        if (folder) {
            takeServerKey(folder, key);
            folder->setResourceNo(item.number());
            folder->setExistPos(KQMergeBase::kPositionServer, true);
            setServerProperty(folder, item, parent->syncType());
            // The extension data is saved after the properties are set, because it is read from
            // the node.
            KQSharePropertyHelper::saveTreeNodeExtensionInfoToLocal(folder);
            auto property = folder->sharePropery();
            KQFileTypeManager::setFolderReadOnly(folder, property && property->memberShare() &&
                                                             property->memberShare()->isReadOnly());
        } else if ((folder = parent->getSubFolderByResourcekeyPredicate(key))) {
            checkWhetherNeedRename(folder, key, *name);
        } else {
            folder = makeSubFolder(item, path, parent);
            if (!folder) return;
            KQSharePropertyHelper::saveTreeNodeExtensionInfoToLocal(folder);
        }
        // All three ways of getting the folder end here, so the children of a renamed folder are
        // loaded as well.
        loadCacheServerList(folder);
        return;
    }
    // A missing flag counts as not uploaded: a file whose content is not complete on the server is
    // left out of the tree for now.
    if (!item.isUploaded.value_or(false)) return;
    auto name = checkedServerName(item.resourceName, parent, false);
    if (!name) return;
    auto [match, listed] = matchListedFile(*this, parent, item, *name, key);
    if (match == ListedMatch::ByKey) {
        setServerProperty(listed, item, listed->syncType());
        KQSharePropertyHelper::saveTreeNodeExtensionInfoToLocal(listed);
    }
    if (match != ListedMatch::None) return;
    // The maker is called only when neither name nor key led to a node, so a file already in the
    // tree does not get a second one.
    if (auto file = makeSubFile(item, join(parentPath, *name), parent))
        KQSharePropertyHelper::saveTreeNodeExtensionInfoToLocal(file);
}

// ---- layer walk of the roots ----

bool KQTreeNodeManger::loadServerListForNode(const std::shared_ptr<KQMergeFolder>& folder) {
    bool result = true;
    // The walk calls this function for each folder it could not list and then goes on with the
    // others, so one build can report several failures.
    loadNextLayerFolder(folder, [&](const std::shared_ptr<KQMergeBase>& node, bool ok, const platform::Error* error) {
        if (ok && !error) return;
        if (!node) return;
        // A folder without access is marked and the build still succeeds. Any other failure, code
        // 3101 included, fails the build here, unlike in the group walk below.
        if (errorCode(error) == 4101) {
            node->setAuthPermission(true);
            return;
        }
        KQLOG_ERROR(kKQLogCategoryBuildTreeServer, "build tree load server data failed!\npath: {}\nerror: {}",
                    node->getRelativePath(), error ? error->description() : std::string());
        result = false;
        failBuild(ServerListFailed, node->getFullPath(KQMergeBase::kPathLocal), error);
    });
    // The walk leaves the last loaded subtree in the caches, so they are emptied once it has
    // returned.
    releaseCacheData();
    return result;
}

bool KQTreeNodeManger::loadServerGroupListForNode(const std::shared_ptr<KQMergeFolder>& folder) {
    bool result = true;
    loadGroupNextLayerFolder(folder, [&](const std::shared_ptr<KQMergeBase>& node, bool ok, const platform::Error* error) {
        if (ok && !error) return;
        if (!node) return;
        KQLOG_ERROR(kKQLogCategoryBuildTreeServer, "loadGroupNextLayerFolder failed!\npath: {}\nerror: {}",
                    node->getRelativePath(), error ? error->description() : std::string());
        // A group that denies access or no longer exists is logged but does not fail the build of
        // the others.
        if (errorCode(error) == 4101 || errorCode(error) == 3101) return;
        result = false;
        failBuild(ServerListFailed, node->getFullPath(KQMergeBase::kPathLocal), error);
    });
    releaseCacheData();
    return result;
}

void KQTreeNodeManger::loadNextLayerFolder(const std::shared_ptr<KQMergeFolder>& folder, const ListFailure& failure) {
    if (!folder || !running()) return;
    const int64_t type = folder->syncType();
    auto serverPath = folder->getFullPath(KQMergeBase::kPathServer);
    if (!serverPath) return;
    // The comparison with the sync settings steers the walk. A folder that is itself set to sync
    // is loaded whole through the caches; otherwise one layer is listed and each child is judged
    // by its own path.
    if (compareServerSyncList(serverPath, false, type) == kKQPathRelationSame) {
        loadCurrentFolderAllChildren(folder, failure);
        return;
    }
    const bool isSharedRoot = folder == getSharedRootNode();
    std::optional<Json> items;
    platform::Error error;
    if (isSharedRoot) {
        std::optional<platform::Error> failed;
        items = syncRemote().getShareFolderAllFiles([&](const platform::Error* e) {
            // The callback may come without an error object. A general one takes its place, so
            // that the failure is still noticed below and carries a code.
            failed = e ? *e : platform::Error("KQServerDataModel", -1);
        });
        if (failed) {
            error = *failed;
            // Whatever list was returned along with the failure is dropped, which sends the folder
            // to the common failure path.
            items.reset();
        }
    } else {
        // A listing is requested by key, so without one there is nothing to ask for. This is
        // logged but not reported as a failure, and the build can still succeed.
        if (folder->resourceKey().empty()) {
            KQLOG_WARN(kKQLogCategoryBuildTreeServer, "request resource list with empty resourceKey: {}",
                       folder->getRelativePath());
            return;
        }
        items = syncRemote().getResourceList(folder->resourceKey(), folder->getRelativePath(), &error);
    }
    if (!items || !items->is_array()) {
        if (failure) failure(folder, false, &error);
        return;
    }
    std::unordered_set<std::string> seen;
    for (const auto& answer : *items) {
        if (!running()) return;
        const auto item = ServerItem::fromAnswer(answer);
        const bool isFolder = item.resourceType == "folder";
        std::optional<std::string> localName;
        // Under the shared root the name comes from the share registry if possible; elsewhere it
        // follows from path and type.
        if (isSharedRoot) localName = sharedFolderLocalName(item, item.resourcePath);
        else localName = listedName(item);
        auto name = checkedServerName(localName, folder, isFolder);
        if (!name || isServerNameCollision(seen, folder, *name, isFolder)) continue;
        std::string path = join(*serverPath, *name);
        if (!isFolder) {
            // A file belongs to the tree only when it is set to sync itself or lies in a folder
            // that is.
            auto relation = compareServerSyncList(path, true, type);
            if (relation != kKQPathRelationSame && relation != kKQPathRelationInside) continue;
            auto file = isSharedRoot ? makeSubFile(item, path, folder) : unityAPIMakeSubFile(item, path, folder);
            if (file && relation == kKQPathRelationSame) {
                // makeFile leaves the malware state of a file it found untouched, so it is set
                // here for a file with its own sync setting.
                file->setVirusType(KQMergeFile::getVirusTypeByStringValue(item.virus));
                checkAndUpdateSyncConfig(file->resourceKey(), path, false);
            }
            continue;
        }
        auto relation = compareServerSyncList(path, false, type);
        // A child lying inside a sync setting, though not being one itself, means that the current
        // folder is covered as a whole. It is loaded through the caches and the loop ends, because
        // that load also brings the items not yet visited.
        if (relation == kKQPathRelationInside) {
            checkAndUpdateSyncConfig(folder->resourceKey(), serverPath, true);
            loadCurrentFolderAllChildren(folder, failure);
            return;
        }
        // The topic is updated before unrelated folders are dropped, so an item that is not synced
        // can still supply the group id for this path.
        updateTopicPath(*serverPath, item.groupId);
        if (relation == kKQPathRelationUnrelated) continue;
        auto sub = isSharedRoot ? makeSubFolder(item, path, folder) : unityAPIMakeSubFolder(item, path, folder);
        if (!sub) continue;
        fixStoreState(sub);
        if (relation == kKQPathRelationSame) {
            checkAndUpdateSyncConfig(sub->resourceKey(), path, true);
            loadCurrentFolderAllChildren(sub, failure);
        } else {
            // The folder only contains something set to sync further down, so the walk goes one
            // layer deeper. Its siblings outside the settings never become nodes.
            loadNextLayerFolder(sub, failure);
        }
    }
}

void KQTreeNodeManger::loadGroupNextLayerFolder(const std::shared_ptr<KQMergeFolder>& folder,
                                                const ListFailure& failure) {
    if (!folder || !running()) return;
    platform::Error error;
    std::optional<Json> items;
    // Any other sync type leaves the list unset and ends as a failure without an error object.
    if (folder->syncType() == kKQSyncTargetGroup) items = syncRemote().getGroupRootFolders(&error);
    else if (folder->syncType() == kKQSyncTargetPublic) items = syncRemote().getPublicRootFolders(&error);
    // A list that arrives together with an error domain is treated as failed too, and its items
    // are not used.
    if (!items || !items->is_array() || !error.domain().empty()) {
        if (failure) failure(folder, false, error.domain().empty() ? nullptr : &error);
        return;
    }
    auto serverPath = folder->getFullPath(KQMergeBase::kPathServer);
    if (!serverPath) return;
    for (const auto& answer : *items) {
        if (!running()) return;
        const auto item = ServerItem::fromAnswer(answer);
        // Only an item that names another type is skipped; a missing type is taken as a folder.
        if (item.resourceType && *item.resourceType != "folder") {
            KQLOG_ERROR(kKQLogCategoryBuildTreeServer, "find file in group/public root folder list response:\n{}",
                        answer.dump());
            continue;
        }
        auto name = checkedServerName(KQCommonData::sharedInstance().getGroupNameAndId(item.groupItem()), folder, true);
        if (!name) continue;
        std::string path = join(*serverPath, *name);
        updateTopicPath(path, item.groupId);
        auto relation = compareServerSyncList(path, false, folder->syncType());
        // Here a path is either set to sync itself or leads to something that is. The layer below
        // a group is then listed by the ordinary walk.
        if (relation != kKQPathRelationSame && relation != kKQPathRelationContains) continue;
        auto sub = makeSubFolder(item, path, folder);
        if (!sub) continue;
        fixStoreState(sub);
        if (relation == kKQPathRelationSame) loadCurrentFolderAllChildren(sub, failure);
        else loadNextLayerFolder(sub, failure);
    }
}

void KQTreeNodeManger::loadChildrenItems(const std::shared_ptr<KQMergeFolder>& folder, const ListFailure& failure) {
    if (!folder || !running()) return;
    if (folder->resourceKey().empty()) {
        KQLOG_WARN(kKQLogCategoryBuildTreeServer, "{} resourceKey not valid: {}", folder->getRelativePath(),
                   folder->resourceKey());
        return;
    }
    auto serverPath = folder->getFullPath(KQMergeBase::kPathServer);
    if (!serverPath) return;
    const int64_t type = folder->syncType();
    if (compareServerSyncList(serverPath, false, type) == kKQPathRelationUnrelated) return;
    platform::Error error;
    auto items = syncRemote().getResourceList(folder->resourceKey(), folder->getRelativePath(), &error);
    if (!items || !items->is_array()) {
        // A failed listing changes nothing: an empty answer would read as every child deleted.
        if (failure) failure(folder, false, &error);
        return;
    }
    // All children are first taken as gone from the server, and the loop below gives the position
    // back to those that are listed. What remains unset is missing there, refused, denied or
    // outside the sync settings. The order matters: clearing before the listing had succeeded
    // would turn a network error into deletions.
    folder->enumerateSubFolders([&](const std::string&, const std::shared_ptr<KQMergeFolder>& sub, bool& stop) {
        if (!running()) return void(stop = true);
        sub->setExistPos(KQMergeBase::kPositionServer, false);
    });
    folder->enumerateSubFiles([&](const std::string&, const std::shared_ptr<KQMergeFile>& file, bool& stop) {
        if (!running()) return void(stop = true);
        file->setExistPos(KQMergeBase::kPositionServer, false);
    });
    std::unordered_set<std::string> seen;
    for (const auto& answer : *items) {
        if (!running()) return;
        const auto item = ServerItem::fromAnswer(answer);
        const bool isFolder = item.resourceType == "folder";
        auto name = checkedServerName(listedName(item), folder, isFolder);
        if (!name || isServerNameCollision(seen, folder, *name, isFolder)) continue;
        // The item is skipped after the positions were cleared, so a node the user may no longer
        // see stays marked as absent from the server.
        if (isNeedDeleteByPermission(item.ownership)) continue;
        std::string path = join(*serverPath, *name);
        auto relation = compareServerSyncList(path, !isFolder, type);
        if (isFolder) {
            if (relation == kKQPathRelationUnrelated) continue;
            if (isRefusedServerFolder(folder, item.key(), *name)) continue;
            auto sub = unityAPIMakeSubFolder(item, path, folder);
            if (!sub) continue;
            // The unified maker does not compare the permission numbers, so for group and public
            // folders this call adds the permission data and the root mark.
            updatePermissionInfo(sub, item);
            // A folder that only leads to a synced one gets its node but is not listed any further
            // here.
            if (relation == kKQPathRelationContains) {
                fixStoreState(sub);
                continue;
            }
            checkAndUpdateSyncConfig(sub->resourceKey(), path, true);
            fixStoreState(sub);
            // Only a folder that is not on disk is filled at once. One that exists locally gets
            // its node refreshed and its children are left as they are.
            if (!sub->isExist(KQMergeBase::kPositionLocal)) loadChildrenItems(sub, failure);
            continue;
        }
        if (!item.isUploaded.value_or(false)) continue;
        if (relation != kKQPathRelationSame && relation != kKQPathRelationInside) continue;
        auto file = unityAPIMakeSubFile(item, path, folder);
        if (file && relation == kKQPathRelationSame) checkAndUpdateSyncConfig(file->resourceKey(), path, false);
    }
}

void KQTreeNodeManger::updateSubRootFolderInGroupAndPublic(const std::shared_ptr<KQMergeFolder>& folder,
                                                           const ListFailure& failure) {
    if (!folder) return;
    platform::Error error;
    std::optional<Json> items;
    if (folder->syncType() == kKQSyncTargetGroup) items = syncRemote().getGroupRootFolders(&error);
    else if (folder->syncType() == kKQSyncTargetPublic) items = syncRemote().getPublicRootFolders(&error);
    if (!items || !items->is_array() || !error.domain().empty()) {
        if (failure) failure(folder, false, error.domain().empty() ? nullptr : &error);
        return;
    }
    // Groups are marked absent first and restored one by one from the list, again only after the
    // request succeeded.
    folder->enumerateSubFolders([&](const std::string&, const std::shared_ptr<KQMergeFolder>& sub, bool& stop) {
        if (!running()) return void(stop = true);
        sub->setExistPos(KQMergeBase::kPositionServer, false);
    });
    for (const auto& answer : *items) {
        if (!running()) return;
        const auto item = ServerItem::fromAnswer(answer);
        // This step only refreshes groups already in the tree. A listed group without a node is
        // passed over, not created.
        auto sub = folder->getSubFolderByResourcekeyPredicate(item.resourceKey);
        if (!sub) continue;
        sub->setExistPos(KQMergeBase::kPositionServer, true);
        const auto& groupId = item.groupId;
        // The same local name the root listing gives, so an unchanged group keeps its name.
        std::optional<std::string> expected =
            groupId ? KQCommonData::sharedInstance().getGroupNameAndId(item.groupItem()) : std::nullopt;
        // The comparison ignores case, so "Team" and "team" do not lead to a rename.
        if (expected && isValidNodeName(*expected) &&
            platform::CaseMapping::caseInsensitiveCompare(*expected, sub->name()) != 0) {
            std::string old = sub->name();
            sub->setOrgName(old);
            // The parent finds children by name, so the group is taken out under its old name and
            // added again under the new one.
            folder->removeSubItem(sub);
            sub->setName(*expected);
            folder->addSubItem(sub);
            sub->setSyncJob(kKQSyncJobRenameLocal);
            sub->setFileSyncState(kKQFileSyncStateSchedule);
            KQCommonData::sharedInstance().addGroupData(item.groupItem());
            // The path is read after the rename, so the topic is tied to the new name. The group
            // id is known to exist here, because `expected` is only filled when there is one.
            if (auto path = sub->getFullPath(KQMergeBase::kPathServer))
                updateTopicInfo(*groupId, *path, folder->syncType());
        } else if (expected && !isValidNodeName(*expected)) {
            // The result is not needed; the call is made to log and record the refused name. The
            // group keeps its former name.
            checkedServerName(expected, folder, true);
        }
        // The role is refreshed for each group found, renamed or not, since the folders below
        // inherit it.
        updateUserRole(sub, item);
    }
}

void KQTreeNodeManger::loadCurrentFolderAllChildren(const std::shared_ptr<KQMergeFolder>& folder,
                                                    const ListFailure& failure) {
    if (!folder) return;
    platform::Error error;
    // The load has two stages: the whole subtree is brought into the caches, and only when that
    // succeeded is the tree changed. A failed request leaves the existing nodes as they were.
    if (cacheSubfolderAndFiles(folder->resourceKey(), folder->getRelativePath(), &error)) {
        loadCacheServerList(folder);
        return;
    }
    // Without a failure callback the folder is not marked as failed either.
    if (!failure) return;
    failure(folder, false, &error);
    // Only these two codes concern the folder itself: 4101 is recorded as access denied, 3101 as
    // resource gone. Other errors, such as a lost connection, are reported but leave no failed
    // mark on it.
    if (error.code() != 4101 && error.code() != 3101) return;
    SyncFailedItems::add(folder, 0, error.code() == 4101 ? kReasonAccessDenied : kReasonResourceGone);
    if (auto local = folder->getFullPath(KQMergeBase::kPathLocal))
        KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(*local, 16, false, false);
    folder->setFileSyncState(kKQFileSyncStateFail);
}

// ---- change lists merged into the tree ----

std::optional<KQFileInformationDB> KQTreeNodeManger::queryItemPathFromFilesinfo(const std::string& path,
                                                                               const std::string& key) {
    auto mgr = syncDatabase();
    if (!mgr || key.empty()) return std::nullopt;
    auto row = mgr->getFileInformationDBWithResourcekey(key);
    if (!row || !row->relativePath()) return std::nullopt;
    // A row counts only if key and path both fit; one found under another path describes the item
    // before it was moved. Both paths are decomposed first, so "é" stored as one character equals
    // "e" followed by a combining accent.
    if (platform::Normalization::nfd(*row->relativePath()) != platform::Normalization::nfd(path)) return std::nullopt;
    return row;
}

bool KQTreeNodeManger::isNeedUpdateAllFailedNode(const std::shared_ptr<KQMergeFolder>& folder) {
    // The shared, group and public roots are not reloaded for failed items; the test applies to
    // the folders below them.
    if (!folder || folder == getSharedRootNode() || folder == getGroupRootNode() || folder == getPublicRootNode())
        return false;
    auto mgr = syncDatabase();
    if (!mgr) return false;
    auto failed = mgr->getFailItems();
    if (!failed) return false;
    const std::string key = folder->resourceKey();
    // Folder failures may be recorded without a fitting parent key, so the folder's own local path
    // is compared as well, in decomposed form on both sides.
    const std::string local = platform::Normalization::nfd(folder->getFullPath(KQMergeBase::kPathLocal).value_or(""));
    for (const auto& item : *failed) {
        const bool byParent = !key.empty() && item.parentResourceKey() == key;
        // A failed file directly in this folder calls for a new listing. For a failed folder it is
        // enough that it is a child or this folder itself.
        if (!item.isDir() && byParent) return true;
        if (item.isDir() && (byParent || (!local.empty() && platform::Normalization::nfd(item.localPath().value_or("")) == local)))
            return !key.empty();
    }
    return false;
}

void KQTreeNodeManger::loadChangesFolderFileListFromServer(const std::shared_ptr<KQMergeFolder>& folder,
                                                           const Json& changes) {
    if (!folder) {
        KQLOG_INFO(kKQLogCategoryBuildTreeServer, "is not parentFolder");
        return;
    }
    if (!running()) return;
    // An entry means that the server reports a change for this folder. Without one, and without
    // failed items, its server state is rebuilt from the database and no request is made for it.
    auto entry = queryChangesFolder(changes, folder);
    auto serverPath = folder->getFullPath(KQMergeBase::kPathServer);
    if (!serverPath) return;
    bool reload = entry.has_value() || isNeedUpdateAllFailedNode(folder);
    if (!reload) {
        const bool local = folder->isExist(KQMergeBase::kPositionLocal);
        // An unchanged folder is taken as present on the server, except when it is on disk without
        // a database row: that one was made locally and is still unknown there. Local and recorded
        // gives true, local only gives false, not local gives true.
        folder->setExistPos(KQMergeBase::kPositionServer, !local || folder->isExist(KQMergeBase::kPositionDB));
        if (!folder->isRoot()) {
            folder->enumerateSubFiles([&](const std::string&, const std::shared_ptr<KQMergeFile>& file, bool& stop) {
                const bool onDisk = file->isExist(KQMergeBase::kPositionLocal);
                const bool recorded = file->isExist(KQMergeBase::kPositionDB);
                if (onDisk && !recorded) {
                    file->setExistPos(KQMergeBase::kPositionServer, false);
                    return;
                }
                // The recorded date is needed to stand in for the server's. When it is missing,
                // the loop stops and the folder is listed after all.
                if (onDisk && !file->getDate(KQMergeBase::kPositionDB)) {
                    reload = true;
                    stop = true;
                    return;
                }
                // No change was reported, so the server still has what was recorded at the last
                // sync. Copying size and date makes the later comparison see only local changes.
                file->setSize(KQMergeBase::kPositionServer, file->getSize(KQMergeBase::kPositionDB));
                file->setDate(KQMergeBase::kPositionServer, file->getDate(KQMergeBase::kPositionDB));
                file->setExistPos(KQMergeBase::kPositionServer, true);
            });
        }
        if (!reload) {
            // A change may lie deeper although this folder has none, so each subfolder is checked
            // against the same list.
            for (const auto& sub : folder->subFolders()) loadChangesFolderFileListFromServer(sub, changes);
            return;
        }
    }
    platform::Error error;
    auto items = syncRemote().getResourceList(folder->resourceKey(), folder->getRelativePath(), &error);
    if (!items || !items->is_array()) {
        KQLOG_ERROR(kKQLogCategoryBuildTreeServer, "get resource list failed!\npath: {}\nerror: {}", *serverPath,
                    error.description());
        // A failed listing fails the build instead of being read as an empty folder.
        failBuild(ServerChangeListFailed, serverPath, &error);
        return;
    }
    folder->setExistPos(KQMergeBase::kPositionServer, true);
    if (entry) {
        const auto changed = ServerItem::fromAnswer(*entry);
        // The folder may itself be what changed. Its name is checked before the children are
        // placed below it.
        checkWhetherNeedRename(folder, changed.key(), changed.resourceName.value_or(""));
    }
    for (const auto& answer : *items) {
        const auto item = ServerItem::fromAnswer(answer);
        if (!item.isUploaded.value_or(false)) continue;
        // The block keeps folders already in the tree on the change-list path, where unchanged
        // ones cost no request. A new folder ignores the block and is listed in full.
        isAddCacheFolderTreeServer(folder, item, *serverPath,
                                   [&](const std::shared_ptr<KQMergeFolder>& sub, int64_t) {
                                       loadChangesFolderFileListFromServer(sub, changes);
                                   });
    }
}

void KQTreeNodeManger::isAddCacheFolderTreeServer(const std::shared_ptr<KQMergeFolder>& parent,
                                                  const ServerItem& item, const std::string& parentPath,
                                                  const SubFolderBlock& block) {
    if (!parent || !running()) return;
    const bool isFolder = item.resourceType == "folder";
    const bool noAccess = isNeedDeleteByPermission(item.ownership);
    const int64_t type = parent->syncType();
    std::optional<std::string> localName;
    // Items of the group root have no server path, so their name comes from the group registry,
    // with the raw group name as the fallback.
    if (type == kKQSyncTargetGroup && !item.resourcePath) {
        localName = item.groupFolderName;
        if (auto registered = KQCommonData::sharedInstance().getGroupNameAndId(item.groupItem()))
            localName = registered;
    } else {
        localName = listedName(item);
    }
    auto name = checkedServerName(localName, parent, isFolder);
    if (!name) return;
    const std::string key = item.key();
    std::string path = join(parentPath, *name);
    auto relation = compareServerSyncList(path, !isFolder, type);
    // A folder renamed on the server to a name outside the sync settings would be dropped here. If
    // it is found by key and still on disk, its old path decides instead, so it is renamed and not
    // lost. Files outside the settings are not looked up this way.
    if (relation == kKQPathRelationUnrelated) {
        auto moved = parent->getSubFolderByResourcekeyPredicate(key);
        if (moved && moved->isExist(KQMergeBase::kPositionLocal)) relation = compareServerSyncList(moved->getRelativePath(), false, type);
        if (relation == kKQPathRelationUnrelated) return;
    }
    if (relation == kKQPathRelationSame) checkAndUpdateSyncConfig(key, path, isFolder);
    // Existing folders continue through the caller's block or, without one, through a full
    // listing.
    auto goOn = [&](const std::shared_ptr<KQMergeFolder>& folder) {
        if (block) block(folder, type);
        else loadSubFileListServer(folder);
    };
    if (isFolder) {
        if (isRefusedServerFolder(parent, key, *name)) return;
        if (auto folder = parent->getSubFolderByNameHash(*name)) {
            // The folder is on disk but has no record, so its state is read from the disk: a
            // sparse placeholder is Online, real content is Cache.
            if ((relation == kKQPathRelationSame || relation == kKQPathRelationContains) &&
                folder->isExist(KQMergeBase::kPositionLocal) && !folder->isExist(KQMergeBase::kPositionDB)) {
                auto local = folder->getFullPath(KQMergeBase::kPathLocal);
                folder->setStoreState(local && KQSparseFileManager::isSparseFile(*local) ? kKQStoreOnline : kKQStoreCache);
            }
            takeServerKey(folder, key);
            // The node stays in the tree but loses its server position, and its children are not
            // visited. A folder not yet in the tree gets no node at all in this case, as checked
            // further down.
            if (noAccess) {
                folder->setExistPos(KQMergeBase::kPositionServer, false);
                return;
            }
            folder->setFolderInfo(*name, KQMergeBase::kPositionServer);
            setUnityServerProperty(folder, item, type);
            auto property = folder->sharePropery();
            KQFileTypeManager::setFolderReadOnly(folder, property && property->memberShare() && property->memberShare()->isReadOnly());
            goOn(folder);
            return;
        }
        // Matched by key, the folder gets the rename job and its children are still visited. One
        // that is not on disk has nothing to rename and is made anew below.
        if (auto renamed = parent->getSubFolderByResourcekeyPredicate(key);
            renamed && renamed->isExist(KQMergeBase::kPositionLocal)) {
            checkWhetherNeedRename(renamed, key, *name);
            goOn(renamed);
            return;
        }
        if (noAccess) return;
        auto row = queryItemPathFromFilesinfo(path, key);
        auto folder = std::make_shared<KQMergeFolder>();
        folder->setFolderInfo(*name, KQMergeBase::kPositionServer);
        // The row brings back the store state of the last sync and shows that the folder was
        // synced before. This matters when it is gone from disk: recorded and on the server is a
        // different case from new on the server.
        if (row) {
            folder->setStoreState(row->storeState());
            folder->setExistPos(KQMergeBase::kPositionDB, true);
        }
        // The parent's Local state goes over the state from the row, so it is set after it.
        if (parent->storeState() == kKQStoreLocal) folder->setStoreState(kKQStoreLocal);
        folder->setResourceKey(key);
        folder->setResourceNo(item.number());
        folder->setSyncType(type);
        parent->addSubItem(folder);
        setUnityServerProperty(folder, item, type);
        KQSharePropertyHelper::saveTreeNodeExtensionInfoToLocal(folder);
        mapTreeNode(folder, path);
        // Nothing below a new folder is in the tree yet, and the change list alone could not fill
        // it.
        loadSubFileListServer(folder);
        return;
    }
    if (relation != kKQPathRelationInside && relation != kKQPathRelationSame) return;
    if (auto [match, listed] = matchListedFile(*this, parent, item, *name, key); match != ListedMatch::None) {
        setUnityServerProperty(listed, item, type);
        // A match by key keeps the old resource number, so a file with its own sync setting takes
        // the listed one here.
        if (match == ListedMatch::ByKey && relation == kKQPathRelationSame) listed->setResourceNo(item.number());
        return;
    }
    auto row = queryItemPathFromFilesinfo(path, key);
    auto file = std::make_shared<KQMergeFile>();
    item.applyFileFacts(*file, *name, {.number = true, .malware = true});
    // The recorded state comes first. Without a row, a file inside a synced folder follows a Local
    // parent.
    if (row) file->setStoreState(row->storeState());
    else if (relation == kKQPathRelationInside && parent->storeState() == kKQStoreLocal) file->setStoreState(kKQStoreLocal);
    // Recorded size and date fill the database position, so the file can be compared with its
    // state at the last sync.
    if (row) file->setFileInfo(*name, NodeRow::sizeOf(*row), NodeRow::dateOf(*row), KQMergeBase::kPositionDB);
    file->setResourceKey(key);
    file->setSyncType(type);
    setUnityServerProperty(file, item, type);
    file->setIsRestirctedFile(KQCommonToolTree::isFileForbidByServer(*name));
    parent->addSubItem(file);
    mapTreeNode(file, path);
}

void KQTreeNodeManger::loadSubFileListServer(const std::shared_ptr<KQMergeFolder>& folder) {
    if (!folder || !running()) return;
    auto serverPath = folder->getFullPath(KQMergeBase::kPathServer);
    if (!serverPath) return;
    platform::Error error;
    // Each level costs one request. New folders met in the listing come back to this function,
    // which loads the subtree layer by layer.
    auto items = syncRemote().getResourceList(folder->resourceKey(), folder->getRelativePath(), &error);
    if (!items || !items->is_array()) {
        KQLOG_ERROR(kKQLogCategoryBuildTreeServer, "get resource list failed!\npath: {}\nerror: {}",
                    folder->getRelativePath(), error.description());
        failBuild(ServerChangeListFailed, serverPath, &error);
        return;
    }
    // No block is passed, so folders already in the tree are listed in full as well.
    for (const auto& answer : *items) isAddCacheFolderTreeServer(folder, ServerItem::fromAnswer(answer), *serverPath);
}

void KQTreeNodeManger::loadServerRootFileChanges(const std::shared_ptr<KQMergeFolder>& root) {
    if (!root) return;
    auto items = getRootFileChangedByServer();
    for (const auto& answer : items) {
        if (!running()) return;
        const auto item = ServerItem::fromAnswer(answer);
        // Only an explicit false skips the file here. A change-list entry without the flag is
        // accepted, unlike in the folder listings, where a missing flag counts as not uploaded.
        if (item.isUploaded == false) continue;
        std::string raw = item.resourcePath.value_or("");
        // Everything after the last slash is the name, and a text without a slash is taken whole.
        // A path ending in "/" gives an empty name and is refused.
        auto name = checkedServerName(raw.substr(raw.rfind('/') == std::string::npos ? 0 : raw.rfind('/') + 1), root, false);
        if (!name) continue;
        const std::string key = item.key();
        // A root file already in the tree takes neither number nor malware state from the
        // change list; a new one takes both.
        if (auto file = root->getFileByNameHash(*name)) {
            item.applyFileFacts(*file, *name, {});
            takeServerKey(file, key);
        } else if (auto byKey = root->getFileByResourcekeyPredicate(key)) {
            item.applyFileFacts(*byKey, byKey->name(), {});
            // The server's facts are applied just above, so this compares all three places. The
            // rename is scheduled only when disk, record and server agree; a file whose content
            // still has to move either way keeps its name for now.
            if (byKey->isSame(KQMergeBase::kPositionLocal, KQMergeBase::kPositionDB) &&
                byKey->isSame(KQMergeBase::kPositionLocal, KQMergeBase::kPositionServer))
                checkWhetherNeedRename(byKey, key, *name);
        } else {
            auto fresh = std::make_shared<KQMergeFile>();
            item.applyFileFacts(*fresh, *name, {.number = true, .malware = true});
            fresh->setResourceKey(key);
            // Files of this list are taken as part of the personal drive.
            fresh->setSyncType(kKQSyncTargetPersonal);
            fresh->setIsRestirctedFile(KQCommonToolTree::isFileForbidByServer(*name));
            root->addSubItem(fresh);
        }
    }
}

void KQTreeNodeManger::checkSharedRootChanges(const std::shared_ptr<KQMergeFolder>& sharedRoot) {
    // The names and rights below follow the shared root's own listing, so any other folder is
    // turned away.
    if (!sharedRoot || sharedRoot != getSharedRootNode()) return;
    auto items = syncRemote().getShareFolderAllFiles();
    if (!items || !items->is_array()) return;
    const auto listed = listedItems(*items);
    for (const auto& folder : sharedRoot->subFolders()) {
        if (!running()) return;
        // Folders already known to be absent from the server need no name or rights check.
        if (!folder->isExist(KQMergeBase::kPositionServer)) continue;
        for (const auto& item : listed) {
            if (item.resourceKey != folder->resourceKey()) continue;
            setServerProperty(folder, item, kKQSyncTargetShare);
            // Unlike the read-only rule of the makers, anything but "R" makes the local path
            // writable here, a missing value included.
            if (auto local = folder->getFullPath(KQMergeBase::kPathLocal); local && !local->empty())
                KQFileTypeManager::setPath(*local, item.shareOwnership == "R");
            // The expected name is the one the shared-root listing gives: an unchanged share
            // keeps its name (a ".localized" name gets no second suffix).
            auto expected = item.resourcePath ? sharedFolderLocalName(item, item.resourcePath) : std::nullopt;
            if (!expected || platform::CaseMapping::caseInsensitiveCompare(*expected, folder->name()) == 0) continue;
            // The gate comes before the registration, so a name that is refused is not registered
            // for the share either.
            if (!checkedServerName(expected, sharedRoot, true)) continue;
            KQCommonData::sharedInstance().addShareData(item.shareItem());
            folder->setOrgName(folder->name());
            folder->setName(*expected);
            folder->setSyncJob(kKQSyncJobRenameLocal);
            folder->setFileSyncState(kKQFileSyncStateSchedule);
        }
    }
}

void KQTreeNodeManger::loadChangesForRootGroupAndPublicFromServer(const std::shared_ptr<KQMergeFolder>& root,
                                                                  const Json& changes) {
    if (!root || !running()) return;
    platform::Error error;
    std::optional<Json> items;
    if (root->syncType() == kKQSyncTargetGroup) items = syncRemote().getGroupRootFolders(&error);
    else if (root->syncType() == kKQSyncTargetPublic) items = syncRemote().getPublicRootFolders(&error);
    // A failed root listing ends the step before any group loses its server position.
    if (!items || !items->is_array() || !error.domain().empty()) {
        KQLOG_ERROR(kKQLogCategoryBuildTreeServer, "get group/public root folder list failed: {}", error.description());
        failBuild(ServerChangeListFailed, root->getFullPath(KQMergeBase::kPathLocal), &error);
        return;
    }
    const auto listed = listedItems(*items);
    for (const auto& folder : root->subFolders()) {
        if (!running()) return;
        loadChangesFolderFileListFromServer(folder, changes);
        // The content of the group is handled first, because that step sets the server position of
        // the folder itself. The root listing has the last word: the position is cleared and comes
        // back only if the group's key is listed.
        folder->setExistPos(KQMergeBase::kPositionServer, false);
        for (const auto& item : listed) {
            if (item.resourceKey != folder->resourceKey()) continue;
            folder->setExistPos(KQMergeBase::kPositionServer, true);
            const auto& groupId = item.groupId;
            // A group without an id still counts as present; it only has no registry name to
            // compare with.
            if (!groupId) continue;
            auto expected =
                checkedServerName(KQCommonData::sharedInstance().getGroupNameAndId(item.groupItem()), root, true);
            if (!expected || platform::CaseMapping::caseInsensitiveCompare(*expected, folder->name()) == 0) continue;
            folder->setOrgName(folder->name());
            folder->setName(*expected);
            folder->setSyncJob(kKQSyncJobRenameLocal);
            folder->setFileSyncState(kKQFileSyncStateSchedule);
            // The registry learns the group after the name was taken over, and the path for the
            // topic is read last, so that it already contains the new name.
            KQCommonData::sharedInstance().addGroupData(item.groupItem());
            if (auto path = folder->getFullPath(KQMergeBase::kPathServer))
                updateTopicInfo(*groupId, *path, root->syncType());
        }
    }
}
