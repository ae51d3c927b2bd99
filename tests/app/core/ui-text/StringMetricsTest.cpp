/*
 * Checks text measurement through StringMetrics: absent text gives an empty rectangle, a larger
 * font size a larger one, and long text wraps. The suite sets up one QGuiApplication first,
 * because Qt's font classes need a GUI application object.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>

#include "app/core/ui-text/StringMetrics.h"

namespace {
class StringMetricsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // QGuiApplication keeps references to argc and argv, so both are static and outlive this
        // function.
        static int argc = 1;
        static char name[] = "AppCoreUiTextTest";
        static char* argv[] = {name, nullptr};
        if (!QGuiApplication::instance()) app_ = new QGuiApplication(argc, argv);
    }
    static QGuiApplication* app_;
};
QGuiApplication* StringMetricsTest::app_ = nullptr;
}  // namespace

TEST_F(StringMetricsTest, RectanglesOfTexts) {
    TextRect none = StringMetrics::getStringRect(std::nullopt, 13, std::nullopt);
    EXPECT_EQ(none.width, 0);
    EXPECT_EQ(none.height, 0);
    EXPECT_EQ(StringMetrics::getStringHeight(std::nullopt, 13, std::nullopt, 100), 0);

    TextRect small = StringMetrics::getStringRect(std::string("Sync"), 12, std::nullopt);
    TextRect large = StringMetrics::getStringRect(std::string("Sync"), 24, std::nullopt);
    EXPECT_GT(small.width, 0);
    EXPECT_GT(small.height, 0);
    // The same text at double the size must grow in both directions, without fixing pixel values
    // that depend on the machine's fonts.
    EXPECT_GT(large.width, small.width);
    EXPECT_GT(large.height, small.height);
    // A family the machine lacks still measures, in a common sans font.
    TextRect missing = StringMetrics::getStringRect(std::string("Sync"), 12, std::string("NoSuchFontFamily"));
    EXPECT_GT(missing.width, 0);

    // Long texts wrap within 800 points; a narrower width makes them taller.
    std::string longText;
    for (int i = 0; i < 200; ++i) longText += "word ";
    TextRect wrapped = StringMetrics::getStringRect(longText, 13, std::nullopt);
    EXPECT_LE(wrapped.width, 800);
    // small is a single line at size 12, so passing twice its height shows that the text took
    // several lines.
    EXPECT_GT(wrapped.height, small.height * 2);
    EXPECT_GT(StringMetrics::getStringHeight(longText, 13, std::nullopt, 200), wrapped.height);
}
