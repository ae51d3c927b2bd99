#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/core/KQCommonTool.h"
#include "platform/dispatch/Queue.h"
#include "platform/system/Workspace.h"
#include "tests/app/core/KQCoreTestSupport.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ProgramsOnPath.h"
#include "tests/support/TempHome.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Runs the main queue until done or the bound.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    for (auto until = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < until;) {
        platform::Queue::drainMain();
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

}  // namespace

TEST(NewerApplication, ThisApplicationQuitsOnlyOnceTheNewerOneWasOpened) {
    plexo::test::TempHome home;
    CapturedLog log;
    platform::Queue::setMainThreadToCurrent();
    std::atomic<int> quits{0};
    KQCommonTool::setTerminator([&] { ++quits; });
    // The desktop's launcher, recording what it starts; it fails when told to.
    const fs::path launched = home.root() / "launched";
    plexo::test::ProgramsOnPath programs(home.root() / "bin");
    programs.add("gio", "echo \"$@\" >> '" + launched.string() + "'\nexit ${LAUNCH_EXIT:-0}\n");
    const std::string failed = "the newer drive application could not be opened: keep running";

    // Not installed: both switches leave this application running.
    KQCommonTool::relaunchNewDriveApplicationAfterInstallSuccess();
    KQCommonTool::relaunchNewDriveApplication();
    EXPECT_TRUE(pumpUntil([&] { return log.lines().size() >= 2; }, 10s));
    EXPECT_TRUE(log.contains("sync action", failed));
    EXPECT_EQ(quits, 0);

    const fs::path entry = home.dataHome() / "applications" / (std::string(KQCommonTool::kNewDriveBundleIdentifier) + ".desktop");
    fs::create_directories(entry.parent_path());
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nExec=/bin/true\n";
    {
        // Installed, but it does not start.
        plexo::test::ScopedEnv failing("LAUNCH_EXIT", "1");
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
    std::getline(in, line);
    EXPECT_EQ(line, "launch " + entry.string());
    KQCommonTool::setTerminator(nullptr);
}
