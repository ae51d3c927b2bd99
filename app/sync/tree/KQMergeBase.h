// Stand-in: the least form of the tree node the sync tree needs so far; the sync tree replaces it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/core/shared/KQSyncDefines.h"
#include "platform/foundation/Date.h"
#include "app/sync/tree/KQFileSharedProperty.h"
#include "app/sync/tree/KQMergeExtension.h"

class KQMergeFolder;

// A node of the sync tree.
class KQMergeBase : public std::enable_shared_from_this<KQMergeBase> {
public:
    virtual ~KQMergeBase() = default;

    virtual bool isDir() const { return false; }

    const std::string& name() const { return name_; }
    void setName(const std::string& name) { name_ = name; }
    const std::optional<std::string>& orgName() const { return orgName_; }
    void setOrgName(const std::optional<std::string>& name) { orgName_ = name; }

    int64_t fileNO = 0;
    std::string resourceKey;
    KQSyncTarget syncType = kKQSyncTargetUnknown;
    int64_t uploadCount = 0;
    KQFileSyncState fileSyncState = kKQFileSyncStateNone;
    KQSyncJob job = kKQSyncJobNoJob;
    KQStoreState shouldBeState = kKQStoreNone;

    // Where a path is taken: 1 local, 2 server.
    enum Position : int32_t { kPositionLocal = 1, kPositionServer = 2 };

    // The store state the node should end in.
    int64_t getNodeShouldBeState() const { return shouldBeState; }
    // Finder status for the store state: Online 4, Cache 2, Local 1, otherwise 0.
    uint16_t getFinderIconState() const;
    // A root node's own path; for any other node the root's path followed by the names below
    // it (an ancestor renamed locally and still to be applied contributes its previous name),
    // in form D. None when the parent chain breaks before a root.
    std::optional<std::string> getFullPath(int32_t position) const;

    // A node with root paths is a root of the tree.
    bool isRoot() const { return isRoot_; }
    void setRootPaths(const std::optional<std::string>& localPath, const std::optional<std::string>& serverPath) {
        isRoot_ = true;
        rootLocalPath_ = localPath;
        rootServerPath_ = serverPath;
    }

    // The parent folder, none at the top of the tree.
    std::shared_ptr<KQMergeFolder> parent() const { return parent_.lock(); }
    void setParent(const std::shared_ptr<KQMergeFolder>& parent) { parent_ = parent; }

    KQMergeExtension& extension() { return extension_; }
    const KQMergeExtension& extension() const { return extension_; }

    // Existence bits (KQExistPosition: 1 local, 2 server, 4 database); other positions are
    // ignored.
    bool isExist(int32_t position) const { return isSinglePosition(position) && (existPos_ & position) != 0; }
    void setExistPos(int32_t position, bool add) {
        if (!isSinglePosition(position)) return;
        existPos_ = add ? (existPos_ | position) : (existPos_ & ~position);
    }
    // Set while a local deletion of the node waits for the mass-delete guard.
    bool isIgnoreDeleteEvent() const { return isIgnoreDeleteEvent_; }
    void setIsIgnoreDeleteEvent(bool ignore) { isIgnoreDeleteEvent_ = ignore; }

    // The node's own read-only flag.
    bool readOnly() const { return readOnly_; }
    void setReadOnly(bool readOnly) { readOnly_ = readOnly; }
    // Read-only by its member share, its own flag, its parent, or the read-only attribute of
    // its parent folder.
    bool isReadOnly() const;

    // The share property; none for an item that is not shared.
    const std::shared_ptr<KQFileSharedProperty>& sharePropery() const { return sharePropery_; }
    void setSharePropery(const std::shared_ptr<KQFileSharedProperty>& property) { sharePropery_ = property; }

    // The "/"-rooted path below the sync root ("/" for a root).
    std::string getRelativePath() const;

private:
    static bool isSinglePosition(int32_t p) { return p == 1 || p == 2 || p == 4; }
    int32_t existPos_ = 0;
    bool isIgnoreDeleteEvent_ = false;
    bool readOnly_ = false;
    std::shared_ptr<KQFileSharedProperty> sharePropery_;

    std::string name_;
    std::optional<std::string> orgName_;
    std::weak_ptr<KQMergeFolder> parent_;
    KQMergeExtension extension_;
    bool isRoot_ = false;
    std::optional<std::string> rootLocalPath_;
    std::optional<std::string> rootServerPath_;
};
