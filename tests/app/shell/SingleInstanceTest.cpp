#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell/SingleInstance.h"
#include "tests/support/Process.h"
#include "tests/support/TempHome.h"

using namespace std::chrono_literals;

namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override { options.location.baseDirectory = sockets.path() / "plexodrive"; }

    std::shared_ptr<SingleInstance> claim() {
        return SingleInstance::claim(
            [this](const std::vector<std::string>& arguments) {
                std::lock_guard lock(mutex);
                received.push_back(arguments);
            },
            platform::Queue::create("test.instance"), options);
    }
    std::vector<std::vector<std::string>> takeReceived() {
        std::lock_guard lock(mutex);
        return std::exchange(received, {});
    }
    int peer(const std::vector<std::string>& prefix, const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{INSTANCE_PEER_PATH};
        argv.insert(argv.end(), prefix.begin(), prefix.end());
        argv.push_back(options.location.baseDirectory.string());
        argv.push_back(std::to_string(::geteuid()));
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return plexo::test::runCommand(argv);
    }

    plexo::test::TempDir sockets{"si", "/tmp"};
    platform::PortOptions options;
    std::mutex mutex;
    std::vector<std::vector<std::string>> received;
};

}  // namespace

TEST_F(SingleInstanceTest, ALaterStartHandsItsArgumentsToTheRunningCopy) {
    auto first = claim();
    ASSERT_TRUE(first);
    // While it runs, nothing else can serve the name.
    EXPECT_FALSE(claim());

    const std::vector<std::string> given{"-redirectLog", "plexodrive://sso/callback?code=abc&state=1", "naïve ü"};
    EXPECT_TRUE(SingleInstance::handOver(given, options));
    EXPECT_EQ(peer({}, {"plexodrive://sso/x"}), 0);
    EXPECT_EQ(takeReceived(), (std::vector<std::vector<std::string>>{given, {"plexodrive://sso/x"}}));

    // Once it ends, no one takes arguments, and a new start may serve.
    first->invalidate();
    EXPECT_FALSE(SingleInstance::handOver({"x"}, options));
    EXPECT_TRUE(claim());
}

TEST_F(SingleInstanceTest, OnlyAListOfTextsCrosses) {
    const std::vector<std::vector<std::string>> lists{{}, {""}, {"a", "b\nc", "\"quoted\""}};
    for (const auto& list : lists) EXPECT_EQ(SingleInstance::decode(SingleInstance::encode(list)), list);
    for (const char* bad : {"", "{}", "[1]", "[\"a\", null]", "\"a\"", "[\"a\""})
        EXPECT_FALSE(SingleInstance::decode(bad)) << bad;
}

TEST_F(SingleInstanceTest, AProcessOfAnotherUserIsRefusedEvenWhenItReachesTheSocket) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    auto first = claim();
    ASSERT_TRUE(first);
    // Someone opened the folder and the socket to everyone: the peer check still holds.
    const auto dir = options.location.baseDirectory;
    ASSERT_EQ(::chmod(sockets.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(::chmod((dir / (std::string(SingleInstance::kPortName) + ".sock")).c_str(), 0666), 0);
    EXPECT_EQ(peer({"--uid", "65534"}, {"plexodrive://sso/callback?code=stolen"}), 3);
    EXPECT_TRUE(takeReceived().empty());
    // The same program as our own user is taken.
    EXPECT_EQ(peer({}, {"plexodrive://sso/ok"}), 0);
    EXPECT_EQ(takeReceived(), (std::vector<std::vector<std::string>>{{"plexodrive://sso/ok"}}));
}
