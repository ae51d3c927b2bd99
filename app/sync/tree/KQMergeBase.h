#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/core/shared/KQSyncDefines.h"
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

private:
    std::string name_;
    std::optional<std::string> orgName_;
    std::weak_ptr<KQMergeFolder> parent_;
    KQMergeExtension extension_;
};
