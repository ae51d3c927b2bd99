/*
 * Holds one decoded list entry as plain values behind read-only accessors. The constructor is
 * private and there are no setters, so outside code gets an entry by decoding JSON or from an
 * existing entry. Share data sits in optionals, which callers must test before use. The class
 * offers no encode, so an entry can be read from JSON but not written back through it.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/api/KQListLinkShare.h"
#include "app/api/KQListMemberShare.h"

// One item of a folder's item list. Immutable; decoded strictly (see ModelCoder).
class KQFileListDetail {
public:
    // Throws DecodingError; `path` names the object in errors.
    static KQFileListDetail decodeOrThrow(const nlohmann::json& json, const std::string& path);
    // None when the object does not decode.
    static std::optional<KQFileListDetail> decode(const nlohmann::json& json);

    uint64_t resourceNo() const { return resourceNo_; }
    // The string and optional accessors return references into this object. Copy the value if it
    // must outlive the entry, for example when the entry is a temporary returned by decodeOrThrow.
    const std::string& resourceKey() const { return resourceKey_; }
    const std::string& resourcePath() const { return resourcePath_; }
    const std::string& resourceType() const { return resourceType_; }
    uint64_t resourceSize() const { return resourceSize_; }
    uint64_t createDate() const { return createDate_; }
    // Dates are unsigned, so compare them before subtracting: with createDate 7 and updateDate 5,
    // updateDate() - createDate() wraps to 18446744073709551614.
    uint64_t updateDate() const { return updateDate_; }
    uint64_t accessDate() const { return accessDate_; }
    const std::string& folderType() const { return folderType_; }
    // Signed here, optional in KQFolderInfo and unsigned in KQGroupFolderListDetail, so code that
    // compares locations across these types has to convert deliberately.
    int64_t resourceLocation() const { return resourceLocation_; }
    const std::string& copyright() const { return copyright_; }
    const std::optional<std::string>& updateUser() const { return updateUser_; }
    int64_t childFolderCount() const { return childFolderCount_; }
    bool isProtected() const { return isProtected_; }
    const std::string& virus() const { return virus_; }
    bool isThumbnail() const { return isThumbnail_; }
    bool isUploaded() const { return isUploaded_; }
    bool isPasswordLocked() const { return isPasswordLocked_; }
    bool isUrlLink() const { return isUrlLink_; }
    const std::optional<KQListMemberShare>& memberShare() const { return memberShare_; }
    const std::optional<KQListLinkShare>& linkShare() const { return linkShare_; }
    bool isLocked() const { return isLocked_; }

private:
    KQFileListDetail() = default;
    uint64_t resourceNo_ = 0;
    std::string resourceKey_;
    std::string resourcePath_;
    std::string resourceType_;
    uint64_t resourceSize_ = 0;
    uint64_t createDate_ = 0;
    uint64_t updateDate_ = 0;
    uint64_t accessDate_ = 0;
    std::string folderType_;
    int64_t resourceLocation_ = 0;
    std::string copyright_;
    std::optional<std::string> updateUser_;
    int64_t childFolderCount_ = 0;
    bool isProtected_ = false;
    std::string virus_;
    bool isThumbnail_ = false;
    bool isUploaded_ = false;
    bool isPasswordLocked_ = false;
    bool isUrlLink_ = false;
    std::optional<KQListMemberShare> memberShare_;
    std::optional<KQListLinkShare> linkShare_;
    bool isLocked_ = false;
};
