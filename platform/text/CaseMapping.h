#pragma once

#include <string>

namespace platform {

// Case mapping of UTF-8 text. A locale is an ICU/POSIX locale id ("tr", "tr_TR", "en-US");
// the empty text means the language-neutral rules.
class CaseMapping {
public:
    static std::string upper(const std::string& text, const std::string& locale = "");
    static std::string lower(const std::string& text, const std::string& locale = "");
    // Full case folding, for comparing without case.
    static std::string fold(const std::string& text);
    // -1, 0 or 1 comparing the case-folded texts by code point.
    static int caseInsensitiveCompare(const std::string& a, const std::string& b);
};

}  // namespace platform
