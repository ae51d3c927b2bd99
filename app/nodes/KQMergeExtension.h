#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/shared/core/KQBaseCoding.h"

class KQFileSharedProperty;

// Group and share data of folders under the shared, group and public roots; archived into the
// group-extension attribute.
class KQMergeExtension : public KQBaseCoding {
public:
    const char* codingClassName() const override { return "KQMergeExtension"; }
    void codeFields(Coder& coder) override;

    // "E" marks an external group.
    bool isExternalGroup() const { return groupFolderType_ == "E"; }
    // 0 for role "M", 1 for "S", 2 otherwise.
    int64_t indentity() const;
    // The member share's root flag becomes localIsSetPermission (NO without a member share).
    void loadShareTypeWithProperty(const KQFileSharedProperty* property);
    // For a group item whose member share has a permission id: that id's number; otherwise
    // originShareNo.
    std::optional<int64_t> loadShareNoWithShareProperty(const KQFileSharedProperty* property, bool isGroup) const;
    std::string description() const;

    bool localIsSetPermission() const { return localIsSetPermission_; }
    const std::optional<std::string>& groupFolderType() const { return groupFolderType_; }
    void setGroupFolderType(const std::optional<std::string>& v) { groupFolderType_ = v; }
    const std::optional<std::string>& plexoUserRole() const { return plexoUserRole_; }
    void setPlexoUserRole(const std::optional<std::string>& v) { plexoUserRole_ = v; }
    const std::optional<std::string>& groupId() const { return groupId_; }
    void setGroupId(const std::optional<std::string>& v) { groupId_ = v; }
    const std::optional<std::string>& ownerIdc() const { return ownerIdc_; }
    void setOwnerIdc(const std::optional<std::string>& v) { ownerIdc_ = v; }
    const std::optional<std::string>& ownerid() const { return ownerid_; }
    void setOwnerid(const std::optional<std::string>& v) { ownerid_ = v; }
    const std::optional<int64_t>& shareNo() const { return shareNo_; }
    void setShareNo(const std::optional<int64_t>& v) { shareNo_ = v; }
    const std::optional<int64_t>& originShareNo() const { return originShareNo_; }
    void setOriginShareNo(const std::optional<int64_t>& v) { originShareNo_ = v; }

private:
    bool localIsSetPermission_ = false;
    bool isExternalGroup_ = false;  // stored as NO; the answer comes from groupFolderType
    std::optional<std::string> groupFolderType_;
    std::optional<std::string> plexoUserRole_;
    std::optional<std::string> groupId_;
    std::optional<std::string> ownerIdc_;
    std::optional<std::string> ownerid_ = std::string();
    std::optional<int64_t> shareNo_;
    std::optional<int64_t> originShareNo_;
    int64_t indentity_ = 0;  // stored as 0; the answer comes from plexoUserRole
};
