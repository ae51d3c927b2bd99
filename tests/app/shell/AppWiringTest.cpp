#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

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
#include "app/transport/KQUserInfo.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Localization.h"
#include "tests/support/TempHome.h"

namespace {
bool registered(const std::string& name) {
    auto hooks = AppHooks::all();
    return std::any_of(hooks.begin(), hooks.end(), [&](const AppHooks::Hook& h) { return h.name == name; });
}
}  // namespace

// One process per case (ctest): the first case sees the seams before any wiring.
TEST(AppWiring, EverySeamIsEmptyBeforeAndFilledAfterTheWiring) {
    plexo::test::TempHome home;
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
    std::string names;
    for (const auto& n : missing) names += n + "; ";
    EXPECT_TRUE(missing.empty()) << "seams the wiring leaves empty: " << names;
}

TEST(AppWiring, ASeamLeftOutIsNamed) {
    plexo::test::TempHome home;
    wireApplication();
    UploadLimit::setProvider(nullptr);
    EXPECT_EQ(AppHooks::missing(), std::vector<std::string>{"upload limit provider"});
}

TEST(AppWiring, ASyncEnvironmentWithoutItsRemoteIsNamed) {
    plexo::test::TempHome home;
    wireApplication();
    auto& controller = KQCoreSyncController::sharedInstance();
    auto wired = controller.environment();
    ASSERT_TRUE(wired);
    EXPECT_EQ(wired->services.remote.get(), &SyncRemote::process());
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
    std::ofstream(lproj / "Localizable.strings")
        << "\"Upload Quota File Size Error (Description)\" = \"Files over %ld GB cannot be uploaded\";\n";
    auto& strings = platform::Localization::main();
    auto previous = strings.resourcesDirectory();
    strings.setResourcesDirectory(home.root() / "Resources");
    strings.setLanguage("en");

    wireApplication();
    KQUserInfo::singleUserInfo().setFileUploadLimitSize(4);
    EXPECT_EQ(KQFailItemInfo::getMsgFromCode(19, 0), "Files over 4 GB cannot be uploaded");
    KQUserInfo::singleUserInfo().setFileUploadLimitSize(0);
    strings.setResourcesDirectory(previous);
}

TEST(AppWiring, TheEngineReachesTheSessionAndTheShell) {
    plexo::test::TempHome home;
    wireApplication();
    auto& session = KQLoginManager::defaultManager();
    EXPECT_FALSE(SessionServices::userID());
    KQLogin login;
    login.userIDNo = "1001";
    login.domainID = "d-7";
    session.setupLoginInfo(login);
    EXPECT_EQ(SessionServices::userID(), "1001");
    EXPECT_EQ(SessionServices::domainID(), "d-7");
    SessionServices::logOut();
    EXPECT_FALSE(session.userInfo());
    EXPECT_FALSE(SessionServices::userID());
    EXPECT_FALSE(SessionServices::domainID());

    auto& shell = KQAppDelegate::shared();
    shell.setLoginStatus(KQAppDelegate::kLoggedIn);
    EXPECT_EQ(SessionServices::loginStatus(), 2);
    // The engine's progress reaches the menu's status row through the shell, on the main queue.
    StatusMenuModel::Services menuState;
    menuState.imageExists = [](const std::string&) { return true; };
    menuState.loginStatus = [] { return int64_t{2}; };
    menuState.userName = [] { return std::string("kim"); };
    menuState.isSyncEnginePaused = [] { return false; };
    menuState.firstRunningFile = [] { return StatusMenuModel::RunningFile{"a.txt", 10}; };
    menuState.formatSize = [](uint64_t) { return std::string("10 B"); };
    StatusMenuModel menu(menuState);
    StatusMenuModel::setInstalled(&menu);
    platform::Queue::setMainThreadToCurrent();
    EXPECT_TRUE(SessionServices::refreshMainMenuWithSyncProgressInfo(7, 3));
    platform::Queue::drainMain();
    EXPECT_NE(menu.row().title().find("(3/7)"), std::string::npos) << menu.row().title();
    // Unread notices mark the menu's notices item, and the mark goes when they are read.
    for (bool unread : {true, false}) {
        platform::Notification note;
        note.object = &unread;
        shell.nBadgeStatusChanged(note);
        platform::Queue::drainMain();
        EXPECT_EQ(menu.item(StatusMenuModel::kNotice).unreadMarker, unread);
    }
    StatusMenuModel::setInstalled(nullptr);
    shell.setLoginStatus(KQAppDelegate::kLoggedOut);
}
