#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/api/KQUpdateListDetail.h"

// One page of the change list: the folders changed since a base time. Immutable; decoded strictly (see ModelCoder).
class KQUpdateList {
public:
    // Throws DecodingError; `path` names the object in errors.
    static KQUpdateList decodeOrThrow(const nlohmann::json& json, const std::string& path);
    // None when the object does not decode.
    static std::optional<KQUpdateList> decode(const nlohmann::json& json);

    int64_t count() const { return count_; }
    uint64_t serverBaseTime() const { return serverBaseTime_; }
    const std::vector<KQUpdateListDetail>& updateList() const { return updateList_; }

private:
    KQUpdateList() = default;
    int64_t count_ = 0;
    uint64_t serverBaseTime_ = 0;
    std::vector<KQUpdateListDetail> updateList_;
};
