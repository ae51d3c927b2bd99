#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/api/KQStorageWaste.h"

// The user's drive quota (bytes; a total of -1 means no limit). Immutable; decoded strictly (see ModelCoder).
class KQStorage {
public:
    // Throws DecodingError; `path` names the object in errors.
    static KQStorage decodeOrThrow(const nlohmann::json& json, const std::string& path);
    // None when the object does not decode.
    static std::optional<KQStorage> decode(const nlohmann::json& json);

    int64_t totalQuota() const { return totalQuota_; }
    int64_t usedQuota() const { return usedQuota_; }
    int64_t unusedQuota() const { return unusedQuota_; }
    int64_t fileMaxSize() const { return fileMaxSize_; }
    const KQStorageWaste& waste() const { return *waste_; }

private:
    KQStorage() = default;
    int64_t totalQuota_ = 0;
    int64_t usedQuota_ = 0;
    int64_t unusedQuota_ = 0;
    int64_t fileMaxSize_ = 0;
    std::optional<KQStorageWaste> waste_;
};
