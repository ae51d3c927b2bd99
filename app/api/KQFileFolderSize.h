#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Size totals of files or folders. Immutable; decoded strictly (see ModelCoder).
class KQFileFolderSize {
public:
    // Throws DecodingError; `path` names the object in errors.
    static KQFileFolderSize decodeOrThrow(const nlohmann::json& json, const std::string& path);
    // None when the object does not decode.
    static std::optional<KQFileFolderSize> decode(const nlohmann::json& json);

    int64_t totalSize() const { return totalSize_; }
    int64_t totalCount() const { return totalCount_; }
    int64_t totalFolderCount() const { return totalFolderCount_; }

private:
    KQFileFolderSize() = default;
    int64_t totalSize_ = 0;
    int64_t totalCount_ = 0;
    int64_t totalFolderCount_ = 0;
};
