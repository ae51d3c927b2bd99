#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/Value.h"

// Mail use and service authorisation of the user. Immutable; decoded strictly (see ModelCoder).
class KQUserConfigUse {
public:
    // Throws DecodingError; `path` names the object in errors.
    static KQUserConfigUse decodeOrThrow(const nlohmann::json& json, const std::string& path);
    // None when the object does not decode.
    static std::optional<KQUserConfigUse> decode(const nlohmann::json& json);
    // Every property under its key in table order; empty optionals left out.
    nlohmann::ordered_json encode() const;
    // The dictionary form; none when the conversion fails.
    std::optional<platform::Value::Dictionary> dictionary() const;

    bool mail() const { return mail_; }
    const std::string& serviceAuth() const { return serviceAuth_; }

private:
    KQUserConfigUse() = default;
    bool mail_ = false;
    std::string serviceAuth_;
};
