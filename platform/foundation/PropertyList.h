#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platform {

// Property-list files (XML or binary) to and from Values. Null values have no property-list
// form: they are left out of dictionaries and arrays. XML dates keep whole seconds only;
// binary ones keep the fraction.
class PropertyList {
public:
    enum class Format { XML, Binary };

    // Either format, detected from the content. None when the file is missing or not a
    // property list (the error says which).
    static std::optional<Value> readFile(const std::filesystem::path& path, Error* error = nullptr);
    // Written atomically (see writeAtomically).
    static bool writeFile(const std::filesystem::path& path, const Value& value, Format format = Format::XML,
                          Error* error = nullptr);

    static std::optional<Value> parse(const std::string& data);
    static std::string serialize(const Value& value, Format format = Format::XML);

    // Writes the bytes to a temporary file in the same folder, syncs it and renames it over
    // the path, so readers see the old or the new content and never a part. The file gets the
    // given mode. No temporary file is left behind on failure.
    static bool writeAtomically(const std::filesystem::path& path, const std::string& data, Error* error = nullptr,
                                unsigned mode = 0600);
};

}  // namespace platform
