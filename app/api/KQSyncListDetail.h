#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// One sync registration of a client. Immutable; decoded strictly (see ModelCoder).
class KQSyncListDetail {
public:
    // Throws DecodingError; `path` names the object in errors.
    static KQSyncListDetail decodeOrThrow(const nlohmann::json& json, const std::string& path);
    // None when the object does not decode.
    static std::optional<KQSyncListDetail> decode(const nlohmann::json& json);

    uint64_t syncNo() const { return syncNo_; }
    const std::string& localPathKey() const { return localPathKey_; }
    const std::string& resourceKey() const { return resourceKey_; }
    bool autoSync() const { return autoSync_; }
    uint64_t updateDate() const { return updateDate_; }
    int64_t resourceLocation() const { return resourceLocation_; }

private:
    KQSyncListDetail() = default;
    uint64_t syncNo_ = 0;
    std::string localPathKey_;
    std::string resourceKey_;
    bool autoSync_ = false;
    uint64_t updateDate_ = 0;
    int64_t resourceLocation_ = 0;
};
