#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "app/shared/localfs/KQFinderExtensionHelper.h"

using namespace std::chrono_literals;

namespace {

// A delivery replaced while one of its calls runs: the replacement returns only after that call
// ended, so whatever the old delivery used may go at once. A delivery may replace itself.
TEST(KQFinderExtensionHelperTest, ReplacingTheDeliveryWaitsForItsRunningCall) {
    std::promise<void> entered, release;
    auto releaseFuture = release.get_future().share();
    std::atomic<bool> ended{false};
    KQFinderExtensionHelper::setDelivery([&](const std::string&, uint16_t) {
        entered.set_value();
        releaseFuture.wait();
        ended = true;
    });
    std::thread sender([] { KQFinderExtensionHelper::sendMessageToUpdateFinderIcon("/a", 1, false, false); });
    entered.get_future().wait();
    auto replaced = std::async(std::launch::async, [&] {
        KQFinderExtensionHelper::setDelivery({});
        return ended.load();
    });
    EXPECT_EQ(replaced.wait_for(100ms), std::future_status::timeout);  // still inside the call
    release.set_value();
    EXPECT_TRUE(replaced.get());
    sender.join();

    int calls = 0;
    KQFinderExtensionHelper::setDelivery([&](const std::string& path, uint16_t status) {
        ++calls;
        EXPECT_EQ(path, "/b");
        EXPECT_EQ(status, 1 | KQFinderExtensionHelper::kLockedBit);
        KQFinderExtensionHelper::setDelivery({});
    });
    KQFinderExtensionHelper::sendMessageToUpdateFinderIcon("/b", 1, true, false);
    KQFinderExtensionHelper::sendMessageToUpdateFinderIcon("/b", 1, true, false);  // none installed now
    EXPECT_EQ(calls, 1);
}

}  // namespace
