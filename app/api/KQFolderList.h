#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/Value.h"
#include "app/api/KQFolderInfo.h"

// One page of a folder's child folders. Immutable; decoded strictly (see ModelCoder).
class KQFolderList {
public:
    // Throws DecodingError; `path` names the object in errors.
    static KQFolderList decodeOrThrow(const nlohmann::json& json, const std::string& path);
    // None when the object does not decode.
    static std::optional<KQFolderList> decode(const nlohmann::json& json);
    // Every property under its key in table order; empty optionals left out.
    nlohmann::ordered_json encode() const;
    // The dictionary form; none when the conversion fails.
    std::optional<platform::Value::Dictionary> dictionary() const;

    int64_t count() const { return count_; }
    const std::optional<std::vector<KQFolderInfo>>& folderList() const { return folderList_; }
    const std::string& storage() const { return storage_; }

private:
    KQFolderList() = default;
    int64_t count_ = 0;
    std::optional<std::vector<KQFolderInfo>> folderList_;
    std::string storage_;
};
