#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/api/KQSyncListDetail.h"

// One registered client with its synced folders. Immutable; decoded strictly (see ModelCoder).
class KQSyncList {
public:
    // Throws DecodingError; `path` names the object in errors.
    static KQSyncList decodeOrThrow(const nlohmann::json& json, const std::string& path);
    // None when the object does not decode.
    static std::optional<KQSyncList> decode(const nlohmann::json& json);

    const std::string& clientHost() const { return clientHost_; }
    const std::string& clientIp() const { return clientIp_; }
    const std::string& clientKey() const { return clientKey_; }
    const std::optional<uint64_t>& updateDate() const { return updateDate_; }
    const std::vector<KQSyncListDetail>& list() const { return list_; }

private:
    KQSyncList() = default;
    std::string clientHost_;
    std::string clientIp_;
    std::string clientKey_;
    std::optional<uint64_t> updateDate_;
    std::vector<KQSyncListDetail> list_;
};
