/*
 * Checks that wireApplication() fills the seams registered with AppHooks and that calls made
 * through them arrive at their targets. The first tests read the hook registry: which names exist,
 * which are still empty, and whether a seam emptied afterwards is reported by name. The later ones
 * drive the session, the user info and the shell, and read the outcome back through
 * SessionServices, a message text or a StatusMenuModel installed for the test. The session, shell
 * and hooks are process-wide objects, so the later tests reset the values they set there before
 * they return.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/shared/core/AppHooks.h"
#include "app/store/KQFailItemInfo.h"
#include "app/store/UploadLimit.h"
#include "app/session/KQLoginManager.h"
#include "app/shell/AppWiring.h"
#include "app/shell/KQAppDelegate.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/sync/engine/SessionServices.h"
#include "app/sync/engine/SyncEnvironment.h"
#include "app/sync/tree/SyncRemote.h"
#include "app/ui/menu/StatusMenuModel.h"
#include "app/transport/KQDomainConfig.h"
#include "app/transport/KQUserInfo.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Localization.h"
#include "app/ui/notices/KQOpenUrlTool.h"
#include "tests/support/RecordingOpener.h"
#include "tests/support/TempHome.h"
#include "tests/support/ScopedEnv.h"

namespace {
std::string text(const std::string& key) { return platform::Localization::main().localizedString(key); }

// Looks at the name alone, so a hook counts as registered whether or not anything has filled it.
// AppHooks::missing() answers that second question.
bool registered(const std::string& name) {
    auto hooks = AppHooks::all();
    return std::any_of(hooks.begin(), hooks.end(), [&](const AppHooks::Hook& h) { return h.name == name; });
}
}  // namespace

// One process per case (ctest): the first case sees the seams before any wiring.
TEST(AppWiring, EverySeamIsEmptyBeforeAndFilledAfterTheWiring) {
    plexo::test::TempHome home;
    // Names are compared exactly, so renaming a hook has to be repeated here. A hook that is
    // registered but absent from this list does not fail the loop, yet the check on missing()
    // after the wiring still covers it.
    for (const char* name : {"log file sink", "log remote sink", "trash preparation", "tree-node extension saver",
                             "badge delivery", "upload limit provider", "resource list refresher",
                             "personal folder reloader", "sync engine stopped check", "placeholder check",
                             "synced group topics provider", "failed alert presenter", "tree node lookup",
                             "push channel", "session services", "folder topic committer", "session cookies",
                             "local delete guard", "sync engine intake", "sync command target",
                             "session user id", "session log out", "session domain id", "shell login status",
                             "shell menu refresh", "conflict alert presenter",
                             "user notice clearer", "click pause check", "relaunch preparation",
                             "application terminator", "preferences window",
                             "session expiry owner", "shell presenter", "shell permission check", "sync environment",
                             "sync pass line", "finder menu share-link window", "finder menu history window"}) {
        EXPECT_TRUE(registered(name)) << name;
    }
    // Nothing fills a seam by being loaded: only the wiring does.
    EXPECT_EQ(AppHooks::missing().size(), AppHooks::all().size());
    wireApplication();
    auto missing = AppHooks::missing();
    // Joined into one string so that a single failure names every empty seam at once.
    std::string names;
    for (const auto& n : missing) names += n + "; ";
    EXPECT_TRUE(missing.empty()) << "seams the wiring leaves empty: " << names;
}

TEST(AppWiring, ASeamLeftOutIsNamed) {
    plexo::test::TempHome home;
    wireApplication();
    // The provider is cleared after the wiring, because wiring later would fill it again. The
    // comparison with a one-element list proves two things: the cleared seam is reported, and no
    // other seam is.
    UploadLimit::setProvider(nullptr);
    EXPECT_EQ(AppHooks::missing(), std::vector<std::string>{"upload limit provider"});
}

TEST(AppWiring, ASyncEnvironmentWithoutItsRemoteIsNamed) {
    plexo::test::TempHome home;
    wireApplication();
    auto& controller = KQCoreSyncController::sharedInstance();
    auto wired = controller.environment();
    ASSERT_TRUE(wired);
    // Compares addresses: the environment has to hold the process-wide remote itself, not an equal
    // second one.
    EXPECT_EQ(wired->services.remote.get(), &SyncRemote::process());
    // The change is made on a copy, so the wired environment keeps its remote and can be put back
    // at the end. The seam still holds an environment at this point, which means missing() has to
    // look inside it and not only ask whether one was set.
    auto withoutRemote = std::make_shared<SyncEnvironment>(*wired);
    withoutRemote->services.remote = nullptr;
    controller.setEnvironment(withoutRemote);
    EXPECT_EQ(AppHooks::missing(), std::vector<std::string>{"sync environment"});
    controller.setEnvironment(wired);
}

TEST(AppWiring, TheSizeLimitTextShowsTheLimitTheServiceReported) {
    plexo::test::TempHome home;
    auto lproj = home.root() / "Resources" / "en.lproj";
    std::filesystem::create_directories(lproj);
    // The stream is a temporary, so the file is flushed and closed when this statement ends and
    // the table is complete before anything looks up a string.
    std::ofstream(lproj / "Localizable.strings")
        << "\"Upload Quota File Size Error (Description)\" = \"Files over %ld GB cannot be uploaded\";\n";
    // Both overrides are scoped objects declared after the home, so they are undone before the
    // temporary folder they point into goes away.
    plexo::test::ScopedEnv folder("PLEXO_RESOURCES_DIR", (home.root() / "Resources").string());
    plexo::test::ScopedEnv language("LANGUAGE", "en");

    wireApplication();
    // The 4 set here has to travel from KQUserInfo through the wired provider into the %ld of the
    // table's text, which gives "Files over 4 GB cannot be uploaded".
    KQUserInfo::singleUserInfo().setFileUploadLimitSize(4);
    EXPECT_EQ(KQFailItemInfo::getMsgFromCode(19, 0), "Files over 4 GB cannot be uploaded");
    KQUserInfo::singleUserInfo().setFileUploadLimitSize(0);
}

TEST(AppWiring, TheEngineReachesTheSessionAndTheShell) {
    plexo::test::TempHome home;
    wireApplication();
    auto& session = KQLoginManager::defaultManager();
    // Before a login the id is an empty optional, not an empty string. The same check after
    // logOut() shows that signing out returns to this state.
    EXPECT_FALSE(SessionServices::userID());
    KQLogin login;
    login.userIDNo = "1001";
    login.domainID = "d-7";
    session.setupLoginInfo(login);
    EXPECT_EQ(SessionServices::userID(), "1001");
    EXPECT_EQ(SessionServices::domainID(), "d-7");
    // The log-out goes through the seam and not through the session object, so the session having
    // no user info afterwards proves that the engine's call reached the real login manager.
    SessionServices::logOut();
    EXPECT_FALSE(session.userInfo());
    EXPECT_FALSE(SessionServices::userID());
    EXPECT_FALSE(SessionServices::domainID());

    auto& shell = KQAppDelegate::shared();
    shell.setLoginStatus(KQAppDelegate::kLoggedIn);
    // The engine sees the status as a plain number: kLoggedIn arrives as 2, the same value the
    // menu's loginStatus callback answers below.
    EXPECT_EQ(SessionServices::loginStatus(), 2);
    // The engine's progress reaches the menu's status row through the shell, on the main queue.
    StatusMenuModel::Services menuState;
    // The menu asks for its state through these callbacks. Fixed answers replace the session and
    // the engine: signed in, not paused, and one running file.
    menuState.imageExists = [](const std::string&) { return true; };
    menuState.loginStatus = [] { return int64_t{2}; };
    menuState.userName = [] { return std::string("kim"); };
    menuState.isSyncEnginePaused = [] { return false; };
    menuState.firstRunningFile = [] { return StatusMenuModel::RunningFile{"a.txt", 10}; };
    menuState.formatSize = [](uint64_t) { return std::string("10 B"); };
    StatusMenuModel menu(menuState);
    // Installs a plain pointer to a local object. It has to be cleared before the test returns, or
    // the installed pointer would outlive the menu.
    StatusMenuModel::setInstalled(&menu);
    // Makes this thread the main one, so that drainMain() runs the queued work here.
    platform::Queue::setMainThreadToCurrent();
    // The arguments are the total and then the finished count, while the title shows them the
    // other way round: 7 and 3 become "(3/7)". The title is read only after the drain, since the
    // update travels over the main queue.
    EXPECT_TRUE(SessionServices::refreshMainMenuWithSyncProgressInfo(7, 3));
    platform::Queue::drainMain();
    EXPECT_NE(menu.row().title().find("(3/7)"), std::string::npos) << menu.row().title();
    // Unread notices mark the menu's notices item, and the mark goes when they are read.
    for (bool unread : {true, false}) {
        platform::Notification note;
        // The notification carries the address of the loop variable. The queue is drained within
        // the same pass, while that variable still exists.
        note.object = &unread;
        shell.nBadgeStatusChanged(note);
        platform::Queue::drainMain();
        EXPECT_EQ(menu.item(StatusMenuModel::kNotice).unreadMarker, unread);
    }
    StatusMenuModel::setInstalled(nullptr);
    shell.setLoginStatus(KQAppDelegate::kLoggedOut);
}

TEST(AppWiring, WhatTheShellSetsOnTheTrayReachesTheMenu) {
    plexo::test::TempHome home;
    plexo::test::RecordingOpener opener(home.root() / "bin");
    wireApplication();
    platform::Queue::setMainThreadToCurrent();
    auto& shell = KQAppDelegate::shared();
    shell.setSUserName("kim");
    StatusMenuModel::Services menuState;
    menuState.imageExists = [](const std::string&) { return true; };
    menuState.loginStatus = [] { return int64_t{2}; };
    menuState.userName = [] { return std::string("kim"); };
    menuState.rootFormat = [] { return std::optional<std::string>("file:///drive/"); };
    menuState.syncPathExists = [](const std::optional<std::string>&) { return true; };
    menuState.isSyncListEmpty = [] { return false; };
    menuState.hasFailedItems = [] { return false; };
    menuState.isSyncEnginePaused = [] { return false; };
    StatusMenuModel menu(menuState);
    StatusMenuModel::setInstalled(&menu);
    using M = StatusMenuModel;
    // Makes items visible before a step, so that finding them hidden afterwards is the work of
    // that step.
    const auto shown = [&](std::initializer_list<int> tags) {
        for (int tag : tags) menu.setMenuItemHidden(tag, false);
    };
    // Answers one flag per tag in the order given, so one comparison with a vector of equal flags
    // covers the whole group.
    const auto hidden = [&](std::initializer_list<int> tags) {
        std::vector<bool> flags;
        for (int tag : tags) flags.push_back(menu.item(tag).hidden);
        return flags;
    };

    // The network is lost while signed out: the folder, web and resync items go, the row and
    // the tooltip say the connection is not stable.
    menu.refreshMainMenuAfterLogin();
    menu.refreshMainMeunWithSyncStatus(5);
    // An assertion and not an expectation: if the items were hidden already, the check after the
    // network loss would prove nothing.
    ASSERT_EQ(hidden({M::kOpenFolder, M::kDriveWeb, M::kResynchronize}), std::vector<bool>(3, false));
    shell.netWorkStatusChanged(0);
    EXPECT_EQ(hidden({M::kOpenFolder, M::kDriveWeb, M::kResynchronize}), std::vector<bool>(3, true));
    EXPECT_EQ(menu.row().image(), "ic_networkError");
    EXPECT_EQ(menu.row().title(), text("tray_syncinfo_network"));
    EXPECT_EQ(menu.row().details(), text("tray_syncinfo_notstable"));
    EXPECT_EQ(menu.toolTip(), text("tray_syncinfo_notstable"));

    // Stopping synchronisation failed: the failure icon, the working items hidden, the row asks
    // to quit.
    const std::initializer_list<int> working = {M::kPauseSync,     M::kFailureItems, M::kNotice,
                                                M::kOpenFolder,    M::kResynchronize, M::kDriveWeb};
    // The network loss has just hidden three of these six items, so they are shown again before
    // the failure is reported.
    shown(working);
    shell.syncStopOperationFailed({});
    EXPECT_EQ(menu.icon(), M::kImageSyncFail);
    EXPECT_EQ(hidden(working), std::vector<bool>(working.size(), true));
    EXPECT_EQ(menu.row().image(), "ic_error");
    EXPECT_EQ(menu.row().title(), text("tray_syncinfo_exception"));
    EXPECT_EQ(menu.row().details(), text("tray_syncinfo_quitApp"));

    // Signed in before any sync folder was chosen: the signed-in icon and the no-folder row.
    shell.startSync();
    EXPECT_EQ(menu.icon(), M::kImageLogin);
    EXPECT_EQ(menu.row().image(), "ic_cloud");
    EXPECT_EQ(menu.row().title(), text("tray_syncinfo_nofolder"));
    EXPECT_EQ(menu.row().details(), "kim");

    // A sign-in refused by policy opens the web sign-in's transfer page (signed out: the drive
    // web page itself).
    EXPECT_EQ(KQAppDelegate::getLoginFailedString(491), text("Policy auth error"));
    // The opening is noticed by polling, for at most 500 rounds of 10 ms, or about 5 s, and the
    // loop ends as soon as one address is recorded.
    for (int i = 0; i < 500 && opener.opened().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(opener.opened(), std::vector<std::string>{KQDomainConfig::replaceDomain(KQOpenUrlTool::driveWebUrl())});

    StatusMenuModel::setInstalled(nullptr);
    shell.setSUserName("");
}
