#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/Value.h"
#include "app/api/KQLinkShareResult.h"

// One file of a file page. Immutable; decoded strictly (see ModelCoder).
class KQFileListInfoResult {
public:
    // Throws DecodingError; `path` names the object in errors.
    static KQFileListInfoResult decodeOrThrow(const nlohmann::json& json, const std::string& path);
    // None when the object does not decode.
    static std::optional<KQFileListInfoResult> decode(const nlohmann::json& json);
    // Every property under its key in table order; empty optionals left out.
    nlohmann::ordered_json encode() const;
    // The dictionary form; none when the conversion fails.
    std::optional<platform::Value::Dictionary> dictionary() const;

    const std::string& resourceName() const { return resourceName_; }
    int64_t resourceNo() const { return resourceNo_; }
    const std::string& resourceKey() const { return resourceKey_; }
    const std::string& parentResourceKey() const { return parentResourceKey_; }
    const std::optional<std::string>& resourceType() const { return resourceType_; }
    int64_t resourceSize() const { return resourceSize_; }
    int64_t createDate() const { return createDate_; }
    int64_t updateDate() const { return updateDate_; }
    const std::optional<int64_t>& accessDate() const { return accessDate_; }
    const std::string& copyright() const { return copyright_; }
    bool isLocked() const { return isLocked_; }
    const std::string& virus() const { return virus_; }
    bool isUploaded() const { return isUploaded_; }
    const std::optional<KQLinkShareResult>& linkShare() const { return linkShare_; }
    int64_t resourceLocation() const { return resourceLocation_; }
    const std::optional<std::string>& downloadUrl() const { return downloadUrl_; }

private:
    KQFileListInfoResult() = default;
    std::string resourceName_;
    int64_t resourceNo_ = 0;
    std::string resourceKey_;
    std::string parentResourceKey_;
    std::optional<std::string> resourceType_;
    int64_t resourceSize_ = 0;
    int64_t createDate_ = 0;
    int64_t updateDate_ = 0;
    std::optional<int64_t> accessDate_;
    std::string copyright_;
    bool isLocked_ = false;
    std::string virus_;
    bool isUploaded_ = false;
    std::optional<KQLinkShareResult> linkShare_;
    int64_t resourceLocation_ = 0;
    std::optional<std::string> downloadUrl_;
};
