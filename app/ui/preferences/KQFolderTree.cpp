/*
 * Keeps tri-state check boxes over JSON folder trees and translates between nodes and local-layout
 * paths. A load turns a server list into a root node or child list; setRoot and setChildrenOfNode
 * store it and rebuild the map from node address to parent. A click writes its state down through
 * the loaded subtree, then climbs that map to adjust the ancestors' counts and states. The map
 * holds raw addresses, so replacing a children array must be followed by a reindex. Top-level
 * names of the shared and group targets go through the KQCommonData registry, which loadRoot
 * fills.
 */
#include "app/ui/preferences/KQFolderTree.h"

#include <strings.h>

#include "app/facade/KQServerDataModel.h"
#include "app/store/KQLocalSyncInfo.h"
#include "app/transport/KQCommonData.h"
#include "app/transport/KQUserInfo.h"

namespace {

using Json = KQFolderTree::Json;

std::string text(int64_t v) { return std::to_string(v); }

// States are written as decimal text while the root builders store a plain integer, so read them
// through intOf, which takes both.
void setState(Json& node, int64_t state) { node["checkstatus"] = text(state); }

int64_t stateOf(const Json& node) { return KQFolderTree::intOf(node, "checkstatus"); }

// Empty parts are dropped: "/A//B/" gives A and B, "/" gives an empty list.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t slash = path.find('/', start);
        const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!part.empty()) out.push_back(part);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return out;
}

std::string textOf(const Json& node, const char* key) {
    return node.is_object() && node.contains(key) && node[key].is_string() ? node[key].get<std::string>() : std::string();
}

// Sets one state on every node of a list and on the files of its files entries.
void setListState(Json& list, int64_t state) {
    if (!list.is_array()) return;
    for (auto& child : list) {
        setState(child, state);
        if (KQFolderTree::isFilesEntry(child) && child.contains("children")) setListState(child["children"], state);
    }
}

int64_t countChecked(const Json& list) {
    int64_t n = 0;
    if (list.is_array())
        for (const auto& child : list) n += stateOf(child) == KQFolderTree::kChecked;
    return n;
}

// The state of a folder over its non-empty list: checked when all are, mixed when some are
// checked or mixed, else unchecked.
int64_t stateOverList(const Json& items) {
    // On an empty list 0 equals 0 and would answer checked, hence the callers' own test for n ==
    // 0. States 1, 1, 0 give 2 of 3, so mixed; 0, -1 have none checked, but the loop finds the
    // mixed one.
    const int64_t c = countChecked(items);
    if (c == static_cast<int64_t>(items.size())) return KQFolderTree::kChecked;
    if (c > 0) return KQFolderTree::kMixed;
    for (const auto& item : items)
        if (stateOf(item) == KQFolderTree::kMixed) return KQFolderTree::kMixed;
    return KQFolderTree::kUnchecked;
}

}  // namespace

const char* KQFolderTree::rootFolderName(int target) {
    static const char* const names[kTargets] = {"My Drive.localized", "Shared folder.localized",
                                                "Group Folder.localized", "Shared Drive.localized"};
    return target >= 0 && target < kTargets ? names[target] : "";
}

int KQFolderTree::targetOfSegment(int segment) {
    // Segment 2 gives MyDrive; a segment outside 0 to 3 falls back to SharedDrive.
    static const int targets[kTargets] = {SharedDrive, GroupFolder, MyDrive, SharedFolder};
    return segment >= 0 && segment < kTargets ? targets[segment] : SharedDrive;
}

int64_t KQFolderTree::intOf(const Json& node, const char* key) {
    if (!node.is_object() || !node.contains(key)) return 0;
    const Json& v = node[key];
    if (v.is_number_integer()) return v.get<int64_t>();
    if (v.is_number()) return static_cast<int64_t>(v.get<double>());
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_string()) {
        try {
            // stoll takes a leading number, so "12 items" gives 12; text without one, or beyond 64
            // bits, throws and ends as 0.
            return std::stoll(v.get<std::string>());
        } catch (...) {
            return 0;
        }
    }
    return 0;
}

// ---- Loads ----

Json KQFolderTree::rootNodeWithList(int target, const Json& list) {
    // An answer that is not an array becomes an empty list, so the root has a children array
    // either way and needsLoad does not ask for it again.
    const Json items = list.is_array() ? list : Json::array();
    const int64_t n = static_cast<int64_t>(items.size());
    const int64_t c = countChecked(items);
    const int64_t s = n == 0 ? kUnchecked : stateOverList(items);
    return Json{{"remoteName", rootFolderName(target)}, {"resourceType", "folder"}, {"childFolderCount", text(n)},
                {"checkstatus", s}, {"checkedChildrenNum", text(c)}, {"children", items}};
}

// remoteName holds a display text here instead of the fixed root name, so this root cannot be
// recognised by comparing with rootFolderName.
Json KQFolderTree::myDriveRootWithList(const Json& list, const std::optional<std::string>& firstRowPath,
                                       const std::string& displayName) {
    const Json items = list.is_array() ? list : Json::array();
    const int64_t n = static_cast<int64_t>(items.size());
    const int64_t c = countChecked(items);
    // An empty drive counts as checked when the whole drive is a saved row.
    const int64_t s = n == 0 ? (firstRowPath && *firstRowPath == "/" ? kChecked : kUnchecked) : stateOverList(items);
    return Json{{"remoteName", displayName}, {"resourceType", "folder"}, {"childFolderCount", text(n)},
                {"checkstatus", s}, {"checkedChildrenNum", text(c)}, {"children", items}};
}

std::optional<Json> KQFolderTree::loadRoot(int target, const ConfigList& rows, const std::string& myDriveName) {
    auto& registry = KQCommonData::sharedInstance();
    switch (target) {
    case MyDrive: {
        if (!KQUserInfo::singleUserInfo().isUserivatefolder()) return std::nullopt;
        auto list = KQServerDataModel::returnServerSubFolderListInfo(std::string("root"), "/", std::nullopt, rows,
                                                                     std::nullopt);
        std::optional<std::string> first;
        if (!rows.empty() && rows.front().serverPath()) first = *rows.front().serverPath();
        return myDriveRootWithList(list.value_or(Json::array()), first, myDriveName);
    }
    case SharedFolder: {
        Json list = KQServerDataModel::getSharedFolderStateList(rows);
        if (list.is_array())
            for (const auto& item : list) registry.addShareDataWithDic(item);
        return rootNodeWithList(target, list);
    }
    case GroupFolder:
    case SharedDrive: {
        Json list = target == GroupFolder ? KQServerDataModel::getGroupList(rows) : KQServerDataModel::getPublicList(rows);
        if (list.is_array())
            for (const auto& item : list) registry.addGroupDataWithDic(item);
        return rootNodeWithList(target, list);
    }
    default:
        return std::nullopt;
    }
}

// The children key is left out when no list came back, which setChildrenOfNode handles differently
// from an empty array.
Json KQFolderTree::loadChildren(int target, const Json& node, const std::string& localPath, const ConfigList& rows) {
    const int64_t before = stateOf(node);
    std::optional<std::string> groupId;
    if (target == SharedFolder) {
        const std::string id = KQCommonData::getShareIDWithDic(node);
        if (!id.empty()) groupId = id;
    } else if (node.contains("groupId") && node["groupId"].is_string()) {
        groupId = node["groupId"].get<std::string>();
    }
    std::optional<std::string> key;
    if (localPath == "/")
        key = "root";
    else if (node.contains("resourceKey") && node["resourceKey"].is_string())
        key = node["resourceKey"].get<std::string>();
    bool leftOut = false;
    // leftOut is captured by reference and read right after the call, so the callback has to run
    // before the call returns.
    auto list = KQServerDataModel::returnServerSubFolderListInfo(key, localPath, groupId, rows, before,
                                                                 [&](bool l) { leftOut = l; });
    Json out{{"subFolderNoPermission", leftOut}};
    if (list) out["children"] = *list;
    return out;
}

void KQFolderTree::setRoot(int target, Json root) {
    if (target < 0 || target >= kTargets) return;
    // This destroys the nodes below the old root, so pointers into them, in the map or held by
    // callers, end here.
    roots_[target] = std::move(root);
    reindex();
}

void KQFolderTree::resetRoots() {
    for (auto& r : roots_) r.reset();
    parents_.clear();
}

Json* KQFolderTree::root(int target) {
    return target >= 0 && target < kTargets && roots_[target] ? &*roots_[target] : nullptr;
}

void KQFolderTree::setChildrenOfNode(Json& node, Json loaded) {
    if (loaded.value("subFolderNoPermission", false)) node["subFolderNoPermission"] = true;
    if (!loaded.contains("children")) {  // no resource key: nothing to list
        node["childFolderCount"] = text(0);
        reindex();
        return;
    }
    Json list = loaded["children"].is_array() ? std::move(loaded["children"]) : Json::array();
    const int64_t n = static_cast<int64_t>(list.size());
    int64_t k = countChecked(list);
    const int64_t state = stateOf(node);
    // A wholly checked or unchecked node overrules the loaded states: a checked node given 4
    // children with 3 checked ends with 4 checked. Under a mixed node the loaded states stay,
    // since they are the detail behind the mix.
    if (state == kUnchecked && k >= 1) {
        setListState(list, kUnchecked);
        k = 0;
    } else if (state == kChecked && k != n) {
        setListState(list, kChecked);
        k = n;
    }
    // checkAllParents compares this count with checkedChildrenNum, so it must match the stored
    // list: a count of 5 over 4 children could not be reached by checking them one by one.
    if (intOf(node, "childFolderCount") != n) node["childFolderCount"] = text(n);
    node["children"] = std::move(list);
    node["checkedChildrenNum"] = text(k);
    // The new array's elements have new addresses, so the map entries of earlier children are
    // stale.
    reindex();
}

void KQFolderTree::reindex() {
    parents_.clear();
    for (auto& r : roots_)
        if (r) index(*r, nullptr);
}

void KQFolderTree::index(Json& node, Json* parent) {
    parents_[&node] = parent;
    if (node.is_object() && node.contains("children") && node["children"].is_array())
        for (auto& child : node["children"]) index(child, &node);
}

// Null means a root or a node the map does not know, such as a copy; checkAllParents stops at
// either.
Json* KQFolderTree::parentOf(const Json* node) {
    auto it = parents_.find(node);
    return it == parents_.end() ? nullptr : it->second;
}

// ---- Paths ----

std::string KQFolderTree::fullPathOfNode(const Json& node, int target) {
    // The last part of resourcePath gives way to remoteName, and for the shared and group targets
    // the first part may become a local name. In My Drive, "/A/B" named "B" gives "/My
    // Drive.localized/A/B".
    const std::string rootName = rootFolderName(target);
    if (!node.contains("resourcePath") && !node.contains("resourceKey")) return "/" + rootName;  // a tab's root
    std::vector<std::string> parts = components(textOf(node, "resourcePath"));
    if (!parts.empty()) parts.pop_back();
    const std::string name = textOf(node, "remoteName");
    if (!name.empty()) parts.push_back(name);
    // The parts A, marker, x.txt become A, x.txt, while A, marker stays as it is, because the loop
    // stops before the last part.
    const std::string marker = kFilesMarker;
    // The files entry stands only at the end of a path.
    for (size_t i = 0; i + 1 < parts.size();)
        if (parts[i] == marker)
            parts.erase(parts.begin() + static_cast<long>(i));
        else
            ++i;
    auto& registry = KQCommonData::sharedInstance();
    if (!parts.empty() && (target == GroupFolder || target == SharedDrive)) {
        const auto local = registry.getGroupNameAndIdWithDic(node);
        if (local && !local->empty()) parts[0] = *local;
    } else if (!parts.empty() && target == SharedFolder) {
        const auto local = registry.getShareNameAndIDWithDic(node);
        if (local && !local->empty()) {
            if (parts.size() == 1) {
                parts[0] = *local;
            } else {
                const std::string shareId = KQCommonData::getShareIDWithDic(node);
                if (!shareId.empty()) parts[0] += "@" + shareId + ".localized";
            }
        }
    }
    std::string out = "/" + rootName;
    for (const auto& p : parts) out += "/" + p;
    return out;
}

// Walks the loaded children one component per level, so a path below a folder not loaded yet
// answers null. The pointer is good only until the root or a children array above it is replaced.
Json* KQFolderTree::findNodeByPath(const std::string& path, int target) {
    Json* node = root(target);
    if (!node || path == "/") return node;
    const auto parts = components(path);
    if (parts.empty()) return nullptr;
    auto& registry = KQCommonData::sharedInstance();
    // parts[0] is the root's name and is not compared, so a one-part path gives the root.
    for (size_t i = 1; i < parts.size() && node; ++i) {
        if (!node->contains("children") || !(*node)["children"].is_array()) return nullptr;
        Json* found = nullptr;
        for (auto& child : (*node)["children"]) {
            bool match = false;
            if (i == 1 && (target == GroupFolder || target == SharedDrive)) {
                // Top-level groups are matched by id, because fullPathOfNode may have put a local
                // name in place of the server's.
                const auto id = registry.getGroupIdWithGroupNameAndId(parts[i]);
                match = id && textOf(child, "groupId") == *id;
            } else if (i == 1 && target == SharedFolder) {
                std::string local = parts[i];
                const auto at = local.find('@');
                if (at != std::string::npos) local.erase(at, 1);
                const auto id = registry.getShareIdWithShareNameAndID(local);
                match = id && !id->empty() && KQCommonData::getShareIDWithDic(child) == *id;
            } else {
                match = strcasecmp(textOf(child, "remoteName").c_str(), parts[i].c_str()) == 0;
            }
            if (match) {
                found = &child;
                break;
            }
        }
        node = found;
    }
    return node;
}

// ---- Rows ----

bool KQFolderTree::isFilesEntry(const Json& node) {
    return textOf(node, "resourceType") == kFilesType;
}

bool KQFolderTree::isExpandable(const Json& node, int target) {
    if (isFilesEntry(node)) return false;
    if (intOf(node, "childFolderCount") > 0) return true;
    const bool noPermission = node.value("subFolderNoPermission", false);
    switch (target) {
    case GroupFolder:
        return (node.contains("groupFolderName") && !node.contains("resourcePath")) || noPermission;
    case SharedDrive:
        return (node.contains("resourcePath") && textOf(node, "resourcePath").empty()) || noPermission;
    default: {
        // "/A" and "/A/" pass as top-level folders even with a count of 0; "/A/B" and "/" do not.
        std::string path = textOf(node, "resourcePath");
        if (!path.empty() && path.back() == '/') path.pop_back();
        return path.size() > 1 && path[0] == '/' && path.find('/', 1) == std::string::npos;
    }
    }
}

// The presence of the children key, not the size of the list, marks a folder as loaded; an empty
// array means loaded and empty.
bool KQFolderTree::needsLoad(const Json& node, int target) {
    return textOf(node, "resourceType") == "folder" && !node.contains("children") &&
           !fullPathOfNode(node, target).empty();
}

// ---- Clicks ----

bool KQFolderTree::hasCheckedOrMixedChild(const Json& node) {
    if (!node.contains("children") || !node["children"].is_array()) return false;
    for (const auto& child : node["children"])
        if (stateOf(child) == kChecked || stateOf(child) == kMixed) return true;
    return false;
}

// The count comes from childFolderCount, so a folder not loaded yet is recorded as full too: 5
// children give 5 checked, and setChildrenOfNode checks them when they arrive.
void KQFolderTree::selectAllChildren(Json& node) {
    setState(node, kChecked);
    node["checkedChildrenNum"] = text(intOf(node, "childFolderCount"));
    if (node.contains("children") && node["children"].is_array())
        for (auto& child : node["children"]) selectAllChildren(child);
}

void KQFolderTree::unselectAllChildren(Json& node) {
    setState(node, kUnchecked);
    node["checkedChildrenNum"] = text(0);
    if (node.contains("children") && node["children"].is_array())
        for (auto& child : node["children"]) unselectAllChildren(child);
}

// Climbs from the changed node to its root. checkedChildrenNum counts only fully checked children,
// so each level needs the child's old and new state to tell whether it entered or left that count.
// The node's own new state must already be written, because hasCheckedOrMixedChild reads it
// through the parent.
void KQFolderTree::checkAllParents(Json& node, int64_t newState, int64_t oldState) {
    for (Json* child = &node; Json* parent = parentOf(child);) {
        const int64_t c = intOf(*parent, "childFolderCount");
        int64_t k = intOf(*parent, "checkedChildrenNum");
        const int64_t f = stateOf(*parent);
        int64_t p = f;
        if (newState == kChecked) {
            // Of 3 children with 1 checked, checking another gives 2 and mixed; the next gives 3
            // of 3 and checked.
            if (k + 1 >= c) {
                k = c;
                p = kChecked;
            } else {
                k += 1;
                p = kMixed;
            }
        } else if (newState == kUnchecked && oldState == kChecked) {
            // From 3 checked, one leaves and 2 keep the folder mixed. From 1 the count drops to 0,
            // and only a child still checked or mixed keeps the folder from becoming unchecked.
            if (k >= 2) {
                k -= 1;
                p = kMixed;
            } else {
                k = 0;
                p = hasCheckedOrMixedChild(*parent) ? kMixed : kUnchecked;
            }
        } else if (newState == kUnchecked && oldState == kMixed) {
            // A mixed child was not in the count, so k stays and only the state is worked out
            // again.
            p = k >= 1 || hasCheckedOrMixedChild(*parent) ? kMixed : kUnchecked;
        } else if (newState == kMixed) {
            // A child going from checked to mixed leaves the count; one coming from unchecked was
            // not in it.
            if (oldState == kChecked && k > 0 && stateOf(*child) == kMixed && textOf(*child, "resourceType") != "file")
                k -= 1;
            p = kMixed;
        }
        if (p != f || k != intOf(*parent, "checkedChildrenNum")) {
            parent->operator[]("checkedChildrenNum") = text(k);
            setState(*parent, p);
        }
        // The parent's own change is what the next level up has to react to.
        newState = p;
        oldState = f;
        child = parent;
    }
}

int64_t KQFolderTree::click(Json& node, int64_t boxState) {
    // Must be read before the helpers below overwrite the node's state, since checkAllParents
    // needs the state before the click.
    const int64_t old = stateOf(node);
    if (boxState == kMixed) {
        const int64_t n = intOf(node, "childFolderCount"), k = intOf(node, "checkedChildrenNum");
        // The nested call gets a definite state, so the recursion is one step deep. 3 of 3 checked
        // ends unchecked; 1 of 3, or 0 of 0, ends checked.
        return click(node, k != 0 && k == n ? kUnchecked : kChecked);
    }
    if (boxState == kChecked)
        selectAllChildren(node);
    else
        unselectAllChildren(node);
    checkAllParents(node, boxState, old);
    return boxState;
}
