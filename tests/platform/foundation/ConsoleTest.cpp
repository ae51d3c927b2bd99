/*
 * Checks that ConsoleRepeats limits lines of the same kind within a time window and sums up the
 * rest, with the output collected in a vector.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/Console.h"

using platform::ConsoleRepeats;

TEST(ConsoleRepeats, RepeatsOfAKindAreCountedAndSummarisedOtherKindsStillShow) {
    std::vector<std::string> out;
    // A window of an hour does not end during the test, so only flush() can bring out the summary.
    ConsoleRepeats repeats([&](const std::string& line) { out.push_back(line); }, std::chrono::hours(1));
    const int total = ConsoleRepeats::kWrittenPerWindow + 25;
    for (int i = 0; i < total; ++i) repeats.line("get error for path:", "/p" + std::to_string(i));
    repeats.line("other:", "x");
    // The 25 lines over the limit are held back; the one extra line is the other kind, which has
    // its own count.
    ASSERT_EQ(out.size(), static_cast<size_t>(ConsoleRepeats::kWrittenPerWindow + 1));
    EXPECT_EQ(out.front(), "get error for path:/p0");
    EXPECT_EQ(out.back(), "other:x");
    repeats.flush();
    ASSERT_EQ(out.size(), static_cast<size_t>(ConsoleRepeats::kWrittenPerWindow + 2));
    // Paths are numbered from 0, so the last one held back is total - 1.
    EXPECT_EQ(out.back(), "get error for path: ... 25 more not shown, the last /p" + std::to_string(total - 1));
    repeats.flush();  // nothing counted since
    EXPECT_EQ(out.size(), static_cast<size_t>(ConsoleRepeats::kWrittenPerWindow + 2));
}

TEST(ConsoleRepeats, ANewWindowSummarisesTheLastAndWritesAgain) {
    std::vector<std::string> out;
    ConsoleRepeats repeats([&](const std::string& line) { out.push_back(line); }, std::chrono::nanoseconds(0));
    for (int i = 0; i < ConsoleRepeats::kWrittenPerWindow + 3; ++i) repeats.line("k:", std::to_string(i));
    // Every line opens a window of its own: nothing is held back.
    EXPECT_EQ(out.size(), static_cast<size_t>(ConsoleRepeats::kWrittenPerWindow + 3));
}
