// The windows' text and placement rules: byte counts, popup placement, the repeated-click guard
// and the filling of localised formats.
#include <gtest/gtest.h>

#include "app/ui/notices/ClickGuard.h"
#include "app/ui/notices/KQCapacityFormatter.h"
#include "app/ui/notices/LocalizedFormat.h"
#include "app/ui/notices/PopupPlacement.h"

namespace {

// Kilobytes are rounded up to a whole number, so 1 byte gives 1KB and 1025 bytes give 2KB, while
// larger units keep up to two decimals without trailing zeros. The unit is chosen before rounding:
// 1073741823 is just under 1024 MB, so it reads 1024MB and does not turn into 1GB.
TEST(UiHelpersTest, ByteCounts) {
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0KB"},           {1, "1KB"},          {1023, "1KB"},           {1024, "1KB"},
        {1025, "2KB"},        {1048575, "1024KB"}, {1048576, "1MB"},        {1610612736, "1.5GB"},
        {-2048, "-2KB"},      {1179648, "1.12MB"},  // 1.125: half to even
        {1441792, "1.38MB"},  // 1.375
        {1073741823, "1024MB"}, {1099511627776, "1TB"}, {1649267441664, "1.5TB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(KQCapacityFormatter::stringForObjectValue(bytes), text) << bytes;
    // The lowest int64 has no positive counterpart in 64 bits, so a plain negation would overflow.
    // 2^63 / 2^40 = 2^23 = 8388608.
    EXPECT_EQ(KQCapacityFormatter::stringForObjectValue(INT64_MIN), "-8388608TB");
}

// The y axis grows upwards and an origin is the lower left corner. Centred, a popup 500 high
// beside a window at y 200 with height 400 gets 200 + 200 - 250 = 150; aligned to the top, one 300
// high gets 200 + 400 - 300 = 300.
TEST(UiHelpersTest, PopupPlacement) {
    const ScreenRect screen{0, 0, 1440, 900};
    const ScreenPoint mouse{700, 400};
    struct Case {
        const char* what;
        ScreenRect window;
        double w, h;
        int32_t position;
        ScreenPoint origin;
    };
    // Position 0 aligns the tops, 1 centres and 2 aligns the bottoms. On the left side x is the
    // window's x less the gap and the popup's width: 900 - 10 - 500 = 390.
    const Case cases[] = {
        {"room on the right: 10 points right, centred", {100, 200, 400, 400}, 500, 500, 1, {510, 150}},
        {"at the right edge: on the left", {900, 200, 500, 400}, 500, 500, 1, {390, 150}},
        {"left chosen but no room: the screen's left edge", {300, 200, 1100, 400}, 500, 500, 1, {0, 150}},
        {"right chosen but no room: the mouse's x", {100, 200, 1100, 400}, 500, 500, 1, {700, 150}},
        {"bottom on the window's bottom", {100, 200, 400, 400}, 500, 500, 2, {510, 200}},
        {"top on the window's top", {100, 200, 400, 400}, 500, 300, 0, {510, 300}},
        {"past both screen edges: 10 above the bottom", {100, 100, 400, 700}, 500, 1000, 1, {510, 10}},
        {"past the top only: kept", {100, 500, 400, 400}, 500, 500, 2, {510, 500}},
    };
    for (const auto& c : cases) {
        const auto at = popupOrigin(c.w, c.h, c.window, screen, mouse, c.position);
        EXPECT_DOUBLE_EQ(at.x, c.origin.x) << c.what;
        EXPECT_DOUBLE_EQ(at.y, c.origin.y) << c.what;
    }
}

TEST(UiHelpersTest, RepeatedClicks) {
    // Without an interval even two clicks at the same instant both count.
    ClickGuard none;
    EXPECT_TRUE(none.accepts(100));
    EXPECT_TRUE(none.accepts(100));
    ClickGuard guard;
    guard.setAcceptEventInterval(1.0);
    EXPECT_TRUE(guard.accepts(1000));
    EXPECT_FALSE(guard.accepts(1000.5));
    // The interval runs from the last accepted click, not from the refused one: 1001.1 is 1.1
    // after 1000 but only 0.6 after 1000.5.
    EXPECT_TRUE(guard.accepts(1001.1));
    EXPECT_DOUBLE_EQ(guard.acceptEventTime(), 1001.1);
}

TEST(UiHelpersTest, FormatsTakeTextsAsArguments) {
    const struct {
        const char* format;
        std::vector<std::string> args;
        const char* out;
    } cases[] = {
        {"Delete \"%@\" and %ld more?", {"a%@b", "3"}, "Delete \"a%@b\" and 3 more?"},
        {"%2$@ / %1$@", {"one", "two"}, "two / one"},
        {"100%% of %@", {"x"}, "100% of x"},
        {"%@ %@", {"only"}, "only "},
        {"%s stays", {"x"}, "%s stays"},
    };
    // Inserted arguments are not scanned again, so the %@ inside "a%@b" stays and "3" still goes
    // to %ld. A placeholder without an argument becomes empty, and an unsupported one such as %s
    // is left as written.
    for (const auto& c : cases) EXPECT_EQ(fillLocalizedFormat(c.format, c.args), c.out) << c.format;
}

}  // namespace
