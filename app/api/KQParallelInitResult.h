#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/api/KQFileSplitInfo.h"

// The storage server's answer to the start of a parallel upload. Immutable; decoded strictly (see ModelCoder).
class KQParallelInitResult {
public:
    // Throws DecodingError; `path` names the object in errors.
    static KQParallelInitResult decodeOrThrow(const nlohmann::json& json, const std::string& path);
    // None when the object does not decode.
    static std::optional<KQParallelInitResult> decode(const nlohmann::json& json);

    const std::string& parallelKey() const { return parallelKey_; }
    const std::vector<KQFileSplitInfo>& partInfo() const { return partInfo_; }
    int64_t partCount() const { return partCount_; }

private:
    KQParallelInitResult() = default;
    std::string parallelKey_;
    std::vector<KQFileSplitInfo> partInfo_;
    int64_t partCount_ = 0;
};
