// The other-devices window offscreen against the emulator: sign clients out one by one, OK
// and Cancel, and pictures of its states.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <filesystem>
#include <set>

#include "app/push/PushServices.h"
#include "app/session/KQLoginManager.h"
#include "app/ui/loginlist/KQLoginListWindow.h"
#include "tests/app/facade/FacadeFixture.h"
#include "tests/support/KeyOnlyPush.h"

using namespace std::chrono_literals;

namespace {

using plexo::test::KeyOnlyPush;

// Signs in one user, adds four more clients to the same account and drives the window that lists
// them. The push key decides which session counts as this client's own, so SetUp() learns it from
// the list before the others are added. Clicks send requests whose answers come back through
// queues; the wait helpers therefore run the main queue and Qt's events in turn until the document
// or its rows have changed.
class LoginListWindowTest : public plexo::test::FacadeFixture {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "LoginListWindowTest";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) new QApplication(argc, argv);
    }
    void SetUp() override {
        FacadeFixture::SetUp();
        if (HasFatalFailure()) return;
        PushServices::install();
        auto push = std::make_shared<KeyOnlyPush>();
        KQLoginManager::defaultManager().setPushChannel(push);
        KQLoginListWindow::install();
        signIn("1001");
        // The fixture's session is this client's: its key is the push key.
        auto own = others();
        ASSERT_EQ(own.size(), 1u);
        push->key = own[0].clientKey;
        for (const char* key : {"a", "b", "c", "d"})
            control("/_control/login", {{"user", "1001"}, {"clientKey", key}, {"ip", "10.0.0.9"}});
    }
    void TearDown() override {
        // The window is closed while the push channel and the emulator are still there; the
        // process-wide settings are emptied only afterwards.
        if (auto open = KQLoginListDocument::openDocument()) open->close();
        QApplication::processEvents();
        KQLoginManager::defaultManager().setPushChannel(nullptr);
        KQLoginListDocument::setWindowFactory({});
        FacadeFixture::TearDown();
    }
    std::vector<LoginEntry> others() {
        // Shared rather than local, because an answer that comes after the wait has given up would
        // otherwise write to variables that are gone.
        auto done = std::make_shared<platform::Semaphore>(0);
        auto list = std::make_shared<std::vector<LoginEntry>>();
        KQLoginManager::defaultManager().loginListIngnoreSelf(
            true,
            [done, list](const std::vector<LoginEntry>& l) {
                *list = l;
                // Signalled after the copy, so the waiting thread never reads a half-written list.
                done->signal();
            },
            nullptr);
        EXPECT_TRUE(done->wait(30s));
        return *list;
    }
    // Lets the failed attempt's answers all come back.
    void settleQueues() {
        // Waits for as many answers as list requests recorded so far. The 20 rounds below then let
        // the main queue and the window take them in.
        awaitAnswers("api", "/service/sync/getLoginList", requests("api", "/service/sync/getLoginList").size());
        for (int i = 0; i < 20; ++i) {
            platform::Queue::drainMain();
            QApplication::processEvents();
            std::this_thread::sleep_for(10ms);
        }
    }
    static KQLoginListWindow* window() {
        // Only a visible window counts, so after closing this returns null even if the object
        // still exists. The cast relies on the object name belonging to this type alone.
        for (auto* w : QApplication::topLevelWidgets())
            if (w->objectName() == "loginListWindow" && w->isVisible()) return static_cast<KQLoginListWindow*>(w);
        return nullptr;
    }
    // Runs the main queue and Qt's events until the window has drawn its rows again: the first
    // row's button is no longer `before`.
    static bool waitForRowsRedrawn(const QPointer<QPushButton>& before) {
        // Needed where the list keeps its length and waitForRows() would return at once. The
        // QPointer turns null when the old button is deleted, so a new button at the same address
        // is not taken for the old one.
        return waitUntil([&before](const KQLoginListDocument&) {
            auto* w = window();
            return w && w->kickOutButton(0) && w->kickOutButton(0) != before.data();
        });
    }
    static bool waitForRows(size_t count) {
        return waitUntil([count](const KQLoginListDocument& doc) { return doc.loginList().size() == count; });
    }
    // The condition is tried only while a document is open, so this cannot be used to wait for
    // closing. It returns false after 3000 rounds of at least 5 ms.
    static bool waitUntil(const std::function<bool(const KQLoginListDocument&)>& done) {
        for (int i = 0; i < 3000; ++i) {
            platform::Queue::drainMain();
            QApplication::processEvents();
            auto doc = KQLoginListDocument::openDocument();
            if (doc && done(*doc)) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    static void picture(QWidget* w, const std::string& file) {
        QApplication::processEvents();
        QImage image = w->grab().toImage();
        auto folder = std::filesystem::path(PLEXO_BUILD_DIR) / "screenshots";
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(image.save(QString::fromStdString((folder / file).string())));
        std::set<QRgb> colours;
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
        // A blank window would have a single colour. Every second pixel in both directions is
        // enough to tell.
        EXPECT_GT(colours.size(), 10u) << file;
    }
};

}  // namespace

TEST_F(LoginListWindowTest, SigningOutTwoOfFourLetsTheSignInGoOn) {
    auto list = others();
    ASSERT_EQ(list.size(), 4u);  // this client left out, the rest behind one address stay
    std::vector<bool> answers;
    // Collecting the answers in a list also shows a block that is called twice.
    KQLoginListDocument::showLoginList(list, [&](bool ok) { answers.push_back(ok); });
    auto* w = window();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->windowTitle().toStdString(), KQLoginListDocument::windowTitle());
    EXPECT_EQ(w->size(), QSize(500, 500));
    ASSERT_TRUE(w->kickOutButton(3));
    EXPECT_EQ(w->kickOutButton(0)->parentWidget()->height(), KQLoginListDocument::kRowHeight);
    picture(w, "login-list-four-clients.png");

    // A failed sign-out still reloads; the client stays listed.
    fault({{"host", "api"}, {"path", "/service/sync/kickOut"}, {"status", 500}, {"count", -1}});
    QPointer<QPushButton> firstRow = w->kickOutButton(0);
    firstRow->click();
    ASSERT_TRUE(waitForRowsRedrawn(firstRow));
    EXPECT_EQ(KQLoginListDocument::openDocument()->loginList().size(), 4u);
    clearFaults();
    // A late list from the failed attempt could otherwise arrive during the next sign-out and be
    // mistaken for its result.
    settleQueues();
    // Window and button are fetched anew for each click, since redrawing the rows replaces the
    // buttons.
    window()->kickOutButton(0)->click();
    ASSERT_TRUE(waitForRows(3));
    window()->kickOutButton(0)->click();
    ASSERT_TRUE(waitForRows(2));
    picture(window(), "login-list-two-clients.png");
    // Two clients left lets the sign-in go on; the next test shows that three do not.
    window()->okButton()->click();
    QApplication::processEvents();
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_FALSE(KQLoginListDocument::openDocument());
    EXPECT_FALSE(window());
}

TEST_F(LoginListWindowTest, OkWithThreeLeftAndCancelStopTheSignIn) {
    auto list = others();
    std::vector<std::string> answers;
    KQLoginListDocument::showLoginList(list, [&](bool ok) { answers.push_back(ok ? "first yes" : "first no"); });
    // A second call while open: new list and block, same window; the first block is dropped.
    auto* first = window();
    // Shorter than the first list, so the missing fourth button below proves that the rows were
    // replaced. Its differently worded answers show which block was called.
    KQLoginListDocument::showLoginList({list[0], list[1], list[2]}, [&](bool ok) { answers.push_back(ok ? "yes" : "no"); });
    EXPECT_EQ(window(), first);
    EXPECT_TRUE(window()->kickOutButton(2) && !window()->kickOutButton(3));
    window()->okButton()->click();  // three left: no
    QApplication::processEvents();
    EXPECT_EQ(answers, std::vector<std::string>{"no"});

    KQLoginListDocument::showLoginList({list[0]}, [&](bool ok) { answers.push_back(ok ? "yes" : "no"); });
    // The list holds one client, fewer than the three that made OK answer no, so this no comes
    // from the button itself.
    window()->cancleButton()->click();  // cancel: no, whatever the list holds
    QApplication::processEvents();
    KQLoginListDocument::showLoginList({list[0]}, [&](bool ok) { answers.push_back(ok ? "yes" : "no"); });
    window()->close();  // the title bar's close button is Cancel
    QApplication::processEvents();
    // One answer for each of the three rounds, and none from the block that was replaced.
    EXPECT_EQ(answers, (std::vector<std::string>{"no", "no", "no"}));
    EXPECT_FALSE(KQLoginListDocument::openDocument());
}
