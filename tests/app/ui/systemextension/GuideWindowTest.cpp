// The guide window offscreen: its texts, colours and buttons, and a picture of it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include <filesystem>

#include "app/core/KQCommonDef.h"
#include "app/ui/systemextension/KQSystemExtensionGuideDocument.h"
#include "tests/app/ui/notices/ScreenshotSupport.h"
#include "tests/support/RecordingOpener.h"

namespace {

class GuideWindowTest : public ::testing::Test {
protected:
    // The arguments are static because the application refers to them for its whole life, which
    // extends past this function.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "GuideWindowTest";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) new QApplication(argc, argv);
        plexo::test::useBundleStrings();
    }
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QTemporaryDir dir;
};

TEST_F(GuideWindowTest, ShowsItsTextsAndOpensTheGuideOnce) {
    // The recorder is created before any click, so the link button's request is caught by it.
    const plexo::test::RecordingOpener opener(dir.path().toStdString());
    KQSystemExtensionGuideDocument window;
    window.show();
    QApplication::processEvents();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.confirmBtn()->text().toStdString(), "OK");
    // A title equal to its key would mean that the localized text was not found.
    EXPECT_NE(window.titleLabel()->text().toStdString(), KQSystemExtensionGuideDocument::look().titleKey);
    EXPECT_NE(window.titleLabel()->styleSheet().indexOf("#202124"), -1);
    EXPECT_NE(window.descLabel()->styleSheet().indexOf("#71767a"), -1);
    EXPECT_NE(window.confirmBtn()->styleSheet().indexOf("#118dff"), -1);
    EXPECT_NE(window.confirmBtn()->styleSheet().indexOf("border-radius: 6px"), -1);

    QImage picture = window.grab().toImage();
    auto folder = std::filesystem::path(PLEXO_BUILD_DIR) / "screenshots";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(picture.save(QString::fromStdString((folder / "system-extension-guide.png").string())));
    // Not blank: the white background, dark text and the blue button all show.
    std::set<QRgb> colours;
    // Every second pixel in both directions is enough to count the colours, at a quarter of the
    // reads.
    for (int y = 0; y < picture.height(); y += 2)
        for (int x = 0; x < picture.width(); x += 2) colours.insert(picture.pixel(x, y));
    EXPECT_GT(colours.size(), 10u);
    // The mask drops the alpha byte: opaque white is 0xFFFFFFFF and compares as 0xFFFFFF.
    EXPECT_EQ(QColor(picture.pixel(2, 2)).rgb() & 0xFFFFFF, 0xFFFFFFu);

    // The link button both opens the settings address and closes the window.
    window.linkBtn()->click();
    EXPECT_EQ(opener.opened(), std::vector<std::string>{KQCommonDef::getUrlSystemSettingByOSLanguage()});
    EXPECT_FALSE(window.isVisible());

    window.show();
    window.confirmBtn()->click();
    EXPECT_FALSE(window.isVisible());
    // Still one address after the second round, so the confirm button closes the window without
    // opening anything.
    EXPECT_EQ(opener.opened().size(), 1u);
}

}  // namespace
