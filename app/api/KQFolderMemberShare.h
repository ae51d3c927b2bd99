#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/Value.h"

// Member-share data of a child folder of a folder page. Immutable; decoded strictly (see ModelCoder).
class KQFolderMemberShare {
public:
    // Throws DecodingError; `path` names the object in errors.
    static KQFolderMemberShare decodeOrThrow(const nlohmann::json& json, const std::string& path);
    // None when the object does not decode.
    static std::optional<KQFolderMemberShare> decode(const nlohmann::json& json);
    // Every property under its key in table order; empty optionals left out.
    nlohmann::ordered_json encode() const;
    // The dictionary form; none when the conversion fails.
    std::optional<platform::Value::Dictionary> dictionary() const;

    const std::optional<std::string>& ownership() const { return ownership_; }
    const std::optional<uint64_t>& permissionId() const { return permissionId_; }
    const std::optional<uint64_t>& shareNo() const { return shareNo_; }
    bool isRoot() const { return isRoot_; }

private:
    KQFolderMemberShare() = default;
    std::optional<std::string> ownership_;
    std::optional<uint64_t> permissionId_;
    std::optional<uint64_t> shareNo_;
    bool isRoot_ = false;
};
