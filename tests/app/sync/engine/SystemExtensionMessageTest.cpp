// Message 100 to the system extension: its two texts, and its delivery to a checked peer only.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/core/KQPreferences.h"
#include "app/integration/KQESConnector.h"
#include "app/sync/engine/KQCoreSyncEngine.h"
#include "app/sync/engine/SessionServices.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Listener.h"
#include "tests/support/TempHome.h"

namespace {
using namespace std::chrono_literals;

// Plays the extension: takes "sendMessageToSystemExtension" calls and keeps what came.
class ExtensionPeer {
public:
    explicit ExtensionPeer(const platform::ServiceLocation& location) {
        platform::ListenerOptions options;
        options.location = location;
        platform::Error error;
        listener = platform::Listener::create(sysext_names::serviceName(), options, queue, &error);
        EXPECT_TRUE(listener) << error.description();
        if (!listener) return;
        listener->setNewConnectionHandler([this](const std::shared_ptr<platform::Connection>& c) {
            c->setMessageHandler([this](const platform::Message& m, const platform::Connection::Responder& reply) {
                {
                    std::lock_guard lock(mutex);
                    if (m.textMethod() == KQESConnector::kMessageMethod)
                        received.emplace_back(m.arg(0).text(), m.arg(1).integer());
                }
                cv.notify_all();
                reply({});
            });
            return true;
        });
        listener->resume();
    }
    ~ExtensionPeer() {
        if (listener) listener->invalidate();
    }
    // The messages received once count arrived (or what came within the bound).
    std::vector<std::pair<std::string, int64_t>> waitFor(size_t count) {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, 5s, [&] { return received.size() >= count; });
        return received;
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return received.size();
    }

    std::shared_ptr<platform::Queue> queue = platform::Queue::create("extension peer");
    std::shared_ptr<platform::Listener> listener;
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<std::string, int64_t>> received;
};

class SystemExtensionMessageTest : public ::testing::Test {
protected:
    void SetUp() override {
        location.scope = platform::ServiceLocation::Scope::System;
        location.baseDirectory = home.root() / "sysext";
        // The owner check points at this test's own uid in place of root.
        connector = KQESConnector::create({.location = location, .owner = ::getuid()});
    }
    void TearDown() override {
        connector->disconnect();
        connector.reset();
        SessionServices::setUserIdProvider(nullptr);
    }

    plexo::test::TempHome home;
    platform::ServiceLocation location;
    std::shared_ptr<KQESConnector> connector;
    // An engine whose environment reaches the extension through the test's connector.
    std::shared_ptr<const SyncEnvironment> connectorEnvironment() {
        auto environment = std::make_shared<SyncEnvironment>();
        environment->connectToSystemExtension = [this] { connector->connect(); };
        environment->sendToSystemExtension = [this](const std::string& text, uint64_t id) {
            connector->sendMessageToSE(text, id);
        };
        return environment;
    }
    KQCoreSyncEngine engine{connectorEnvironment()};
};
}  // namespace

TEST_F(SystemExtensionMessageTest, TheTwoTextsCarryTheirKeys) {
    auto info = nlohmann::json::parse(KQCoreSyncEngine::syncInfoText("/home/u/Drive", std::nullopt, "1001"));
    EXPECT_EQ(info.size(), 4u);
    EXPECT_EQ(info["username"], "1001");
    EXPECT_EQ(info["loginStatus"], 1);
    EXPECT_EQ(info["logPath"], KQPreferences::newLogDirectory());
    EXPECT_EQ(info["result"], (nlohmann::json{{"syncPath", "/home/u/Drive"}, {"grouppath", ""}}));
    EXPECT_EQ(nlohmann::json::parse(KQCoreSyncEngine::stopSyncText()), (nlohmann::json{{"loginStatus", 0}}));
}

TEST_F(SystemExtensionMessageTest, ACheckedPeerGetsTheSyncInfoAndTheStop) {
    ExtensionPeer peer(location);
    ASSERT_TRUE(peer.listener);
    engine.sendSyncInfoToSystenExtension(std::string("/sync"), std::nullopt, std::nullopt);  // no user: nothing
    engine.sendSyncInfoToSystenExtension(std::nullopt, std::nullopt, std::string("1001"));   // no path: nothing
    SessionServices::setUserIdProvider([] { return std::optional<std::string>("1001"); });
    engine.postSyncInfoToSystemExtension("/sync");
    auto got = peer.waitFor(1);
    engine.sendStopSyncToSystemExtension();
    got = peer.waitFor(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].second, 100);
    EXPECT_EQ(nlohmann::json::parse(got[0].first)["result"]["syncPath"], "/sync");
    EXPECT_EQ(got[1].second, 100);
    EXPECT_EQ(nlohmann::json::parse(got[1].first), (nlohmann::json{{"loginStatus", 0}}));
}

TEST_F(SystemExtensionMessageTest, NothingGoesToAnUncheckedPeerOrWhenNoneRuns) {
    // Nobody listens: the stop and the sync info end without sending or waiting long.
    engine.sendStopSyncToSystemExtension();
    engine.sendSyncInfoToSystenExtension(std::string("/sync"), std::nullopt, std::string("1001"));
    EXPECT_FALSE(connector->isConnected());

    ExtensionPeer peer(location);
    ASSERT_TRUE(peer.listener);
    // A socket of another owner than the expected one.
    connector = KQESConnector::create({.location = location, .owner = ::getuid() + 1});
    engine.sendSyncInfoToSystenExtension(std::string("/sync"), std::nullopt, std::string("1001"));
    EXPECT_FALSE(connector->isConnected());
    // A folder others may write to.
    connector = KQESConnector::create({.location = location, .owner = ::getuid()});
    auto dir = location.directory();
    ASSERT_TRUE(dir);
    ASSERT_EQ(::chmod(dir->c_str(), 0777), 0);
    engine.sendSyncInfoToSystenExtension(std::string("/sync"), std::nullopt, std::string("1001"));
    EXPECT_FALSE(connector->isConnected());
    engine.sendStopSyncToSystemExtension();
    ASSERT_EQ(::chmod(dir->c_str(), 0700), 0);
    EXPECT_EQ(peer.count(), 0u);

    // The same peer once the checks hold.
    engine.sendSyncInfoToSystenExtension(std::string("/sync"), std::nullopt, std::string("1001"));
    EXPECT_EQ(peer.waitFor(1).size(), 1u);
}

// A connector that ends while it still looks for a lost extension leaves nothing behind: the
// look it had queued finds it gone and does nothing.
TEST_F(SystemExtensionMessageTest, AConnectorThatEndsWhileLookingForALostPeerLeavesNoLookBehind) {
    auto looks = std::make_shared<std::atomic<int>>(0);
    auto lost = KQESConnector::create({.location = location,
                                       .owner = ::getuid(),
                                       .recoveryDelay = 100ms,
                                       .isRunning = [looks] {
                                           ++*looks;
                                           return false;
                                       }});
    {
        ExtensionPeer peer(location);
        ASSERT_TRUE(peer.listener);
        lost->connect();
        ASSERT_TRUE(lost->isConnected());
    }
    // The peer is gone: the connector looks for it again and again.
    for (int i = 0; i < 500 && looks->load() < 2; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GE(looks->load(), 2);
    std::weak_ptr<KQESConnector> gone = lost;
    lost.reset();
    // A look running at this moment holds it until that look ends.
    for (int i = 0; i < 500 && !gone.expired(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(gone.expired());
    const int atEnd = looks->load();
    std::this_thread::sleep_for(500ms);  // five periods of the look
    EXPECT_EQ(looks->load(), atEnd);
}

