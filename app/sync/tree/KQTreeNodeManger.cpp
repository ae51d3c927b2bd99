/*
 * Holds the roots of the in-memory sync tree, finds nodes by path, lists disk folders in a fixed
 * order and resets the collected state. A lookup cuts the root off the path and then walks down
 * from the root node, one name at a time. The root nodes, the root path and the delegate share one
 * mutex, while the path map and the unreadable set each have their own lock. Accessors return
 * copies of the pointers, so callers keep working with them after the lock is released.
 */
#include "app/sync/tree/KQTreeNodeManger.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <string_view>

#include "app/core/KQCommonTool.h"
#include "app/core/SyncEngineIntake.h"
#include "app/log/KQLog.h"
#include "app/sync/tree/KQAdditions.h"
#include "app/nodes/TreePaths.h"
#include "platform/fs/FileError.h"

namespace {
// Kept outside the class so that isCreated can answer without building the manager as a side
// effect.
std::atomic<bool> gCreated{false};
}  // namespace

using namespace TreePaths;

KQTreeNodeManger::KQTreeNodeManger() : eventsMgr_(KQEventsManager::shareManager()) { gCreated.store(true); }

bool KQTreeNodeManger::isCreated() { return gCreated.load(); }

KQTreeNodeManger& KQTreeNodeManger::shareManager() {
    // Built on first use, which the language makes thread-safe, and never deleted, so code that
    // still runs while the process exits can use it.
    static auto* manager = new KQTreeNodeManger();
    return *manager;
}

bool KQTreeNodeManger::running() const {
    // The shared pointer keeps the delegate alive for the length of the call; without a delegate a
    // null pointer is passed on.
    auto d = delegate();
    return KQAdditions::isEngineRunning(d.get());
}

// ---- names and paths ----

bool KQTreeNodeManger::isValidNodeName(const std::string& name) { return TreePaths::isValidNodeName(name); }

std::optional<std::string> KQTreeNodeManger::pathUnderRoot(const std::string& path, const std::string& root) {
    return TreePaths::pathUnderRoot(path, root);
}

namespace {
// The names of an open listing, "." and ".." left out, in byte order; closes the listing.
std::optional<std::vector<std::string>> readNames(DIR* dir, const std::string& path, platform::Error* error) {
    std::vector<std::string> names;
    // A null from readdir means either the end or an error, and errno alone tells them apart, so
    // it must be zero before the loop.
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    // Taken before closedir, which may overwrite errno.
    int err = errno;
    ::closedir(dir);
    if (err != 0) {
        // A listing that breaks off is dropped as a whole. Callers get all names or none, so a
        // partial list cannot pass for missing files.
        if (error) *error = platform::FileError::fromErrno(err, platform::FileAccess::Read, path);
        return std::nullopt;
    }
    std::sort(names.begin(), names.end());  // one fixed order: runs and tests repeat
    return names;
}
}  // namespace

// No value means that the folder could not be read; an empty list means a folder without entries.
// Callers must keep the two apart.
std::optional<std::vector<std::string>> KQTreeNodeManger::listFolder(const std::string& path, platform::Error* error) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) {
        if (error) *error = platform::FileError::fromErrno(errno, platform::FileAccess::Read, path);
        return std::nullopt;
    }
    return readNames(dir, path, error);
}

// The descriptor stays open and belongs to the caller, but its read position is moved. The path
// serves just for the error.
std::optional<std::vector<std::string>> KQTreeNodeManger::listFolderAt(int fd, const std::string& path,
                                                                       platform::Error* error) {
    // The entries are read straight from the descriptor, from its start: no second descriptor
    // and no stream around it.
    std::vector<std::string> names;
    // Aligned because the records are read in place as dirent64 structures.
    alignas(8) char buffer[32768];
    off_t start = ::lseek(fd, 0, SEEK_SET);
    // If the seek fails, got starts at -1, so the loop body runs once and reports the errno of the
    // seek. A result of 0 from getdents64 is the end of the folder.
    for (ssize_t got = start == 0 ? ::getdents64(fd, buffer, sizeof buffer) : -1; got != 0;
         got = ::getdents64(fd, buffer, sizeof buffer)) {
        if (got < 0) {
            if (error) *error = platform::FileError::fromErrno(errno, platform::FileAccess::Read, path);
            return std::nullopt;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            // Records differ in length, so each one tells where the next begins: lengths of 24 and
            // 32 put the records at 0, 24 and 56. The step comes before the name test, so skipped
            // names move on as well.
            at += entry->d_reclen;
            std::string_view name(entry->d_name);
            if (name != "." && name != "..") names.emplace_back(name);
        }
    }
    std::sort(names.begin(), names.end());  // one fixed order: runs and tests repeat
    return names;
}

// ---- lookups ----

std::shared_ptr<KQMergeBase> KQTreeNodeManger::getTreeNodeWithPath(const std::optional<std::string>& path) {
    return getTreeNodeWithPath(path, false);
}

std::shared_ptr<KQMergeBase> KQTreeNodeManger::getTreeNodeWithPath(const std::optional<std::string>& path,
                                                                   bool isDirectory) {
    if (!path) return nullptr;
    auto& self = shareManager();
    auto d = self.delegate();
    // Null can therefore mean "not now" as well as "not found": nothing is looked up until the
    // tree is complete, or while the engine is paused.
    if (!d || !d->isFinishCacheTreeForSync() || SyncEngineIntake::current().isSyncEnginePaused())
        return nullptr;
    std::string name = lastComponent(*path);
    auto folder = getParent(path, false, KQCommonTool::judgeTypeFolder(*path, self.rootPath()));
    if (!folder) return nullptr;
    // Without the flag the disk decides the type. A folder that is already gone from disk is then
    // looked up as a file, so callers who know that it was a folder must pass true.
    if (isDirectory || platform::FileManager::isDirectory(*path)) return folder->getSubFolderByNameHash(name);
    return folder->getFileByNameHash(name);
}

// With root /data/sync, the path /data/sync/a/b/c.txt becomes a/b/c.txt, and the walk goes through
// a and b. The last name is not looked up, so the parent is found even for an item that is not in
// the tree yet.
std::shared_ptr<KQMergeFolder> KQTreeNodeManger::getParent(const std::optional<std::string>& path, bool isServer,
                                                           int64_t) {
    if (!path) return nullptr;
    auto& self = shareManager();
    auto root = self.getRootNode();
    if (!root) return nullptr;
    auto relative = self.getRelationPath(path, isServer);
    // The server root has no parent and gives the root node itself.
    if (relative == "/") return root;
    if (!relative) return nullptr;
    auto parts = components(*relative);
    if (parts.empty()) return nullptr;
    std::shared_ptr<KQMergeFolder> folder = root;
    // Written as i + 1 to stop before the last name without subtracting from an unsigned size. One
    // missing folder on the way ends the search.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        folder = folder->getSubFolderByNameHash(parts[i]);
        if (!folder) return nullptr;
    }
    return folder;
}

// A path equal to the base comes back unchanged; otherwise the result has no leading slash. With
// base /data/sync, /data/sync/a/ gives a, and a path outside the base gives no value.
std::optional<std::string> KQTreeNodeManger::getRelationPath(const std::optional<std::string>& path, bool isServer) const {
    std::string base = isServer ? std::string("/") : rootPath();
    if (base.empty() || !path || path->empty()) return std::nullopt;
    if (*path == base) return *path;
    std::string p = *path;
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p.compare(0, base.size(), base) != 0) return std::nullopt;
    if (base.back() == '/') return p.substr(base.size());
    // A matching prefix is not enough, the next character must be a slash: /data/sync2/a starts
    // with /data/sync but does not lie under it.
    if (p.size() > base.size() && p[base.size()] == '/') return p.substr(base.size() + 1);
    return std::nullopt;
}

// ---- manager ----

std::shared_ptr<KQMergeRootFolder> KQTreeNodeManger::getRootNode() const {
    std::lock_guard lock(mutex_);
    return rootNode_;
}
std::shared_ptr<KQMergeFolder> KQTreeNodeManger::getSharedRootNode() const {
    std::lock_guard lock(mutex_);
    return sharedRoot_;
}
std::shared_ptr<KQMergeFolder> KQTreeNodeManger::getGroupRootNode() const {
    std::lock_guard lock(mutex_);
    return groupRoot_;
}
std::shared_ptr<KQMergeFolder> KQTreeNodeManger::getPublicRootNode() const {
    std::lock_guard lock(mutex_);
    return publicRoot_;
}
std::shared_ptr<KQMergeFolder> KQTreeNodeManger::getPersonalRootNode() const {
    std::lock_guard lock(mutex_);
    return personalRoot_;
}

std::string KQTreeNodeManger::rootPath() const {
    std::lock_guard lock(mutex_);
    return rootPath_;
}
void KQTreeNodeManger::setRootPath(const std::string& path) {
    std::lock_guard lock(mutex_);
    rootPath_ = path;
}
std::shared_ptr<KQBuildTreeNodeDelegate> KQTreeNodeManger::delegate() const {
    std::lock_guard lock(mutex_);
    // The manager does not keep the delegate alive; once its owner lets go of it, this returns
    // null.
    return delegate_.lock();
}
void KQTreeNodeManger::setDelegate(const std::shared_ptr<KQBuildTreeNodeDelegate>& delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = delegate;
}
// Returns a copy of the first entry with the node's key. No value can also mean that the engine
// stopped during the search, so it does not prove that there was no change.
std::optional<nlohmann::json> KQTreeNodeManger::queryChangesFolder(const nlohmann::json& changes,
                                                                   const std::shared_ptr<KQMergeBase>& node) {
    if (!node || !changes.is_array()) return std::nullopt;
    std::string key = node->resourceKey();
    for (const auto& change : changes) {
        if (!running()) return std::nullopt;
        // The order of these tests matters: the key may be read just from an object that has it,
        // as indexing a const JSON value with a missing key is undefined.
        if (change.is_object() && change.contains("resourceKey") && change["resourceKey"] == key) return change;
    }
    return std::nullopt;
}

void KQTreeNodeManger::mapTreeNode(const std::shared_ptr<KQMergeBase>& node, const std::optional<std::string>& path) {
    if (!node || !path) return;
    std::lock_guard lock(mapLock_);
    mapCollection_.set(*path, node);
}

void KQTreeNodeManger::mapTreeNodes(const std::vector<std::pair<std::string, std::shared_ptr<KQMergeBase>>>& nodes) {
    // One lock covers the whole batch, so mappedNode sees either none of it or all of it.
    std::lock_guard lock(mapLock_);
    for (const auto& [path, node] : nodes)
        if (node) mapCollection_.set(path, node);
}

std::shared_ptr<KQMergeBase> KQTreeNodeManger::mappedNode(const std::string& path) const {
    std::lock_guard lock(mapLock_);
    return mapCollection_.find(path);
}

// Roots are detached first, so that getRootNode gives null at once. The old tree is then emptied
// outside the mutex, and other threads need not wait for that.
void KQTreeNodeManger::clean() {
    std::shared_ptr<KQMergeRootFolder> root;
    {
        std::lock_guard lock(mutex_);
        root.swap(rootNode_);
        sharedRoot_.reset();
        groupRoot_.reset();
        publicRoot_.reset();
        personalRoot_.reset();
        mSyncSettingList_.reset();
    }
    if (root) root->removeAllFoldersAndFiles();
    serverItems_.clear();
    relationServerItems_.removeAllObjects();
    {
        std::lock_guard lock(mapLock_);
        mapCollection_.clear();
    }
    dbMaps_.reset();
    eventsMgr_.clear();
    symlinkNoted_.store(false);
    std::lock_guard lock(unreadableLock_);
    unreadable_.clear();
}

void KQTreeNodeManger::failBuild(KQBuildTreeFailReason reason, const std::optional<std::string>& path,
                                 const platform::Error* error) {
    // delegate() has released the mutex by the time the callback runs, so the delegate may call
    // back into the manager. Without a delegate the failure is not reported.
    if (auto d = delegate()) d->buildTreeFailed(reason, path, error);
}

