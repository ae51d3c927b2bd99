#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "finder-relay/FinderFileStatus.h"

namespace platform {
class Queue;
}

namespace relay {

// The relay's badge model: the last status of every path, and the folder tree (folder path ->
// the child paths recorded under it, children in Unicode form D). Writes are barrier blocks the
// caller does not wait for; reads wait and see the caller's earlier writes. Nothing persists.
class BadgeHelper {
public:
    BadgeHelper();
    ~BadgeHelper();
    BadgeHelper(const BadgeHelper&) = delete;
    BadgeHelper& operator=(const BadgeHelper&) = delete;

    static BadgeHelper& shared();

    void setBadge(const std::string& path, FinderFileStatus status);
    FinderFileStatus statusForPath(const std::string& path) const;
    // The badge identifier of the cached status; "" when it is 0.
    std::string identifierWithPath(const std::string& path) const;
    std::vector<std::string> cachePathList() const;
    std::map<std::string, FinderFileStatus> cacheStatusInfo() const;
    void removeCacheObject(const std::string& path);
    // Empties the cache and the tree.
    void removeCacheList();

    void addNodeObject(const std::string& child, const std::string& parent);
    std::optional<std::set<std::string>> nodesForKey(const std::string& folder) const;
    // Drops the path from its parent's set; a folder with recorded children also loses the cache
    // entries of everything recorded below it and its own.
    void removeNodeObject(const std::string& path);

    // The largest (status & ~overlays) over the folder's recorded children; 0 without any.
    FinderFileStatus childrenStatus(std::string folder) const;

private:
    using Tree = std::map<std::string, std::set<std::string>>;
    void clearAllChildren(Tree& tree, const std::string& key, const std::set<std::string>& children);

    std::map<std::string, FinderFileStatus> statusDic_;
    Tree treeNode_;
    std::shared_ptr<platform::Queue> statusQueue_;
    std::shared_ptr<platform::Queue> nodeQueue_;
};

// "/a/b" -> "/a", "/a" -> "/", "a" -> "": the path without its last component.
std::string deletingLastPathComponent(const std::string& path);

// What the walk up the parents needs of the relay around it.
struct ParentWalkHooks {
    // False when the relay knows no sync root.
    std::function<bool()> hasSyncRoots;
    std::function<bool(const std::string&)> isSyncRoot;
    // Stores the status and forwards its badge.
    std::function<void(const std::string&, FinderFileStatus)> setBadgeAndNotify;
    // Asks the application to send the folder's own status again.
    std::function<void(const std::string&)> requestFolderStatus;
};

// Derives the folder's status (and its parents', up to the first sync root) after a child of
// it changed to `childStatus`.
void updateParentStatus(const BadgeHelper& badges, const ParentWalkHooks& hooks, std::string folder,
                        FinderFileStatus childStatus);

}  // namespace relay
