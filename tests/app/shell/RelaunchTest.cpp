#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/Process.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempHome.h"

using namespace std::chrono_literals;

namespace {
std::string read(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
}  // namespace

// The relaunched process starts only after the first one has ended, and finds the database
// closed, encrypted and holding the row that was still waiting in the writer.
TEST(Relaunch, TheNewProcessStartsAfterTheOldOneClosedItsDatabase) {
    plexo::test::TempHome home;
    const auto record = home.root() / "record";
    plexo::test::ScopedEnv env("RELAUNCH_RECORD", record.string());
    plexo::test::ChildProcess first({RELAUNCH_PEER_PATH, "start"}, (home.root() / "peer.log").string());
    EXPECT_EQ(first.wait(60s), 0);
    for (auto until = std::chrono::steady_clock::now() + 60s;
         read(record).find("second") == std::string::npos && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(50ms);
    const std::string lines = read(record);
    EXPECT_NE(lines.find("waiting yes"), std::string::npos) << lines;
    EXPECT_NE(lines.find("second ended 1 encrypted 1 row 1 args 1"), std::string::npos) << lines << read(home.root() / "peer.log");
}
