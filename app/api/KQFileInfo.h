/*
 * Carries the full record of one file or folder as a read-only value that starts in the static
 * decoders. Sharing details are nested models held by value, so copying a record copies them as
 * well. Values are kept as received, and some may be absent, which the optional types make visible
 * to the caller.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/Value.h"
#include "app/api/KQListLinkShare.h"
#include "app/api/KQListMemberShare.h"

// The full information of one file or folder. Immutable; decoded strictly (see ModelCoder).
class KQFileInfo {
public:
    // Throws DecodingError; `path` names the object in errors.
    static KQFileInfo decodeOrThrow(const nlohmann::json& json, const std::string& path);
    // None when the object does not decode.
    static std::optional<KQFileInfo> decode(const nlohmann::json& json);
    // Every property under its key in table order; empty optionals left out.
    nlohmann::ordered_json encode() const;
    // The dictionary form; none when the conversion fails.
    std::optional<platform::Value::Dictionary> dictionary() const;

    // The reference stays valid only while this object lives and is not assigned over; take a copy
    // to keep the key longer.
    const std::string& resourceKey() const { return resourceKey_; }
    const std::string& resourcePath() const { return resourcePath_; }
    int64_t resourceNo() const { return resourceNo_; }
    const std::string& resourceType() const { return resourceType_; }
    const std::string& fileType() const { return fileType_; }
    int64_t resourceSize() const { return resourceSize_; }
    // The dates come back as the raw integers from the JSON; the code attaches no unit or time
    // zone to them.
    int64_t createDate() const { return createDate_; }
    int64_t updateDate() const { return updateDate_; }
    int64_t accessDate() const { return accessDate_; }
    const std::optional<std::string>& updateUser() const { return updateUser_; }
    const std::string& storage() const { return storage_; }
    const std::optional<std::string>& downloadUrl() const { return downloadUrl_; }
    int64_t resourceLocation() const { return resourceLocation_; }
    const std::string& copyright() const { return copyright_; }
    const std::string& folderType() const { return folderType_; }
    int64_t totalFolderCount() const { return totalFolderCount_; }
    int64_t totalFileCount() const { return totalFileCount_; }
    // Empty when no parent key was decoded, which differs from a key that is present but an empty
    // string.
    const std::optional<std::string>& parentKey() const { return parentKey_; }
    bool isLocked() const { return isLocked_; }
    bool isProtected() const { return isProtected_; }
    // A string, not a flag: it is passed on as received, so callers have to compare its text and
    // cannot test it as a boolean.
    const std::string& virus() const { return virus_; }
    bool isThumbnail() const { return isThumbnail_; }
    bool isUploaded() const { return isUploaded_; }
    bool isPasswordLocked() const { return isPasswordLocked_; }
    bool isExif() const { return isExif_; }
    // An empty optional means no link sharing record was decoded. Check it before dereferencing;
    // the same holds for memberShare.
    const std::optional<KQListLinkShare>& linkShare() const { return linkShare_; }
    const std::optional<KQListMemberShare>& memberShare() const { return memberShare_; }

private:
    // Outside code cannot default-construct a record, so operations that need that, such as
    // std::vector::resize, do not compile for this type.
    KQFileInfo() = default;
    std::string resourceKey_;
    std::string resourcePath_;
    // The initialisers give numbers and flags a defined value until decodeOrThrow overwrites them;
    // they are not fallbacks for keys missing from the JSON.
    int64_t resourceNo_ = 0;
    std::string resourceType_;
    std::string fileType_;
    int64_t resourceSize_ = 0;
    int64_t createDate_ = 0;
    int64_t updateDate_ = 0;
    int64_t accessDate_ = 0;
    std::optional<std::string> updateUser_;
    std::string storage_;
    std::optional<std::string> downloadUrl_;
    int64_t resourceLocation_ = 0;
    std::string copyright_;
    std::string folderType_;
    int64_t totalFolderCount_ = 0;
    int64_t totalFileCount_ = 0;
    std::optional<std::string> parentKey_;
    bool isLocked_ = false;
    bool isProtected_ = false;
    std::string virus_;
    bool isThumbnail_ = false;
    bool isUploaded_ = false;
    bool isPasswordLocked_ = false;
    bool isExif_ = false;
    // Both sharing types must be complete at this point, so their headers are included above.
    std::optional<KQListLinkShare> linkShare_;
    std::optional<KQListMemberShare> memberShare_;
};
