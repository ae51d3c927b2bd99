#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

// Helpers on UTF-8 text.
class Utf8 {
public:
    // Well-formed UTF-8: no stray or missing continuation bytes, overlong forms, surrogates or
    // code points above U+10FFFF.
    static bool isValid(const std::string& text);
    // The length in UTF-16 code units (what lengths and ranges of texts count); every ill-formed
    // byte counts as one unit.
    static size_t utf16Length(const std::string& text);
    // Without leading and trailing blanks and line ends (separators, U+000A-U+000D, U+0085).
    static std::string trimWhitespaceAndNewlines(const std::string& text);

    // Conversions; ill-formed input becomes U+FFFD.
    static std::u16string toUtf16(const std::string& text);
    static std::string fromUtf16(const std::u16string& text);
    static std::u32string toCodePoints(const std::string& text);
    static std::string fromCodePoint(char32_t codePoint);
    // Bytes in UTF-16 (byte order from a leading mark, else big-endian) as UTF-8.
    static std::string fromUtf16Bytes(const std::string& bytes);
    // The user-perceived characters (grapheme clusters) of the text, in order.
    static std::vector<std::string> characters(const std::string& text);
};

}  // namespace platform
