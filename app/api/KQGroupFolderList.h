#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/api/KQGroupFolderListDetail.h"

// The group folders of the user. Immutable; decoded strictly (see ModelCoder), every key required.
class KQGroupFolderList {
public:
    // Throws DecodingError; `path` names the object in errors.
    static KQGroupFolderList decodeOrThrow(const nlohmann::json& json, const std::string& path);
    // None when the object does not decode.
    static std::optional<KQGroupFolderList> decode(const nlohmann::json& json);

    uint64_t totalCount() const { return totalCount_; }
    const std::vector<KQGroupFolderListDetail>& list() const { return list_; }

private:
    KQGroupFolderList() = default;
    uint64_t totalCount_ = 0;
    std::vector<KQGroupFolderListDetail> list_;
};
