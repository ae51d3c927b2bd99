#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/Value.h"

// Which kinds of share links a company allows in one kind of drive. Immutable; decoded strictly (see ModelCoder).
class KQDomainLinkSetting {
public:
    // Throws DecodingError; `path` names the object in errors.
    static KQDomainLinkSetting decodeOrThrow(const nlohmann::json& json, const std::string& path);
    // None when the object does not decode.
    static std::optional<KQDomainLinkSetting> decode(const nlohmann::json& json);
    // Every property under its key in table order; empty optionals left out.
    nlohmann::ordered_json encode() const;
    // The dictionary form; none when the conversion fails.
    std::optional<platform::Value::Dictionary> dictionary() const;

    bool useOfficeLink() const { return useOfficeLink_; }
    bool useSecurityLink() const { return useSecurityLink_; }
    bool usePublicLink() const { return usePublicLink_; }
    bool usePasswordLink() const { return usePasswordLink_; }

private:
    KQDomainLinkSetting() = default;
    bool useOfficeLink_ = false;
    bool useSecurityLink_ = false;
    bool usePublicLink_ = false;
    bool usePasswordLink_ = false;
};
