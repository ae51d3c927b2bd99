#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/Value.h"

// Share limits of the user. Immutable; decoded strictly (see ModelCoder).
class KQUserConfigShare {
public:
    // Throws DecodingError; `path` names the object in errors.
    static KQUserConfigShare decodeOrThrow(const nlohmann::json& json, const std::string& path);
    // None when the object does not decode.
    static std::optional<KQUserConfigShare> decode(const nlohmann::json& json);
    // Every property under its key in table order; empty optionals left out.
    nlohmann::ordered_json encode() const;
    // The dictionary form; none when the conversion fails.
    std::optional<platform::Value::Dictionary> dictionary() const;

    int64_t maxShareFolderCount() const { return maxShareFolderCount_; }
    int64_t maxShareUrlCount() const { return maxShareUrlCount_; }
    int64_t maxShareUserCount() const { return maxShareUserCount_; }

private:
    KQUserConfigShare() = default;
    int64_t maxShareFolderCount_ = 0;
    int64_t maxShareUrlCount_ = 0;
    int64_t maxShareUserCount_ = 0;
};
