#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/Value.h"

// Link-share data of an item of a folder list or of file information. Immutable; decoded strictly (see ModelCoder).
class KQListLinkShare {
public:
    // Throws DecodingError; `path` names the object in errors.
    static KQListLinkShare decodeOrThrow(const nlohmann::json& json, const std::string& path);
    // None when the object does not decode.
    static std::optional<KQListLinkShare> decode(const nlohmann::json& json);
    // Every property under its key in table order; empty optionals left out.
    nlohmann::ordered_json encode() const;
    // The dictionary form; none when the conversion fails.
    std::optional<platform::Value::Dictionary> dictionary() const;

    uint64_t shareNo() const { return shareNo_; }
    const std::string& linkType() const { return linkType_; }
    bool isSecurity() const { return isSecurity_; }

private:
    KQListLinkShare() = default;
    uint64_t shareNo_ = 0;
    std::string linkType_;
    bool isSecurity_ = false;
};
