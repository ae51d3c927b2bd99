#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/Value.h"
#include "app/api/KQFolderMemberShare.h"
#include "app/api/KQLinkShareResult.h"

// One child folder of a folder page. Immutable; decoded strictly (see ModelCoder).
class KQFolderInfo {
public:
    // Throws DecodingError; `path` names the object in errors.
    static KQFolderInfo decodeOrThrow(const nlohmann::json& json, const std::string& path);
    // None when the object does not decode.
    static std::optional<KQFolderInfo> decode(const nlohmann::json& json);
    // Every property under its key in table order; empty optionals left out.
    nlohmann::ordered_json encode() const;
    // The dictionary form; none when the conversion fails.
    std::optional<platform::Value::Dictionary> dictionary() const;

    const std::string& copyright() const { return copyright_; }
    uint64_t createDate() const { return createDate_; }
    uint64_t updateDate() const { return updateDate_; }
    const std::optional<KQFolderMemberShare>& memberShare() const { return memberShare_; }
    const std::optional<KQLinkShareResult>& linkShare() const { return linkShare_; }
    const std::string& parentResourceKey() const { return parentResourceKey_; }
    const std::string& resourceKey() const { return resourceKey_; }
    const std::optional<int64_t>& resourceLocation() const { return resourceLocation_; }
    uint64_t resourceNo() const { return resourceNo_; }
    const std::string& resourcePath() const { return resourcePath_; }
    const std::optional<uint64_t>& accessDate() const { return accessDate_; }

private:
    KQFolderInfo() = default;
    std::string copyright_;
    uint64_t createDate_ = 0;
    uint64_t updateDate_ = 0;
    std::optional<KQFolderMemberShare> memberShare_;
    std::optional<KQLinkShareResult> linkShare_;
    std::string parentResourceKey_;
    std::string resourceKey_;
    std::optional<int64_t> resourceLocation_;
    uint64_t resourceNo_ = 0;
    std::string resourcePath_;
    std::optional<uint64_t> accessDate_;
};
