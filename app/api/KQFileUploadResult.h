#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// The storage server's answer to a single upload. Immutable; decoded strictly (see ModelCoder).
class KQFileUploadResult {
public:
    // Throws DecodingError; `path` names the object in errors.
    static KQFileUploadResult decodeOrThrow(const nlohmann::json& json, const std::string& path);
    // None when the object does not decode.
    static std::optional<KQFileUploadResult> decode(const nlohmann::json& json);

    const std::string& resourceCid() const { return resourceCid_; }
    const std::string& InjectionUploaded() const { return InjectionUploaded_; }
    const std::string& accessKey() const { return accessKey_; }
    int64_t streamLength() const { return streamLength_; }
    int64_t resourceSize() const { return resourceSize_; }

private:
    KQFileUploadResult() = default;
    std::string resourceCid_;
    std::string InjectionUploaded_;
    std::string accessKey_;
    int64_t streamLength_ = 0;
    int64_t resourceSize_ = 0;
};
