#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/core/KQPreferences.h"
#include "app/localfs/KQWatchFileSystemMgr.h"
#include "app/shell/KQAppDelegate.h"
#include "app/shell/MigrateShareWindowDocument.h"
#include "app/shell/ShellPresenter.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/TempHome.h"

using namespace std::chrono_literals;

namespace {

class Recorder : public ShellPresenter {
public:
    void refreshMainMeunWithSyncStatus(int status) override { calls.push_back("status " + std::to_string(status)); }
    void stopShareFolderMigrate() override { calls.push_back("migration state left"); }
    void refreshMainMenuAfterRootFolderChanged() override { calls.push_back("root folders"); }
    void setNoticesItemTitle(const std::string& text, bool badge) override {
        calls.push_back("notices '" + text + "'" + (badge ? " badge" : ""));
    }
    long showShareRootMissedAlert() override {
        calls.push_back("root alert");
        return kFirstButton;
    }
    std::vector<std::string> calls;
};

std::string text(const std::string& key) { return platform::Localization::main().localizedString(key); }

class ShellEventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Queue::setMainThreadToCurrent();
        ShellPresenter::install(recorder);
        KQAppDelegate::setPermissionCheck([] { return false; });
        MigrateShareWindowDocument::registerClass();
    }
    void TearDown() override {
        platform::Queue::drainMain();
        delegate.setLoginStatus(KQAppDelegate::kLoggedOut);
        delegate.setHaveShowAlert(false);
        KQDocumentController::closeAllDocuments();
        ShellPresenter::install(nullptr);
        platform::UserDefaults::standard().removeObject(KQAppDelegate::kMigrationWindowMinimumKey);
    }
    void pumpFor(std::chrono::milliseconds time) {
        const auto end = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < end) {
            platform::Queue::drainMain();
            std::this_thread::sleep_for(5ms);
        }
    }
    // The document controller still lists the window.
    static bool stillListed(const std::shared_ptr<KQDocument>& window) {
        const auto open = KQDocumentController::sharedDocumentController().documents();
        return std::find(open.begin(), open.end(), window) != open.end();
    }
    plexo::test::TempHome home;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    KQAppDelegate& delegate = KQAppDelegate::shared();
};

}  // namespace

TEST_F(ShellEventsTest, TheMigrationWindowStaysItsMinimumTimeFromItsOpening) {
    platform::UserDefaults::standard().setInteger(KQAppDelegate::kMigrationWindowMinimumKey, 400);
    const struct {
        const char* what;
        std::chrono::milliseconds endedAfter;
        int64_t status;
        bool closedAtOnce, closedLater;
    } cases[] = {
        {"ends early: held until the minimum", 100ms, KQAppDelegate::kLoggedIn, false, true},
        {"ends after the minimum: closed at once", 600ms, KQAppDelegate::kLoggedIn, true, true},
        {"ends after logout: nothing to do", 100ms, KQAppDelegate::kLoggedOut, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        recorder->calls.clear();
        delegate.setLoginStatus(c.status);
        auto window = KQDocumentController::openDocumentWithType(KQMigrateShareDocument::kDocumentType, true);
        ASSERT_TRUE(MigrateShareWindowDocument::stateOf(window));
        delegate.shareFolderMigrationEnded(window, std::chrono::system_clock::now() - c.endedAfter, true);
        // Held: open now, closed by the hold timer when it fires.
        EXPECT_EQ(!stillListed(window), c.closedAtOnce);
        pumpFor(500ms);
        EXPECT_EQ(!stillListed(window), c.closedLater);
        const bool left = std::find(recorder->calls.begin(), recorder->calls.end(), "migration state left") !=
                          recorder->calls.end();
        EXPECT_EQ(left, c.closedLater);
        KQDocumentController::closeAllDocuments();
    }
}

TEST_F(ShellEventsTest, LoginFailureTextsByCode) {
    const std::pair<int64_t, std::string> cases[] = {
        {1, "incorrect username or password"}, {9, "user id unable"},       {21, "no internet, cannot login"},
        {501, "no internet, cannot login"},    {49, "use real ID error"},   {1001, "no connection info"},
        {1002, "Cannot connect to KQDrive server"}, {1100, "login user max count"},
        {2101, "login_svcauth_denied_title"},  {7, "IDS_WEB_LOGIN_ERROR_DEFAULT"},
    };
    for (const auto& [code, key] : cases) EXPECT_EQ(KQAppDelegate::getLoginFailedString(code), text(key)) << code;
}

TEST_F(ShellEventsTest, SyncStatesReachTheMenuOnlyWhileSignedIn) {
    platform::Notification note;
    note.userInfo = {{"progressstate", platform::Value(int64_t(3))}};
    delegate.syncStatusChanged(note);
    EXPECT_TRUE(recorder->calls.empty());
    delegate.setLoginStatus(KQAppDelegate::kLoggedIn);
    delegate.syncStatusChanged(note);
    EXPECT_EQ(recorder->calls, std::vector<std::string>{"status 3"});
}

TEST_F(ShellEventsTest, TheNoticesItemCarriesTheBadgeWhileUnreadNoticesExist) {
    for (bool unread : {true, false}) {
        platform::Notification note;
        note.object = &unread;
        delegate.nBadgeStatusChanged(note);
        platform::Queue::drainMain();
    }
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"notices '" + text("Notice_key") + " ' badge",
                                                         "notices '" + text("Notice_key") + "'"}));
}

TEST_F(ShellEventsTest, ASecondRootFolderAlertIsDroppedWhileOneIsShown) {
    delegate.setHaveShowAlert(true);
    platform::Notification note;
    note.name = KQWatchFileSystemMgr::kFirstLayerRootFolderChange;
    delegate.dissmissedFirstLayerRootFolderLocation(note);
    platform::Queue::drainMain();
    EXPECT_TRUE(recorder->calls.empty());
    EXPECT_TRUE(delegate.haveShowAlert());
}
