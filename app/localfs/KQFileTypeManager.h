#pragma once

#include <optional>
#include <string>

// The 4-byte integer markers the application keeps in items' extended attributes.
class KQFileTypeManager {
public:
    static constexpr const char* kReadOnlyKey = "zelta.drive.read.only.zeltaplexo";

    // Whether the item carries the read-only marker with a value of at least one byte.
    static bool isSetReadOnlyAttrForPath(const std::optional<std::string>& path);
    // Sets the read-only marker (a 4-byte 1) or removes it. A removal refused for lack of
    // permission makes the item writable for the retry (at most three attempts) and puts its
    // modes back. A missing marker is no failure.
    static bool setPath(const std::string& path, bool isReadOnly);
};
