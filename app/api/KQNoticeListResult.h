#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/api/KQNoticeModel.h"

// The notice service's list: the notices in the server's order and their count.
class KQNoticeListResult {
public:
    static KQNoticeListResult decodeOrThrow(const nlohmann::json& json, const std::string& path);
    static std::optional<KQNoticeListResult> decode(const nlohmann::json& json);

    const std::vector<KQNoticeModel>& notices() const { return notices_; }
    int64_t count() const { return count_; }

    KQNoticeListResult() = default;

private:
    std::vector<KQNoticeModel> notices_;
    int64_t count_ = 0;
};
