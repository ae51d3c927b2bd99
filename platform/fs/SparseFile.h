#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Error.h"

namespace platform {

// Files whose size is set without storing data: placeholders take no room until written.
class SparseFile {
public:
    // Creates (or, unless exclusive, reuses) the file and sets its size without writing data.
    // With exclusive an existing item fails with the "file exists" error (Cocoa 516).
    // sizingFailed, when given, tells a failure to size the new file from a failure to create it.
    static bool create(const std::string& path, uint64_t size, bool exclusive, Error* error = nullptr,
                       mode_t mode = 0644, bool* sizingFailed = nullptr);
    // A new file of the size that also carries one extended attribute (named as
    // ExtendedAttributes names them), whole before it appears
    // at the path: an unnamed file of the folder gets both, then is linked in, so a stop half
    // way leaves nothing at the path. Something already there fails with "file exists". Where
    // the file system has no unnamed files the file is made in place, then sized and marked.
    static bool createMarked(const std::string& path, uint64_t size, const std::string& attribute,
                             const std::string& value, Error* error = nullptr, mode_t mode = 0644,
                             bool* sizingFailed = nullptr);
    // The same with several attributes (name, value) and, when given, the modification time
    // (seconds since 1970), all set before the file appears.
    using Attributes = std::vector<std::pair<std::string, std::string>>;
    static bool createMarked(const std::string& path, uint64_t size, const Attributes& attributes,
                             Error* error = nullptr, mode_t mode = 0644, bool* sizingFailed = nullptr,
                             std::optional<double> modified = std::nullopt);
    // Frees the storage of [offset, offset + length) keeping the size. Where the file system
    // cannot punch holes a range covering the whole file is freed by truncating to 0 and
    // extending again; a partial range then fails.
    static bool punchHole(const std::string& path, uint64_t offset, uint64_t length, Error* error = nullptr);
    // Frees all storage of the file, keeping its size.
    static bool release(const std::string& path, Error* error = nullptr);
    // Bytes of storage the file uses (blocks × 512).
    static std::optional<uint64_t> allocatedSize(const std::string& path, Error* error = nullptr);
};

}  // namespace platform
