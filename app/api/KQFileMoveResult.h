#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// The outcome of a move with the moved item's keys. Immutable; decoded strictly (see ModelCoder).
class KQFileMoveResult {
public:
    // Throws DecodingError; `path` names the object in errors.
    static KQFileMoveResult decodeOrThrow(const nlohmann::json& json, const std::string& path);
    // None when the object does not decode.
    static std::optional<KQFileMoveResult> decode(const nlohmann::json& json);

    const std::string& resourceKey() const { return resourceKey_; }
    int64_t shareNo() const { return shareNo_; }
    int64_t resourceNo() const { return resourceNo_; }

private:
    KQFileMoveResult() = default;
    std::string resourceKey_;
    int64_t shareNo_ = 0;
    int64_t resourceNo_ = 0;
};
