#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Another client signed in with the same account. Immutable; decoded strictly (see ModelCoder).
class KQLoginDevice {
public:
    // Throws DecodingError; `path` names the object in errors.
    static KQLoginDevice decodeOrThrow(const nlohmann::json& json, const std::string& path);
    // None when the object does not decode.
    static std::optional<KQLoginDevice> decode(const nlohmann::json& json);

    const std::string& clientKey() const { return clientKey_; }
    const std::string& clientIp() const { return clientIp_; }
    int64_t loginDate() const { return loginDate_; }

private:
    KQLoginDevice() = default;
    std::string clientKey_;
    std::string clientIp_;
    int64_t loginDate_ = 0;
};
