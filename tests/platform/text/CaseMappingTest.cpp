/*
 * Checks upper and lower case mapping by locale, and comparison and folding without case. Inputs
 * and results are UTF-8 and may differ in length.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/text/CaseMapping.h"

using namespace platform;

TEST(CaseMapping, FollowsTheLocale) {
    struct Case {
        const char* text;
        const char* locale;
        const char* upper;
        const char* lower;
    };
    const Case cases[] = {
        {"istanbul", "", "ISTANBUL", "istanbul"},
        {"istanbul", "tr", "\xC4\xB0STANBUL", "istanbul"},          // İSTANBUL
        {"DIYARBAKIR", "tr_TR", "DIYARBAKIR", "d\xC4\xB1yarbak\xC4\xB1r"},  // dıyarbakır
        {"DIYARBAKIR", "en_US", "DIYARBAKIR", "diyarbakir"},
        {"stra\xC3\x9F" "e", "de", "STRASSE", "stra\xC3\x9F" "e"},  // straße
        {"\xCE\x9F\xCE\xA3", "el", "\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x82"},  // ΟΣ -> ος (final sigma)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in " + c.locale);
        EXPECT_EQ(CaseMapping::upper(c.text, c.locale), c.upper);
        EXPECT_EQ(CaseMapping::lower(c.text, c.locale), c.lower);
    }
}

TEST(CaseMapping, ComparesWithoutCase) {
    EXPECT_EQ(CaseMapping::caseInsensitiveCompare("Report.TXT", "report.txt"), 0);
    EXPECT_EQ(CaseMapping::caseInsensitiveCompare("STRASSE", "stra\xC3\x9F" "e"), 0);
    // The result is exactly -1, 0 or 1, not just a sign.
    EXPECT_EQ(CaseMapping::caseInsensitiveCompare("apple", "Banana"), -1);
    EXPECT_EQ(CaseMapping::caseInsensitiveCompare("b", "A"), 1);
    EXPECT_EQ(CaseMapping::fold("\xC3\x84pfel"), "\xC3\xA4pfel");
}
