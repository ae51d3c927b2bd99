#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/api/KQSharedListShare.h"

// One folder shared with the user. Immutable; decoded strictly (see ModelCoder), every key required.
class KQSharedListDetail {
public:
    // Throws DecodingError; `path` names the object in errors.
    static KQSharedListDetail decodeOrThrow(const nlohmann::json& json, const std::string& path);
    // None when the object does not decode.
    static std::optional<KQSharedListDetail> decode(const nlohmann::json& json);

    const std::string& resourceKey() const { return resourceKey_; }
    const std::string& resourceType() const { return resourceType_; }
    const std::string& resourcePath() const { return resourcePath_; }
    uint64_t resourceNo() const { return resourceNo_; }
    bool isProtected() const { return isProtected_; }
    bool isNew() const { return isNew_; }
    bool isUpdated() const { return isUpdated_; }
    uint64_t inviteDate() const { return inviteDate_; }
    uint64_t updateDate() const { return updateDate_; }
    uint64_t childFolderCount() const { return childFolderCount_; }
    const KQSharedListShare& memberShare() const { return *memberShare_; }
    int64_t resourceLocation() const { return resourceLocation_; }

private:
    KQSharedListDetail() = default;
    std::string resourceKey_;
    std::string resourceType_;
    std::string resourcePath_;
    uint64_t resourceNo_ = 0;
    bool isProtected_ = false;
    bool isNew_ = false;
    bool isUpdated_ = false;
    uint64_t inviteDate_ = 0;
    uint64_t updateDate_ = 0;
    uint64_t childFolderCount_ = 0;
    std::optional<KQSharedListShare> memberShare_;  // always set once decoded
    int64_t resourceLocation_ = 0;
};
