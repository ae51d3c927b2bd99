#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/api/KQSharedListDetail.h"

// The folders shared with the user. Immutable; decoded strictly (see ModelCoder), every key required.
class KQSharedList {
public:
    // Throws DecodingError; `path` names the object in errors.
    static KQSharedList decodeOrThrow(const nlohmann::json& json, const std::string& path);
    // None when the object does not decode.
    static std::optional<KQSharedList> decode(const nlohmann::json& json);

    uint64_t totalCount() const { return totalCount_; }
    const std::vector<KQSharedListDetail>& list() const { return list_; }

private:
    KQSharedList() = default;
    uint64_t totalCount_ = 0;
    std::vector<KQSharedListDetail> list_;
};
