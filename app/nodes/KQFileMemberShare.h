/*
 * Declares a share whose optional fields keep "not given" apart from zero or empty text. The two
 * static builders create it from JSON, while codeFields exchanges the same state with an archive.
 * The access questions are answered from the ownership text on each call, so setOwnership changes
 * their answers at once.
 */
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "app/shared/core/KQBaseCoding.h"

// The member share of a shared item: who owns the share, whether the user may only read it and
// which folder carries the permission.
class KQFileMemberShare : public KQBaseCoding {
public:
    KQFileMemberShare() = default;
    // From the member-share dictionary of a server item.
    static KQFileMemberShare initWithDictionary(const nlohmann::json& dictionary);
    // From a server item whose share fields stand at its top level.
    static KQFileMemberShare initWithItemDictionary(const nlohmann::json& item);

    const char* codingClassName() const override { return "KQFileMemberShare"; }
    void codeFields(Coder& coder) override;

    // Updates only the two permission fields and may be called on a filled share; values it does
    // not find can leave the old ones in place.
    void setPermissonIDNNo(const nlohmann::json& dictionary);
    // An unset ownership equals neither letter, so both this and isEditable() are then false; one
    // is not the negation of the other.
    bool isReadOnly() const { return ownership_ == "R"; }
    bool isEditable() const { return ownership_ == "W"; }
    // A partial copy; plain copying of the object keeps all fields.
    KQFileMemberShare duplicate() const;
    std::string description() const;

    bool isRoot() const { return isRoot_; }
    void setIsRoot(bool v) { isRoot_ = v; }
    const std::optional<int64_t>& shareNo() const { return shareNo_; }
    void setShareNo(const std::optional<int64_t>& v) { shareNo_ = v; }
    int64_t commentCount() const { return commentCount_; }
    void setCommentCount(int64_t v) { commentCount_ = v; }
    const std::optional<std::string>& ownership() const { return ownership_; }
    void setOwnership(const std::optional<std::string>& v) { ownership_ = v; }
    const std::optional<std::string>& ownerId() const { return ownerId_; }
    void setOwnerId(const std::optional<std::string>& v) { ownerId_ = v; }
    const std::optional<std::string>& permissionId() const { return permissionId_; }
    void setPermissionId(const std::optional<std::string>& v) { permissionId_ = v; }
    const std::optional<int64_t>& permissionFolderNo() const { return permissionFolderNo_; }
    void setPermissionFolderNo(const std::optional<int64_t>& v) { permissionFolderNo_ = v; }
    const std::optional<std::string>& sharedFolderId() const { return sharedFolderId_; }
    void setSharedFolderId(const std::optional<std::string>& v) { sharedFolderId_ = v; }

private:
    bool isRoot_ = false;
    // Unset prints as (null) in description(), a stored 0 as 0.
    std::optional<int64_t> shareNo_;
    int64_t commentCount_ = 0;
    std::optional<std::string> ownership_;
    std::optional<std::string> ownerId_;
    std::optional<std::string> permissionId_;
    std::optional<int64_t> permissionFolderNo_;
    // Archived with the rest, but left out of description() and duplicate().
    std::optional<std::string> sharedFolderId_;
};
