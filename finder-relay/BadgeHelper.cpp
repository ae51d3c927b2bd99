/*
 * Holds the last known status of each path in one map and the folder tree in another, and walks
 * status changes up through parent folders. Each map has its own concurrent queue: reads run as
 * sync blocks, and writes run as barriers that exclude everything else on that queue. Blocks on
 * the node queue may queue work on the status queue, but none here goes the other way.
 * updateParentStatus owns no data; it reads the model and acts through its hooks.
 */
#include "finder-relay/BadgeHelper.h"

#include "platform/dispatch/Queue.h"
#include "platform/text/Normalization.h"

namespace relay {

using namespace status;

BadgeHelper::BadgeHelper()
    : statusQueue_(platform::Queue::create("SAVE_STATUS_QUEUE", platform::Queue::Kind::Concurrent)),
      nodeQueue_(platform::Queue::create("NODE_QUEUE", platform::Queue::Kind::Concurrent)) {}

BadgeHelper::~BadgeHelper() {
    // Let queued writes finish before the maps go.
    nodeQueue_->barrierSync([] {});
    // The node queue has to drain first, because a removal running there queues further erasures
    // on the status queue, and this second wait covers those too.
    statusQueue_->barrierSync([] {});
}

BadgeHelper& BadgeHelper::shared() {
    static BadgeHelper instance;
    return instance;
}

void BadgeHelper::setBadge(const std::string& path, FinderFileStatus status) {
    statusQueue_->barrierAsync([this, path, status] { statusDic_[path] = status; });
}

FinderFileStatus BadgeHelper::statusForPath(const std::string& path) const {
    FinderFileStatus result = 0;
    statusQueue_->sync([&] {
        auto it = statusDic_.find(path);
        if (it != statusDic_.end())
            result = it->second;
    });
    return result;
}

std::string BadgeHelper::identifierWithPath(const std::string& path) const {
    const FinderFileStatus s = statusForPath(path);
    return s == 0 ? std::string() : identifierWith(s);
}

std::vector<std::string> BadgeHelper::cachePathList() const {
    std::vector<std::string> paths;
    statusQueue_->sync([&] {
        for (const auto& [path, _] : statusDic_)
            paths.push_back(path);
    });
    return paths;
}

std::map<std::string, FinderFileStatus> BadgeHelper::cacheStatusInfo() const {
    std::map<std::string, FinderFileStatus> copy;
    statusQueue_->sync([&] { copy = statusDic_; });
    return copy;
}

void BadgeHelper::removeCacheObject(const std::string& path) {
    statusQueue_->barrierAsync([this, path] { statusDic_.erase(path); });
}

void BadgeHelper::removeCacheList() {
    statusQueue_->barrierAsync([this] { statusDic_.clear(); });
    // The two maps are emptied by independent barriers, so a reader can briefly find the cache
    // empty while the tree still has its entries.
    nodeQueue_->barrierAsync([this] { treeNode_.clear(); });
}

void BadgeHelper::addNodeObject(const std::string& child, const std::string& parent) {
    if (child.empty() || parent.empty())
        return;
    nodeQueue_->barrierAsync([this, child = platform::Normalization::nfd(child), parent] {
        treeNode_[parent].insert(child);
    });
}

std::optional<std::set<std::string>> BadgeHelper::nodesForKey(const std::string& folder) const {
    std::optional<std::set<std::string>> result;
    if (folder.empty())
        return result;
    nodeQueue_->sync([&] {
        auto it = treeNode_.find(folder);
        if (it != treeNode_.end())
            result = it->second;
    });
    return result;
}

void BadgeHelper::removeNodeObject(const std::string& path) {
    nodeQueue_->barrierAsync([this, path] {
        if (auto it = treeNode_.find(path); it != treeNode_.end()) {
            // A copy is needed because clearAllChildren erases this very tree entry; a reference
            // to its set would dangle.
            const std::set<std::string> children = it->second;
            clearAllChildren(treeNode_, path, children);
        }
        const std::string parent = deletingLastPathComponent(path);
        if (auto it = treeNode_.find(parent); it != treeNode_.end()) {
            it->second.erase(path);
            // Erasing an emptied set makes nodesForKey return none for the folder instead of an
            // empty set.
            if (it->second.empty())
                treeNode_.erase(it);
        }
    });
}

// Runs inside the removal's barrier on the node queue: reads the tree directly.
void BadgeHelper::clearAllChildren(Tree& tree, const std::string& key, const std::set<std::string>& children) {
    if (children.empty())
        return;
    for (const auto& child : children) {
        // Copied for the same reason as in the caller: the recursion erases the child's entry.
        // With /a holding /a/b and /a/b holding /a/b/c, the cache loses /a/b, /a/b/c, /a/b again
        // and then /a; the repeated erase has no effect.
        std::set<std::string> grandChildren;
        if (auto it = tree.find(child); it != tree.end())
            grandChildren = it->second;
        removeCacheObject(child);
        if (!grandChildren.empty())
            clearAllChildren(tree, child, grandChildren);
    }
    removeCacheObject(key);
    tree.erase(key);
}

FinderFileStatus BadgeHelper::childrenStatus(std::string folder) const {
    if (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    const auto children = nodesForKey(folder);
    if (!children)
        return 0;
    // Without the overlay bits the numeric maximum ranks syncing (0x40) above failed (0x10) above
    // the base states. Children 0x22 and 0x10 give max(0x02, 0x10) = 0x10. Each child is read
    // separately, so this is no single snapshot of the cache.
    FinderFileStatus best = 0;
    for (const auto& child : *children)
        best = std::max<FinderFileStatus>(best, statusForPath(child) & WithoutOverlays);
    return best;
}

std::string deletingLastPathComponent(const std::string& path) {
    std::string p = path;
    // "/a/b//" is first cut to "/a/b" and so yields "/a"; the size test keeps "/" itself from
    // becoming empty.
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    const auto slash = p.rfind('/');
    if (slash == std::string::npos)
        return "";
    if (slash == 0)
        return "/";
    return p.substr(0, slash);
}

void updateParentStatus(const BadgeHelper& badges, const ParentWalkHooks& hooks, std::string folder,
                        FinderFileStatus w) {
    if (folder == "/")
        return;
    while (hooks.hasSyncRoots()) {
        const FinderFileStatus flags = badges.statusForPath(folder);
        const FinderFileStatus e = badges.childrenStatus(folder);
        // Nothing usable is known about the children, so the walk ends here and the application is
        // asked instead of deriving a status.
        if (e == 0) {
            hooks.requestFolderStatus(folder);
            return;
        }
        // With a synced, linked folder (0x82) whose child starts syncing, e and w are 0x40, so f
        // is 0x40; g keeps 0x02 and h becomes 0x42.
        const FinderFileStatus f = e | w;
        const FinderFileStatus keep = (f & BaseStates) ? FailedOrSyncing : WithoutOverlays;
        FinderFileStatus g = flags & keep;
        if (!(f & Syncing))
            g &= WithoutOverlaysAndSyncing;
        FinderFileStatus h = f | g;
        // A cached failure is dropped once no child reports one: flags 0x10 with e and w at 0x02
        // give h = 0x12, which this reduces to 0x02.
        if (!(h & Syncing) && (flags & Failed) && !(e & Failed))
            h &= FinderFileStatus(~Failed);
        // Both keep masks strip the overlays, so the folder's cached link bit is added back here.
        hooks.setBadgeAndNotify(folder, FinderFileStatus(h | (flags & Link)));
        if (hooks.isSyncRoot(folder))
            return;
        const std::string parent = deletingLastPathComponent(folder);
        const FinderFileStatus c = badges.statusForPath(parent);
        // A parent that already has exactly this status ends the walk.
        if (c == h)
            return;
        folder = parent;
        // h is handed up rather than the stored word, so the link bit added back above does not
        // spread to the parent.
        w = h;
    }
}

}  // namespace relay
