#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// The answer of the upload check: the file's id and where to send its content. Immutable; decoded strictly (see ModelCoder).
class KQFileCheckUploadResult {
public:
    // Throws DecodingError; `path` names the object in errors.
    static KQFileCheckUploadResult decodeOrThrow(const nlohmann::json& json, const std::string& path);
    // None when the object does not decode.
    static std::optional<KQFileCheckUploadResult> decode(const nlohmann::json& json);

    const std::string& fileId() const { return fileId_; }
    int64_t offset() const { return offset_; }
    const std::string& uploadUrl() const { return uploadUrl_; }
    const std::string& uploadPath() const { return uploadPath_; }
    const std::string& uploadQuery() const { return uploadQuery_; }

private:
    KQFileCheckUploadResult() = default;
    std::string fileId_;
    int64_t offset_ = 0;
    std::string uploadUrl_;
    std::string uploadPath_;
    std::string uploadQuery_;
};
