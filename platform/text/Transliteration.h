#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Error.h"

namespace platform {

// ICU transforms by id ("Fullwidth-Halfwidth", "Latin-ASCII", "Any-Latin; Latin-ASCII", ...).
class Transliteration {
public:
    // Code (Cocoa domain) of the error for an id ICU does not know.
    static constexpr int64_t kUnknownTransformCode = 2048;

    // None, with the error, for an unknown id.
    static std::optional<std::string> apply(const std::string& id, const std::string& text, bool reverse = false,
                                            Error* error = nullptr);
    // Full-width letters, digits and signs to their ASCII forms.
    static std::string fullwidthToHalfwidth(const std::string& text);
};

}  // namespace platform
