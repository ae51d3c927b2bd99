/*
 * Checks the conversion of full-width characters to half-width ones and the general transform
 * chosen by its identifier, including the error for an unknown one.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/text/Transliteration.h"

using namespace platform;

TEST(Transliteration, FullWidthBecomesHalfWidth) {
    struct Case {
        const char* full;
        const char* half;
    };
    // Full-width forms lie 0xFEE0 above their ASCII partners, so U+FF11 becomes U+0031, "1". The
    // ideographic space, U+3000, lies outside that range and still has to become a plain space.
    const Case cases[] = {
        {"\xEF\xBC\x90\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x99", "0129"},                // ０１２９
        {"\xEF\xBC\xA1\xEF\xBD\x82\xEF\xBD\x83", "Abc"},                            // Ａｂｃ
        {"\xEF\xBC\x88\xEF\xBC\x8B\xEF\xBC\x89\xE3\x80\x80", "(+) "},               // （＋）and ideographic space
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.half);
        EXPECT_EQ(Transliteration::fullwidthToHalfwidth(c.full), c.half);
    }
    // Plain ASCII and a Han character have no narrower form here and pass through untouched.
    EXPECT_EQ(Transliteration::fullwidthToHalfwidth("plain 123 \xE4\xB8\xAD"), "plain 123 \xE4\xB8\xAD");
}

TEST(Transliteration, AnyTransformByIdAndUnknownIds) {
    EXPECT_EQ(Transliteration::apply("Latin-ASCII", "\xC3\x85ngstr\xC3\xB6m").value_or(""), "Angstrom");
    EXPECT_EQ(Transliteration::apply("Any-Upper", "abc").value_or(""), "ABC");
    Error e;
    EXPECT_FALSE(Transliteration::apply("No-Such-Transform", "abc", false, &e));
    EXPECT_TRUE(e.is(Error::kCocoaDomain, Transliteration::kUnknownTransformCode));
}
