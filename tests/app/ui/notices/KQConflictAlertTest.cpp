// The conflict alert as a real window (offscreen): its detail view, its buttons, and its end when
// the engine stops, alone and behind the conflict prompt's wait.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <thread>

#include "app/core/KQPreferences.h"
#include "app/core/KQDevice.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/nodes/KQMergeFile.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/ui/notices/KQConflictView.h"
#include "app/ui/notices/KQTipsAlert.h"
#include "platform/dispatch/Queue.h"
#include "tests/support/TempHome.h"

namespace {
using namespace std::chrono_literals;

// Fixture for driving real alert windows from inside one test process. The presenting call blocks
// the test body while the alert is open, so the answer has to be arranged beforehand, by a timer
// that the alert's own event loop runs.
class KQConflictAlertTest : public ::testing::Test {
protected:
    // QApplication keeps references to argc and argv for its whole life, so they are static here.
    // The instance check keeps it to one application per process, which Qt requires.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "KQConflictAlertTest";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) new QApplication(argc, argv);
    }
    // The test body drains the main queue itself, so the thread running it must be the one the
    // queue treats as main.
    void SetUp() override { platform::Queue::setMainThreadToCurrent(); }

    // Presses a button of the open alert once it shows (checking the box first when asked).
    static void pressWhenShown(const char* buttonName, bool checkBox = false) {
        // Call this before the alert opens. The timer lives on the heap and the lambda copies its
        // captures because the helper returns long before the first useful tick; buttonName is
        // copied as a pointer, so it must outlive the press.
        auto* timer = new QTimer();
        auto deadline = std::chrono::steady_clock::now() + 5s;
        QObject::connect(timer, &QTimer::timeout, [=] {
            for (auto* w : QApplication::topLevelWidgets()) {
                if (w->objectName() != KQTipsAlert::kConflictAlertName || !w->isVisible()) continue;
                // The box goes first, since the button press ends the alert.
                if (checkBox) w->findChild<QCheckBox*>("checkBox")->click();
                auto* button = w->findChild<QPushButton*>(buttonName);
                ASSERT_TRUE(button);
                // The timer is retired before the click so no later tick can press again.
                // deleteLater() leaves the running lambda's captures valid until control is back
                // in an event loop.
                timer->deleteLater();
                timer->stop();
                button->click();
                return;
            }
            // Giving up after 5 s keeps a press that found no alert from landing on one opened
            // much later.
            if (std::chrono::steady_clock::now() > deadline) timer->stop();
        });
        timer->start(20);
    }
    static ConflictDetailInfo info() { return {"a.txt", "/sync/My Drive.localized/a.txt", "/My Drive.localized/a.txt", "L", "S"}; }

    plexo::test::TempHome home;
};

struct FakeEngine : ConflictPrompt::Engine {
    // Can be read while a test's helper thread sets the flag, hence the atomic.
    bool isSyncEngineStoped() const override { return stopped.load(); }
    void addOperationSyncTask(const std::shared_ptr<KQMergeBase>& node) override { handed.push_back(node); }
    std::atomic<bool> stopped{false};
    std::vector<std::shared_ptr<KQMergeBase>> handed;  // written on the main thread only
};

// The online-copy alert: calls while one is open or posted show one alert; after it was closed
// a call shows it again.
TEST_F(KQConflictAlertTest, OnlineCopyAlertShowsOneAtATime) {
    int shown = 0;
    QTimer presser;
    // Keeps ticking for the whole test, so a second alert would be answered and counted as well.
    QObject::connect(&presser, &QTimer::timeout, [&] {
        for (auto* w : QApplication::topLevelWidgets()) {
            if (w->objectName() != KQTipsAlert::kOnlineCopyAlertName || !w->isVisible()) continue;
            auto* ok = w->findChild<QPushButton*>(KQTipsAlert::kOkButtonName);
            ASSERT_TRUE(ok);
            ++shown;
            ok->click();
            return;
        }
    });
    presser.start(20);
    // The main thread sits in join() and runs no events, so both calls must return without waiting
    // for the alert to be answered.
    std::thread caller([] {
        KQTipsAlert::showOnlineFileCopyOutAlert();
        KQTipsAlert::showOnlineFileCopyOutAlert();
    });
    caller.join();
    platform::Queue::drainMain();
    // A second alert left in the queue would show up in this extra drain and make the count 2.
    platform::Queue::drainMain();
    EXPECT_EQ(shown, 1);
    // Called on the main thread, with no drain before the check: the alert must have been shown
    // and answered by the time the call returns.
    KQTipsAlert::showOnlineFileCopyOutAlert();
    EXPECT_EQ(shown, 2);
}

}  // namespace

TEST_F(KQConflictAlertTest, TheDetailViewHoldsBothCopiesAndReportsItsCheckBox) {
    std::unique_ptr<KQConflictView> view(KQConflictView::makeWithInfo(info()));
    EXPECT_EQ(view->geometry(), QRect(0, 0, KQConflictView::kWidth, KQConflictView::kHeight));
    EXPECT_EQ(view->fileNameTextField()->text(), "a.txt");
    EXPECT_EQ(view->localFileInfoTextField()->text(), "/sync/My Drive.localized/a.txt");
    EXPECT_EQ(view->serverFileInfoTextField()->text(), "/My Drive.localized/a.txt");
    EXPECT_EQ(view->timeTextField()->text(), "L");
    EXPECT_EQ(view->serverTimeTextField()->text(), "S");
    std::vector<bool> states;
    // The callback gets the new state: two clicks on an initially clear box report true, then
    // false.
    view->callbackCheckBoxAction = [&](bool on) { states.push_back(on); };
    view->checkBox()->click();
    view->checkBox()->click();
    EXPECT_EQ(states, (std::vector<bool>{true, false}));
}

TEST_F(KQConflictAlertTest, TheButtonsAnswerAndAStopEndsTheAlert) {
    // Skip answers 1000 and cover 1001. Without a database record the describe text gains the
    // suffix "-database is not exist".
    struct Case {
        const char* button;
        bool hasRecord;
        long response;
        const char* message;
    } cases[] = {{KQTipsAlert::kSkipButtonName, true, 1000, "conflict view describe text"},
                 {KQTipsAlert::kCoverButtonName, false, 1001, "conflict view describe text-database is not exist"}};
    for (const auto& c : cases) {
        ConflictAlertRequest request;
        request.view = info();
        request.hasDatabaseRecord = c.hasRecord;
        QString message, title;
        auto* probe = new QTimer();
        QObject::connect(probe, &QTimer::timeout, [&, probe] {
            for (auto* w : QApplication::topLevelWidgets()) {
                if (w->objectName() != KQTipsAlert::kConflictAlertName || !w->isVisible()) continue;
                title = w->windowTitle();
                for (auto* label : w->findChildren<QLabel*>())
                    if (label->text().startsWith("conflict view")) message = label->text();
                probe->stop();
                probe->deleteLater();
            }
        });
        // The probe ticks every 10 ms and the presser every 20 ms, so title and message are
        // normally read before the button closes the window.
        probe->start(10);
        pressWhenShown(c.button);
        EXPECT_EQ(KQTipsAlert::presentConflictAlert(request), c.response);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(title.toStdString(), KQDevice::sharedDevice().productName());
    }
    // Ended from outside: neither button's response.
    ConflictAlertRequest request;
    request.view = info();
    auto started = std::chrono::steady_clock::now();
    // No press is armed here, so only this condition, true after 300 ms, can end the alert; the
    // result is then 0 rather than 1000 or 1001.
    request.shouldEnd = [&] { return std::chrono::steady_clock::now() - started > 300ms; };
    EXPECT_EQ(KQTipsAlert::presentConflictAlert(request), 0);
}

TEST_F(KQConflictAlertTest, ThePassThreadWaitsForTheRealAlertAndAStopClosesIt) {
    KQPreferences::setUserIDNum("1001");
    auto db = KQSyncDataBaseMgr::shareManager().setupDatabaseWithUser(std::string("user1001"), std::string("1001"));
    ASSERT_TRUE(db);
    ConflictPrompt::setAlertPresenter(KQTipsAlert::presentConflictAlert);
    FakeEngine engine;
    auto prompt = ConflictPrompt::create(engine);
    auto root = std::make_shared<KQMergeRootFolder>();
    root->setName("My Drive.localized");
    root->setLocalPath(std::string("/sync/My Drive.localized"));
    root->setServerPath(std::string("/My Drive.localized"));
    auto file = std::make_shared<KQMergeFile>();
    file->setName("a.txt");
    // Local 2000 is later than server 1000, which makes the local copy the recent one when the
    // alert is answered with cover.
    file->setDate(KQMergeBase::kPositionLocal, platform::Date(2000));
    file->setDate(KQMergeBase::kPositionServer, platform::Date(1000));
    root->addSubItem(file);
    file->setSyncInfo(kKQSyncJobConflict, kKQFileSyncStateSchedule);

    // Plays both sides: a second thread blocks in the prompt while this one keeps the main queue
    // and Qt events running, without which the alert could neither open nor be answered.
    auto waitOnPassThread = [&] {
        std::atomic<bool> finished{false};
        bool answered = false;
        std::thread pass([&] {
            answered = prompt->waitForConflictAnswer(file);
            finished.store(true);
        });
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!finished.load() && std::chrono::steady_clock::now() < deadline) {
            platform::Queue::drainMain();
            QApplication::processEvents();
            std::this_thread::sleep_for(5ms);
        }
        // answered is a plain bool, written on the pass thread and read only after this join.
        pass.join();
        return answered;
    };

    // "cover all recently files" with the box checked: the newer local copy uploads.
    pressWhenShown(KQTipsAlert::kCoverButtonName, true);
    EXPECT_TRUE(waitOnPassThread());
    EXPECT_EQ(file->syncJob(), kKQSyncJobUpload);
    EXPECT_EQ(engine.handed.size(), 1u);
    EXPECT_TRUE(prompt->isRememberConflictAction());

    // A stop while the alert is open closes it; the wait ends and nothing is recorded.
    prompt->resetConflictConfig();
    // The first round left the job at upload, so the conflict is put back before asking again.
    file->setSyncInfo(kKQSyncJobConflict, kKQFileSyncStateSchedule);
    // The delay leaves the alert time to open before the engine reports itself stopped.
    std::thread stopper([&] {
        std::this_thread::sleep_for(300ms);
        engine.stopped.store(true);
    });
    EXPECT_FALSE(waitOnPassThread());
    stopper.join();
    // The wait may return before the window has closed, so events are run for up to 5 s until no
    // visible alert remains.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    auto alertOpen = [] {
        for (auto* w : QApplication::topLevelWidgets())
            if (w->objectName() == KQTipsAlert::kConflictAlertName && w->isVisible()) return true;
        return false;
    };
    while (alertOpen() && std::chrono::steady_clock::now() < deadline) QApplication::processEvents();
    EXPECT_FALSE(alertOpen());
    EXPECT_EQ(file->syncJob(), kKQSyncJobConflict);
    // Still the single node from the first round.
    EXPECT_EQ(engine.handed.size(), 1u);
    EXPECT_FALSE(db->getFailItems());
    // The presenter and the database manager are process-wide, so they are reset for the tests
    // that follow.
    ConflictPrompt::setAlertPresenter(nullptr);
    KQSyncDataBaseMgr::clear();
}
