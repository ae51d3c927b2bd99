/*
 * Runs small tools through KQFileCommand and checks whether they started, their exit status, their
 * output and the time limit.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/logging/KQFileCommand.h"
#include "tests/support/TempHome.h"

// The echo row shows that arguments arrive as plain text, with nothing expanded. The sh row shows
// that error output is left out and status 3 is passed on. A tool that cannot be started gives -1.
TEST(KQFileCommandTest, RunsToolsWithoutAShellInTheirWorkingFolder) {
    plexo::test::TempDir dir;
    struct Case {
        const char* tool;
        std::vector<std::string> arguments;
        bool started;
        int status;
        std::string output;
    } cases[] = {
        {"pwd", {}, true, 0, dir.path().string() + "\n"},
        {"echo", {"a b", "$HOME", ";", "`id`"}, true, 0, "a b $HOME ; `id`\n"},
        {"sh", {"-c", "echo out; echo err >&2; exit 3"}, true, 3, "out\n"},
        {"/nonexistent/tool", {}, false, -1, ""},
    };
    for (const auto& c : cases) {
        auto result = KQFileCommand::runAsCommand(c.tool, c.arguments, dir.path().string());
        EXPECT_EQ(result.started, c.started) << c.tool;
        EXPECT_EQ(result.exitStatus, c.status) << c.tool;
        EXPECT_EQ(result.output, c.output) << c.tool;
    }
}

TEST(KQFileCommandTest, AToolThatOutlivesItsBoundIsKilled) {
    plexo::test::TempDir dir;
    // Sleeps far longer than its 200 ms limit, so it counts as started and timed out, but not as
    // succeeded.
    auto result = KQFileCommand::runAsCommand("sleep", {"30"}, dir.path().string(), std::chrono::milliseconds(200));
    EXPECT_TRUE(result.started);
    EXPECT_TRUE(result.timedOut);
    EXPECT_FALSE(result.succeeded());
}
