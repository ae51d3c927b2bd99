// Counts and durations read from the user defaults, with the minimum each caller names.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "app/core/TimingSetting.h"
#include "platform/foundation/Value.h"
#include "tests/app/core/KQCoreTestSupport.h"

namespace {

using namespace std::chrono_literals;
constexpr const char* kKey = "TimingSettingTestKey";

class TimingSettingTest : public InTempHome {};

TEST_F(TimingSettingTest, StoredValueCountsFromTheMinimumOn) {
    constexpr int64_t kFallback = 7;
    struct Case {
        const char* name;
        std::optional<platform::Value> stored;
        int64_t fromZero;  // minimum 0
        int64_t fromOne;   // minimum 1
    };
    const Case cases[] = {
        {"unset", std::nullopt, kFallback, kFallback},
        {"zero", platform::Value(int64_t{0}), 0, kFallback},
        {"negative", platform::Value(int64_t{-5}), kFallback, kFallback},
        {"positive", platform::Value(int64_t{250}), 250, 250},
        {"text", platform::Value(std::string("250")), kFallback, kFallback},
        {"fraction", platform::Value(2.5), kFallback, kFallback},
        {"flag", platform::Value(true), kFallback, kFallback},
    };
    auto& defaults = platform::UserDefaults::standard();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stored)
            defaults.set(kKey, *c.stored);
        else
            defaults.removeObject(kKey);
        EXPECT_EQ(countSetting(kKey, kFallback, 0), c.fromZero);
        EXPECT_EQ(countSetting(kKey, kFallback, 1), c.fromOne);
        // A duration is the same count in its own unit.
        EXPECT_EQ(timingSetting(kKey, std::chrono::milliseconds(kFallback), 0), std::chrono::milliseconds(c.fromZero));
        EXPECT_EQ(timingSetting(kKey, std::chrono::seconds(kFallback), 1), std::chrono::seconds(c.fromOne));
    }
    defaults.removeObject(kKey);
}

// A kept reading answers from memory until the defaults change, then reads them once more.
TEST_F(TimingSettingTest, AKeptReadingReadsAgainOnlyAfterAChange) {
    auto& defaults = platform::UserDefaults::standard();
    // Each change is written at once: no delayed write changes anything between the reads.
    auto change = [&](std::optional<int64_t> value) {
        if (value) defaults.setInteger(kKey, *value);
        else defaults.removeObject(kKey);
        ASSERT_TRUE(defaults.synchronize());
    };
    change(40);
    int reads = 0;
    DefaultsReading<std::chrono::milliseconds> reading([&] {
        ++reads;
        return timingSetting(kKey, 7ms, 0);
    });
    EXPECT_EQ(reading.get(), 40ms);
    EXPECT_EQ(reading.get(), 40ms);
    EXPECT_EQ(reads, 1);
    change(90);
    EXPECT_EQ(reading.get(), 90ms);
    EXPECT_EQ(reading.get(), 90ms);
    EXPECT_EQ(reads, 2);
    change(std::nullopt);
    EXPECT_EQ(reading.get(), 7ms);
    EXPECT_EQ(reads, 3);
}

}  // namespace
