#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// Where an interrupted download stands: the URL, how many bytes the partial file holds and
// the validator of the answer they came from. Resuming asks for the rest with Range/If-Range.
struct ResumeData {
    std::string url;
    uint64_t offset = 0;
    std::string etag;
    std::string lastModified;
    std::filesystem::path partialFile;  // inside the session's private download folder

    // The validator sent in If-Range: a strong ETag, else Last-Modified ("" when neither).
    std::string ifRangeValidator() const;

    // A compact text form that can be stored and read back.
    std::string serialize() const;
    static std::optional<ResumeData> deserialize(const std::string& text);
};

}  // namespace platform
