/*
 * Keeps a folder node's children in two tables, folders and files, and answers lookups, listings
 * and walks over them. Names are normalized to NFC before they reach a table, so adding, finding,
 * renaming and removing agree on the key. Additions pass from addSubItem, which sets the parent,
 * to storeChild, which picks the table by isDir. Walks and listings work on a sorted copy; lookups
 * by name or resource key read the table under its guard. The root folder changes which duplicate
 * wins and holds the two base paths.
 */
#include "app/nodes/KQMergeFolder.h"

#include <algorithm>

#include "app/core/KQCommonDef.h"
#include "app/shared/localfs/KQFinderExtensionHelper.h"
#include "app/log/KQLog.h"
#include "app/core/SyncEngineIntake.h"
#include "platform/text/Normalization.h"

namespace {
// The children in key order.
template <typename Map>
auto snapshot(std::mutex& guard, const Map& map) {
    std::vector<std::pair<std::string, typename Map::mapped_type>> copy;
    {
        std::lock_guard lock(guard);
        copy.reserve(map.size());
        // An entry may be erased once the guard is released, so the copy owns its key text and
        // shares ownership of the node.
        for (const auto& [key, node] : map) copy.emplace_back(std::string(key.view()), node);
    }
    // Sorting needs only the copy, so it runs after the guard is released. Keys compare byte by
    // byte: "B" comes before "a", and "10" before "9".
    std::sort(copy.begin(), copy.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return copy;
}

// The children alone, in key order.
template <typename Map>
auto nodes(std::mutex& guard, const Map& map) {
    std::vector<typename Map::mapped_type> out;
    for (auto& entry : snapshot(guard, map)) out.push_back(std::move(entry.second));
    return out;
}

// Gives null for a missing name and for an unknown one. Normalizing first lets "é" written as "e"
// plus a combining accent find the child stored under the single composed character.
template <typename Map>
typename Map::mapped_type find(std::mutex& guard, const Map& map, const std::optional<std::string>& name) {
    if (!name) return nullptr;
    std::string key = platform::Normalization::nfc(*name);
    std::lock_guard lock(guard);
    auto it = map.find(std::string_view(key));
    return it == map.end() ? nullptr : it->second;
}

// Stores the node under the key: a new key always, an existing one only when replace.
template <typename Map>
void store(Map& map, const std::string& key, const typename Map::mapped_type& node, bool replace) {
    // The caller already holds the map's guard; locking it here again would deadlock, as
    // std::mutex is not recursive.
    auto it = map.find(std::string_view(key));
    if (it == map.end())
        map.emplace(ChildKey(key), node);
    else if (replace)
        map.replace(it, node);
}

bool engineStopped() { return SyncEngineIntake::current().isSyncEngineStoped(); }
}  // namespace

// The parent itself must be the root, so a folder of the same name deeper in the tree does not
// match.
bool KQMergeFolder::isRootFolderNamed(const char* rootName) const {
    auto up = parent();
    return up && up->isRoot() && name() == rootName;
}

bool KQMergeFolder::isPersonalRoot() const { return isRootFolderNamed(KQCommonDef::kPersonalRootName); }
bool KQMergeFolder::isSharedRoot() const { return isRootFolderNamed(KQCommonDef::kShareRootName); }
bool KQMergeFolder::isGroupRoot() const { return isRootFolderNamed(KQCommonDef::kGroupRootName); }
bool KQMergeFolder::isPublicRoot() const { return isRootFolderNamed(KQCommonDef::kPublicRootName); }
bool KQMergeFolder::isNotMyFolder() const { return isSharedRoot() || isGroupRoot() || isPublicRoot(); }

void KQMergeFolder::setFolderInfo(const std::string& name, int32_t position) {
    setName(name);
    setExistPos(position, true);
}

// The node must not be null, which both addSubItem versions check. A file and a folder of the same
// name can coexist, each in its own table. The static casts rely on isDir() being true for
// KQMergeFolder objects and false for KQMergeFile objects.
void KQMergeFolder::storeChild(const std::shared_ptr<KQMergeBase>& node, bool replace) {
    std::string childName = node->name();
    if (childName.empty()) {
        KQLOG_WARN(kKQLogCategoryTreeNode, "item has no name, parent name: {}", name());
        return;
    }
    std::string key = platform::Normalization::nfc(childName);
    if (node->isDir()) {
        auto folder = std::static_pointer_cast<KQMergeFolder>(node);
        std::lock_guard lock(foldersGuard_);
        store(mSubMergeDict_, key, folder, replace);
    } else {
        auto file = std::static_pointer_cast<KQMergeFile>(node);
        std::lock_guard lock(filesGuard_);
        store(mFilesDict_, key, file, replace);
    }
}

void KQMergeFolder::addSubItem(const std::shared_ptr<KQMergeBase>& node) {
    if (!node) return;
    // The parent is set before the node enters the table, so another thread that finds the child
    // there also finds its parent.
    node->setParent(std::static_pointer_cast<KQMergeFolder>(shared_from_this()));
    storeChild(node, false);
}

void KQMergeFolder::removeChildNamed(const std::string& childName, bool isDir) {
    std::string key = platform::Normalization::nfc(childName);
    // Letting go of the last reference to a folder can tear down a whole subtree, which should not
    // block other users of the table.
    std::shared_ptr<KQMergeBase> dropped;  // released after the guard
    if (isDir) {
        std::lock_guard lock(foldersGuard_);
        auto it = mSubMergeDict_.find(std::string_view(key));
        if (it == mSubMergeDict_.end()) return;
        dropped = it->second;
        mSubMergeDict_.erase(it);
    } else {
        std::lock_guard lock(filesGuard_);
        auto it = mFilesDict_.find(std::string_view(key));
        if (it == mFilesDict_.end()) return;
        dropped = it->second;
        mFilesDict_.erase(it);
    }
}

void KQMergeFolder::removeSubItem(const std::shared_ptr<KQMergeBase>& node) {
    if (!node || engineStopped()) return;
    removeChildNamed(node->name(), node->isDir());
}

// Moves the entry under a single hold of the guard, so no other thread sees the child missing in
// between. An empty name or an unknown old name changes nothing, and a node already stored under
// the new name is replaced.
void KQMergeFolder::updateSubNodeName(const std::string& oldName, const std::string& newName, bool isDir) {
    if (oldName.empty() || newName.empty()) return;
    std::string from = platform::Normalization::nfc(oldName);
    std::string to = platform::Normalization::nfc(newName);
    auto rekey = [&](auto& map, std::mutex& guard) {
        std::lock_guard lock(guard);
        auto it = map.find(std::string_view(from));
        if (it == map.end()) return;
        // Keeps the node alive through the erase, which also invalidates the iterator.
        auto node = it->second;
        map.erase(it);
        store(map, to, node, true);
    };
    if (isDir)
        rekey(mSubMergeDict_, foldersGuard_);
    else
        rekey(mFilesDict_, filesGuard_);
}

std::shared_ptr<KQMergeFolder> KQMergeFolder::getSubFolderByNameHash(const std::optional<std::string>& name) const {
    return find(foldersGuard_, mSubMergeDict_, name);
}

std::shared_ptr<KQMergeFile> KQMergeFolder::getFileByNameHash(const std::optional<std::string>& name) const {
    return find(filesGuard_, mFilesDict_, name);
}

std::shared_ptr<KQMergeFolder> KQMergeFolder::getSubFolderByResourcekeyPredicate(const std::optional<std::string>& key) const {
    if (!key) return nullptr;
    std::lock_guard lock(foldersGuard_);
    return mSubMergeDict_.findByResourceKey(*key);
}

std::shared_ptr<KQMergeFile> KQMergeFolder::getFileByResourcekeyPredicate(const std::optional<std::string>& key) const {
    if (!key) return nullptr;
    std::lock_guard lock(filesGuard_);
    return mFilesDict_.findByResourceKey(*key);
}

// The text and the table's index change under one hold of the guard, so a search by resource key
// never runs between the two steps. The caller must not hold that guard already.
void KQMergeFolder::setChildResourceKey(KQMergeBase& child, const std::string& value) {
    const std::string key = platform::Normalization::nfc(child.name());
    if (child.isDir()) {
        std::lock_guard lock(foldersGuard_);
        child.setText(kTextResourceKey, value);
        mSubMergeDict_.resourceKeyChanged(key, static_cast<const KQMergeFolder*>(&child));
    } else {
        std::lock_guard lock(filesGuard_);
        child.setText(kTextResourceKey, value);
        mFilesDict_.resourceKeyChanged(key, static_cast<const KQMergeFile*>(&child));
    }
}

// The first match in key order wins, and folders without an extension are passed over. The result
// is the node's own name, not the normalized key.
std::optional<std::string> KQMergeFolder::findGroupNameByOwnerIdPredicate(const std::optional<std::string>& ownerId) const {
    if (!ownerId) return std::nullopt;
    for (auto& [name, node] : snapshot(foldersGuard_, mSubMergeDict_)) {
        auto ext = node->extension();
        if (ext && ext->groupId() == *ownerId) return node->name();
    }
    return std::nullopt;
}

// A child added during the walk is not visited, and one removed meanwhile still is, kept alive by
// the copy. The stop flag is read after the visitor returns, so it ends the walk behind the
// current child.
void KQMergeFolder::enumerateSubFolders(const Visitor<KQMergeFolder>& visitor) const {
    bool stop = false;
    for (auto& [key, node] : snapshot(foldersGuard_, mSubMergeDict_)) {
        visitor(key, node, stop);
        if (stop) break;
    }
}

void KQMergeFolder::enumerateSubFiles(const Visitor<KQMergeFile>& visitor) const {
    bool stop = false;
    for (auto& [key, node] : snapshot(filesGuard_, mFilesDict_)) {
        visitor(key, node, stop);
        if (stop) break;
    }
}

std::vector<std::shared_ptr<KQMergeFolder>> KQMergeFolder::subFolders() const {
    return nodes(foldersGuard_, mSubMergeDict_);
}

std::vector<std::shared_ptr<KQMergeFile>> KQMergeFolder::subFiles() const {
    return nodes(filesGuard_, mFilesDict_);
}

int64_t KQMergeFolder::getSubFolderCount() const {
    std::lock_guard lock(foldersGuard_);
    return static_cast<int64_t>(mSubMergeDict_.size());
}

// Handles files first, then folders; a folder is reset before its descendants and gets its badge
// after them. The server and database positions are cleared, while the local one is left as it
// was.
void KQMergeFolder::setNodeStates(int32_t state, int64_t job, uint16_t finderIcon) {
    auto reset = [&](const std::shared_ptr<KQMergeBase>& child, bool& stop) {
        if (engineStopped()) stop = true;
        // Changing the key can lead back into this folder's setChildResourceKey, which takes the
        // guard; that works because the walk runs on a copy with the guard free.
        child->setResourceKey("");
        child->setSyncInfo(job, state);
        child->setExistPos(kPositionServer, false);
        child->setExistPos(kPositionDB, false);
    };
    enumerateSubFiles([&](const std::string&, const std::shared_ptr<KQMergeFile>& file, bool& stop) {
        reset(file, stop);
        if (auto path = file->getFullPath(kPathLocal))
            KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(*path, finderIcon, file->isLocked(), file->isLink());
    });
    enumerateSubFolders([&](const std::string&, const std::shared_ptr<KQMergeFolder>& folder, bool& stop) {
        reset(folder, stop);
        folder->setNodeStates(state, job, finderIcon);
        if (auto path = folder->getFullPath(kPathLocal))
            KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(*path, finderIcon, false, folder->isLink());
    });
}

// The locals outlive both guards, so the old children are destroyed with no guard held. The tables
// are emptied one after the other: another thread may briefly see no folders but still find files.
void KQMergeFolder::removeAllChildren() {
    ChildMap<KQMergeFolder> folders;
    ChildMap<KQMergeFile> files;
    {
        std::lock_guard lock(foldersGuard_);
        folders.swap(mSubMergeDict_);
    }
    {
        std::lock_guard lock(filesGuard_);
        files.swap(mFilesDict_);
    }
}

// Does not call the base version, which would keep the first node of a name in every case. Of two
// "Docs" folders added before the shared folder, the first stays; once the shared folder is
// present, a further "Docs" takes its place.
void KQMergeRootFolder::addSubItem(const std::shared_ptr<KQMergeBase>& node) {
    if (!node) return;
    node->setParent(std::static_pointer_cast<KQMergeFolder>(shared_from_this()));
    if (node->isDir() && node->name() == KQCommonDef::kShareRootName) {
        setExistSharedFolder(true);
        storeChild(node, true);
        return;
    }
    storeChild(node, existSharedFolder());
}

void KQMergeRootFolder::removeSubItem(const std::shared_ptr<KQMergeBase>& node) {
    if (!node) return;
    if (node->name() == KQCommonDef::kShareRootName) setExistSharedFolder(false);
    KQMergeFolder::removeSubItem(node);
}

void KQMergeRootFolder::removeAllFoldersAndFiles() { removeAllChildren(); }

// An unknown kind gives an empty string rather than nullopt, so testing for a value alone does not
// reveal it.
std::optional<std::string> KQMergeRootFolder::getFullPath(int32_t kind) const {
    if (kind == kPathLocal) return localPath();
    if (kind == kPathServer) return serverPath();
    return std::string();
}

// The copy is made before the lock is released, so a concurrent setLocalPath cannot change the
// text while it is read.
std::string KQMergeRootFolder::localPath() const {
    std::lock_guard lock(nodeLock());
    return localPath_;
}

void KQMergeRootFolder::setLocalPath(const std::string& path) {
    std::lock_guard lock(nodeLock());
    localPath_ = path;
}

std::string KQMergeRootFolder::serverPath() const {
    std::lock_guard lock(nodeLock());
    return serverPath_;
}

void KQMergeRootFolder::setServerPath(const std::string& path) {
    std::lock_guard lock(nodeLock());
    serverPath_ = path;
}
