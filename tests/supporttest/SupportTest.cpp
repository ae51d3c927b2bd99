/*
 * Checks two of the test helpers themselves: a temporary home that redirects the process's folder
 * variables and puts them back, and a real broker process that can be started, killed and started
 * again.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "tests/support/MosquittoBroker.h"
#include "tests/support/TempHome.h"

namespace fs = std::filesystem;
using namespace plexo::test;

TEST(TempHome, PointsEveryFolderInsideOneTemporaryRootAndRestores) {
    std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    // Declared outside the inner block, so the path is still known once home is destroyed and the
    // folder has to be gone.
    fs::path root;
    {
        TempHome home;
        root = home.root();
        for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"}) {
            const char* v = std::getenv(var);
            ASSERT_NE(v, nullptr) << var;
            // rfind with start 0 can match only at position 0, which makes this a prefix test.
            EXPECT_EQ(std::string(v).rfind(root.string(), 0), 0u) << var << "=" << v;
            EXPECT_TRUE(fs::is_directory(v)) << var;
        }
    }
    EXPECT_FALSE(fs::exists(root));
    EXPECT_EQ(std::getenv("HOME") ? std::getenv("HOME") : "", oldHome);
}

TEST(MosquittoBroker, StartsKillsAndRestartsOnItsPort) {
    MosquittoBroker broker;
    ASSERT_TRUE(broker.started()) << broker.log();
    EXPECT_TRUE(waitForPort(broker.port(), std::chrono::seconds(1)));
    // Read before the kill, because the check below probes the old process; signal 0 would still
    // succeed on a child not yet reaped.
    const pid_t pid = broker.pid();
    broker.kill();
    // Gone and reaped; its port is free, and a test running beside this one may take it at once.
    EXPECT_NE(::kill(pid, 0), 0);
    ASSERT_TRUE(broker.restart()) << broker.log();
}

TEST(MosquittoBroker, WithPasswordStarts) {
    MosquittoBroker::Options options;
    options.user = "alice";
    options.password = "secret";
    MosquittoBroker broker(options);
    ASSERT_TRUE(broker.started()) << broker.log();
}
