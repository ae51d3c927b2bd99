#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/Value.h"
#include "app/api/SecurityLinkMembers.h"

// The share link of one file or folder. Immutable; decoded strictly (see ModelCoder).
class KQShareLinkModel {
public:
    // Throws DecodingError; `path` names the object in errors.
    static KQShareLinkModel decodeOrThrow(const nlohmann::json& json, const std::string& path);
    // None when the object does not decode.
    static std::optional<KQShareLinkModel> decode(const nlohmann::json& json);
    // Every property under its key in table order; empty optionals left out.
    nlohmann::ordered_json encode() const;
    // The dictionary form; none when the conversion fails.
    std::optional<platform::Value::Dictionary> dictionary() const;

    const std::string& rootFileId() const { return rootFileId_; }
    const std::string& fileName() const { return fileName_; }
    const std::optional<std::string>& linkType() const { return linkType_; }
    const std::optional<bool>& useDownload() const { return useDownload_; }
    const std::optional<std::string>& permissionType() const { return permissionType_; }
    const std::optional<std::string>& linkPermissionType() const { return linkPermissionType_; }
    const std::string& storage() const { return storage_; }
    const std::optional<std::string>& linkUrl() const { return linkUrl_; }
    const std::optional<std::string>& expireTime() const { return expireTime_; }
    const std::optional<std::vector<SecurityLinkMembers>>& securityLinkMembers() const { return securityLinkMembers_; }

private:
    KQShareLinkModel() = default;
    std::string rootFileId_;
    std::string fileName_;
    std::optional<std::string> linkType_;
    std::optional<bool> useDownload_;
    std::optional<std::string> permissionType_;
    std::optional<std::string> linkPermissionType_;
    std::string storage_;
    std::optional<std::string> linkUrl_;
    std::optional<std::string> expireTime_;
    std::optional<std::vector<SecurityLinkMembers>> securityLinkMembers_;
};
