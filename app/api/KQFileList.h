#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/api/KQFileListDetail.h"

// One page of a folder's items. Immutable; decoded strictly (see ModelCoder).
class KQFileList {
public:
    // Throws DecodingError; `path` names the object in errors.
    static KQFileList decodeOrThrow(const nlohmann::json& json, const std::string& path);
    // None when the object does not decode.
    static std::optional<KQFileList> decode(const nlohmann::json& json);

    const std::string& resourceKey() const { return resourceKey_; }
    int64_t totalCount() const { return totalCount_; }
    int64_t resourceLocation() const { return resourceLocation_; }
    const std::vector<KQFileListDetail>& list() const { return list_; }

private:
    KQFileList() = default;
    std::string resourceKey_;
    int64_t totalCount_ = 0;
    int64_t resourceLocation_ = 0;
    std::vector<KQFileListDetail> list_;
};
