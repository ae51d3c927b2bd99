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

}  // namespace
