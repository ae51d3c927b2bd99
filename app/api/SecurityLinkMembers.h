#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/Value.h"

// One recipient of a security link. Immutable; decoded strictly (see ModelCoder).
class SecurityLinkMembers {
public:
    // Throws DecodingError; `path` names the object in errors.
    static SecurityLinkMembers decodeOrThrow(const nlohmann::json& json, const std::string& path);
    // None when the object does not decode.
    static std::optional<SecurityLinkMembers> decode(const nlohmann::json& json);
    // Every property under its key in table order; empty optionals left out.
    nlohmann::ordered_json encode() const;
    // The dictionary form; none when the conversion fails.
    std::optional<platform::Value::Dictionary> dictionary() const;

    const std::string& linkUrl() const { return linkUrl_; }
    const std::optional<std::string>& email() const { return email_; }

private:
    SecurityLinkMembers() = default;
    std::string linkUrl_;
    std::optional<std::string> email_;
};
