// The queue of modal alerts with its real windows (offscreen): one at a time, equal alerts
// dropped, answers 1000/1001 running their blocks, and each canned alert once with its texts
// (a picture of each under build/screenshots/).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>


#include "app/core/KQDevice.h"
#include "app/ui/notices/KQAlertManager.h"
#include "app/ui/notices/KQTipsAlert.h"
#include "app/ui/notices/LocalizedFormat.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Error.h"
#include "tests/app/ui/notices/ScreenshotSupport.h"

namespace {
using namespace std::chrono_literals;

using plexo::test::saveScreenshot;

// Queues alerts on the shared manager and checks which are shown, in what order and which blocks
// run. The manager hands each alert to a presenter and takes the returned number as the answer;
// here that is either a scripted function that records the alert or the real message box clicked
// by a timer. Alerts move only while the main queue and Qt's events are pumped, so each test asks
// first, then pumps until a condition holds, then checks. The manager outlives the tests and is
// therefore cleared before and after each one.
class KQAlertQueueTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "KQAlertQueueTest";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) new QApplication(argc, argv);
        plexo::test::useBundleStrings();
    }
    void SetUp() override {
        // drainMain() is called from the test's own thread, so that thread has to count as the
        // main one.
        platform::Queue::setMainThreadToCurrent();
        KQAlertManager::shared().clear();
    }
    void TearDown() override {
        // The scripted presenter captures this fixture, which is about to be destroyed, so the
        // manager must not keep it.
        KQAlertManager::shared().setPresenter(nullptr);
        KQAlertManager::shared().clear();
    }
    // Runs the main queue and Qt's events by turns until done() holds or the bound passes. It does
    // not report a timeout, so callers have to check the result themselves. A condition that
    // already holds returns at once with nothing pumped.
    static void pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = 3000ms) {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (!done() && std::chrono::steady_clock::now() < end) {
            platform::Queue::drainMain();
            QApplication::processEvents();
            std::this_thread::sleep_for(2ms);
        }
    }
    // A scripted user that records each alert and answers with the next response.
    void script(std::vector<long> responses) {
        responses_ = std::move(responses);
        KQAlertManager::shared().setPresenter([this](const KQAlertManager::Alert& alert) {
            shown.push_back(alert);
            // Called before the answer is given, so the alert still counts as showing and a test
            // can queue others from here.
            if (onShow) onShow(alert);
            // Once the scripted responses are used up, further alerts are answered with the first
            // button, so an unexpected one shows up in the record and does not block the queue.
            const long r = responses_.empty() ? KQAlertManager::kFirstButton : responses_.front();
            if (!responses_.empty()) responses_.erase(responses_.begin());
            return r;
        });
    }
    void drain() { pumpUntil([] { return KQAlertManager::shared().queued().empty(); }); }

    std::vector<KQAlertManager::Alert> shown;
    std::function<void(const KQAlertManager::Alert&)> onShow;
    std::vector<long> responses_;
};

// Equal alerts (same title and message) are dropped while one waits or shows, and only the
// first one's block runs; a different message is shown after it; each button runs its block.
TEST_F(KQAlertQueueTest, OneAtATimeEqualOnesDroppedAnswersRunTheirBlocks) {
    std::vector<std::string> ran;
    auto& queue = KQAlertManager::shared();
    // Nothing is pumped before drain(), so these requests pile up first and the second T/M meets
    // the first one still waiting.
    queue.showAlertWithTitle("T", "M", "OK", [&] { ran.push_back("first"); });
    queue.showAlertWithTitle("T", "M", "OK", [&] { ran.push_back("dropped"); });
    queue.showAlertWithTitle("T", "M2", "OK", [&] { ran.push_back("second"); });
    queue.showAlertWithTwoButtonWithTitle("Q", "two", "yes", "no", [&] { ran.push_back("yes"); },
                                          [&] { ran.push_back("no"); });
    // A block that queues an alert: it is shown right after the current one.
    queue.showAlertWithTitle("chain", "", "OK", [&] { queue.showAlertWithTitle("chained", "", "OK", nullptr); });
    // The showing alert asks for itself again: dropped.
    onShow = [&](const KQAlertManager::Alert& a) {
        if (a.title == "T" && a.message == "M") queue.showAlertWithTitle("T", "M", "OK", nullptr);
    };
    // The answers go to T/M, T/M2, Q/two, chain and chained in that order. The 1001 falls on Q/two
    // and picks its "no" block.
    script({1000, 1000, 1001, 1000, 1000});
    drain();
    // Seven requests are made in all, counting the one from the chain block and the one from
    // onShow. The two repeats of T/M are dropped, which leaves five.
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown[1].message, "M2");
    // The key joins title and message with a separator, so "A" with "BC" and "AB" with "C" do not
    // fall together.
    EXPECT_EQ(shown[2].msgKey(), "Q_+-*/_two");
    EXPECT_EQ(shown[4].title, "chained");
    // Neither "dropped" nor "yes" may appear: a dropped alert loses its block too, and only the
    // pressed button's block runs.
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "no"}));
}

// The failed-item alert's name rule and the share-link error texts.
TEST_F(KQAlertQueueTest, FailedItemNamesAndShareLinkErrors) {
    // Names of up to 20 characters stay whole. At 21 the first 9 and last 10 are kept around
    // "...", so "j" and "k" are lost here. The Japanese name is cut at the same places, which
    // shows that characters are counted and not UTF-8 bytes.
    EXPECT_EQ(KQAlertManager::shortenedItemName("abcdefghijklmnopqrst"), "abcdefghijklmnopqrst");
    EXPECT_EQ(KQAlertManager::shortenedItemName("abcdefghijklmnopqrstu"), "abcdefghi...lmnopqrstu");
    EXPECT_EQ(KQAlertManager::shortenedItemName("文書文書文書文書文書文書文書文書文書文書文"), "文書文書文書文書文...書文書文書文書文書文");
    KQAlertManager::showSyncFailedAlertWithItemName("x", "", "cause");  // no action: nothing
    KQAlertManager::showSyncFailedAlertWithItemName("abcdefghijklmnopqrstu", "Upload", "cause");
    // Read without pumping: this alert is in the queue as soon as the call returns. One entry
    // means that the call with the empty action added none.
    auto queued = KQAlertManager::shared().queued();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].title, "Upload");
    EXPECT_EQ(queued[0].message, localizedText("mount_alert_name") + "\"abcdefghi...lmnopqrstu\"\ncause");
    // Removes the waiting alert, which would otherwise be shown in the first case below and spoil
    // its count.
    KQAlertManager::shared().clear();

    struct Case {
        std::optional<std::string> code;  // none: no underlying error
        std::string message;
        bool runsBlock;
    };
    // The message is chosen by the "code" entry of the underlying error. An unknown code and a
    // missing underlying error get different texts, and neither runs the block, although the
    // button is pressed in all four cases.
    const Case cases[] = {
        {"TOO_MANY_ITEMS", "link_share_err_member", true},
        {"WRITE_PERMISSION_NEEDED", "link_share_err_nopermit_write", true},
        {"SOMETHING_ELSE", "link_share_err_param", false},
        {std::nullopt, "IDS_UNKNOWN_ERROR", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // The record grows over the whole test, so it is emptied for the count of one to hold in
        // each case.
        shown.clear();
        platform::Error error("KQNetwork", 1);
        if (c.code) error.setUnderlying(platform::Error("server", 2, {{"code", *c.code}}));
        bool ran = false;
        KQAlertManager::showErrorAlertForShareLinkRequest(error, [&] { ran = true; });
        script({1000});
        // Both conditions are needed. The queue is also empty before the alert has reached it, so
        // waiting for that alone would stop before anything was shown.
        pumpUntil([&] { return !shown.empty() && KQAlertManager::shared().queued().empty(); });  // queued from the main queue
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].title, KQDevice::sharedDevice().productName());
        EXPECT_EQ(shown[0].message, localizedText(c.message));
        EXPECT_EQ(shown[0].buttonTitle, localizedText("ok btn title"));
        EXPECT_EQ(ran, c.runsBlock);
    }
}

// Every canned alert as a real window: its texts, one button, its block on OK, and a picture.
TEST_F(KQAlertQueueTest, EveryCannedAlertShowsOnceWithItsTexts) {
    bool blockRan = false;
    const std::string product = KQDevice::sharedDevice().productName();
    // Title and message are mostly keys, looked up when compared. An empty title and the product
    // name are compared as they stand.
    struct Case {
        const char* name;
        std::function<void()> show;
        std::string title, message;
        bool hasBlock;
    };
    const std::vector<Case> cases = {
        {"showCannotSendVirusFile", [] { KQAlertManager::showCannotSendVirusFile(); }, "", "finder_menu_alert_maliciousfile3", false},
        {"showCanNotSendRestrictFile", [] { KQAlertManager::showCanNotSendRestrictFile(); }, "", "finder_menu_alert_restricted1", false},
        {"showSendFileExceptVirusFile", [&] { KQAlertManager::showSendFileExceptVirusFile([&] { blockRan = true; }); }, "",
         "finder_menu_alert_maliciousfile4", true},
        {"showSendFileExceptRestrictFile", [&] { KQAlertManager::showSendFileExceptRestrictFile([&] { blockRan = true; }); },
         "", "finder_menu_alert_restricted2", true},
        {"showHandleMoreThanTenAlert", [] { KQAlertManager::showHandleMoreThanTenAlert(); }, "", "IDS_NOTICE_10files", false},
        {"showLockFileMoreThanTemAlert", [] { KQAlertManager::showLockFileMoreThanTemAlert(); }, "", "file lock fail limit 10 files", false},
        {"showFileHaveLockedAlert", [] { KQAlertManager::showFileHaveLockedAlert(); }, "", "file lock fail already locked", false},
        {"showFileHaveUnlockedAlert", [] { KQAlertManager::showFileHaveUnlockedAlert(); }, "", "file lock fail already unlocked", false},
        {"showCanNotVersionBackAlert", [] { KQAlertManager::showCanNotVersionBackAlert(); }, "", "file lock fail revision", false},
        {"showCancelShareFailAlert", [] { KQAlertManager::showCancelShareFailAlert(); }, "finder_menu_alert_cancelsharefail_title",
         "finder_menu_alert_cancelsharefail", false},
        {"showRemoveSharedFailedAlert", [] { KQAlertManager::showRemoveSharedFailedAlert(localizedText("error_foldershare_instance")); },
         "IDS_SHARE_MSGBOX_FAIL_SHARED_NOT_EXIST_TITLE", "error_foldershare_instance", false},
        {"showGroupRootStoreAlert", [] { KQAlertManager::showGroupRootStoreAlert(); }, "",
         "\xe5\x9c\xa8\xe8\xaf\xa5\xe4\xbd\x8d\xe7\xbd\xae\xe4\xb8\x8a\xe6\x97\xa0\xe6\xb3\x95\xe6\x89\xa7\xe8\xa1\x8c\xe4\xb8\x80"
         "\xe7\x9b\xb4\xe7\xbb\xb4\xe6\x8c\x81\xe5\x9c\xa8\xe6\x88\x91\xe7\x9a\x84PC\xef\xbc\x8c\xe8\xaf\xb7\xe5\x9c\xa8\xe4\xb8\x8b"
         "\xe5\xb1\x9e\xe6\x96\x87\xe4\xbb\xb6\xe5\xa4\xb9\xe9\x87\x8d\xe6\x96\xb0\xe5\xb0\x9d\xe8\xaf\x95", false},
        {"showFolderNotAllowChangeAlert", [] { KQAlertManager::showFolderNotAllowChangeAlert(); }, product, "hybrid_folder_notchange", false},
    };
    // From here on alerts open as real message boxes, so each one needs the timer to press its
    // button.
    KQAlertManager::shared().setPresenter(KQTipsAlert::presentQueuedAlert);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share this flag, so a block run by an earlier one must not count for the next.
        blockRan = false;
        bool seen = false, pictured = false;
        std::string title, message;
        int buttons = 0;
        QTimer presser;
        // The box waits for its answer inside the pumping below, so the click has to come from
        // this timer. Texts and button count are copied before the click, as the box may be gone
        // afterwards.
        QObject::connect(&presser, &QTimer::timeout, [&] {
            for (auto* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || box->objectName() != KQTipsAlert::kQueuedAlertName || !box->isVisible()) continue;
                seen = true;
                title = box->text().toStdString();
                message = box->informativeText().toStdString();
                buttons = static_cast<int>(box->buttons().size());
                pictured = saveScreenshot(box, std::string("alert-") + c.name);
                box->findChild<QPushButton*>(KQTipsAlert::kFirstButtonName)->click();
                return;
            }
        });
        presser.start(20);
        c.show();
        c.show();  // the same alert again while the first waits: dropped
        // Waits for seen as well, because the queue alone could look finished before the box had
        // opened. An empty queue then shows that the second request left nothing behind.
        pumpUntil([&] { return seen && KQAlertManager::shared().queued().empty(); });
        presser.stop();
        EXPECT_TRUE(seen);
        EXPECT_TRUE(pictured);
        // Keys show their texts; a given text and the product name show as they are.
        EXPECT_EQ(title, c.title.empty() || c.title == product ? c.title : localizedText(c.title));
        EXPECT_EQ(message, localizedText(c.message));
        EXPECT_EQ(buttons, 1);
        // Alerts without a block have to leave the flag false, so this also catches a block run
        // for the wrong alert.
        EXPECT_EQ(blockRan, c.hasBlock);
    }
    // A two-button alert as a window: the second button answers 1001 and runs its block.
    bool second = false;
    QTimer presser;
    QObject::connect(&presser, &QTimer::timeout, [&] {
        for (auto* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || box->objectName() != KQTipsAlert::kQueuedAlertName || !box->isVisible()) continue;
            EXPECT_TRUE(saveScreenshot(box, "alert-two-buttons"));
            box->findChild<QPushButton*>(KQTipsAlert::kSecondButtonName)->click();
            return;
        }
    });
    presser.start(20);
    // The first button has no block, so second can become true only through the 1001 answer. The
    // presenter set above is still in place and opens this alert as a window too.
    KQAlertManager::shared().showAlertWithTwoButtonWithTitle("Give up your permission?",
                                                             "You will no longer see this folder.",
                                                             "Yes", "No", nullptr,
                                                             [&] { second = true; });
    // If the block never runs, this gives up after the default 3000 ms and the check below fails.
    pumpUntil([&] { return second; });
    EXPECT_TRUE(second);
}

}  // namespace
