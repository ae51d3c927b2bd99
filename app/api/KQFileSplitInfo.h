#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// One part of a parallel upload. Immutable; decoded strictly (see ModelCoder).
class KQFileSplitInfo {
public:
    // Throws DecodingError; `path` names the object in errors.
    static KQFileSplitInfo decodeOrThrow(const nlohmann::json& json, const std::string& path);
    // None when the object does not decode.
    static std::optional<KQFileSplitInfo> decode(const nlohmann::json& json);

    int64_t partNo() const { return partNo_; }
    int64_t startOffSet() const { return startOffSet_; }
    int64_t endOffSet() const { return endOffSet_; }
    int64_t partSize() const { return partSize_; }

private:
    KQFileSplitInfo() = default;
    int64_t partNo_ = 0;
    int64_t startOffSet_ = 0;
    int64_t endOffSet_ = 0;
    int64_t partSize_ = 0;
};
