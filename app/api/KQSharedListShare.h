#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Member-share record of a folder shared with the user. Immutable; decoded strictly (see ModelCoder), every key required.
class KQSharedListShare {
public:
    // Throws DecodingError; `path` names the object in errors.
    static KQSharedListShare decodeOrThrow(const nlohmann::json& json, const std::string& path);
    // None when the object does not decode.
    static std::optional<KQSharedListShare> decode(const nlohmann::json& json);

    uint64_t shareNo() const { return shareNo_; }
    const std::string& ownership() const { return ownership_; }
    const std::string& ownerId() const { return ownerId_; }
    uint64_t commentCount() const { return commentCount_; }
    const std::string& ownerName() const { return ownerName_; }
    bool isRoot() const { return isRoot_; }

private:
    KQSharedListShare() = default;
    uint64_t shareNo_ = 0;
    std::string ownership_;
    std::string ownerId_;
    uint64_t commentCount_ = 0;
    std::string ownerName_;
    bool isRoot_ = false;
};
