#pragma once

#include <optional>
#include <string>

#include "app/core/shared/KQBaseCoding.h"

// Attributes whose value is the archive of one record. Names are given without the "user."
// prefix; setting follows symbolic links and creates or replaces the attribute.
class KQFileExtraPropertyHelper {
public:
    // Sets the attribute to the object's archive; false for no object or a failed set.
    static bool pendingExraAttribute(const std::string& path, const KQBaseCoding* object, const std::string& key);
    // The raw archive bytes, none when missing (a failed read goes to the console).
    static std::optional<std::string> getExtraPropertyBytes(const std::string& path, const std::string& key);
    // Reads and decodes the archive; none when missing, oversize or not a T.
    template <typename T>
    static std::optional<T> getExtraProperty(const std::string& path, const std::string& key) {
        auto bytes = getExtraPropertyBytes(path, key);
        if (!bytes) return std::nullopt;
        auto object = KQBaseCoding::unarchive<T>(*bytes);
        if (!object) reportDecodeFailure(path, key);
        return object;
    }
    static bool removeExtrAttribute(const std::string& path, const std::string& key);

    // Console diagnostics shared by the attribute helpers.
    static void console(const std::string& text);

private:
    static void reportDecodeFailure(const std::string& path, const std::string& key);
};
