// The shared-folder migration's progress window, offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>

#include "app/ui/migration/KQMigrateShareWindow.h"

namespace {

// Drives the migration progress window through its document and checks what the widgets then show.
// A report sets both counts on the document, and updateMigrateProgress() carries them on to the
// bar and label of the window built over it. gtest makes a new fixture, and so a new document, for
// each test, while the QApplication stays for the whole run.
class MigrateShareWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "MigrateShareWindowTest";
        static char* argv[] = {name, nullptr};
        // Widgets need a QApplication, and Qt allows one per process. It keeps references to argc
        // and argv, so both are static.
        if (!QApplication::instance()) new QApplication(argc, argv);
    }
    void report(double total, double complete) {
        document.setTotalCount(total);
        document.setCompleteCount(complete);
        document.updateMigrateProgress();
    }
    KQMigrateShareDocument document;
};

// The window's label that shows the text.
QLabel* labelShowing(const QWidget& window, const std::string& text) {
    for (QLabel* label : window.findChildren<QLabel*>())
        if (label->text().toStdString() == text) return label;
    return nullptr;
}

}  // namespace

TEST_F(MigrateShareWindowTest, ProgressShowsTheCutPercentage) {
    KQMigrateShareWindow window(document);
    window.show();
    report(7, 0);
    EXPECT_EQ(window.progressView()->maximum(), 7);
    EXPECT_EQ(window.progressView()->value(), 0);
    EXPECT_EQ(window.progressLabel()->text(), "0%");
    // 2 of 3 is 66.67 and is cut to 66, not rounded to 67. The cases share one document, so the
    // ignored 0/-1 report leaves the 100% of the case before it.
    struct Case {
        double total, complete;
        const char* shown;
    } cases[] = {{3, 2, "66%"}, {3, 3, "100%"}, {0, -1, "100%"}};  // the last report is ignored
    for (const auto& c : cases) {
        report(c.total, c.complete);
        EXPECT_EQ(window.progressLabel()->text(), c.shown) << c.total << "/" << c.complete;
    }
    // The total of 0 did not replace the 3 in the document either.
    EXPECT_EQ(document.totalCount(), 3);
    EXPECT_EQ(window.progressView()->value(), 3);
}

TEST_F(MigrateShareWindowTest, LooksAsSpecifiedAndCannotBeDismissed) {
    KQMigrateShareWindow window(document);
    window.show();
    EXPECT_EQ(window.windowTitle().toStdString(), KQMigrateShareDocument::displayName());
    const auto flags = window.windowFlags();
    EXPECT_FALSE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(window.titleLabel()->font().bold());
    EXPECT_EQ(window.titleLabel()->font().pointSize(), 18);
    QLabel* firstTip = labelShowing(window, KQMigrateShareDocument::tipText(0));
    QLabel* lastTip = labelShowing(window, KQMigrateShareDocument::tipText(2));
    // Stops here if a tip is missing, since both pointers are dereferenced below.
    ASSERT_TRUE(firstTip && lastTip);
    EXPECT_EQ(firstTip->font().pointSize(), 12);
    EXPECT_EQ(lastTip->palette().color(QPalette::WindowText), QColor(0x43, 0x43, 0x43));
    EXPECT_EQ(window.titleLabel()->palette().color(QPalette::WindowText), QColor(0x22, 0x22, 0x22));

    EXPECT_FALSE(window.close());  // the user's close is refused
    EXPECT_TRUE(window.isVisible());
    // finish() has to get past the refusal that close() just met.
    window.finish();
    EXPECT_FALSE(window.isVisible());

    platform::Error error;
    // The document can be neither written nor read as data.
    EXPECT_FALSE(document.dataOfType(KQMigrateShareDocument::kDocumentType, &error));
    EXPECT_EQ(error.domain(), platform::Error::kOSStatusDomain);
    EXPECT_EQ(error.code(), -4);
    EXPECT_FALSE(document.readFromData("x", KQMigrateShareDocument::kDocumentType, &error));
    EXPECT_TRUE(KQMigrateShareDocument::autosavesInPlace());
}
