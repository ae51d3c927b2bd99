// The confirmation window, the sheet alert and the mass-delete question as real windows
// (offscreen), each pictured under build/screenshots/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/ui/notices/KQAlertWindow.h"
#include "app/ui/notices/KQFileCopyTipWindow.h"
#include "app/ui/notices/KQNewAlertDocument.h"
#include "app/ui/notices/KQTipsAlert.h"
#include "app/ui/notices/LocalizedFormat.h"
#include "platform/dispatch/Queue.h"
#include "tests/app/ui/notices/ScreenshotSupport.h"
#include "tests/support/TempHome.h"

namespace {
using plexo::test::saveScreenshot;

// Shows the notice windows for real, presses their buttons and checks the answers, the blocks that
// ran and the texts. Windows that return at once are driven straight from the test body, with
// settle() letting Qt catch up. Questions that return only when answered are pressed by a
// repeating timer, which fires inside the question's own event loop, finds the window by object
// name, takes the picture and clicks. The main queue is bound to the test's thread before each
// test, because a question asked from another thread waits there until it is drained.
class AlertWindowsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "AlertWindowsTest";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) new QApplication(argc, argv);
        plexo::test::useBundleStrings();
    }
    void SetUp() override { platform::Queue::setMainThreadToCurrent(); }
    // Handling one event can post further ones, so a single pass may leave the window half
    // updated.
    static void settle() {
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
    }
};

// The three parts share both counters, which are not reset between them, so each expected count
// includes what the earlier parts ran.
TEST_F(AlertWindowsTest, TheConfirmationWindowRunsExactlyOneBlock) {
    // Without a cancel block: no cancelling button, and closing runs nothing.
    int done = 0, cancelled = 0;
    auto* doc = KQNewAlertDocument::openDocument();
    doc->setMessage("The old version of PlexoDrive was removed.");
    doc->setDoneTitle("OK");
    doc->setDoneBlock([&] { ++done; });
    // The setters come first and updateUI() last; the checks below look at the buttons and text
    // after that call.
    doc->updateUI();
    settle();
    EXPECT_FALSE(doc->btnCancel()->isVisible());
    EXPECT_TRUE(saveScreenshot(doc, "confirmation-done-only"));
    doc->close();
    settle();
    // The sum covers both counters: closing a window that has only a done block must not count as
    // confirming.
    EXPECT_EQ(done + cancelled, 0);

    // Both blocks: the confirming button runs only the done block.
    doc = KQNewAlertDocument::openDocument();
    doc->setMessage("A new version of PlexoDrive is ready. Install it now?");
    doc->setCancelTitle("Later");
    doc->setDoneTitle("Install");
    doc->setDoneBlock([&] { ++done; });
    doc->setCancelBlock([&] { ++cancelled; });
    doc->updateUI();
    settle();
    EXPECT_TRUE(doc->btnCancel()->isVisible());
    EXPECT_EQ(doc->lblTitle()->text().toStdString(), "A new version of PlexoDrive is ready. Install it now?");
    EXPECT_TRUE(saveScreenshot(doc, "confirmation-two-buttons"));
    // A second request while it is open reuses the window.
    EXPECT_EQ(KQNewAlertDocument::openDocument(), doc);
    // Cancelled is checked along with done, because confirming must not run the cancel block as
    // well, even though both are set.
    doc->btnDone()->click();
    settle();
    EXPECT_EQ(done, 1);
    EXPECT_EQ(cancelled, 0);

    // Closed by its close button: the cancel block once.
    doc = KQNewAlertDocument::openDocument();
    // Cancelled is still 0 at this point, so a final count of 1 means that closing ran this block
    // exactly once.
    doc->setCancelBlock([&] { ++cancelled; });
    doc->updateUI();
    doc->close();
    settle();
    EXPECT_EQ(cancelled, 1);
}

TEST_F(AlertWindowsTest, TheSheetAlertShowsOnlyOnItsSenderWindow) {
    // Without a sender the texts are still filled in, but the window stays hidden.
    KQAlertWindow alone;
    alone.showAlertWithTitle("no window");
    EXPECT_EQ(alone.alertContentLabel()->text().toStdString(), "no window");
    EXPECT_EQ(alone.okButton()->text().toStdString(), localizedText("ok btn title"));
    EXPECT_EQ(alone.windowTitle().toStdString(), "PlexoDrive");
    EXPECT_FALSE(alone.isVisible());

    QWidget sender;
    sender.resize(500, 300);
    sender.show();
    auto* sheet = new KQAlertWindow(&sender);
    sheet->showAlertWithTitle(localizedText("your choose folder can't sync"));
    settle();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(saveScreenshot(sheet, "sheet-alert"));
    // There is no settle() before the next check: the click itself has to hide the sheet before it
    // returns.
    sheet->okButton()->click();
    EXPECT_FALSE(sheet->isVisible());
}

// The conflict-copy tip: the copy's name rule, OK runs the finish block, and a picture.
TEST_F(AlertWindowsTest, TheConflictCopyTip) {
    const struct {
        std::string copy, file, shown;
    } names[] = {
        {"report(kim 2026-12-27).xlsx", "report.xlsx", "report(kim 2026-12-27).xlsx"},  // 6 - 27 + 15 < 0
        {std::string(27, 'b') + "(kim 26-1).x", std::string(27, 'b') + ".x", "bbb...(kim 26-1).x"},  // 27 - 39 + 15 = 3
        {"short(1).txt", "short.txt", "short(1).txt"},
    };
    // The number of leading characters kept is base length - copy length + 15, where the base
    // excludes the extension and the copy includes it. A negative result leaves the name whole, 3
    // keeps "bbb" and adds "..." before the suffix, and "short(1).txt" gives 5 - 12 + 15 = 8, more
    // than the 5 characters there are, so nothing is cut.
    for (const auto& n : names) EXPECT_EQ(KQFileCopyTipWindow::subStringOfFileCopyName(n.copy, n.file), n.shown) << n.copy;
    // On a tie the later string wins: "ab" and "cd" are both two long. An empty list gives an
    // empty string.
    EXPECT_EQ(KQFileCopyTipWindow::maxLengthString({"ab", "cd", "e"}), "cd");
    EXPECT_EQ(KQFileCopyTipWindow::maxLengthString({}), "");

    int finished = 0;
    plexo::test::TempDir root{"conflict-tip"};
    const auto edited = root.path() / "My Drive.localized/plan.docx";
    std::filesystem::create_directories(edited.parent_path());
    // The file has to exist before the tip is built, as the tip shows its time. The temporary
    // stream is closed at the end of this statement, so the content is on disk by then.
    std::ofstream(edited) << "edited";
    auto* tip = new KQFileCopyTipWindow("plan(lee 2026-12-27 10.00).docx", "lee", edited.string(), [&] { ++finished; });
    // The window deletes itself once closed, so the picture and the button lookup come before the
    // click and tip is not touched after it.
    tip->setAttribute(Qt::WA_DeleteOnClose);
    tip->show();
    settle();
    // Every row has its value; the time is the edited file's.
    for (auto* field : tip->findChildren<QLabel*>())
        if (field->textFormat() == Qt::PlainText) EXPECT_FALSE(field->text().isEmpty());
    EXPECT_TRUE(saveScreenshot(tip, "conflict-copy-tip"));
    tip->okBtn()->click();
    settle();
    EXPECT_EQ(finished, 1);
}

// The conflict question with its detail view, pictured; its first button answers 1000.
TEST_F(AlertWindowsTest, TheConflictQuestion) {
    ConflictAlertRequest request;
    request.view = {"plan.docx", "/home/kim/Drive/My Drive.localized/plan.docx", "/My Drive.localized/plan.docx",
                    localizedText("file size of conflict file") + "12KB " + localizedText("modify time of conflict file") +
                        "2026.12.27 10:00:00",
                    localizedText("file size of conflict file") + "14KB " + localizedText("modify time of conflict file") +
                        "2026.12.27 10:05:00"};
    request.hasDatabaseRecord = true;
    bool pictured = false;
    QTimer presser;
    // presentConflictAlert() does not return until a button is pressed, so the press has to come
    // from a timer that runs inside its event loop. The timer repeats every 20 ms because the
    // window may not be up at the first tick.
    QObject::connect(&presser, &QTimer::timeout, [&] {
        for (auto* w : QApplication::topLevelWidgets()) {
            if (w->objectName() != KQTipsAlert::kConflictAlertName || !w->isVisible()) continue;
            pictured = saveScreenshot(w, "conflict-question");
            w->findChild<QPushButton*>(KQTipsAlert::kSkipButtonName)->click();
            // Leaves the loop at once: the click can end the question, and the remaining pointers
            // in this list may then no longer be valid.
            return;
        }
    });
    presser.start(20);
    EXPECT_EQ(KQTipsAlert::presentConflictAlert(request), 1000);
    EXPECT_TRUE(pictured);
}

// The standard questions: texts, buttons and answers as windows; called off the main thread
// they answer 0 at once and show later.
TEST_F(AlertWindowsTest, TheStandardQuestions) {
    // The expected response belongs to the button named in press: 1000 for the first and 1001 for
    // the second. The second case presses the second button, so that both answers are covered.
    struct Case {
        const char* picture;
        std::function<long()> show;
        std::string message;
        int buttons;
        const char* press;
        long response;
    };
    const Case cases[] = {
        {"tips-full-disk", [] { return KQTipsAlert::showFullDiskSettingAlert(); }, localizedText("full disk alert title"),
         2, KQTipsAlert::kFirstButtonName, 1000},
        {"tips-continue-setting", [] { return KQTipsAlert::showContinueSetingAlert(); },
         localizedText("wether or not sync set"), 2, KQTipsAlert::kSecondButtonName, 1001},
        {"tips-share-root-missed", [] { return KQTipsAlert::showShareRootMissedAlert(); },
         localizedText("no shared folder title"), 1, KQTipsAlert::kFirstButtonName, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picture);
        bool pictured = false;
        int buttons = 0;
        std::string message;
        // Declared after the variables its callback captures, so it is destroyed before them and
        // cannot fire into a finished case.
        QTimer presser;
        QObject::connect(&presser, &QTimer::timeout, [&] {
            for (auto* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || box->objectName() != KQTipsAlert::kTipsAlertName || !box->isVisible()) continue;
                message = box->text().toStdString();
                buttons = static_cast<int>(box->buttons().size());
                pictured = saveScreenshot(box, c.picture);
                box->findChild<QPushButton*>(c.press)->click();
                return;
            }
        });
        presser.start(20);
        // Returns only after the timer has clicked, so the values the callback stored are ready to
        // be compared below.
        EXPECT_EQ(c.show(), c.response);
        EXPECT_TRUE(pictured);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(buttons, c.buttons);
    }
    // Starts at -1 so that an answer of 0 can be told from a call that never stored one. The main
    // thread is blocked in join() meanwhile, so a question that waited for its answer there would
    // hang the test.
    long offMain = -1;
    std::thread([&] { offMain = KQTipsAlert::showUnlinkTipsAlert(); }).join();
    EXPECT_EQ(offMain, 0);
    bool shown = false;
    QTimer presser;
    QObject::connect(&presser, &QTimer::timeout, [&] {
        for (auto* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || box->objectName() != KQTipsAlert::kTipsAlertName || !box->isVisible()) continue;
            shown = box->informativeText().toStdString() == localizedText("hybrid_sync_change_popup");
            box->findChild<QPushButton*>(KQTipsAlert::kFirstButtonName)->click();
        }
    });
    presser.start(20);
    // drainMain() is what brings up the question left by the other thread. The loop ends when the
    // text has been seen, or after 200 rounds of at least 5 ms each, about one second, so a
    // question that never shows fails the check instead of hanging.
    for (int i = 0; i < 200 && !shown; ++i) {
        platform::Queue::drainMain();
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(shown);
}

// The mass-delete question: its texts, the check box only for live deletions, and its answers.
TEST_F(AlertWindowsTest, TheDeleteQuestionAnswersWithItsButtonsAndCheckBox) {
    // Only a case with a check box can tick it; the case without one expects suppressionTicked to
    // stay false.
    struct Case {
        const char* picture;
        bool checkBox;
        const char* button;
        bool tick;
        long response;
    };
    const Case cases[] = {
        {"delete-question-live", true, KQTipsAlert::kRestoreButtonName, true, 1000},
        {"delete-question-pass", false, KQTipsAlert::kLetGoButtonName, false, 1001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picture);
        DeleteAlertRequest request;
        request.message = c.checkBox ? fillLocalizedFormat(localizedText("hybrid_delete_checkpopup"), {"report.txt", "11"})
                                     : localizedText("alert_logout_delete");
        request.okTitle = localizedText("OK");
        request.cancelTitle = localizedText("cancel btn title");
        request.suppressionTitle = localizedText("Do not ask again");
        request.showsSuppressionButton = c.checkBox;
        bool pictured = false, hadBox = false;
        QTimer presser;
        QObject::connect(&presser, &QTimer::timeout, [&] {
            for (auto* w : QApplication::topLevelWidgets()) {
                if (w->objectName() != KQTipsAlert::kDeleteAlertName || !w->isVisible()) continue;
                auto* box = w->findChild<QCheckBox*>(KQTipsAlert::kSuppressionButtonName);
                // findChild() gives null when there is no such child, so this records whether the
                // box was made at all. It is compared with the request after the question has
                // closed.
                hadBox = box != nullptr;
                // The box has to be ticked before the button is clicked, because the click ends
                // the question and fixes the answer.
                if (box && c.tick) box->setChecked(true);
                pictured = saveScreenshot(w, c.picture);
                w->findChild<QPushButton*>(c.button)->click();
                return;
            }
        });
        presser.start(20);
        const auto answer = KQTipsAlert::presentDeleteAlert(request);
        presser.stop();
        EXPECT_TRUE(pictured);
        EXPECT_EQ(hadBox, c.checkBox);
        // The button and the tick are reported separately: the live case restores with 1000 and
        // still carries the tick.
        EXPECT_EQ(answer.response, c.response);
        EXPECT_EQ(answer.suppressionTicked, c.tick);
    }
}

}  // namespace
