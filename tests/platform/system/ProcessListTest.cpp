/*
 * Looks for processes by the file name of their executable: first this test itself, then a child
 * started for the purpose. The child is a copy of the sleep program under a unique long name, so a
 * match can't come from an unrelated process. Starting and ending take time, so changes in the
 * process list are polled for.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/system/ProcessList.h"
#include "tests/support/Process.h"
#include "tests/support/TempHome.h"

using platform::ProcessList;
namespace fs = std::filesystem;

namespace {
// Checks every 20 ms, and once more after the deadline so that a late change is not missed.
bool waitFor(const std::function<bool()>& condition, std::chrono::seconds timeout = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}
}  // namespace

TEST(ProcessList, ContainsThisTestByExecutableName) {
    // /proc/self/exe links to the running executable, which gives the expected name without
    // relying on how the test was launched.
    const std::string self = fs::read_symlink("/proc/self/exe").filename().string();
    bool found = false;
    for (const auto& p : ProcessList::processes()) {
        if (p.pid == ::getpid()) {
            found = true;
            EXPECT_EQ(p.name, self);
            EXPECT_EQ(p.path, fs::read_symlink("/proc/self/exe").string());
        }
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(ProcessList::nameOf(::getpid()), self);
    EXPECT_TRUE(ProcessList::isRunning(self, false));
    // An unknown pid yields an empty name, and an empty name matches no process.
    EXPECT_EQ(ProcessList::nameOf(0), "");
    EXPECT_FALSE(ProcessList::isRunning(""));
}

// The name is the executable's, not the kernel's 15-character command name.
TEST(ProcessList, FindsOtherProcessesByTheirLongExecutableName) {
    plexo::test::TempDir dir("plexo-proc");
    // The pid keeps parallel runs apart. The fixed part alone has 27 characters, well over the
    // kernel's limit of 15.
    const std::string name = "plexo-long-executable-name-" + std::to_string(::getpid());
    const fs::path copy = dir.path() / name;
    const std::string sleepPath = plexo::test::findProgram("sleep");
    ASSERT_FALSE(sleepPath.empty());
    fs::copy_file(sleepPath, copy);
    fs::permissions(copy, fs::perms::owner_all);
    EXPECT_FALSE(ProcessList::isRunning(name));
    {
        // The inner block bounds the child's lifetime: it is ended at the closing brace, and the
        // check after it expects the name to disappear.
        plexo::test::ChildProcess child({copy.string(), "60"});
        // The name appears only once the child has executed the copy, so nameOf is not asked
        // before that.
        ASSERT_TRUE(waitFor([&] { return ProcessList::isRunning(name); }));
        EXPECT_EQ(ProcessList::nameOf(child.pid()), name);
        std::ifstream comm("/proc/" + std::to_string(child.pid()) + "/comm");
        std::string shortName;
        std::getline(comm, shortName);
        EXPECT_LT(shortName.size(), name.size());
    }
    EXPECT_TRUE(waitFor([&] { return !ProcessList::isRunning(name); }));
}
