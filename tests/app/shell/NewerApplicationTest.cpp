/*
 * Tests the switch to the newer drive application: this one may quit only after the newer one was
 * opened, and a sign-in asks the user first. A script named gio replaces the desktop's launcher,
 * writes its arguments to a file and exits with a chosen code, so both success and failure can be
 * played through. Quitting is replaced by a counter set through KQCommonTool::setTerminator.
 * Results arrive later, so the tests pump the main queue until a log line, a count or a window
 * change shows up.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include "app/core/KQCommonTool.h"
#include "app/shell/AppShellPresenter.h"
#include "app/shell/KQAppDelegate.h"
#include "app/ui/notices/KQNewAlertDocument.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Localization.h"
#include "platform/system/Workspace.h"
#include "tests/app/core/KQCoreTestSupport.h"
#include "tests/support/BundleResources.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ProgramsOnPath.h"
#include "tests/support/TempHome.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Runs the main queue (and the windows' events, when there are windows) until done or the bound.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    // Events are processed only if an application object exists, as the first test has none. The
    // condition is asked once more after the bound, so work that finished during the last sleep
    // still counts.
    for (auto until = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < until;) {
        platform::Queue::drainMain();
        if (QCoreApplication::instance()) QApplication::processEvents();
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

// The newer drive application's desktop entry; answers its path.
fs::path installNewerApplication(const plexo::test::TempHome& home) {
    // The file is named after the newer application's bundle identifier, under "applications" in
    // the test's data home.
    const fs::path entry =
        home.dataHome() / "applications" / (std::string(KQCommonTool::kNewDriveBundleIdentifier) + ".desktop");
    fs::create_directories(entry.parent_path());
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nExec=/bin/true\n";
    return entry;
}

}  // namespace

TEST(NewerApplication, ThisApplicationQuitsOnlyOnceTheNewerOneWasOpened) {
    plexo::test::TempHome home;
    CapturedLog log;
    platform::Queue::setMainThreadToCurrent();
    std::atomic<int> quits{0};
    // Counts the requests to quit instead of ending the test process. The function refers to a
    // local counter, so it has to be removed before the test returns.
    KQCommonTool::setTerminator([&] { ++quits; });
    // The desktop's launcher, recording what it starts; it fails when told to.
    const fs::path launched = home.root() / "launched";
    plexo::test::ProgramsOnPath programs(home.root() / "bin");
    // The script fails only while LAUNCH_EXIT is set. Without it the exit code falls back to 0, so
    // leaving the scope of the override below is enough to make the launcher work again.
    programs.add("gio", "echo \"$@\" >> '" + launched.string() + "'\nexit ${LAUNCH_EXIT:-0}\n");
    const std::string failed = "the newer drive application could not be opened: keep running";

    // Not installed: both switches leave this application running.
    KQCommonTool::relaunchNewDriveApplicationAfterInstallSuccess();
    KQCommonTool::relaunchNewDriveApplication();
    // Each of the two calls is expected to log a line of its own, so the wait is for two lines and
    // not for the first.
    EXPECT_TRUE(pumpUntil([&] { return log.lines().size() >= 2; }, 10s));
    EXPECT_TRUE(log.contains("sync action", failed));
    EXPECT_EQ(quits, 0);

    const fs::path entry = installNewerApplication(home);
    {
        // Installed, but it does not start.
        plexo::test::ScopedEnv failing("LAUNCH_EXIT", "1");
        // Taken before the call, because the earlier failures already logged lines and only a new
        // one shows that this attempt has ended.
        const size_t before = log.lines().size();
        KQCommonTool::relaunchNewDriveApplicationAfterInstallSuccess();
        EXPECT_TRUE(pumpUntil([&] { return log.lines().size() > before; }, 10s));
        EXPECT_EQ(quits, 0);
    }
    // Opened: this one quits.
    KQCommonTool::relaunchNewDriveApplicationAfterInstallSuccess();
    EXPECT_TRUE(pumpUntil([&] { return quits == 1; }, 10s));
    std::ifstream in(launched);
    std::string line;
    // By now the launcher has run twice, and the first line comes from the attempt that failed.
    // Both were given the same desktop entry.
    std::getline(in, line);
    EXPECT_EQ(line, "launch " + entry.string());
    KQCommonTool::setTerminator(nullptr);
}

TEST(NewerApplication, ASignInFirstAsksWhetherToMoveToTheNewerApplication) {
    plexo::test::TempHome home;
    CapturedLog log;
    // QApplication keeps references to argc and argv, so they must stay valid for as long as it
    // lives.
    static int argc = 1;
    static char name[] = "NewerApplicationTest";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    platform::Queue::setMainThreadToCurrent();
    plexo::test::useBundleResources();
    auto& strings = platform::Localization::main();
    ShellPresenter::install(std::make_shared<AppShellPresenter>());
    std::atomic<int> quits{0};
    KQCommonTool::setTerminator([&] { ++quits; });
    // The newer application is installed, but the desktop's launcher cannot start it.
    const fs::path launched = home.root() / "launched";
    plexo::test::ProgramsOnPath programs(home.root() / "bin");
    programs.add("gio", "echo \"$@\" >> '" + launched.string() + "'\nexit 1\n");
    const fs::path entry = installNewerApplication(home);
    // Finds the question among the open windows, and answers null when no visible one is left. The
    // tests use it both to get the alert and to see that it has closed.
    const auto question = []() -> KQNewAlertDocument* {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* alert = dynamic_cast<KQNewAlertDocument*>(window); alert && alert->isVisible()) return alert;
        return nullptr;
    };
    auto& delegate = KQAppDelegate::shared();
    // No login record: a sign-in that goes on ends at once.
    const platform::Notification signedIn;

    // Cancelled: the sign-in goes on here and nothing is started.
    delegate.ssoLoginFinished(signedIn);
    // Looked up without pumping first: the question has to be visible when ssoLoginFinished()
    // returns, and that call must not wait for the answer.
    KQNewAlertDocument* alert = question();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->lblTitle()->text().toStdString(), strings.localizedString("alert_new_exp_delete"));
    EXPECT_EQ(alert->btnDone()->text().toStdString(), strings.localizedString("alert_confirm"));
    EXPECT_EQ(alert->btnCancel()->text().toStdString(), strings.localizedString("alert_cancel"));
    EXPECT_NE(alert->lblTitle()->text().toStdString(), "alert_new_exp_delete") << "the strings table has the question";
    // The condition is never true, so this runs for the full 100 ms and lets the window be laid
    // out and painted before the picture is taken.
    pumpUntil([] { return false; }, std::chrono::milliseconds(100));
    const fs::path folder = fs::path(PLEXO_BUILD_DIR) / "screenshots";
    fs::create_directories(folder);
    const fs::path picture = folder / "newer-application-question.png";
    EXPECT_TRUE(alert->grab().toImage().save(QString::fromStdString(picture.string())));
    alert->btnCancel()->click();
    EXPECT_TRUE(pumpUntil([&] { return question() == nullptr; }, 10s));
    // The script creates this file on its first run, so its absence proves that the launcher was
    // not started.
    EXPECT_FALSE(fs::exists(launched));

    // Confirmed: the newer application is opened; it did not start, so this one keeps running.
    delegate.ssoLoginFinished(signedIn);
    // The first alert was seen to close, so this one belongs to the second sign-in.
    alert = question();
    ASSERT_NE(alert, nullptr);
    alert->btnDone()->click();
    const std::string failed = "the newer drive application could not be opened";
    EXPECT_TRUE(pumpUntil([&] { return log.contains("sync action", failed); }, 10s));
    std::ifstream in(launched);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "launch " + entry.string());
    EXPECT_EQ(quits, 0);
    KQCommonTool::setTerminator(nullptr);
    // Removes the process-wide presenter while the QApplication still exists, as that is destroyed
    // only when the test returns.
    ShellPresenter::install(nullptr);
}
