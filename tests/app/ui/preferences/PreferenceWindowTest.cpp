// The preferences window offscreen against the emulator: opened through the document registry,
// its pages, the devices list with a sign-out, and a picture of every page.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>

#include "app/core/KQPreferences.h"
#include "app/push/PushServices.h"
#include "app/session/KQLoginManager.h"
#include "app/transport/KQCommonData.h"
#include "app/ui/notices/LocalizedFormat.h"
#include "app/ui/preferences/KQDriveInfoView.h"
#include "app/ui/preferences/KQPreferenceWindow.h"
#include "app/ui/preferences/KQSetSelectView.h"
#include "app/ui/preferences/KQSyncSettingView.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/PropertyList.h"
#include "tests/app/facade/FacadeFixture.h"
#include "tests/app/ui/notices/ScreenshotSupport.h"
#include "tests/support/KeyOnlyPush.h"

using Doc = KQPreferenceDocument;

namespace {

using plexo::test::KeyOnlyPush;

// Each test starts with user 1001 signed in, but without the login session that signInSession()
// adds. That gap is what lets one test open the window signed out and the other with every page.
// All paths lie under the temporary home.
class PreferenceWindowTest : public plexo::test::FacadeFixture {
protected:
    // Qt keeps references to argc and argv for as long as the application lives, so they are
    // static. The application is made only when the process has none, since Qt allows a single
    // instance.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "PreferenceWindowTest";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) new QApplication(argc, argv);
        plexo::test::useBundleStrings();
    }
    void SetUp() override {
        FacadeFixture::SetUp();
        // A fatal assertion in the base SetUp() only returns from that function, so this one has
        // to stop by itself.
        if (HasFatalFailure()) return;
        signIn("1001");
        KQUserInfo::singleUserInfo().setIsUserivatefolder(true);
        KQUserInfo::singleUserInfo().setIsSupportAutoLogin(true);
        KQCommonData::sharedInstance().clearCommonData();
        KQPreferences::setUserIDNum(std::string("1001"));
        std::filesystem::create_directories(std::filesystem::path(KQPreferences::userConfigPath()).parent_path());
        ASSERT_TRUE(platform::PropertyList::writeFile(KQPreferences::userConfigPath(),
                                                      platform::Value(platform::Value::Dictionary{})));
        // Puts the sync root inside the temporary home, under the name the program itself gives
        // it.
        KQPreferences::setUrlFormatRootDirectory(home.home().string() + "/" + KQPreferences::getLocationRootName());
        PushServices::install();
        // The fixture keeps its own pointer to the channel, because a test can set the key only
        // once the devices list has told it.
        push = std::make_shared<KeyOnlyPush>();
        KQLoginManager::defaultManager().setPushChannel(push);
        // The document class and its window have to be registered before openDocumentWithType() is
        // called. The factory is process-wide state, which TearDown() replaces with an empty one.
        Doc::registerDocumentClass();
        KQPreferenceWindow::install();
    }
    void TearDown() override {
        // Documents close first, and a few event rounds let work posted by the closing run while
        // the session and the window factory are still in place.
        KQDocumentController::closeAllDocuments();
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        Doc::setWindowFactory({});
        KQLoginManager::defaultManager().setPushChannel(nullptr);
        KQCommonData::sharedInstance().clearCommonData();
        FacadeFixture::TearDown();
    }
    // Adds the login session for the same user that SetUp() signed in. The window lists its four
    // pages only in the test that calls this.
    void signInSession() {
        KQLoginManager::defaultManager().setupLoginInfo(
            KQLogin{"1001", "c=1", "1", "1", "user1001", std::nullopt, std::nullopt, 0});
    }
    // Polls for up to 20 seconds. Both the platform's main queue and Qt's events are served in
    // each round, since results may arrive through either. The condition is evaluated once more at
    // the end, so it must bear repeated calls, and one that turns true at the deadline still
    // counts.
    static bool waitFor(const std::function<bool()>& done) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 20000) {
            platform::Queue::drainMain();
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return done();
    }
    // The page the window's stack shows, told by what the page holds.
    static int shownPage(KQPreferenceWindow* w) {
        // Only direct children are searched, so a stack nested inside one of the pages can't be
        // mistaken for the window's own.
        auto* stack = w->findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly);
        QWidget* page = stack ? stack->currentWidget() : nullptr;
        if (!page) return -1;
        // A null part never matches, and a part that is itself the page counts as held by it.
        auto holds = [page](QWidget* part) { return part && (part == page || page->isAncestorOf(part)); };
        if (page->objectName() == "faqView") return Doc::Faq;
        if (page->objectName() == "driveInfoView") return Doc::Info;
        if (holds(w->syncSettingView())) return Doc::SyncSetting;
        if (holds(w->switchWithTag(Doc::LockNoti))) return Doc::FileNoti;
        if (holds(w->switchWithTag(Doc::AutoRun))) return Doc::General;
        return -1;
    }
    static KQPreferenceWindow* window() {
        // Hidden windows are skipped, so this answers null once the window has closed, even if Qt
        // has not deleted the widget yet.
        for (auto* w : QApplication::topLevelWidgets())
            if (w->objectName() == "preferenceWindow" && w->isVisible()) return dynamic_cast<KQPreferenceWindow*>(w);
        return nullptr;
    }
    // The window's label that shows the text.
    static QLabel* labelShowing(QWidget* w, const std::string& text) {
        // The text must match exactly. Hidden labels are found too, which the devices check relies
        // on.
        for (QLabel* label : w->findChildren<QLabel*>())
            if (label->text().toStdString() == text) return label;
        return nullptr;
    }
    static void settle() {
        // Runs what is queued and what that work queues in turn, without waiting for time to pass.
        // Replies from the server need waitFor() instead.
        for (int i = 0; i < 20; ++i) {
            platform::Queue::drainMain();
            QApplication::processEvents();
        }
    }
    std::shared_ptr<KeyOnlyPush> push;
};

}  // namespace

// Walks one window through its pages in a single session, so the order matters: the devices list,
// for example, is first seen with one entry and only then with others.
TEST_F(PreferenceWindowTest, EveryPageOfASignedInUser) {
    for (const char* n : {"Design", "Finance", "Photos"}) act({{"op", "mkdir"}, {"parentPath", "/"}, {"name", n}});
    act({{"op", "upload"}, {"parentPath", "/"}, {"name", "notes.txt"}, {"content", "x"}});
    signInSession();
    KQPreferences::addUsername(std::string("tester@example.com"));
    KQLoginManager::defaultManager().setLoginState(2);
    auto doc = KQDocumentController::openDocumentWithType(KQDocumentController::kPreferenceDocumentType, true);
    ASSERT_TRUE(doc);
    // The quota arrives asynchronously after the document opens, so it is awaited rather than read
    // at once.
    EXPECT_TRUE(waitFor([&] { return static_cast<Doc*>(doc.get())->storage().has_value(); })) << "no quota";
    // Opening the same type again must hand back the document that is already open, not a second
    // one.
    EXPECT_EQ(KQDocumentController::openDocumentWithType(KQDocumentController::kPreferenceDocumentType, true), doc);
    auto* w = window();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->size(), QSize(675, 614));
    EXPECT_EQ(w->sideList()->options().size(), 4u);
    EXPECT_TRUE(w->sideList()->footerView());

    // The sync-settings page opens first, over the server's folders.
    EXPECT_EQ(shownPage(w), Doc::SyncSetting);
    auto& model = w->syncSettingView()->model();
    ASSERT_TRUE(waitFor([&] {
        // Every target needs its root before the row count means anything, as the folders are
        // loaded asynchronously.
        for (int t = 0; t < KQFolderTree::kTargets; ++t)
            if (!model.tree().root(t)) return false;
        return model.rowCount(model.index(0, 0)) == 4;
    }));
    settle();
    EXPECT_TRUE(plexo::test::saveScreenshot(w, "prefs-sync"));

    // General: the devices list with this client alone, then with another one signed out.
    w->didSelectAction(Doc::General);
    auto* pref = static_cast<Doc*>(doc.get());
    ASSERT_TRUE(waitFor([&] { return !pref->loginArr().empty(); }));
    ASSERT_EQ(pref->loginArr().size(), 1u);
    // The list holds a single entry here, so its key is this client's own. It has to be taken
    // before the other logins are added.
    push->key = pref->loginArr()[0].clientKey;
    control("/_control/login", {{"user", "1001"}, {"clientKey", "laptop"}, {"ip", "10.0.0.7"}});
    control("/_control/login", {{"user", "1001"}, {"clientKey", "desk"}, {"ip", "10.0.0.8"}});
    // Leaving General and coming back is what brings the two new logins into the list. The wait
    // also covers the second sign-out button, since the list data may be there before its row.
    w->didSelectAction(Doc::FileNoti);
    w->didSelectAction(Doc::General);
    ASSERT_TRUE(waitFor([&] { return pref->loginArr().size() >= 2 && w->kickOutButton(1); }));
    QLabel* noOtherDevice = labelShowing(w, localizedText("hybrid_setting_general_onelogin"));
    ASSERT_TRUE(noOtherDevice);
    // isVisible() is also false when a parent is hidden. After the sign-out the stricter
    // isHidden() is checked on the same label, which tells that the label itself is hidden.
    EXPECT_FALSE(noOtherDevice->isVisible());
    settle();
    EXPECT_TRUE(plexo::test::saveScreenshot(w, "prefs-general"));
    w->kickOutButton(0)->click();
    ASSERT_TRUE(waitFor([&] { return pref->loginArr().size() < 2; }));
    EXPECT_EQ(pref->loginArr().size(), 1u);
    settle();
    EXPECT_TRUE(noOtherDevice->isHidden());
    // With one login left there is no second row, so asking for its button gives null.
    EXPECT_EQ(w->kickOutButton(1), nullptr);

    // A switch writes its setting.
    w->switchWithTag(Doc::AutoRun)->click();
    // Compares the stored setting with the switch after the click, so the check holds whichever
    // state the switch started in.
    EXPECT_EQ(KQPreferences::isAutoRunEnabled(), w->switchWithTag(Doc::AutoRun)->isChecked());
    EXPECT_EQ(w->storageSenseDays()->count(), 4);

    w->didSelectAction(Doc::FileNoti);
    settle();
    EXPECT_EQ(shownPage(w), Doc::FileNoti);
    EXPECT_TRUE(plexo::test::saveScreenshot(w, "prefs-notifications"));
    w->didSelectAction(Doc::Info);
    settle();
    EXPECT_TRUE(plexo::test::saveScreenshot(w, "prefs-info"));
    w->sideList()->didSelectType(KQSetSelectView::kHelpType);
    w->sideList()->setSelectRow(KQSetSelectView::kHelpType);
    settle();
    EXPECT_EQ(shownPage(w), Doc::Faq);
    EXPECT_TRUE(plexo::test::saveScreenshot(w, "prefs-help"));
    w->didSelectAction(9);  // past the last page: information
    EXPECT_EQ(shownPage(w), Doc::Info);

    // Closing with nothing changed on the sync page closes at once.
    pref->cancelButtonClick();
    settle();
    // The window must be gone from the screen and its document from the registry; either could
    // linger without the other.
    EXPECT_EQ(window(), nullptr);
    EXPECT_EQ(KQDocumentController::sharedDocumentController().documents().size(), 0u);
}

// No session is set up here, so the list offers a single entry, has no footer, and the information
// page takes the place of sync settings as the first one.
TEST_F(PreferenceWindowTest, SignedOutShowsTheInformationPageAlone) {
    auto doc = KQDocumentController::openDocumentWithType(KQDocumentController::kPreferenceDocumentType, true);
    auto* w = window();
    ASSERT_TRUE(w);
    ASSERT_EQ(w->sideList()->options().size(), 1u);
    EXPECT_EQ(w->sideList()->footerView(), nullptr);
    EXPECT_EQ(shownPage(w), Doc::Info);
    settle();
    EXPECT_TRUE(plexo::test::saveScreenshot(w, "prefs-signed-out"));
}

TEST(DriveInfoView, CapacityTexts) {
    plexo::test::useBundleStrings();
    // Unknown sizes show a dash; known ones are written in one style on both lines.
    EXPECT_EQ(KQDriveInfoView::driveCapacity(std::nullopt, true).text, "-");
    // The disk sizes are given here, yet an unknown storage alone is enough for the dash.
    EXPECT_EQ(KQDriveInfoView::diskCapacity(std::nullopt, 5, 10, true).text, "-");
    const auto storage = KQStorage::decode({{"totalQuota", int64_t(10) << 30}, {"usedQuota", int64_t(1) << 30},
                                            {"unusedQuota", int64_t(9) << 30}, {"fileMaxSize", 0}, {"waste", {{"cycle", 30}, {"size", 0}}}});
    ASSERT_TRUE(storage);
    // 9 of 10 GB are unused and 1 of 10 is used, hence 10.0%. Shifting by 30 makes the unit
    // 1024-based.
    EXPECT_EQ(KQDriveInfoView::driveCapacity(*storage, true).text, "9GB left of 10GB (10.0% used)");
    // 3 << 29 bytes are 1.5 GB free, and 4 << 30 are 4 GB in total. The used share is (4 - 1.5) /
    // 4, or 62.5%.
    EXPECT_EQ(KQDriveInfoView::diskCapacity(*storage, int64_t(3) << 29, int64_t(4) << 30, true).text,
              "1.5GB free of 4GB (62.5% used)");
}
