/*
 * Drives RegularExpression through tables of patterns and texts, then checks single features by
 * hand. Patterns are compiled by make, whose result is tested for success before most uses, and
 * the compiled object then matches, searches or replaces. Failures come back as an empty result
 * plus an optional Error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text/RegularExpression.h"

using namespace platform;

TEST(RegularExpression, MatchesWholeTexts) {
    struct Case {
        const char* pattern;
        const char* text;
        bool whole;
    };
    // The third row fails because " copy" may be followed only by the end or by a space and
    // digits: in "copy5" the 5 is left over, and a whole match may leave nothing.
    const Case cases[] = {
        {".* copy( [0-9]*$){0,1}", "/d/report copy", true},
        {".* copy( [0-9]*$){0,1}", "/d/report copy 5", true},
        {".* copy( [0-9]*$){0,1}", "/d/report copy5", false},
        {"^~\\$.*", "~$report.docx", true},
        {".*\\.sb-[0-9a-zA-Z]{6}$", "report.docx.sb-1a2B3c", true},
        {"[a-z]+", "abc1", false},
        {"\\p{Han}+", "\xE4\xB8\xAD\xE6\x96\x87", true},  // 中文
        {"", "", true},
    };
    for (const auto& c : cases) {
        // The std::string comes first because two C strings can't be joined with +.
        SCOPED_TRACE(std::string(c.pattern) + " on " + c.text);
        Error e;
        auto re = RegularExpression::make(c.pattern, {}, &e);
        ASSERT_TRUE(re) << e.description();
        EXPECT_EQ(re->matchesWhole(c.text), c.whole);
    }
    RegularExpression::Options noCase;
    noCase.caseInsensitive = true;
    EXPECT_TRUE(RegularExpression::make("setup\\.exe", noCase)->matchesWhole("SETUP.EXE"));
    // Read as a pattern, "a.b*" would accept "axbb"; read literally, it accepts only its own four
    // characters. The two expectations together tell the readings apart.
    RegularExpression::Options literal;
    literal.ignoreMetacharacters = true;
    EXPECT_TRUE(RegularExpression::make("a.b*", literal)->matchesWhole("a.b*"));
    EXPECT_FALSE(RegularExpression::make("a.b*", literal)->matchesWhole("axbb"));
}

TEST(RegularExpression, FindsMatchesWithGroupsAndRanges) {
    auto re = RegularExpression::make("(\\w+)@(\\w+)(\\.org)?");
    ASSERT_TRUE(re);
    // "ü" is one UTF-16 unit and two bytes; "😀" two units and four bytes.
    const std::string text = "\xC3\xBC \xF0\x9F\x98\x80 ann@example, bob@site.org";
    auto first = re->firstMatch(text);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text(), "ann@example");
    // Locations count UTF-16 units and byteOffset counts UTF-8 bytes. Before "ann" stand ü, a
    // space, the emoji and a space: 1+1+2+1 = 5 units, but 2+1+4+1 = 8 bytes.
    EXPECT_EQ(first->groups[0].location, 5u);
    EXPECT_EQ(first->groups[0].length, 11u);
    EXPECT_EQ(first->groups[0].byteOffset, 8u);
    EXPECT_EQ(text.substr(first->groups[0].byteOffset, first->groups[0].byteLength), "ann@example");
    EXPECT_EQ(first->groups[1].text, "ann");
    EXPECT_EQ(first->groups[2].text, "example");
    // An optional group that took no part keeps its slot with matched false, so later group
    // numbers don't shift.
    EXPECT_FALSE(first->groups[3].matched);

    auto all = re->allMatches(text);
    // ASSERT rather than EXPECT, since all[1] is read next and must exist.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].text(), "bob@site.org");
    EXPECT_TRUE(all[1].groups[3].matched);
    EXPECT_EQ(all[1].groups[3].text, ".org");
    EXPECT_EQ(re->numberOfMatches("nothing here"), 0u);
    EXPECT_FALSE(re->firstMatch("nothing here"));
}

TEST(RegularExpression, ReplacesWithTemplates) {
    struct Case {
        const char* pattern;
        const char* text;
        const char* templ;
        const char* expected;
    };
    // In a template $n stands for group n and a backslash makes the dollar literal, so "xyx"
    // becomes "$y$". A text without a match comes back unchanged.
    const Case cases[] = {
        {"(\\d+)-(\\d+)", "1-2 and 30-40", "$2-$1", "2-1 and 40-30"},
        {"\\s+", " a  b\tc ", " ", " a b c "},
        {"x", "xyx", "\\$", "$y$"},
        {"@[0-9A-Za-z]+", "Team@3kF9a1B", "", "Team"},
        {"none", "unchanged", "z", "unchanged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        auto re = RegularExpression::make(c.pattern);
        ASSERT_TRUE(re);
        EXPECT_EQ(re->replace(c.text, c.templ).value_or("<error>"), c.expected);
    }
    Error e;
    // The pattern has only group 1, so $7 names no group. The call fails with the same code that a
    // malformed pattern gives.
    EXPECT_FALSE(RegularExpression::make("(a)")->replace("a", "$7", &e));
    EXPECT_TRUE(e.is(Error::kCocoaDomain, RegularExpression::kInvalidPatternCode));
}

TEST(RegularExpression, InvalidPatternsAreReportedNotFatal) {
    for (const char* bad : {"(unclosed", "[z-a]", "*lead", "a{2,1}", "\\", "(?<name", "x++)"}) {
        SCOPED_TRACE(bad);
        // A fresh Error for each pattern keeps a code set by the previous one from passing the
        // check.
        Error e;
        EXPECT_FALSE(RegularExpression::make(bad, {}, &e));
        EXPECT_TRUE(e.is(Error::kCocoaDomain, RegularExpression::kInvalidPatternCode));
        EXPECT_NE(e.localizedDescription().find(bad), std::string::npos);
    }
    EXPECT_FALSE(RegularExpression::make("(unclosed"));  // no error out-parameter
}
