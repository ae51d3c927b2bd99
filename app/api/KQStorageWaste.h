#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// The trash of the user's drive. Immutable; decoded strictly (see ModelCoder).
class KQStorageWaste {
public:
    // Throws DecodingError; `path` names the object in errors.
    static KQStorageWaste decodeOrThrow(const nlohmann::json& json, const std::string& path);
    // None when the object does not decode.
    static std::optional<KQStorageWaste> decode(const nlohmann::json& json);

    int64_t cycle() const { return cycle_; }
    int64_t size() const { return size_; }

private:
    KQStorageWaste() = default;
    int64_t cycle_ = 0;
    int64_t size_ = 0;
};
