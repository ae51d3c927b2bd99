/*
 * Checks UTF-8 validation, the length a text has in UTF-16, and trimming of Unicode blanks, using
 * valid, malformed and empty input.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/text/Utf8.h"

using namespace platform;

TEST(Utf8, ValidityAndUtf16Lengths) {
    struct Case {
        std::string text;
        bool valid;
        size_t units;
    };
    // Length is defined for malformed input too: each byte that can't be decoded counts as one
    // unit, so the cut C3 gives 1 and F4 90 80 80 gives 4. The last literal is split because "b"
    // would otherwise be read as another hex digit of the escape.
    const Case cases[] = {
        {"", true, 0},
        {"abc", true, 3},
        {"\xC3\xA9", true, 1},              // é
        {"\xE4\xB8\xAD", true, 1},          // 中
        {"\xF0\x9F\x98\x80", true, 2},      // 😀, a surrogate pair
        {"\xC3", false, 1},                 // cut sequence
        {"\xC0\xAF", false, 2},             // overlong "/"
        {"\xED\xA0\x80", false, 3},         // surrogate code point
        {"\xF4\x90\x80\x80", false, 4},     // above U+10FFFF
        {"a\xFF" "b", false, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Utf8::isValid(c.text), c.valid);
        EXPECT_EQ(Utf8::utf16Length(c.text), c.units);
    }
    // 401 is one more than a multiple of 16, so a count made in blocks must also handle the tail.
    EXPECT_EQ(Utf8::utf16Length(std::string(401, 'x')), 401u);
}

TEST(Utf8, TrimsBlanksAndLineEnds) {
    struct Case {
        const char* text;
        const char* trimmed;
    };
    const Case cases[] = {
        {"  name\t", "name"},
        {"\n name \r\n", "name"},
        {"\xE3\x80\x80wide\xC2\xA0", "wide"},  // ideographic and no-break spaces
        {"in side", "in side"},
        {" \t ", ""},
        {"\xC2\x85x\xE2\x80\xA8", "x"},  // NEL and line separator
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Utf8::trimWhitespaceAndNewlines(c.text), c.trimmed);
    }
}
