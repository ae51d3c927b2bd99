// The tray menu as the shell installs it: the real strings, settings and session state, and
// the shell's own steps behind the sign-in and sign-out items.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <algorithm>
#include <chrono>
#include <thread>

#include "app/shell/KQAppDelegate.h"
#include "app/shell/KQAppDelegateMainMenu.h"
#include "app/shell/MigrateShareWindowDocument.h"
#include "app/transport/KQDomainConfig.h"
#include "app/ui/notices/KQOpenUrlTool.h"
#include "app/ui/menu/StatusMenuModel.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/RecordingOpener.h"
#include "tests/support/TempHome.h"
#include "tests/support/BundleResources.h"

using M = StatusMenuModel;

namespace {

// The action of that title in the application's one menu window.
QAction* trayAction(const std::string& title) {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* menu = qobject_cast<QMenu*>(window))
            for (QAction* action : menu->actions())
                if (action->text().toStdString() == title) return action;
    return nullptr;
}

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
    plexo::test::useBundleResources();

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
    // The tray's menu among the application's windows.
    ASSERT_NE(trayAction(menu.item(M::kLogout).title), nullptr);

    EXPECT_EQ(menu.item(M::kLogin).title, "Sign In");
    EXPECT_EQ(menu.icon(), M::kImageLogout);
    EXPECT_EQ(menu.toolTip(), "PlexoDrive: not signed in");
    EXPECT_TRUE(menu.item(M::kOpenFolder).hidden);

    // Signed in, in a fresh home: no sync root is stored yet.
    KQAppDelegate::shared().setSUserName("kim@example.com");
    KQAppDelegate::shared().setLoginStatusOnly(KQAppDelegate::kLoggedIn);
    menu.refreshMainMenuAfterLogin();
    EXPECT_EQ(menu.toolTip(), "kim@example.com's PlexoDrive");
    EXPECT_FALSE(menu.item(M::kOpenFolder).hidden);
    EXPECT_FALSE(menu.item(M::kOpenFolder).enabled);
    EXPECT_EQ(trayAction(menu.item(M::kLogout).title)->isVisible(), true);

    // The items that belong to the shell's own steps; the drive web page opens signed out as it is.
    menu.activate(M::kDriveWeb);
    EXPECT_TRUE(waitFor([&] { return !opener.opened().empty(); }));
    EXPECT_EQ(opener.opened(), std::vector<std::string>{KQDomainConfig::replaceDomain(KQOpenUrlTool::driveWebUrl())});
    menu.activate(M::kLogin);  // no stored user: straight to the login page
    // A logout while the migration window is held drops its timer: the window stays.
    platform::UserDefaults::standard().setInteger(KQAppDelegate::kMigrationWindowMinimumKey, 300);
    MigrateShareWindowDocument::registerClass();
    auto window = KQDocumentController::openDocumentWithType(KQMigrateShareDocument::kDocumentType, true);
    KQAppDelegate::shared().shareFolderMigrationEnded(window, std::chrono::system_clock::now(), true);
    menu.activate(M::kLogout);
    EXPECT_EQ(calls, (std::vector<std::string>{"login page", "sso logout", "logout finished"}));
    waitFor([] { return false; }, std::chrono::milliseconds(500));
    const auto open = KQDocumentController::sharedDocumentController().documents();
    EXPECT_NE(std::find(open.begin(), open.end(), window), open.end());
    KQDocumentController::closeAllDocuments();

    // Progress reported from any thread reaches the row on the main queue.
    KQAppDelegate::shared().refreshMainMenuWithSyncProgressInfo({4, 4});
    platform::Queue::drainMain();
    EXPECT_EQ(menu.row().title(), "Up to date");
}
