#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// One folder of the change list. Immutable; decoded strictly (see ModelCoder).
class KQUpdateListDetail {
public:
    // Throws DecodingError; `path` names the object in errors.
    static KQUpdateListDetail decodeOrThrow(const nlohmann::json& json, const std::string& path);
    // None when the object does not decode.
    static std::optional<KQUpdateListDetail> decode(const nlohmann::json& json);

    const std::string& resourceKey() const { return resourceKey_; }
    const std::string& ownerId() const { return ownerId_; }
    int64_t shareNo() const { return shareNo_; }
    const std::optional<int64_t>& resourceLocation() const { return resourceLocation_; }
    uint64_t resourceNo() const { return resourceNo_; }
    const std::string& resourceName() const { return resourceName_; }
    uint64_t updateDate() const { return updateDate_; }
    uint64_t createDate() const { return createDate_; }

private:
    KQUpdateListDetail() = default;
    std::string resourceKey_;
    std::string ownerId_;
    int64_t shareNo_ = 0;
    std::optional<int64_t> resourceLocation_;
    uint64_t resourceNo_ = 0;
    std::string resourceName_;
    uint64_t updateDate_ = 0;
    uint64_t createDate_ = 0;
};
