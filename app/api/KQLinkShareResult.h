#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/Value.h"

// Link-share data of a child folder or of a file of a file page. Immutable; decoded strictly (see ModelCoder).
class KQLinkShareResult {
public:
    // Throws DecodingError; `path` names the object in errors.
    static KQLinkShareResult decodeOrThrow(const nlohmann::json& json, const std::string& path);
    // None when the object does not decode.
    static std::optional<KQLinkShareResult> decode(const nlohmann::json& json);
    // Every property under its key in table order; empty optionals left out.
    nlohmann::ordered_json encode() const;
    // The dictionary form; none when the conversion fails.
    std::optional<platform::Value::Dictionary> dictionary() const;

    const std::optional<int64_t>& shareNo() const { return shareNo_; }
    const std::optional<bool>& isSecurity() const { return isSecurity_; }
    const std::optional<std::string>& linkType() const { return linkType_; }

private:
    KQLinkShareResult() = default;
    std::optional<int64_t> shareNo_;
    std::optional<bool> isSecurity_;
    std::optional<std::string> linkType_;
};
