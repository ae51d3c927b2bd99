// The service or the push broker goes away during a pass: the pass ends without a hang, no
// local file is lost or half written, and once the service is back the client converges.
#include <signal.h>

#include <filesystem>

#include "platform/foundation/UserDefaults.h"
#include "tests/e2e/SyncWorld.h"

namespace fs = std::filesystem;

namespace plexo::e2e {
namespace {

constexpr std::chrono::milliseconds kShortTimeout{1500};

class NetworkLossTest : public SyncWorld {
protected:
    void TearDown() override {
        SyncWorld::TearDown();
        setRequestTimeouts(std::nullopt);  // the session's home stays until the test ends
    }
    void SetUp() override {
        SyncWorld::SetUp();
        if (HasFatalFailure()) return;
        platform::UserDefaults::standard().setInteger(KQLoginManagerMQTT::kConnectGuardKey, 100);
        platform::UserDefaults::standard().setInteger(KQLoginManagerMQTT::kRetryUnitKey, 100);
        syncPersonalDrive();
        startSync();
        ASSERT_TRUE(waitUntilIdle());
    }

    // Local files with transfers of some length; answers their contents by path.
    std::map<std::string, std::string> writeLocalFiles() {
        std::map<std::string, std::string> files;
        for (int i = 0; i < 6; ++i) {
            std::string bytes(200000 + 1000 * i, static_cast<char>('a' + i));
            files["/up" + std::to_string(i) + ".bin"] = bytes;
        }
        files["/Big/large.bin"] = std::string(6 << 20, 'L');
        // Made by another process, as a user's programs make them (the client's own are ignored).
        EXPECT_TRUE(inAnotherProcess([&] {
            for (const auto& [path, bytes] : files) writeFile(my() + path, bytes);
        }));
        return files;
    }
    // Waits (bounded) until the client has sent an upload to the storage host.
    bool uploadStarted() {
        return pumpUntil([&] { return !controlGet("/_control/requests", {{"host", "storage"}}).empty(); }, 90s);
    }
    // Every local file is whole: the test's bytes, never a part of them.
    void expectLocalFilesWhole(const std::map<std::string, std::string>& files) {
        for (const auto& [path, bytes] : files) {
            ASSERT_TRUE(fs::exists(my() + path)) << path;
            EXPECT_EQ(fileHash(my() + path), sha256(bytes)) << path;
        }
    }
    void restartBrokerWhile(const std::function<void()>& whileDown);
    void expectConverged() {
        ASSERT_TRUE(waitUntilIdle(90s));
        Snapshot server = serverTree();
        Snapshot local = localTree(my());
        EXPECT_EQ(treeDifferences(local, server), "") << "local:\n" << printSnapshot(local) << "server:\n" << printSnapshot(server);
    }
};

TEST_F(NetworkLossTest, EveryRequestDroppedDuringUploadsThenTheServiceIsBack) {
    auto files = writeLocalFiles();
    ASSERT_TRUE(uploadStarted());
    control("/_control/faults", {{"action", "drop"}, {"count", -1}});
    // The pass ends (failed) without a hang; nothing local is touched.
    EXPECT_TRUE(waitUntilIdle(90s));
    expectLocalFilesWhole(files);
    client("control").Delete("/_control/faults");
    // The next sign-in retries what failed.
    restartSync();
    expectConverged();
    expectLocalFilesWhole(files);
}

TEST_F(NetworkLossTest, TheEmulatorFrozenLongerThanTheTimeOutsThenThawed) {
    // The client's time-outs shortened, the service silent for longer than them.
    setRequestTimeouts(kShortTimeout);
    auto files = writeLocalFiles();
    ASSERT_EQ(::kill(emulator()->pid(), SIGSTOP), 0);
    // The pass ends (failed) while the service is silent: no hang.
    bool ended = waitUntilIdle(60s);
    ASSERT_EQ(::kill(emulator()->pid(), SIGCONT), 0);
    EXPECT_TRUE(ended);
    expectLocalFilesWhole(files);
    setRequestTimeouts(std::nullopt);
    restartSync();
    expectConverged();
    expectLocalFilesWhole(files);
}

// The broker stops and starts again; answers once the client's push channel is back and its
// topic subscribed again.
void NetworkLossTest::restartBrokerWhile(const std::function<void()>& whileDown) {
    auto* broker = emulator()->broker();
    ASSERT_NE(broker, nullptr);
    auto mqtt = KQLoginManagerMQTT::shared();
    auto before = mqtt->mqttManager();
    broker->kill();
    whileDown();
    ASSERT_TRUE(broker->restart()) << broker->log();
    auto subscribedAgain = [&] {
        auto now = mqtt->mqttManager();
        if (!now || now == before || mqtt->reConnetMqttFlag()) return false;
        for (const auto& topic : now->subscribedTopics())
            if (topic.topic == kUser && topic.isSubscribing) return true;
        return false;
    };
    ASSERT_TRUE(pumpUntil(subscribedAgain, 30s));
}

TEST_F(NetworkLossTest, ChangesMadeWhileTheBrokerWasDownArriveOnceItIsBack) {
    // A synced folder with a file in it, for the changes below the root.
    act({{"op", "mkdir"}, {"parentPath", "/"}, {"name", "Kept"}, {"clientKey", "another-device"}});
    act({{"op", "upload"}, {"parentPath", "/Kept"}, {"name", "old.txt"}, {"content", "first"}, {"clientKey", "another-device"}});
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(my() + "/Kept/old.txt"); }, 30s));
    ASSERT_TRUE(waitUntilIdle());
    restartBrokerWhile([&] {
        // The service's publisher notices the broker gone (a message it sends into the dead link
        // would be sent again once the broker is back), so what follows is never pushed.
        for (int i = 0; i < 2; ++i) {
            control("/_control/push", {{"topic", "nobody"}, {"payload", "{}"}});
            control("/_control/flush");
        }
        // Synchronisation goes on without the push channel.
        ASSERT_TRUE(inAnotherProcess([&] { writeFile(my() + "/while-down.txt", "local while the broker is down"); }));
        ASSERT_TRUE(pumpUntil([&] { return item("/while-down.txt").contains("resourceKey"); }, 30s));
        // Another device changes the drive: no push reaches the client.
        act({{"op", "upload"}, {"parentPath", "/"}, {"name", "while-down-elsewhere.txt"}, {"content", "made elsewhere"},
             {"clientKey", "another-device"}});
        act({{"op", "modify"}, {"path", "/Kept/old.txt"}, {"content", "changed elsewhere"}, {"clientKey", "another-device"}});
        act({{"op", "mkdir"}, {"parentPath", "/Kept"}, {"name", "New"}, {"clientKey", "another-device"}});
        act({{"op", "upload"}, {"parentPath", "/Kept/New"}, {"name", "deep.txt"}, {"content", "deep"}, {"clientKey", "another-device"}});
    });
    if (HasFatalFailure()) return;
    // Without a new sign-in or a local change, the reconnected channel brings what it missed.
    EXPECT_TRUE(pumpUntil([&] { return treeDifferences(localTree(my()), serverTree()) == ""; }, 60s));
    expectConverged();
    EXPECT_TRUE(fs::exists(my() + "/Kept/New/deep.txt"));
}

TEST_F(NetworkLossTest, APushAfterTheBrokerRestartArrives) {
    restartBrokerWhile([] {});
    if (HasFatalFailure()) return;
    act({{"op", "upload"}, {"parentPath", "/"}, {"name", "after-restart.txt"}, {"content", "made after"},
         {"clientKey", "another-device"}});
    EXPECT_TRUE(pumpUntil([&] { return fs::exists(my() + "/after-restart.txt"); }, 30s));
    expectConverged();
}

}  // namespace
}  // namespace plexo::e2e
