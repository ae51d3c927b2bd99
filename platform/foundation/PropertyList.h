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
    // Replaced atomically (FileSystem::replaceContents: readers see the old or the new content,
    // never a part), with mode 0600.
    static bool writeFile(const std::filesystem::path& path, const Value& value, Format format = Format::XML,
                          Error* error = nullptr);

    static std::optional<Value> parse(const std::string& data);
    static std::string serialize(const Value& value, Format format = Format::XML);
};

}  // namespace platform
