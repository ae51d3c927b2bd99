/*
 * Describes one file item as a read-only value created by its static decoders. Plain members are
 * required in the JSON, and optional members record whether the server sent a value at all. The
 * getters expose the stored data without interpreting it, and encoding restores the JSON form,
 * from which the dictionary is made.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/Value.h"

// One item of the file API after an operation on it. Immutable; decoded strictly (see ModelCoder).
class KQFile {
public:
    // Throws DecodingError; `path` names the object in errors.
    static KQFile decodeOrThrow(const nlohmann::json& json, const std::string& path);
    // None when the object does not decode.
    static std::optional<KQFile> decode(const nlohmann::json& json);
    // Every property under its key in table order; empty optionals left out.
    nlohmann::ordered_json encode() const;
    // The dictionary form; none when the conversion fails.
    std::optional<platform::Value::Dictionary> dictionary() const;

    // Getters for strings, lists and optionals return references into this object. Calling one on
    // a temporary item and keeping the reference leaves it dangling, so copy the value in that
    // case.
    const std::string& fileId() const { return fileId_; }
    const std::string& parentFileId() const { return parentFileId_; }
    int64_t domainId() const { return domainId_; }
    const std::string& fileName() const { return fileName_; }
    const std::optional<std::string>& parentFileName() const { return parentFileName_; }
    int64_t fileSize() const { return fileSize_; }
    const std::string& fileType() const { return fileType_; }
    int64_t childFolderCount() const { return childFolderCount_; }
    bool hasComments() const { return hasComments_; }
    bool hasExif() const { return hasExif_; }
    bool hasThumbnail() const { return hasThumbnail_; }
    bool hasPermission() const { return hasPermission_; }
    const std::optional<int64_t>& permissionField() const { return permissionField_; }
    const std::string& permissionType() const { return permissionType_; }
    int64_t resourceLocation() const { return resourceLocation_; }
    // There are two ways to have no statuses: an empty optional, or an optional holding an empty
    // vector. Check the optional first, then the vector.
    const std::optional<std::vector<std::string>>& statuses() const { return statuses_; }
    // The times are kept as the strings received; nothing here parses them or checks their format.
    const std::string& createdTime() const { return createdTime_; }
    const std::string& modifiedTime() const { return modifiedTime_; }
    const std::string& updateUser() const { return updateUser_; }
    const std::optional<std::string>& downloadUrl() const { return downloadUrl_; }
    const std::string& driveType() const { return driveType_; }
    // This and the two collabo getters are independent optionals. Decoding does not compare them
    // with driveType, so test the one you need instead of inferring it from the type.
    const std::optional<std::string>& shareDriveId() const { return shareDriveId_; }
    const std::optional<std::string>& collaboDriveId() const { return collaboDriveId_; }
    const std::optional<std::string>& collaboDriveType() const { return collaboDriveType_; }
    bool shared() const { return shared_; }
    bool hasLink() const { return hasLink_; }
    bool isRoot() const { return isRoot_; }
    const std::string& storage() const { return storage_; }

private:
    // Keeps creation inside the class, where decodeOrThrow assigns every member before the object
    // is handed out.
    KQFile() = default;
    // A new member needs an initialiser if it is a number or a flag, plus a reader line, a writer
    // line and a getter; a forgotten reader line would silently leave the default in place.
    std::string fileId_;
    std::string parentFileId_;
    int64_t domainId_ = 0;
    std::string fileName_;
    std::optional<std::string> parentFileName_;
    int64_t fileSize_ = 0;
    std::string fileType_;
    int64_t childFolderCount_ = 0;
    bool hasComments_ = false;
    bool hasExif_ = false;
    bool hasThumbnail_ = false;
    bool hasPermission_ = false;
    // An optional needs no initialiser: it starts empty, unlike the plain integers, which would be
    // indeterminate without their 0.
    std::optional<int64_t> permissionField_;
    std::string permissionType_;
    int64_t resourceLocation_ = 0;
    std::optional<std::vector<std::string>> statuses_;
    std::string createdTime_;
    std::string modifiedTime_;
    std::string updateUser_;
    std::optional<std::string> downloadUrl_;
    std::string driveType_;
    std::optional<std::string> shareDriveId_;
    std::optional<std::string> collaboDriveId_;
    std::optional<std::string> collaboDriveType_;
    bool shared_ = false;
    bool hasLink_ = false;
    bool isRoot_ = false;
    std::string storage_;
};
