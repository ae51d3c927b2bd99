// The tray menu as the shell installs it: the real strings, settings and session state, and
// the shell's own steps behind the sign-in and sign-out items.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <chrono>
#include <thread>

#include "app/shell/KQAppDelegate.h"
#include "app/shell/KQAppDelegateMainMenu.h"
#include "app/transport/KQDomainConfig.h"
#include "app/ui/notices/KQOpenUrlTool.h"
#include "app/ui/menu/StatusMenuModel.h"
#include "app/ui/menu/StatusMenuTray.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Localization.h"
#include "tests/support/RecordingOpener.h"
#include "tests/support/TempHome.h"

using M = StatusMenuModel;

namespace {

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    for (auto until = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < until;) {
        platform::Queue::drainMain();
        QApplication::processEvents();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

}  // namespace

TEST(StatusMenuInstall, TheShellsMenuStartsSignedOutAndReachesTheShell) {
    plexo::test::TempHome home;
    static int argc = 1;
    static char name[] = "StatusMenuInstallTest";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    platform::Queue::setMainThreadToCurrent();
    platform::Localization::main().setResourcesDirectory(std::filesystem::path(PLEXO_BUNDLE_DIR) / "Resources");

    plexo::test::RecordingOpener opener(home.root() / "bin");
    std::vector<std::string> calls;
    StatusMenuShellHooks hooks;
    hooks.openLoginDocument = [&] { calls.push_back("login page"); };
    hooks.ssoLoginOut = [&] { calls.push_back("sso logout"); };
    hooks.logoutDidFinish = [&] { calls.push_back("logout finished"); };
    ASSERT_EQ(M::installed(), nullptr);
    M& menu = installStatusMenu(hooks);
    EXPECT_EQ(M::installed(), &menu);
    EXPECT_EQ(&installStatusMenu({}), &menu);  // once per process
    ASSERT_NE(installedStatusMenuTray(), nullptr);

    EXPECT_EQ(menu.item(M::kLogin).title, "Log In");
    EXPECT_EQ(menu.icon(), M::kImageLogout);
    EXPECT_EQ(menu.toolTip(), "PlexoDrive: not logged in");
    EXPECT_TRUE(menu.item(M::kOpenFolder).hidden);

    // Signed in, in a fresh home: no sync root is stored yet.
    KQAppDelegate::shared().setSUserName("kim@example.com");
    KQAppDelegate::shared().setLoginStatusOnly(KQAppDelegate::kLoggedIn);
    menu.refreshMainMenuAfterLogin();
    EXPECT_EQ(menu.toolTip(), "kim@example.com's PlexoDrive");
    EXPECT_FALSE(menu.item(M::kOpenFolder).hidden);
    EXPECT_FALSE(menu.item(M::kOpenFolder).enabled);
    EXPECT_EQ(installedStatusMenuTray()->action(M::kLogout)->isVisible(), true);

    // The items that belong to the shell's own steps; the drive web page opens signed out as it is.
    menu.activate(M::kDriveWeb);
    EXPECT_TRUE(waitFor([&] { return !opener.opened().empty(); }));
    EXPECT_EQ(opener.opened(), std::vector<std::string>{KQDomainConfig::replaceDomain(KQOpenUrlTool::driveWebUrl())});
    menu.activate(M::kLogin);  // no stored user: straight to the login page
    menu.activate(M::kLogout);
    EXPECT_EQ(calls, (std::vector<std::string>{"login page", "sso logout", "logout finished"}));

    // Progress reported from any thread reaches the row on the main queue.
    KQAppDelegate::shared().refreshMainMenuWithSyncProgressInfo({4, 4});
    platform::Queue::drainMain();
    EXPECT_EQ(menu.row().title(), "Up to date");
}
