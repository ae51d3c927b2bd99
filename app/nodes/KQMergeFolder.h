#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/nodes/ChildTable.h"
#include "app/nodes/KQMergeBase.h"
#include "app/nodes/KQMergeFile.h"

// A folder node: its child folders and child files in two tables keyed by the NFC form of their
// names, each table behind its own guard. The tables are hashed; everything that lists children
// lists them in key order.
//
// Every map operation is one short step under the map's guard; visitors run on a snapshot taken
// under the guard (sorted by key), so no code of a caller ever runs while a guard is held and a
// visitor may look up, add or remove children freely. A visitor of a parent may walk a child.
class KQMergeFolder : public KQMergeBase {
public:
    KQMergeFolder() : KQMergeBase(true, false) {}

    template <typename Node>
    using Visitor = std::function<void(const std::string& key, const std::shared_ptr<Node>& node, bool& stop)>;

    // The four root folders directly under the root (names compared exactly).
    bool isPersonalRoot() const;
    bool isSharedRoot() const;
    bool isGroupRoot() const;
    bool isPublicRoot() const;
    // The shared, group and public root folders.
    bool isNotMyFolder() const;

    // Always stores the name; sets the bit of position 1, 2 or 4.
    void setFolderInfo(const std::string& name, int32_t position);
    // Adds a child: it becomes the parent; the first node stored under a name stays.
    virtual void addSubItem(const std::shared_ptr<KQMergeBase>& node);
    // Removes whatever is stored under the child's name (nothing while the engine is stopped).
    virtual void removeSubItem(const std::shared_ptr<KQMergeBase>& node);
    // Re-keys a child; the node's own name is the caller's to set.
    void updateSubNodeName(const std::string& oldName, const std::string& newName, bool isDir);

    std::shared_ptr<KQMergeFolder> getSubFolderByNameHash(const std::optional<std::string>& name) const;
    std::shared_ptr<KQMergeFile> getFileByNameHash(const std::optional<std::string>& name) const;
    std::shared_ptr<KQMergeFolder> getSubFolderByResourcekeyPredicate(const std::optional<std::string>& key) const;
    std::shared_ptr<KQMergeFile> getFileByResourcekeyPredicate(const std::optional<std::string>& key) const;
    // Sets a child's resource key and files the child under it (called by the child).
    void setChildResourceKey(KQMergeBase& child, const std::string& value);
    std::optional<std::string> findGroupNameByOwnerIdPredicate(const std::optional<std::string>& ownerId) const;

    // Visits every child in key order until the visitor sets stop.
    void enumerateSubFolders(const Visitor<KQMergeFolder>& visitor) const;
    void enumerateSubFiles(const Visitor<KQMergeFile>& visitor) const;
    std::vector<std::shared_ptr<KQMergeFolder>> subFolders() const;
    std::vector<std::shared_ptr<KQMergeFile>> subFiles() const;
    int64_t getSubFolderCount() const;

    // Resets every descendant to the state and job and sends the badge for it.
    void setNodeStates(int32_t state, int64_t job, uint16_t finderIcon);

    bool isMySharedRootFolder() const { return isMySharedRootFolder_.load(); }
    void setIsMySharedRootFolder(bool v) { isMySharedRootFolder_.store(v); }

protected:
    explicit KQMergeFolder(bool isRoot) : KQMergeBase(true, isRoot) {}
    // Stores the child under its NFC name (replace: over an older node). A nameless child is
    // logged and not stored.
    void storeChild(const std::shared_ptr<KQMergeBase>& node, bool replace);
    void removeChildNamed(const std::string& name, bool isDir);
    void removeAllChildren();
    mutable std::mutex foldersGuard_;  // mSubMergeDict
    mutable std::mutex filesGuard_;    // mFilesDict
    template <typename Node>
    using ChildMap = ChildTable<Node>;
    ChildMap<KQMergeFolder> mSubMergeDict_;
    ChildMap<KQMergeFile> mFilesDict_;

private:
    bool isRootFolderNamed(const char* name) const;
    std::atomic<bool> isMySharedRootFolder_{false};
};

// The node of the sync root itself: carries the local and server paths every full path starts
// from. A "Shared folder.localized" child replaces the one before it, and once it is present
// every child replaces an older one of its name.
class KQMergeRootFolder : public KQMergeFolder {
public:
    KQMergeRootFolder() : KQMergeFolder(true) {}

    void addSubItem(const std::shared_ptr<KQMergeBase>& node) override;
    void removeSubItem(const std::shared_ptr<KQMergeBase>& node) override;
    // Empties both maps.
    void removeAllFoldersAndFiles();

    std::optional<std::string> getFullPath(int32_t kind) const override;
    std::string localPath() const;
    void setLocalPath(const std::string& path);
    std::string serverPath() const;
    void setServerPath(const std::string& path);
    bool existSharedFolder() const { return existSharedFolder_.load(); }
    void setExistSharedFolder(bool v) { existSharedFolder_.store(v); }

private:
    std::atomic<bool> existSharedFolder_{false};
    std::string localPath_;   // guarded by the node lock
    std::string serverPath_;  // guarded by the node lock
};
