#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/core/shared/KQSyncDefines.h"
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

    // The "/"-rooted path below the sync root ("/" for the top folder).
    std::string getRelativePath() const;
    // The full path of the given kind (1 local: below the current tree's root path; 2 server:
    // the relative path).
    std::string getFullPath(int32_t position) const;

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
};
