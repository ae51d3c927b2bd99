#pragma once

#include <optional>
#include <string>

#include "app/shared/core/KQBaseCoding.h"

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
        return decoded<T>(getExtraPropertyBytes(path, key), path, key);
    }
    // The same two for the item `item` of the open folder `folder`, whose full path is `path`.
    static std::optional<std::string> getExtraPropertyBytesAt(int folder, const std::string& item,
                                                              const std::string& path, const std::string& key);
    template <typename T>
    static std::optional<T> getExtraPropertyAt(int folder, const std::string& item, const std::string& path,
                                               const std::string& key) {
        return decoded<T>(getExtraPropertyBytesAt(folder, item, path, key), path, key);
    }
    // Decodes bytes read before (by the calls above); none for none.
    template <typename T>
    static std::optional<T> fromBytes(const std::optional<std::string>& bytes, const std::string& path,
                                      const std::string& key) {
        return decoded<T>(bytes, path, key);
    }
    static bool removeExtrAttribute(const std::string& path, const std::string& key);

    // Console diagnostics shared by the attribute helpers.
    static void console(const std::string& text);

private:
    template <typename T>
    static std::optional<T> decoded(const std::optional<std::string>& bytes, const std::string& path,
                                    const std::string& key) {
        if (!bytes) return std::nullopt;
        auto object = KQBaseCoding::unarchive<T>(*bytes);
        if (!object) reportDecodeFailure(path, key);
        return object;
    }
    static void reportDecodeFailure(const std::string& path, const std::string& key);
};
