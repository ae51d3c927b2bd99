#include <gtest/gtest.h>

#include "platform/system/DeviceInfo.h"
#include "platform/system/ReachabilityMonitor.h"

using platform::ReachabilityMonitor;

TEST(ReachabilityMonitor, ReportsTheCurrentState) {
    auto now = ReachabilityMonitor::currentState();
    EXPECT_EQ(now.primaryInterface, platform::DeviceInfo::primaryInterface());
    EXPECT_EQ(now.reachable, !now.primaryInterface.empty());
    EXPECT_TRUE(ReachabilityMonitor::isReachableNow()) << "this machine has a default route";
}

TEST(ReachabilityMonitor, StartsAndStopsCleanly) {
    ReachabilityMonitor monitor;
    EXPECT_FALSE(monitor.isRunning());
    ASSERT_TRUE(monitor.start([](const ReachabilityMonitor::State&, unsigned) {}));
    EXPECT_TRUE(monitor.isRunning());
    EXPECT_FALSE(monitor.start(nullptr));  // already running
    auto state = monitor.state();
    EXPECT_EQ(state.reachable, ReachabilityMonitor::isReachableNow());
    monitor.stop();
    EXPECT_FALSE(monitor.isRunning());
    monitor.stop();  // a second stop is harmless

    // It can be started again, and the destructor stops it.
    ASSERT_TRUE(monitor.start(nullptr));
    EXPECT_TRUE(monitor.isRunning());
}
