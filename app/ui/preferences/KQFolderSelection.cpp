/*
 * Turns the tick states of the folder tree into two lists: selected_, the entries to sync, and
 * deleteArr_, the paths that were unticked. A scan starts at each target's root and sends nodes
 * through visit to on, off or mixed; the last one descends, or falls back on the saved rows where
 * the tree was not loaded. enableSynchronized runs such a scan and then checks the unticked paths
 * against running syncs, failed items and the disk. The saved rows are the baseline for these
 * comparisons and for going back.
 */
#include "app/ui/preferences/KQFolderSelection.h"

#include "app/core/KQCommonDef.h"
#include "app/core/KQCommonTool.h"
#include "app/store/KQFailItemInfo.h"
#include "app/store/KQLocalSyncInfo.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/transport/KQUserInfo.h"
#include "app/ui/preferences/KQCoreSyncUtil.h"
#include "platform/fs/FileManager.h"
#include "platform/text/Normalization.h"

namespace {
using Json = nlohmann::json;
using Tree = KQFolderTree;

// A missing or null field gives an empty string; a value that is not a string gives its JSON text,
// so the number 42 becomes "42".
std::string textOf(const Json& node, const char* key) {
    auto it = node.find(key);
    if (it == node.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}
// A node without a state counts as mixed, so it is neither selected nor listed for deletion as a
// whole.
int64_t stateOf(const Json& node) {
    auto it = node.find("checkstatus");
    if (it == node.end() || it->is_null()) return Tree::kMixed;
    return Tree::intOf(node, "checkstatus");
}
bool isFile(const Json& node) { return textOf(node, "resourceType") == "file"; }
// /a/b gives /a, while /a and a bare name give the root.
std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}
std::string lastName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
std::string withoutSlash(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}
bool endsWith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}
// Equal to or inside base, compared decomposed, on a component boundary.
bool sameOrInside(const std::string& path, const std::string& base) {
    const std::string p = platform::Normalization::nfd(withoutSlash(path));
    const std::string b = platform::Normalization::nfd(withoutSlash(base));
    // With base /a/b, the path /a/bc has a c where the slash should be and is refused. The root is
    // a special case because withoutSlash leaves its slash in place.
    return p == b || (p.size() > b.size() && p.compare(0, b.size(), b) == 0 && (b == "/" || p[b.size()] == '/'));
}
bool relatedInside(const std::string& path, const std::string& base) {
    const auto r = KQCommonDef::comparePath(path, base);
    return r == kKQPathRelationSame || r == kKQPathRelationInside;
}
const std::string kMarker = KQFolderTree::kFilesMarker;
}  // namespace

KQFolderSelection::KQFolderSelection(KQFolderTree& tree, ConfigList savedRows)
    : tree_(tree), saved_(std::move(savedRows)) {
    // The selection begins as the saved one, so it can be used before any scan has run.
    selected_ = KQCoreSyncUtil::dictionaryListWithSyncInfoList(saved_);
}

Json KQFolderSelection::makeSelectFolderInfo(const std::string& path, bool isFolder, int syncType, const std::string& key,
                                             int64_t location, const std::string& shareFolderId) {
    Json entry{{"fullPath", path}, {"isFolder", isFolder}, {"syncType", syncType}, {"resourceKey", key},
               {"resourceLocation", location}};
    if (!shareFolderId.empty()) entry["sharedFolderId"] = shareFolderId;
    return entry;
}

// The node's own id wins; the one inside memberShare is used when that is empty.
std::string KQFolderSelection::shareFolderIdOf(const Json& node) {
    std::string id = textOf(node, "sharedFolderId");
    if (id.empty() && node.contains("memberShare") && node["memberShare"].is_object())
        id = textOf(node["memberShare"], "sharedFolderId");
    return id;
}

// Scanning also lets off() add to deleteArr_; enableSynchronized empties that list before its own
// scan.
void KQFolderSelection::updateSyncFolders() {
    selected_ = Json::array();
    for (int target = 0; target < Tree::kTargets; ++target) scanAllTypeSelectSyncFolder(target);
}

void KQFolderSelection::scanAllTypeSelectSyncFolder(int target) {
    Json* root = tree_.root(target);
    if (!root) return;
    const std::string rootShare = shareFolderIdOf(*root);
    if (target == Tree::MyDrive) {
        if (!hasPersonalFolder_) {
            (*root)["checkstatus"] = Tree::kMixed;
            // Without a personal folder this target adds no entry, and its root is left as mixed.
            return;
        }
        if (stateOf(*root) == Tree::kChecked) {
            selected_.push_back(makeSelectFolderInfo(KQCommonTool::getRootSelectPath(0), true, 0, "root",
                                                     KQUserInfo::singleUserInfo().resourcelocation(), rootShare));
            // The single root entry covers the whole drive, so the children must not be listed as
            // well.
            return;
        }
    }
    // For the other targets the root's own tick is not read; the children decide.
    if (!root->contains("children") || !(*root)["children"].is_array()) return;
    for (const auto& child : (*root)["children"]) {
        // The share id is handed down on a copy, so the tree's own nodes stay as they are. An id
        // from the root replaces the one the child had.
        Json copy = child;
        if (!rootShare.empty()) copy["sharedFolderId"] = rootShare;
        // The location is taken from the top-level child and stays the same for everything below
        // it.
        visit(copy, target, Tree::intOf(child, "resourceLocation"));
    }
}

// Checked and unchecked nodes end the descent, since one entry stands for all that lies below; a
// mixed node is looked into further.
void KQFolderSelection::visit(const Json& node, int target, int64_t location) {
    const int64_t state = stateOf(node);
    if (state == Tree::kChecked)
        on(node, target, location);
    else if (state == Tree::kUnchecked)
        off(node, target);
    else
        mixed(node, target, location);
}

void KQFolderSelection::on(const Json& node, int target, int64_t location) {
    const std::string path = Tree::fullPathOfNode(node, target);
    const std::string key = textOf(node, "resourceKey");
    // An entry needs both path and key, so a node lacking either is left out.
    if (path.empty() || key.empty()) return;
    const std::string share = shareFolderIdOf(node);
    if (isFile(node)) {
        std::string name = textOf(node, "remoteName");
        if (name.empty()) name = lastName(path);
        // A single file is written with the marker between folder and name: /a/b.txt becomes /a,
        // marker, b.txt. comparisonForm builds the same shape.
        Json entry = makeSelectFolderInfo(parentOf(path) + "/" + kMarker + "/" + name, false, target, key, location, share);
        // A known size lets getSizeWithSelectedItems add it without asking the server.
        if (node.contains("resourceSize")) entry["resourceSize"] = Tree::intOf(node, "resourceSize");
        selected_.push_back(std::move(entry));
    } else if (Tree::isFilesEntry(node)) {
        // A files entry stands for the loose files of a folder, so its size is the sum over the
        // files listed under it.
        Json entry = makeSelectFolderInfo(path, true, target, key, location, share);
        int64_t size = 0;
        if (node.contains("children") && node["children"].is_array())
            for (const auto& f : node["children"]) size += Tree::intOf(f, "resourceSize");
        entry["resourceSize"] = size;
        entry["resourceType"] = Tree::kFilesType;
        selected_.push_back(std::move(entry));
    } else {
        selected_.push_back(makeSelectFolderInfo(path, true, target, key, location, share));
    }
}

// A trailing slash marks a folder or files entry in deleteArr_, and a path without one is a file.
// comparisonForm depends on this difference.
void KQFolderSelection::off(const Json& node, int target) {
    const std::string path = Tree::fullPathOfNode(node, target);
    if (path.empty()) return;
    if (Tree::isFilesEntry(node)) {
        if (node.contains("children") && node["children"].is_array())
            for (const auto& f : node["children"]) {
                // The files lie in the real folder, so the marker is dropped from their paths: x
                // under /a/marker is listed as /a/x, and the entry itself follows as /a/marker/.
                const std::string name = textOf(f, "remoteName");
                if (!name.empty()) deleteArr_.push_back(parentOf(path) + "/" + name);
            }
        deleteArr_.push_back(path + "/");
    } else if (isFile(node)) {
        deleteArr_.push_back(path);
    } else {
        deleteArr_.push_back(path + "/");
    }
}

void KQFolderSelection::mixed(const Json& node, int target, int64_t location) {
    const std::string share = shareFolderIdOf(node);
    if (node.contains("children") && node["children"].is_array()) {
        for (const auto& child : node["children"]) {
            Json copy = child;
            if (!share.empty()) copy["sharedFolderId"] = share;
            visit(copy, target, location);
        }
        // An empty children list also ends here: the node counts as loaded, and the saved rows are
        // not consulted.
        return;
    }
    // Never expanded: the saved rows below it stand.
    const std::string path = Tree::fullPathOfNode(node, target);
    for (const auto& row : saved_) {
        if (row.syncInfoType() != target || !row.serverPath()) continue;
        // For an unloaded /a, a saved row /a/b is carried over and a saved row /c is not.
        if (!relatedInside(*row.serverPath(), path)) continue;
        Json entry = makeSelectFolderInfo(*row.serverPath(), row.isDir() != 0, target, row.resourceKey().value_or(""),
                                          location, share);
        // Gives a carried-over row the same type that on() gives a files entry.
        if (endsWith(*row.serverPath(), kMarker)) entry["resourceType"] = Tree::kFilesType;
        selected_.push_back(std::move(entry));
    }
}

// Tells whether the tree has anything to choose from, whatever is ticked. A missing root or child
// list counts as 0, and the group folder target may have one child and still count as empty.
bool KQFolderSelection::isEmptySyncConfiguration() const {
    auto count = [this](int target) -> size_t {
        Json* root = tree_.root(target);
        if (!root || !root->contains("children") || !(*root)["children"].is_array()) return 0;
        return (*root)["children"].size();
    };
    return count(Tree::MyDrive) == 0 && count(Tree::SharedFolder) == 0 && count(Tree::SharedDrive) == 0 &&
           count(Tree::GroupFolder) <= 1;
}

// Brings a path from deleteArr_ into the shape of the saved rows: folders stay as they are, and
// the file /a/b.txt becomes /a/marker/b.txt.
std::string KQFolderSelection::comparisonForm(const std::string& p) {
    if (!p.empty() && p.back() == '/') return p;
    return parentOf(p) + "/" + kMarker + "/" + lastName(p);
}

// Every relation other than unrelated counts, so a path above a saved row matches as well as one
// below it.
bool KQFolderSelection::touchesSavedRow(const std::string& p) const {
    const std::string form = comparisonForm(p);
    for (const auto& row : saved_)
        if (KQCommonDef::comparePath(form, row.serverPath()) != kKQPathRelationUnrelated) return true;
    return false;
}

// Rebuilds both lists and returns the first obstacle found, with the path that caused it. The
// order matters: items still syncing come before failed ones, and the question about deletion
// comes last. The unsynced paths are compared with paths that lack syncRoot, so they must be
// relative to it too.
KQFolderSelection::Verdict KQFolderSelection::enableSynchronized(const std::string& syncRoot,
                                                                 const std::vector<std::string>& unsynced) {
    selected_ = Json::array();
    deleteArr_.clear();
    for (int target = 0; target < Tree::kTargets; ++target) scanAllTypeSelectSyncFolder(target);
    if (isEmptySyncConfiguration()) return {};
    deletedFolders_.clear();
    // Unticking something that no saved row touches is not a deletion, so such paths stay out of
    // deletedFolders_.
    for (const auto& p : deleteArr_)
        if (!p.empty() && touchesSavedRow(p)) deletedFolders_.push_back(p);

    // Deselected items that exist below the root (a files entry always counts).
    std::vector<std::string> candidates;
    for (const auto& p : deleteArr_) {
        // The paths begin with a slash, so syncRoot is expected without one at its end.
        const std::string local = syncRoot + p;
        if (endsWith(local, kMarker + "/") || platform::FileManager::exists(withoutSlash(local))) candidates.push_back(p);
    }
    for (const auto& c : candidates)
        for (const auto& s : unsynced)
            if (sameOrInside(s, c)) return {Check::Syncing, c};

    std::vector<KQFailItemInfo> failed;
    const auto items = KQSyncDataBaseMgr::shareManager().getFailItems();
    for (const auto& item : items ? *items : std::vector<KQFailItemInfo>{}) {
        // Records whose local item no longer exists are passed over, as are those without a server
        // path.
        if (!item.localPath() || !platform::FileManager::exists(*item.localPath()) || !item.serverPath()) continue;
        std::string form = *item.serverPath();
        // A failed file gets the marker here because deletedFolders_ may hold a files entry:
        // /a/marker/x lies in both /a/ and /a/marker/.
        if (!item.isDir()) form = parentOf(form) + "/" + kMarker + "/" + lastName(form);
        for (const auto& d : deletedFolders_)
            if (relatedInside(form, d)) {
                failed.push_back(item);
                // One match is enough; without the break an item could be listed once per matching
                // folder.
                break;
            }
    }
    for (const auto& c : candidates)
        for (const auto& item : failed) {
            std::string form = *item.serverPath();
            // Here the marker goes in just when the candidate is a files entry. A candidate file
            // /a/x has no marker, so the plain path must be kept for the two to be equal.
            if (!item.isDir() && endsWith(c, kMarker + "/")) form = parentOf(form) + "/" + kMarker + "/" + lastName(form);
            if (sameOrInside(form, c)) return {Check::Failed, c};
        }

    // With nothing selected the default verdict is returned and no confirmation is requested, but
    // the two checks above have already run.
    if (selected_.empty()) return {};
    // The first path found on disk settles it, so one question covers all the deletions.
    for (const auto& p : deleteArr_)
        if (platform::FileManager::exists(withoutSlash(syncRoot + p))) return {Check::ConfirmDeletion, p};
    return {};
}

// Ticks again what was saved at or below the given path. For /a/ with saved rows /a/b and /a/c,
// both rows are ticked. If the path lies inside a saved row, as /a/b does in /a, just the path
// itself is ticked and the search ends.
void KQFolderSelection::reCheckedForFile(const std::string& p) {
    const int target = static_cast<int>(KQCommonTool::judgeTypeFolder(p, std::string("/")));
    const std::string path = withoutSlash(p);
    auto check = [&](const std::string& at) {
        if (Json* node = tree_.findNodeByPath(at, target)) tree_.click(*node, Tree::kChecked);
    };
    for (const auto& row : saved_) {
        if (row.syncInfoType() != target || !row.serverPath()) continue;
        if (sameOrInside(*row.serverPath(), path)) {
            check(*row.serverPath());
        } else if (sameOrInside(path, *row.serverPath())) {
            check(path);
            break;
        }
    }
    // The clicks change the tree, and selected_ is derived from it, so it has to be rebuilt
    // afterwards.
    updateSyncFolders();
}

// Returns to the saved state: the selection is rebuilt as in the constructor, and the deletion
// lists are emptied so that earlier unticking has no effect on later checks. The tree is reset
// too, or the next scan would bring the dropped choices back.
void KQFolderSelection::rallBackLastStatus() {
    selected_ = KQCoreSyncUtil::dictionaryListWithSyncInfoList(saved_);
    deleteArr_.clear();
    deletedFolders_.clear();
    tree_.resetRoots();
}
