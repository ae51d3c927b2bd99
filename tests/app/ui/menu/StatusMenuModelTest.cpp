// The tray menu's model: every refresh operation and state of the session and of the sync,
// the icon timer, the actions with their guards, and the status row, without a screen.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "app/ui/menu/StatusMenuModel.h"
#include "tests/app/ui/menu/MenuTestApp.h"
#include "platform/dispatch/Queue.h"

namespace {

using namespace menutest;

// Each test gets its own App and model, already initialised in the signed-out state. The tests
// call the model directly and then compare its items, icon and row with the calls App recorded.
class StatusMenuModelTest : public ::testing::Test {
protected:
    // The test's thread becomes the main thread first, so that drainMain() here runs what an
    // earlier test may have left queued before this test's model changes state. The language step
    // comes after the status step because it sets the titles on top of the first refresh.
    void SetUp() override {
        platform::Queue::setMainThreadToCurrent();
        platform::Queue::drainMain();
        menu.initMainMenuStatus();
        menu.configMenuLanguage();
    }
    // Runs queued blocks while app and menu still exist; the fixture's members are destroyed only
    // after TearDown has returned.
    void TearDown() override { platform::Queue::drainMain(); }
    // The status must be set first, since the refresh reads it back through the services. This
    // does not start a sync, so the status row and the pause item stay away until a sync state
    // arrives.
    void signIn() {
        app.loginStatus = 2;
        menu.refreshMainMenuAfterLogin();
    }
    // Tags shown, in menu order.
    std::vector<int> shown() const {
        // Items without a positive tag are passed over, so the expected lists name just the tagged
        // entries. Hidden counts here, enabled does not: a greyed item is still in the list.
        std::vector<int> tags;
        for (const auto& item : menu.items())
            if (item.tag > 0 && !item.hidden) tags.push_back(item.tag);
        return tags;
    }
    bool enabled(int tag) const { return menu.item(tag).enabled; }

    // Must be declared before menu: members are built in this order and destroyed in reverse, and
    // the model's callbacks refer to app the whole time.
    App app;
    M menu{services(app)};
};

}  // namespace

TEST_F(StatusMenuModelTest, StartsSignedOutWithTheStartTitles) {
    EXPECT_EQ(shown(), (std::vector<int>{M::kPreference, M::kHelp, M::kLogin, M::kQuit}));
    EXPECT_TRUE(enabled(M::kLogin));
    EXPECT_FALSE(enabled(M::kLogout));
    // The titles are set after the first signed-out refresh.
    EXPECT_EQ(menu.item(M::kLogin).title, "Sign In");
    // These three keys are not in the test table, so the title equals the key. That shows which
    // key the model asks for.
    EXPECT_EQ(menu.item(M::kOpenFolder).title, "ZMB StatusItem Open KQDrive in Finder");
    EXPECT_EQ(menu.item(M::kMainQuit).title, "ZMB Main Quit KQdrive");
    EXPECT_EQ(menu.item(M::kNotice).title, "Notice_key");
    EXPECT_EQ(menu.icon(), M::kImageLogout);
    EXPECT_EQ(menu.toolTip(), "logout tooltip");
    // The row already has an image and texts while its menu item is absent; the first sync state
    // is what adds the item.
    EXPECT_FALSE(menu.isRowItemShown());
    EXPECT_EQ(menu.row().image(), "ic_cloud");
    EXPECT_EQ(menu.row().title(), "choose folders");
    EXPECT_EQ(menu.row().details(), "Syncing");
    EXPECT_EQ(menu.row().titleStyle(), Row::TitleStyle::Bold);
}

// Follows one session through sign-in, start, running, progress and finish. The steps build on
// each other, so a changed step alters what the later expectations start from.
TEST_F(StatusMenuModelTest, SignInThenSyncingThenFinished) {
    signIn();
    EXPECT_EQ(shown(), (std::vector<int>{M::kOpenFolder, M::kDriveWeb, M::kNotice, M::kPreference, M::kHelp,
                                         M::kLogout, M::kQuit}));
    EXPECT_TRUE(enabled(M::kOpenFolder));
    EXPECT_FALSE(enabled(M::kLogin));
    EXPECT_EQ(menu.icon(), M::kImageLogin);
    EXPECT_EQ(menu.toolTip(), "kim@example.com's Drive");

    // State 0 adds the row and the pause item and starts the row's animation, but not the icon
    // timer. The timer begins with state 1 below.
    menu.refreshMainMeunWithSyncStatus(0);
    EXPECT_TRUE(menu.isRowItemShown());
    EXPECT_FALSE(menu.item(M::kPauseSync).hidden);
    EXPECT_EQ(menu.item(M::kPauseSync).title, "Pause");
    EXPECT_TRUE(menu.row().hasSyncingAnimation());
    EXPECT_EQ(menu.row().title(), "Syncing");
    EXPECT_EQ(menu.row().titleStyle(), Row::TitleStyle::Plain);
    EXPECT_EQ(menu.row().details(), "kim@example.com");
    EXPECT_FALSE(menu.isIconTimerValid());

    menu.refreshMainMeunWithSyncStatus(1);
    EXPECT_TRUE(menu.isIconTimerValid());
    EXPECT_EQ(menu.icon(), M::kImageSyncProcess2);  // the first swap happens at once
    // A restarted timer would swap at once and bring back the first image, so an unchanged icon
    // proves that the running timer was kept.
    menu.refreshMainMeunWithSyncStatus(2);          // no second timer
    EXPECT_EQ(menu.icon(), M::kImageSyncProcess2);
    // Calls the tick by hand, which makes the next swap independent of the real interval.
    menu.iconTimerFired();
    EXPECT_EQ(menu.icon(), M::kImageSyncProcess1);

    app.running = M::RunningFile{"a.txt", 2048};
    // The total comes first and the finished count second, so (10, 3) reads "(3/10)" in the title.
    // The details join the file's name with its formatted size, 2048 bytes giving "2KB".
    menu.refreshMainMenuWithSyncProgressInfo(10, 3);
    EXPECT_EQ(menu.row().title(), "Syncing(3/10)");
    EXPECT_EQ(menu.row().details(), "a.txt(2KB)");
    EXPECT_TRUE(menu.row().hasSyncingAnimation());

    menu.refreshMainMeunWithSyncStatus(5);
    // Finishing has to stop the timer as well as set the icon, or the next tick would paint a
    // syncing image over the success one.
    EXPECT_FALSE(menu.isIconTimerValid());
    EXPECT_EQ(menu.icon(), M::kImageSyncSuccess);
    EXPECT_EQ(menu.row().image(), "ic_complete");
    EXPECT_EQ(menu.row().title(), "Up to date");
    EXPECT_EQ(menu.row().titleStyle(), Row::TitleStyle::Bold);
    EXPECT_FALSE(menu.item(M::kResynchronize).hidden);
    // The pause item stays after a finished pass, and the resynchronise item joins it directly
    // behind.
    EXPECT_EQ(shown(), (std::vector<int>{M::kOpenFolder, M::kDriveWeb, M::kPauseSync, M::kResynchronize, M::kNotice,
                                         M::kPreference, M::kHelp, M::kLogout, M::kQuit}));
    // Any later state hides the resynchronisation again.
    menu.refreshMainMeunWithSyncStatus(1);
    EXPECT_TRUE(menu.item(M::kResynchronize).hidden);
}

// Exercises the real timer, which the other tests avoid by calling iconTimerFired() themselves.
TEST_F(StatusMenuModelTest, IconTimerAlternatesOnTheMainQueue) {
    // A separate model with a 20 ms interval keeps the wait short. It shares app with the
    // fixture's menu, and it is destroyed before app because it is local to the test.
    M fast{services(app), std::chrono::milliseconds(20)};
    fast.initMainMenuStatus();
    fast.configMenuLanguage();
    app.loginStatus = 2;
    fast.refreshMainMenuAfterLogin();
    fast.refreshMainMeunWithSyncStatus(3);
    std::set<std::string> seen;
    // Ends as soon as both images were seen and gives up after 200 rounds of 10 ms, about 2 s. A
    // set is used because the number of ticks between two looks is not fixed.
    for (int i = 0; i < 200 && seen.size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The ticks arrive on the main queue, so without draining it the icon would never change
        // in this thread.
        platform::Queue::drainMain();
        seen.insert(fast.icon());
    }
    EXPECT_EQ(seen, (std::set<std::string>{M::kImageSyncProcess1, M::kImageSyncProcess2}));
    fast.cancelIconSyncTimer();
    const std::string still = fast.icon();
    // Waits three intervals and drains again, so a timer that had survived the cancel would have
    // had time to swap the image.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    platform::Queue::drainMain();
    EXPECT_EQ(fast.icon(), still);  // the icon keeps its image
}

// State 5 has three outcomes, depending on the rest of the application: success, failure when
// failed items exist, and no folder when there are no sync settings. The table covers the last
// two, next to states 4 and 6.
TEST_F(StatusMenuModelTest, SyncStatesSetIconRowAndItems) {
    struct Case {
        int64_t state;
        bool failures;
        size_t settings;
        const char* icon;
        const char* rowImage;
        const char* rowTitle;
        bool failuresShown;
    };
    const Case cases[] = {
        {4, false, 2, M::kImageSyncFail, "ic_error", "IDS_SYNC_INIT_PROGRESS_FAIL", false},
        {5, true, 2, M::kImageSyncFail, "ic_error", "IDS_SYNC_INIT_PROGRESS_FAIL", true},
        {6, false, 2, M::kImageLogin, "ic_cloud", "tray_syncinfo_nofolder", false},
        {5, false, 0, M::kImageLogin, "ic_cloud", "tray_syncinfo_nofolder", false},
    };
    for (const auto& c : cases) {
        // Each case starts from an untouched application and model, so no item or icon carries
        // over from the case before. fresh is declared before m because the model refers to it.
        App fresh;
        fresh.failedItems = c.failures;
        fresh.syncSettings = c.settings;
        M m{services(fresh)};
        m.initMainMenuStatus();
        fresh.loginStatus = 2;
        m.refreshMainMenuAfterLogin();
        m.refreshMainMeunWithSyncStatus(c.state);
        SCOPED_TRACE(c.state);
        EXPECT_TRUE(m.isRowItemShown());
        EXPECT_EQ(m.icon(), c.icon);
        EXPECT_EQ(m.row().image(), c.rowImage);
        EXPECT_EQ(m.row().title(), c.rowTitle);
        // The failure item follows the failed items and not the icon: state 4 shows the failure
        // icon too, yet the item stays hidden because no item has failed.
        EXPECT_EQ(m.item(M::kFailureItems).hidden, !c.failuresShown);
        // Without a sync folder there is nothing to pause, but the root folder itself still exists
        // and can be opened.
        if (c.state == 6) {
            EXPECT_TRUE(m.item(M::kPauseSync).hidden);
            EXPECT_TRUE(m.item(M::kOpenFolder).enabled);
        }
    }
    // A state above 6 shows the row and hides resync, nothing else.
    signIn();
    // State 5 is set first because it shows the resynchronise item, so the later erase has an
    // element to find and state 7 has something to hide.
    menu.refreshMainMeunWithSyncStatus(5);
    const auto before = shown();
    const auto icon = menu.icon();
    menu.refreshMainMeunWithSyncStatus(7);
    // The expected list is the earlier one minus a single tag, so any other item that appeared or
    // vanished would fail the comparison.
    auto after = before;
    after.erase(std::find(after.begin(), after.end(), M::kResynchronize));
    EXPECT_EQ(shown(), after);
    EXPECT_EQ(menu.icon(), icon);
}

// A progress update has to pass several conditions before it touches the row: a running file, no
// pause, a signed-in status and a total above zero. The test breaks them one at a time.
TEST_F(StatusMenuModelTest, ProgressCountersAreShownOnlyWhenTheyMeanSomething) {
    signIn();
    menu.refreshMainMeunWithSyncStatus(0);
    menu.refreshMainMeunWithSyncStatus(1);
    // No running named file: the previous row text stays.
    menu.refreshMainMenuWithSyncProgressInfo(10, 3);
    EXPECT_EQ(menu.row().title(), "Syncing");
    // Paused, signed out or no tasks: nothing.
    app.running = M::RunningFile{"b.pdf", 5000};
    // Each tuple spoils one condition and keeps the other two: paused with status 2 and total 10,
    // then status 1, then a total of 0. The title must keep the text set by state 1 each time.
    for (auto [paused, status, total] : {std::tuple{true, 2, 10}, {false, 1, 10}, {false, 2, 0}}) {
        app.paused = paused;
        app.loginStatus = status;
        menu.refreshMainMenuWithSyncProgressInfo(total, 3);
        EXPECT_EQ(menu.row().title(), "Syncing");
    }
    app.paused = false;
    app.loginStatus = 2;
    // When the finished count reaches the total, the row turns to the finished look, even though a
    // running file is still set. With 3 of 10 it would show the counters.
    menu.refreshMainMenuWithSyncProgressInfo(10, 10);
    EXPECT_EQ(menu.row().title(), "Up to date");
    EXPECT_EQ(menu.row().image(), "ic_complete");
}

TEST_F(StatusMenuModelTest, PausedStatesStartNoTimerAndPauseToggles) {
    signIn();
    menu.refreshMainMeunWithSyncStatus(0);
    // The flag is set directly, not through pauseSync(), to show that a running state arriving
    // during a pause enables the pause item without starting the timer.
    app.paused = true;
    menu.refreshMainMeunWithSyncStatus(2);
    EXPECT_TRUE(enabled(M::kPauseSync));
    EXPECT_FALSE(menu.isIconTimerValid());
    app.paused = false;

    // State 5 in between brings up the resynchronise item and ends the timer; the second state 1
    // starts it again. The pause below therefore has a live timer to stop.
    menu.refreshMainMeunWithSyncStatus(1);
    menu.refreshMainMeunWithSyncStatus(5);
    menu.refreshMainMeunWithSyncStatus(1);
    ASSERT_TRUE(menu.isIconTimerValid());
    // The argument tells whether the user clicked and not whether to pause. The direction comes
    // from the current pause state, which is why the same call further down resumes.
    menu.pauseSync(true);
    EXPECT_TRUE(app.paused);
    EXPECT_FALSE(menu.isIconTimerValid());
    EXPECT_EQ(menu.icon(), M::kImagePause);
    EXPECT_EQ(menu.item(M::kPauseSync).title, "Resume");
    EXPECT_TRUE(menu.item(M::kResynchronize).hidden);
    EXPECT_EQ(menu.row().image(), "ic_pause");
    EXPECT_EQ(menu.row().title(), "sync pause");
    EXPECT_EQ(menu.row().details(), "kim@example.com");
    menu.pauseSync(true);
    EXPECT_FALSE(app.paused);
    EXPECT_EQ(menu.item(M::kPauseSync).title, "Pause");
    // The two calls log different lines although their arguments are the same, since the text
    // follows the direction taken.
    EXPECT_EQ(app.log, (std::vector<std::string>{"click menu item \"Pause synchronization\".",
                                                 "click menu item \"Restart synchronization\"."}));
}

// Walks one model through the special states in a row, so each refresh must also undo what the
// previous state changed, such as the disabled web item after being offline.
TEST_F(StatusMenuModelTest, OfflineNoPermissionMigrationAndForcedUpdate) {
    signIn();
    menu.refreshMainMeunWithSyncStatus(5);
    menu.refreshMainMenuAfterKeepLogin();
    EXPECT_FALSE(enabled(M::kDriveWeb));
    // Offline hides the pause and notice items but leaves the web item in place, greyed. The
    // resynchronise item survives from state 5.
    EXPECT_EQ(shown(), (std::vector<int>{M::kOpenFolder, M::kDriveWeb, M::kResynchronize, M::kPreference, M::kHelp,
                                         M::kLogout, M::kQuit}));
    EXPECT_EQ(menu.icon(), M::kImageNetworkError);
    EXPECT_EQ(menu.row().image(), "ic_networkError");
    EXPECT_EQ(menu.row().title(), "tray_syncinfo_network");
    EXPECT_EQ(menu.row().details(), "tray_syncinfo_notstable");

    menu.refreshMainMenuAfterNoPermission();
    EXPECT_FALSE(menu.item(M::kPauseSync).hidden);
    EXPECT_FALSE(enabled(M::kPauseSync));
    EXPECT_TRUE(enabled(M::kDriveWeb));
    EXPECT_EQ(menu.row().title(), "System_setting_status");
    EXPECT_EQ(menu.row().titleStyle(), Row::TitleStyle::Link);
    EXPECT_EQ(menu.icon(), M::kImageLogin);

    // Set to 1 so that the next line can show the refresh writing 2 back through
    // setLoginStatusOnly.
    app.loginStatus = 1;
    menu.refreshMainMenuAfterNoPermissionPauseSync();
    EXPECT_EQ(app.loginStatus, 2);
    EXPECT_EQ(menu.item(M::kPauseSync).title, "Resume");
    EXPECT_TRUE(enabled(M::kPauseSync));
    // This state takes the account name from lastUsername, where the other states above use the
    // current user's name.
    EXPECT_EQ(menu.row().details(), "last@example.com");
    EXPECT_EQ(menu.row().title(), "sync pause");

    // Passing false puts the row into its migrating state, hides the pause item and greys the
    // folder and preference items.
    menu.refreshMainMenuShareMigrate(false);
    EXPECT_TRUE(menu.row().isMigrating());
    EXPECT_TRUE(menu.item(M::kPauseSync).hidden);
    EXPECT_FALSE(enabled(M::kOpenFolder));
    EXPECT_FALSE(enabled(M::kPreference));
    menu.refreshMainMeunWithSyncStatus(0);  // syncing updates are ignored while migrating
    EXPECT_FALSE(menu.row().hasSyncingAnimation());
    menu.loginOutKQDrive(false);  // a logout ends the migration's row state
    EXPECT_FALSE(menu.row().isMigrating());
    EXPECT_TRUE(enabled(M::kPreference));

    signIn();
    menu.refreshMainMeunWithSyncStatus(1);
    // Drops the calls of the earlier steps, so the next comparison holds just what the forced
    // update did.
    app.calls.clear();
    // Pauses the sync and closes the push session, and leaves the user with preferences, logout
    // and quit. Help and notices disappear too.
    menu.updateForceUpdateState();
    EXPECT_EQ(app.calls, (std::vector<std::string>{"pause", "close push"}));
    EXPECT_FALSE(menu.isIconTimerValid());
    EXPECT_EQ(shown(), (std::vector<int>{M::kPreference, M::kLogout, M::kQuit}));
    EXPECT_TRUE(menu.isRowItemShown());
    EXPECT_EQ(menu.icon(), M::kImagePause);
    EXPECT_EQ(menu.row().title(), "sync_force_update");
}

TEST_F(StatusMenuModelTest, SignOutAfterSyncRemovesTheRowAndRenamesLogin) {
    signIn();
    menu.refreshMainMeunWithSyncStatus(1);
    app.calls.clear();
    menu.loginOutKQDrive(true);
    // With a sender the logout goes through the sign-on service and clears the cookies, and "stop
    // sync" is not among the calls. Without one, as at the end of this test, it is the other way
    // round.
    EXPECT_EQ(app.calls, (std::vector<std::string>{"count loginOutKQDrive:", "sso logout", "clean cookies",
                                                   "logout finished", "stop migrate timer"}));
    EXPECT_EQ(app.log.back(), "User did logout");
    // The fake services do not change the status on logout, so the test sets it before the refresh
    // that reads it.
    app.loginStatus = 0;
    menu.refreshMainMenuAfrerLogout();
    EXPECT_FALSE(menu.isIconTimerValid());
    EXPECT_FALSE(menu.isRowItemShown());
    // The title was "Sign In" at the start and changes with the refresh after a logout.
    EXPECT_EQ(menu.item(M::kLogin).title, "Log In...");
    EXPECT_EQ(shown(), (std::vector<int>{M::kPreference, M::kHelp, M::kLogin, M::kQuit}));
    EXPECT_EQ(menu.icon(), M::kImageLogout);
    // A logout without sender (sleep) only stops synchronisation.
    app.calls.clear();
    menu.loginOutKQDrive(false);
    EXPECT_EQ(app.calls, (std::vector<std::string>{"stop sync", "logout finished", "stop migrate timer"}));
}

TEST_F(StatusMenuModelTest, FailuresAndFolderChanges) {
    signIn();
    menu.refreshMainMeunWithSyncStatus(5);
    // The failure list can change after a pass has finished, so this refresh must switch the icon,
    // the row and the item in both directions without a new sync state.
    app.failedItems = true;
    menu.refreshMainMenuAfterFailureListsChanged();
    EXPECT_FALSE(menu.item(M::kFailureItems).hidden);
    EXPECT_EQ(menu.icon(), M::kImageSyncFail);
    EXPECT_EQ(menu.row().title(), "IDS_SYNC_INIT_PROGRESS_FAIL");
    app.failedItems = false;
    menu.refreshMainMenuAfterFailureListsChanged();
    EXPECT_TRUE(menu.item(M::kFailureItems).hidden);
    EXPECT_EQ(menu.icon(), M::kImageSyncSuccess);
    EXPECT_EQ(menu.row().title(), "Up to date");

    // Makes syncPathExists report false although a path is still configured, as when the folder
    // was deleted or moved.
    app.rootExists = false;
    menu.refreshMainMenuAfterRootFolderChanged();
    EXPECT_FALSE(enabled(M::kOpenFolder));
    EXPECT_TRUE(menu.item(M::kPauseSync).hidden);
    EXPECT_EQ(menu.row().title(), "tray_syncinfo_nofolder");
    // Signed out: nothing.
    app.loginStatus = 0;
    app.rootExists = true;
    // The folder exists again here, so the item stays disabled because of the signed-out status
    // alone.
    menu.refreshMainMenuWithSyncConfigEmpted(false);
    EXPECT_FALSE(enabled(M::kOpenFolder));
    menu.setLoginMenuItemEnable(true);
    EXPECT_TRUE(enabled(M::kLogin));
    menu.setNoticeUnread(true);
    EXPECT_TRUE(menu.item(M::kNotice).unreadMarker);
}

// Checks each menu action twice: blocked by the address restriction, then allowed. activate()
// stands for a click by the user, while the direct calls with false stand for calls from inside
// the application.
TEST_F(StatusMenuModelTest, ActionsGuardsAndClickLines) {
    app.loginStatus = 2;
    app.ipRestricted = true;
    // Guarded window actions only open the no-permission window.
    for (int tag : {M::kOpenFolder, M::kResynchronize, M::kNotice, M::kPreference, M::kFailureItems, M::kPauseSync}) {
        app.calls.clear();
        menu.activate(tag);
        // Looks at the last call alone, so anything recorded before the window is opened does not
        // matter here.
        EXPECT_EQ(app.calls.back(), "doc KQNoPermissionDocumentType 10.0.0.7") << tag;
    }
    app.calls.clear();
    // The restriction is still on, which shows that the guard applies to clicks and not to
    // internal calls.
    menu.pauseSync(false);  // internal call: pauses, no popup
    menu.showFailureItems(false);
    EXPECT_EQ(app.calls, (std::vector<std::string>{"pause", "doc KQFailedItemsDocumentType"}));

    app.ipRestricted = false;
    app.log.clear();
    // Each entry lists the full expected sequence, beginning with the count that click() records
    // for a sender. For quitting the order matters too: windows close and the sync stops before
    // the application is ended.
    const std::pair<int, std::vector<std::string>> cases[] = {
        {M::kOpenFolder, {"count openKQDrivePath:", "open /home/kim/Drive"}},
        {M::kDriveWeb, {"count openKQDrivelink:", "web"}},
        {M::kFailureItems, {"count showFailureItems:", "doc KQFailedItemsDocumentType"}},
        {M::kResynchronize, {"count reSynchronize:", "sync pass"}},
        {M::kHelp, {"count showHelpPage:", "url https://help.example/"}},
        {M::kNotice, {"count showNoticeList:", "doc KQNoticeListDocumentType"}},
        {M::kPreference, {"count showSetting:", "doc KQPreferenceDocumentType"}},
        {M::kLogin, {"count loginKQDrive:", "login page"}},
        {M::kQuit, {"count quitApp:", "close windows", "stop sync", "terminate"}},
    };
    for (const auto& [tag, calls] : cases) {
        app.calls.clear();
        menu.activate(tag);
        EXPECT_EQ(app.calls, calls) << tag;
    }
    // One list for the whole loop. The preference action contributes no click line, and quitting
    // contributes two, the click and the final "User Quit App".
    EXPECT_EQ(app.log, (std::vector<std::string>{
                           "click menu item \"Open Drive Sync Folder\".", "click menu item \"Go to Drive Web page\".",
                           "click menu item \"Failure items\".", "click menu item \"Resynchronize\".",
                           "click menu item \"Help\".", "click menu item \"Notice\".", "click menu item \"Login\".",
                           "click menu item \"Quit\".", "User Quit App"}));
    // Internal calls log no click line.
    app.log.clear();
    menu.reSynchronize(false);
    EXPECT_TRUE(app.log.empty());
    // No sync root: an alert instead of a folder.
    app.rootPath.clear();
    app.calls.clear();
    menu.openKQDrivePath(false);
    EXPECT_EQ(app.calls, (std::vector<std::string>{"alert Local location not set yet / ok btn title"}));
}

// A click may have several reasons to act on, and the first that applies wins: missing permission,
// then a missing folder or no settings, then failed items. With none of them it just closes the
// menu.
TEST_F(StatusMenuModelTest, RowClickOpensWhatTheStateNeeds) {
    struct Case {
        bool permissionMissing, rootExists;
        size_t settings;
        bool failures;
        std::vector<std::string> calls;
    };
    // The first four cases all have failed items, so they also prove that the earlier reasons come
    // before the failure window.
    const Case cases[] = {
        {true, true, 2, true, {"close menu", "url https://guide.example/"}},
        {false, false, 2, true, {"close menu", "doc KQPreferenceDocumentType"}},
        {false, true, 0, true, {"close menu", "doc KQPreferenceDocumentType"}},
        {false, true, 2, true, {"close menu", "doc KQFailedItemsDocumentType"}},
        {false, true, 2, false, {"close menu"}},
    };
    for (const auto& c : cases) {
        app.permissionMissing = c.permissionMissing;
        app.rootExists = c.rootExists;
        app.syncSettings = c.settings;
        app.failedItems = c.failures;
        app.calls.clear();
        menu.activate(M::kStatusRow);
        EXPECT_TRUE(app.calls.empty());  // on the main queue
        // The row's action is queued and not run inside the click, so the calls appear only after
        // the queue has been drained.
        platform::Queue::drainMain();
        EXPECT_EQ(app.calls, c.calls);
    }
}

// The exact list also fixes the order: the new environment is stored before the relaunch is
// requested.
TEST_F(StatusMenuModelTest, EnvironmentSwitchStoresAndRelaunches) {
    const std::pair<int, const char*> cases[] = {{M::kEnvAlpha, "kr1-alpha"}, {M::kEnvStage, "kr1-stage"}, {M::kEnvReal, "real"}};
    for (const auto& [tag, env] : cases) {
        app.calls.clear();
        menu.activate(tag);
        EXPECT_EQ(app.calls, (std::vector<std::string>{std::string("env ") + env, "relaunch"}));
    }
    menu.clickEnv(999);
    EXPECT_EQ(app.env, "kr1-real");
}

// ---- the status row

TEST(TrayStatusRow, FramesAreTheImagesThatExistInOrder) {
    // Two of the 42 frame names are reported as absent. The row has to leave them out of the list,
    // or its animation would ask for pictures that do not exist.
    Row row([](const std::string& name) { return name != "apngframe41" && name != "apngframe42"; }, localized);
    EXPECT_EQ(row.syncingImages().size(), 40u);
    EXPECT_EQ(row.syncingImages().front(), "apngframe01");
    EXPECT_EQ(row.syncingImages().back(), "apngframe40");
    // Before the animation starts there is no frame for any time, so the result is empty.
    EXPECT_FALSE(row.frameAt(std::chrono::milliseconds(0)));
    row.startSyncingAnimation();
    EXPECT_TRUE(row.isSyncing());
    EXPECT_EQ(row.frameAt(std::chrono::milliseconds(0)), "apngframe01");
    // 500 ms is half of the second, 500 * 40 / 1000 = 20, and counting from zero that is the 21st
    // frame.
    EXPECT_EQ(row.frameAt(std::chrono::milliseconds(500)), "apngframe21");  // 40 frames over 1.0 s
    // 999 * 40 / 1000 is 39.96, cut down to 39, which is the last frame. Rounding up would point
    // past the end of the list.
    EXPECT_EQ(row.frameAt(std::chrono::milliseconds(999)), "apngframe40");
    // 1012 ms leaves 12 ms of the second round, 0.48 of a frame, so the first one shows again.
    EXPECT_EQ(row.frameAt(std::chrono::milliseconds(1012)), "apngframe01");  // repeats
}

TEST(TrayStatusRow, StillAndSyncingContents) {
    // Without a function to ask, every frame name counts as present, hence all 42.
    Row row(nullptr, localized);
    EXPECT_EQ(row.syncingImages().size(), 42u);
    row.setImage("ic_complete", std::string("Done"), std::string("kim"), false);
    // The animation replaces the still picture, so the image name set one line earlier becomes
    // empty. The tooltips follow the new texts.
    row.setSyncingImageWithTitle(std::string("Syncing(1/2)"), std::string("a.txt(1KB)"));
    EXPECT_TRUE(row.hasSyncingAnimation());
    EXPECT_TRUE(row.image().empty());
    EXPECT_EQ(row.titleToolTip(), "Syncing(1/2)");
    EXPECT_EQ(row.detailsToolTip(), "a.txt(1KB)");
    // Showing the menu again resets the title to the bare syncing text; details stay.
    row.viewWillMoveToWindow();
    EXPECT_EQ(row.title(), "Syncing");
    EXPECT_EQ(row.details(), "a.txt(1KB)");
    // No title or details: only the image changes and the animation stops.
    row.setImage("ic_error", std::nullopt, std::nullopt, false);
    EXPECT_FALSE(row.isSyncing());
    EXPECT_FALSE(row.hasSyncingAnimation());
    EXPECT_EQ(row.image(), "ic_error");
    EXPECT_EQ(row.title(), "Syncing");
    EXPECT_EQ(row.details(), "a.txt(1KB)");
    // Link style and back.
    row.setImage("ic_networkError", std::string("Allow access"), std::nullopt, true);
    EXPECT_EQ(row.titleStyle(), Row::TitleStyle::Link);
    row.setImage("ic_networkError", std::string("Allow access"), std::nullopt, false);
    EXPECT_EQ(row.titleStyle(), Row::TitleStyle::Bold);
    // While migrating, syncing updates change nothing at all.
    row.setIsMigrating(true);
    // The row ignores the whole call, title and details included, so the texts of the earlier
    // state remain.
    row.setSyncingImageWithTitle(std::string("x"), std::string("y"));
    EXPECT_FALSE(row.hasSyncingAnimation());
    EXPECT_EQ(row.title(), "Allow access");
    // A click without a block does nothing; with one it runs it.
    row.mouseDown();
    int clicks = 0;
    row.setClickEvent([&] { ++clicks; });
    row.mouseDown();
    EXPECT_EQ(clicks, 1);
}
