/*
 * Checks that an instant survives being written as text and read back in several zones, that
 * formatting gives the same text from several threads, and that bad input yields an empty
 * optional. One fixed instant serves as reference, so expected texts can be spelled out by hand.
 * Seconds since 1970 are the common measure for every comparison of instants.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Date.h"

using namespace platform;

TEST(Date, FormatsAndParsesRoundTripInTimeZones) {
    // 2024-03-10 12:34:56.789 UTC
    Date when(1710074096.789);
    struct Case {
        const char* zone;
        const char* text;
    };
    // New York is already on summer time at this instant, four hours behind UTC, hence 08:34 and
    // not 07:34. Kolkata adds five and a half hours, which covers offsets that are not whole
    // hours.
    for (auto c : {Case{"UTC", "2024-03-10 12:34:56.789"}, Case{"America/New_York", "2024-03-10 08:34:56.789"},
                   Case{"Asia/Kolkata", "2024-03-10 18:04:56.789"}}) {
        SCOPED_TRACE(c.zone);
        const char* pattern = "yyyy-MM-dd HH:mm:ss.SSS";
        EXPECT_EQ(when.format(pattern, c.zone), c.text);
        auto back = Date::parse(c.text, pattern, c.zone);
        ASSERT_TRUE(back.has_value());
        // The text keeps only milliseconds, so half a millisecond is the allowed difference.
        EXPECT_NEAR(back->timeIntervalSince1970(), when.timeIntervalSince1970(), 0.0005);
    }
    EXPECT_EQ(when.format("EEE, dd MMM yyyy HH:mm:ss zzz", "GMT"), "Sun, 10 Mar 2024 12:34:56 GMT");
    // The offset in the text wins over the zone argument: 14:34:56 at +0200 is 12:34:56 UTC.
    auto zoned = Date::parse("2024-03-10T14:34:56+0200", "yyyy-MM-dd'T'HH:mm:ssZ", "UTC");
    ASSERT_TRUE(zoned.has_value());
    EXPECT_NEAR(zoned->timeIntervalSince1970(), 1710074096.0, 0.0005);
    // The local zone is the default and round-trips too.
    auto local = Date::parse(when.format("yyyy-MM-dd HH:mm:ss.SSS"), "yyyy-MM-dd HH:mm:ss.SSS");
    ASSERT_TRUE(local.has_value());
    EXPECT_NEAR(local->timeIntervalSince1970(), when.timeIntervalSince1970(), 0.0005);
}

TEST(Date, ThreadsFormatInTheHostZoneAtOnce) {
    Date when(1710074096.789);
    const std::string expected = when.format("yyyy-MM-dd HH:mm:ss.SSS");
    // Sized before the threads start, so each one holds a lasting reference to its own string and
    // needs no lock.
    std::vector<std::string> seen(4);
    std::vector<std::thread> threads;
    for (auto& text : seen)
        threads.emplace_back([&text, when] {
            for (int i = 0; i < 200; ++i) text = when.format("yyyy-MM-dd HH:mm:ss.SSS");
        });
    for (auto& t : threads) t.join();
    for (const auto& text : seen) EXPECT_EQ(text, expected);
}

TEST(Date, ParseFailuresAnswerNone) {
    // In turn: empty, no digits, month 13, seconds missing, and text left over after the pattern
    // is used up.
    for (const char* text : {"", "not a date", "2024-13-45 10:00:00", "2024-03-10 12:34", "2024-03-10 12:34:56 trailing"}) {
        EXPECT_FALSE(Date::parse(text, "yyyy-MM-dd HH:mm:ss", "UTC").has_value()) << text;
    }
}

TEST(Date, ArithmeticAndComparison) {
    Date a(100.0);
    Date b = a + 25.5;
    EXPECT_DOUBLE_EQ(b - a, 25.5);
    EXPECT_LT(a, b);
    // Exact equality works here because 100, 25.5 and 125.5 have exact binary forms.
    EXPECT_EQ(b - 25.5, a);
    b -= 0.5;
    EXPECT_DOUBLE_EQ(b.timeIntervalSince1970(), 125.0);
    auto now = Date::now();
    EXPECT_GT(now.timeIntervalSince1970(), 1.6e9);
    EXPECT_NEAR(Date::fromTimePoint(now.timePoint()).timeIntervalSince1970(), now.timeIntervalSince1970(), 1e-6);
}
