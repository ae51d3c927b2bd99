/*
 * Compares pairs of strings under a locale and a set of options, expecting exactly -1, 0 or 1. The
 * table goes through collators made by create; the one-off static calls are checked separately.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/text/TextCollator.h"

using namespace platform;

TEST(TextCollator, OrdersByLocaleAndOptions) {
    struct Case {
        const char* locale;
        TextCollator::Options options;
        const char* a;
        const char* b;
        int expected;
    };
    TextCollator::Options plain, noCase, noAccents, numeric;
    noCase.caseInsensitive = true;
    noAccents.diacriticInsensitive = true;
    numeric.numeric = true;
    // Without the numeric option "file10" sorts before "file2", since 1 is less than 2 at the
    // first differing character; with it, 10 is compared with 2 and the order turns round.
    const Case cases[] = {
        {"en", plain, "apple", "Banana", -1},
        {"en", plain, "a", "A", -1},
        {"en", noCase, "a", "A", 0},
        {"en", noCase, "r\xC3\xA9sum\xC3\xA9", "RESUME", 1},  // accents still count
        {"en", noAccents, "r\xC3\xA9sum\xC3\xA9", "resume", 0},
        {"en", noAccents, "Resume", "resume", 1},  // case still counts
        {"en", plain, "file10", "file2", -1},
        {"en", numeric, "file10", "file2", 1},
        {"sv", plain, "\xC3\xB6", "z", 1},  // ö after z in Swedish
        {"de", plain, "\xC3\xB6", "z", -1},  // and before it in German
        {"", plain, "e\xCC\x81", "\xC3\xA9", 0},  // canonically equal
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b + " in " + c.locale);
        auto collator = TextCollator::create(c.locale, c.options);
        ASSERT_TRUE(collator);
        EXPECT_EQ(collator->compare(c.a, c.b), c.expected);
        // Swapping the arguments must flip the sign, and a tie must stay 0.
        EXPECT_EQ(collator->compare(c.b, c.a), -c.expected);
    }
}

TEST(TextCollator, OneOffComparisonsInALocale) {
    EXPECT_EQ(TextCollator::localizedCaseInsensitiveCompare("ABC", "abc", "en"), 0);
    EXPECT_EQ(TextCollator::localizedCompare("abc", "abd", "en"), -1);
}
