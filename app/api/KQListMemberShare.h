#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/Value.h"

// Member-share data of an item of a folder list or of file information. Immutable; decoded strictly (see ModelCoder).
class KQListMemberShare {
public:
    // Throws DecodingError; `path` names the object in errors.
    static KQListMemberShare decodeOrThrow(const nlohmann::json& json, const std::string& path);
    // None when the object does not decode.
    static std::optional<KQListMemberShare> decode(const nlohmann::json& json);
    // Every property under its key in table order; empty optionals left out.
    nlohmann::ordered_json encode() const;
    // The dictionary form; none when the conversion fails.
    std::optional<platform::Value::Dictionary> dictionary() const;

    uint64_t shareNo() const { return shareNo_; }
    const std::string& ownership() const { return ownership_; }
    const std::string& ownerId() const { return ownerId_; }
    const std::optional<uint64_t>& commentCount() const { return commentCount_; }
    uint64_t shareUserCount() const { return shareUserCount_; }
    const std::optional<bool>& isRoot() const { return isRoot_; }
    const std::optional<std::string>& permissionId() const { return permissionId_; }
    const std::optional<std::string>& groupFolderType() const { return groupFolderType_; }
    const std::optional<uint64_t>& permissionFolderNo() const { return permissionFolderNo_; }

private:
    KQListMemberShare() = default;
    uint64_t shareNo_ = 0;
    std::string ownership_;
    std::string ownerId_;
    std::optional<uint64_t> commentCount_;
    uint64_t shareUserCount_ = 0;
    std::optional<bool> isRoot_;
    std::optional<std::string> permissionId_;
    std::optional<std::string> groupFolderType_;
    std::optional<uint64_t> permissionFolderNo_;
};
