/*
 * Converts UTF-8 to ICU's UTF-16 strings, maps or compares there and converts back, with a
 * shortcut for ASCII text where the result is the same.
 */
#include "platform/text/CaseMapping.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace platform {

namespace {

icu::Locale localeFor(const std::string& id) { return id.empty() ? icu::Locale::getRoot() : icu::Locale(id.c_str()); }

std::string utf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// ASCII text maps letter by letter outside the locales with their own rules for I and i.
bool isAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

std::string asciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

std::string CaseMapping::upper(const std::string& text, const std::string& locale) {
    return utf8(icu::UnicodeString::fromUTF8(text).toUpper(localeFor(locale)));
}

std::string CaseMapping::lower(const std::string& text, const std::string& locale) {
    if (locale.empty() && isAscii(text)) return asciiLower(text);
    return utf8(icu::UnicodeString::fromUTF8(text).toLower(localeFor(locale)));
}

// Folding can change the length: "Straße" and "STRASSE" both become "strasse".
std::string CaseMapping::fold(const std::string& text) {
    if (isAscii(text)) return asciiLower(text);
    return utf8(icu::UnicodeString::fromUTF8(text).foldCase(U_FOLD_CASE_DEFAULT));
}

int CaseMapping::caseInsensitiveCompare(const std::string& a, const std::string& b) {
    // Without the code point flag, surrogate pairs would sort by their UTF-16 units, putting
    // U+1F600 (which starts with D83D) before U+FF21.
    int8_t r = icu::UnicodeString::fromUTF8(a).caseCompare(icu::UnicodeString::fromUTF8(b),
                                                           U_FOLD_CASE_DEFAULT | U_COMPARE_CODE_POINT_ORDER);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

}  // namespace platform
