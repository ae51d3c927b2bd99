// The application's file-manager bridge, the real status relay it starts and the test peer that
// plays the file manager's side of the relay's ports, end to end. Each test has a session bus and
// a runtime folder of its own: the menu requests, clicks and restart notices it posts, and the
// relay's and the peer's sockets, meet no other test's.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/finder/KQFinderSyncBridge.h"
#include "platform/dispatch/Queue.h"
#include "app/shared/localfs/KQFinderExtensionHelper.h"
#include "finder-relay/FinderConnector.h"
#include "finder-relay/FinderFileStatus.h"
#include "finder-relay/RelayPaths.h"
#include "platform/ipc/DistributedNotificationCenter.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/Process.h"
#include "tests/support/TempHome.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr const char* kRestart = "KQFinderExtensionRestartNotification_ZPLEXO";

struct Request {
    int id;
    std::string text;
};

struct Click {
    std::vector<std::string> paths;
    int64_t action;
    bool operator==(const Click&) const = default;
};

class FinderBridgeTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(bus.ready());
        root = (home.home() / "Drive").string();
        fs::create_directories(fs::path(root) / "a");
        fs::create_directories(fs::path(root) / "a2");
        peer = plexo::test::ChildProcess({PEER_PATH, records});
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!platform::RemotePort::create(relay::FinderConnector::extensionPortName())) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "peer did not start";
            std::this_thread::sleep_for(10ms);
        }
        bridge = makeBridge(&platform::DistributedNotificationCenter::shared(), selfExecutable());
        KQFinderExtensionHelper::setDelivery(
            [this](const std::string& path, uint16_t status) { bridge->updateSyncStatusWithSyncPath(path, status); });
    }
    void TearDown() override {
        KQFinderExtensionHelper::setDelivery(nullptr);
        bridge.reset();  // the relay ends with its application's connection
        EXPECT_EQ(peer.stop(), 0);
        // The next test of this process posts on its own bus.
        platform::DistributedNotificationCenter::shared().stop();
    }

    static std::string selfExecutable() { return fs::read_symlink("/proc/self/exe").string(); }

    std::unique_ptr<KQFinderSyncBridge> makeBridge(platform::DistributedNotificationCenter* center,
                                                   const std::string& application,
                                                   std::shared_ptr<platform::Queue> deliveries = nullptr) {
        KQFinderSyncBridge::Settings settings;
        settings.deliveryQueue = std::move(deliveries);
        settings.relayExecutable = RELAY_PATH;
        settings.relayArguments = {"--app-executable", application};
        settings.notifications = center;
        settings.isSyncEngineStopped = [] { return false; };
        settings.syncRootPath = [this] { return root; };
        settings.menuForPaths = [](const std::string& text) -> std::optional<json> {
            return json{{"kFinderPathKey", text},
                        {"kFinderMenuItemInfoKey",
                         json::array({{{"kFinderMenuItemActionKey", 0},
                                       {"kFinderMenuItemNameKey", "Always keep on this device"},
                                       {"kFinderMenuItemCurrentStatus", 2}}})}};
        };
        settings.runMenuAction = [this](const std::vector<std::string>& paths, int64_t action) {
            std::lock_guard lock(mutex);
            clicks.push_back({paths, action});
        };
        return std::make_unique<KQFinderSyncBridge>(settings);
    }

    std::vector<Request> received() const {
        std::vector<Request> out;
        std::ifstream in(records);
        for (std::string line; std::getline(in, line);) {
            auto j = json::parse(line, nullptr, false);
            if (j.is_object()) out.push_back({j["id"].get<int>(), j["text"].get<std::string>()});
        }
        return out;
    }
    // Waits until a request matching `match` arrived; answers it.
    std::optional<Request> awaitRequest(const std::function<bool(const Request&)>& match,
                                        std::chrono::milliseconds bound = 15s) const {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& r : received())
                if (match(r)) return r;
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }
    // The status message 0 for the path, as the relay forwarded it.
    std::optional<relay::FinderFileStatus> awaitStatus(const std::string& path,
                                                       std::optional<relay::FinderFileStatus> wanted = {},
                                                       std::chrono::milliseconds bound = 15s) const {
        auto r = awaitRequest([&](const Request& r) {
            if (r.id != 0) return false;
            auto j = json::parse(r.text, nullptr, false);
            return j.is_object() && j.value("KQFinderSyncPathKey", "") == path &&
                   (!wanted || j["KQFinderSyncStatusKey"].get<int>() == *wanted);
        }, bound);
        if (!r) return std::nullopt;
        return json::parse(r->text)["KQFinderSyncStatusKey"].get<relay::FinderFileStatus>();
    }
    // How many requests with the id carry the value under the key.
    size_t countRequests(int id, const std::string& key, const std::string& value) const {
        size_t n = 0;
        for (const auto& r : received()) {
            auto j = json::parse(r.text, nullptr, false);
            if (r.id == id && j.is_object() && j.value(key, "") == value) ++n;
        }
        return n;
    }
    size_t countStatus(const std::string& path) const { return countRequests(0, "KQFinderSyncPathKey", path); }
    size_t countMenus(const std::string& pathsText) const { return countRequests(6, "kFinderPathKey", pathsText); }
    std::vector<Click> recordedClicks() {
        std::lock_guard lock(mutex);
        return clicks;
    }
    static std::string clickText(const std::string& pathsText, int64_t action) {
        return json{{"kFinderPathKey", pathsText}, {"kFinderMenuItemActionKey", action}}.dump();
    }
    static void post(const std::string& name, const std::string& object) {
        ASSERT_TRUE(platform::DistributedNotificationCenter::shared().post(name, object));
    }

    plexo::test::PrivateSessionBus bus;
    plexo::test::TempHome home;
    std::string records = (home.root() / "requests.jsonl").string();
    std::string root;
    plexo::test::ChildProcess peer;
    std::unique_ptr<KQFinderSyncBridge> bridge;
    std::mutex mutex;
    std::vector<Click> clicks;
};

TEST_F(FinderBridgeTest, StatusesReachTheFileManagerMergedWithTheirOverlays) {
    bridge->setupSyncPath(root);
    ASSERT_TRUE(awaitRequest([&](const Request& r) { return r.id == 2 && r.text == root; }));
    const std::string synced = root + "/a/synced.txt", locked = root + "/a/locked.txt", linked = root + "/a/link.txt";
    KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(synced, 2, false, false);
    // A locked item never gets the link bit; a linked one gets +128.
    KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(locked, 2, true, true);
    KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(linked, 2, false, true);
    EXPECT_EQ(awaitStatus(synced), relay::folderStatusPriority(2));
    EXPECT_EQ(awaitStatus(locked), relay::folderStatusPriority(relay::mergeStatus(2 | 32, 0, 0)));
    EXPECT_EQ(awaitStatus(linked), relay::folderStatusPriority(relay::mergeStatus(2 | 128, 0, 0)));
    // The folder's badge follows its children.
    EXPECT_EQ(awaitStatus(root + "/a", 2), 2);
    // Syncing on one child makes the folder syncing, and the file's own status is merged.
    KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(synced, 64, false, false);
    EXPECT_EQ(awaitStatus(synced, relay::folderStatusPriority(relay::mergeStatus(64, 2, 0))),
              relay::folderStatusPriority(relay::mergeStatus(64, 2, 0)));
    EXPECT_TRUE(awaitStatus(root + "/a", relay::folderStatusPriority(64 | 2)));
}

TEST_F(FinderBridgeTest, AnEndedRelayIsStartedAgainByTheNextMessage) {
    bridge->setupSyncPath(root);
    KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(root + "/a/f.txt", 2, false, false);
    ASSERT_TRUE(awaitStatus(root + "/a/f.txt"));
    auto peerOfBridge = bridge->connection()->peer();
    ASSERT_TRUE(peerOfBridge);
    EXPECT_EQ(fs::path(peerOfBridge->executable).filename(), "PlexoDriveApp.XPCService");
    ASSERT_EQ(::kill(peerOfBridge->pid, SIGTERM), 0);
    // The new relay starts empty: the next status is the first it knows.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::optional<relay::FinderFileStatus> status;
    while (!status && std::chrono::steady_clock::now() < deadline) {
        KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(root + "/a/g.txt", 4, false, false);
        status = awaitStatus(root + "/a/g.txt", std::nullopt, 1s);
    }
    EXPECT_EQ(status, 4);
    // The relay that knew f.txt is gone: only g.txt's status came from the new one.
    EXPECT_EQ(countStatus(root + "/a/f.txt"), 1u);
}

TEST_F(FinderBridgeTest, RenameMigrationMovesOnlyTheFolderPrefix) {
    bridge->setupSyncPath(root);
    KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(root + "/a/f.txt", 2, false, false);
    KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(root + "/a2/g.txt", 4, false, false);
    ASSERT_TRUE(awaitStatus(root + "/a2/g.txt"));
    bridge->migrateDataAfterRenameFolder(root + "/a", root + "/b");
    EXPECT_EQ(awaitStatus(root + "/b/f.txt"), 2);
    // A sentinel after the migration: once it is there, the migration sent all it would.
    KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(root + "/sentinel", 2, false, false);
    ASSERT_TRUE(awaitStatus(root + "/sentinel"));
    EXPECT_EQ(countStatus(root + "/b2/g.txt"), 0u);
    EXPECT_EQ(countStatus(root + "/b"), 0u);
}

TEST_F(FinderBridgeTest, RestartReplaysRootsThenStatusesAndClearResetsEverything) {
    const std::string odd = (home.home() / "A&B").string();
    fs::create_directories(odd);
    bridge->setupSyncPath(root);
    bridge->setupSyncPath(odd);
    KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(root + "/a/f.txt", 4, false, false);
    ASSERT_TRUE(awaitStatus(root + "/a/f.txt"));
    // The folder's badge comes from a queue of its own; it is the last message before the restart.
    ASSERT_TRUE(awaitStatus(root + "/a"));
    // The root holding "&" travels as a JSON array and stays one root.
    ASSERT_TRUE(awaitRequest([&](const Request& r) { return r.id == 2 && r.text == relay::encodeRootList({odd}); }));
    const size_t before = received().size();
    post(kRestart, "");
    auto cache = awaitRequest([](const Request& r) { return r.id == 10; });
    ASSERT_TRUE(cache);
    const auto all = received();
    ASSERT_GT(all.size(), before + 1);
    const Request& roots = all[before];
    EXPECT_EQ(roots.id, 2);
    EXPECT_EQ(relay::decodeRootList(roots.text), (std::vector<std::string>{odd, root}));
    const json statuses = json::parse(cache->text);
    EXPECT_EQ(statuses.value(root + "/a/f.txt", 0), 4);

    bridge->clearFinderSyncStatus();
    EXPECT_EQ(awaitStatus(root + "/a/f.txt", 0), 0);
    EXPECT_TRUE(awaitRequest([&](const Request& r) { return r.id == 2 && r.text.empty(); }));
    // Cleared: a restart notice has nothing to replay.
    const size_t afterClear = received().size();
    post(kRestart, "");
    KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(root + "/sentinel", 2, false, false);
    ASSERT_TRUE(awaitStatus(root + "/sentinel"));
    for (size_t i = afterClear; i < received().size(); ++i) EXPECT_NE(received()[i].id, 10);
}

TEST_F(FinderBridgeTest, AMenuRequestGetsTheMenuCompletedWithFreeUpSpace) {
    bridge->setupSyncPath(root);
    KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(root + "/a/f.txt", 2, false, false);
    ASSERT_TRUE(awaitStatus(root + "/a", 2));
    const std::string paths = json::array({root + "/a"}).dump();
    post(KQFinderSyncBridge::kWillShowMenuNotification, paths);
    // The relay forwards the menu of these paths, completed.
    auto menu = awaitRequest([&](const Request& r) {
        auto j = json::parse(r.text, nullptr, false);
        return r.id == 6 && j.is_object() && j.value("kFinderPathKey", "") == paths;
    });
    ASSERT_TRUE(menu);
    auto expected = *bridge->menuItemInfoForPaths(paths);
    expected["kFinderMenuItemInfoKey"].push_back(
        {{"kFinderMenuItemActionKey", 1}, {"kFinderMenuItemNameKey", "Free up space"}, {"kFinderMenuItemCurrentStatus", 2}});
    EXPECT_EQ(json::parse(menu->text), expected);
}

TEST_F(FinderBridgeTest, OnlyClicksOnOfferedPathsAndCodesRun) {
    const std::string offered = json::array({root + "/a"}).dump();
    const std::string outside = json::array({"/etc"}).dump();
    const std::string climbing = json::array({root + "/../etc"}).dump();
    // Menus are handled in the order they come: once the last one reached the relay, the
    // three before it are known.
    const std::string last = json::array({root + "/last"}).dump();
    for (const auto& text : {offered, outside, climbing, last}) post(KQFinderSyncBridge::kWillShowMenuNotification, text);
    ASSERT_TRUE(awaitRequest([&](const Request& r) {
        auto j = json::parse(r.text, nullptr, false);
        return r.id == 6 && j.is_object() && j.value("kFinderPathKey", "") == last;
    }));
    post(KQFinderSyncBridge::kMenuClickedNotification, clickText(offered, 3));                      // code not offered
    post(KQFinderSyncBridge::kMenuClickedNotification, clickText(json::array({root + "/a2"}).dump(), 0));  // path not offered
    post(KQFinderSyncBridge::kMenuClickedNotification, clickText(outside, 0));                      // outside the root
    post(KQFinderSyncBridge::kMenuClickedNotification, clickText(climbing, 0));                     // not canonical
    post(KQFinderSyncBridge::kMenuClickedNotification, "not json");
    post(KQFinderSyncBridge::kMenuClickedNotification, clickText(offered, 0));
    post(KQFinderSyncBridge::kMenuClickedNotification, clickText(offered, 1));  // the relay's own addition
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Clicks are handled in order too: the last one ran, so every one before it was decided.
    while (recordedClicks().size() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(recordedClicks(), (std::vector<Click>{{{root + "/a"}, 0}, {{root + "/a"}, 1}}));
}

TEST_F(FinderBridgeTest, ClicksOfAnotherUsersProcessDoNothing) {
    // A bridge whose notification centre takes posts of another uid only: our own posts stand
    // for another user's here.
    platform::DistributedNotificationCenter foreign(::geteuid() + 4242);
    auto deliveries = platform::Queue::create("other-bridge-deliveries");
    auto other = makeBridge(&foreign, selfExecutable(), deliveries);
    const std::string offered = json::array({root + "/a"}).dump();
    post(KQFinderSyncBridge::kWillShowMenuNotification, offered);
    other->handleShowMenuContent(offered);  // offered by this bridge too
    // Both menus reached the file manager, so both bridges know them: the request arrives
    // through the bus, and a flush alone may come before it.
    const auto menusBy = std::chrono::steady_clock::now() + 15s;
    while (countMenus(offered) < 2 && std::chrono::steady_clock::now() < menusBy) std::this_thread::sleep_for(10ms);
    ASSERT_GE(countMenus(offered), 2u);
    post(KQFinderSyncBridge::kMenuClickedNotification, clickText(offered, 0));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (recordedClicks().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(300ms);  // the other centre saw the same signal by now
    deliveries->sync([] {});  // whatever reached the other bridge is handled
    EXPECT_EQ(recordedClicks().size(), 1u);  // the own-uid bridge's run only
    other.reset();
    foreign.stop();
}

TEST_F(FinderBridgeTest, TheRelayTakesNoMessageFromAnotherProgram) {
    bridge.reset();
    bridge = makeBridge(&platform::DistributedNotificationCenter::shared(), "/usr/bin/true");
    bridge->setupSyncPath(root);
    KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(root + "/a/f.txt", 2, false, false);
    bridge->connection()->sendSync(platform::Message::call(std::string("ping")), 2s);
    // The relay refused the connection, so it made no handler and sent nothing at all.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(received().empty());
}

}  // namespace
