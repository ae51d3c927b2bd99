#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/Value.h"
#include "app/api/KQFileListInfoResult.h"

// One page of the files of one or more folders. Immutable; decoded strictly (see ModelCoder).
class KQFileListResult {
public:
    // Throws DecodingError; `path` names the object in errors.
    static KQFileListResult decodeOrThrow(const nlohmann::json& json, const std::string& path);
    // None when the object does not decode.
    static std::optional<KQFileListResult> decode(const nlohmann::json& json);
    // Every property under its key in table order; empty optionals left out.
    nlohmann::ordered_json encode() const;
    // The dictionary form; none when the conversion fails.
    std::optional<platform::Value::Dictionary> dictionary() const;

    int64_t count() const { return count_; }
    const std::string& storage() const { return storage_; }
    const std::vector<KQFileListInfoResult>& fileList() const { return fileList_; }

private:
    KQFileListResult() = default;
    int64_t count_ = 0;
    std::string storage_;
    std::vector<KQFileListInfoResult> fileList_;
};
