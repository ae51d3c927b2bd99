/*
 * Checks that notifications posted on the session bus reach another process and come back with
 * their object and user info intact. Observers append to Inbox objects on a queue while the test
 * thread polls their sizes. The observers are registered first, then the child starts and
 * announces itself, and only then are the two posts made, since a post sent before the child
 * listens would get no echo.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "platform/ipc/DistributedNotificationCenter.h"
#include "tests/platform/ipc/IpcTestSupport.h"
#include "tests/support/Process.h"

using namespace platform;
using namespace std::chrono_literals;
using plexo::test::ChildProcess;

namespace {

struct Received {
    std::string name;
    std::optional<std::string> object;
    std::optional<nlohmann::json> userInfo;
};

// Collects deliveries from the queue for the test thread. The handler holds a plain pointer to the
// inbox, so deliveries must have ended before the inbox is destroyed.
class Inbox {
public:
    DistributedNotificationCenter::Handler handler() {
        return [this](const std::string& n, const std::optional<std::string>& o, const std::optional<nlohmann::json>& u) {
            std::lock_guard<std::mutex> lock(mutex_);
            items_.push_back({n, o, u});
        };
    }
    // Returns a copy made under the lock, so the caller can go through it while more deliveries
    // arrive.
    std::vector<Received> items() {
        std::lock_guard<std::mutex> lock(mutex_);
        return items_;
    }
    size_t size() { return items().size(); }

private:
    std::mutex mutex_;
    std::vector<Received> items_;
};

}  // namespace

TEST(IpcDistributedNotification, PostsReachObserversInOtherProcesses) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus (run through scripts/test)";
    // The pid keeps test runs that share one session bus from receiving each other's posts.
    const std::string name = "KQFinderFileIconNotification_ZPLEXO." + std::to_string(::getpid());
    DistributedNotificationCenter center;
    auto queue = Queue::create("test.observer");
    Inbox ready, echoes, filtered, everything;
    Error error;
    ASSERT_NE(center.addObserver(name + ".ready", std::nullopt, queue, ready.handler(), &error), 0u)
        << error.description();
    center.addObserver(name + ".echo", std::nullopt, queue, echoes.handler());
    // Same name as the observer above but a different object: the echoes carry "/r/a" or none, so
    // neither matches.
    center.addObserver(name + ".echo", std::string("/other"), queue, filtered.handler());
    // With neither name nor object given it receives our own posts too, and its token is kept for
    // removal.
    uint64_t all = center.addObserver(std::nullopt, std::nullopt, queue, everything.handler());

    ChildProcess peer({ipctest::kPeer, "notify-echo", name});
    ASSERT_TRUE(ipctest::waitUntil([&] { return ready.size() == 1; }, 20s));

    nlohmann::json info = {{"kFinderMenuItemActionKey", 3}, {"paths", {"/r/a", "/r/b"}}};
    ASSERT_TRUE(center.post(name, std::string("/r/a"), info, &error)) << error.description();
    ASSERT_TRUE(center.post(name, std::nullopt, std::nullopt, &error)) << error.description();
    ASSERT_TRUE(ipctest::waitUntil([&] { return echoes.size() == 2; }, 20s));

    auto got = echoes.items();
    EXPECT_EQ(got[0].name, name + ".echo");
    EXPECT_EQ(got[0].object, std::optional<std::string>("/r/a"));
    EXPECT_EQ(got[0].userInfo, std::optional<nlohmann::json>(info));
    EXPECT_FALSE(got[1].object);
    EXPECT_FALSE(got[1].userInfo);
    // The object filter kept both away; our own posts reached us as well.
    queue->sync([] {});
    EXPECT_EQ(filtered.size(), 0u);
    EXPECT_TRUE(ipctest::waitUntil([&] {
        int own = 0;
        // Adds 1 for an exact match. The inbox also holds the ".ready" and ".echo" posts, so its
        // total size would not do.
        for (const auto& r : everything.items()) own += r.name == name;
        return own == 2;
    }));
    center.removeObserver(all);
    center.stop();
    queue->sync([] {});  // deliveries already queued finish before the inboxes go
}
