/*
 * Checks the reported network state and the change notifications of a ReachabilityMonitor. The
 * simple cases run against the machine's real network. The change test forks a child that enters
 * its own network namespace, alters links and routes there with the ip tool and waits for matching
 * reports. The child can't use test assertions usefully, so it returns a step number as its exit
 * status, which the parent turns into a pass, skip or failure.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/system/DeviceInfo.h"
#include "platform/system/ReachabilityMonitor.h"
#include "platform/system/Subprocess.h"
#include "tests/support/Process.h"

using platform::ReachabilityMonitor;

TEST(ReachabilityMonitor, ReportsTheCurrentState) {
    auto now = ReachabilityMonitor::currentState();
    EXPECT_EQ(now.primaryInterface, platform::DeviceInfo::primaryInterface());
    // Reachable means just that there is a primary interface; no remote host is contacted for this
    // comparison.
    EXPECT_EQ(now.reachable, !now.primaryInterface.empty());
    EXPECT_TRUE(ReachabilityMonitor::isReachableNow()) << "this machine has a default route";
}

TEST(ReachabilityMonitor, StartsAndStopsCleanly) {
    ReachabilityMonitor monitor;
    EXPECT_FALSE(monitor.isRunning());
    ASSERT_TRUE(monitor.start([](const ReachabilityMonitor::State&, unsigned) {}));
    EXPECT_TRUE(monitor.isRunning());
    // A refused start must leave the running monitor as it was, which state() and stop() below
    // rely on.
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

namespace {

// Waits until a report satisfies the condition.
class Reports {
public:
    // Called from the monitor's callback while the test waits, so states_ is guarded by the lock.
    void add(const ReachabilityMonitor::State& s, unsigned changes) {
        std::lock_guard lock(mutex_);
        states_.push_back({s, changes});
        cv_.notify_all();
    }
    // Scans the whole history on each wake-up, so a report that came before the call also counts.
    // Several changes may arrive as separate reports, and one of them has to satisfy the condition
    // by itself.
    template <typename F>
    bool waitFor(F condition) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(20), [&] {
            for (const auto& [s, c] : states_) {
                if (condition(s, c)) return true;
            }
            return false;
        });
    }
    // Forgets earlier reports, so that the next waitFor can only be met by newer ones.
    void clear() {
        std::lock_guard lock(mutex_);
        states_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::pair<ReachabilityMonitor::State, unsigned>> states_;
};

// Runs in a child inside a fresh network namespace: only "lo", down, and no routes.
int monitorInPrivateNetwork(const std::string& ip) {
    // Creating a namespace needs privileges. 77 is set apart from the step codes 10 to 18 so that
    // the parent can skip instead of fail.
    if (::unshare(CLONE_NEWNET) != 0) return 77;
    Reports reports;
    ReachabilityMonitor monitor;
    if (!monitor.start([&](const ReachabilityMonitor::State& s, unsigned c) { reports.add(s, c); })) return 10;
    if (monitor.state().reachable) return 11;
    // Commands started from here inherit the namespace, so they change only the private network.
    auto ipCommand = [&](std::vector<std::string> args) {
        args.insert(args.begin(), ip);
        return platform::Subprocess::run(args).succeeded();
    };
    if (!ipCommand({"link", "set", "lo", "up"})) return 12;
    // Bringing lo up may show as a link change, an address change or both; either bit is enough.
    if (!reports.waitFor([](const auto&, unsigned c) { return (c & (ReachabilityMonitor::Links | ReachabilityMonitor::Addresses)) != 0; })) {
        return 13;
    }
    // A default route through lo leads nowhere, but it is enough to make lo the primary interface
    // and the state reachable.
    if (!ipCommand({"route", "add", "default", "dev", "lo"})) return 14;
    if (!reports.waitFor([](const ReachabilityMonitor::State& s, unsigned c) {
            return s.reachable && s.primaryInterface == "lo" && (c & ReachabilityMonitor::Reachability);
        })) {
        return 15;
    }
    if (!monitor.state().reachable) return 16;
    // Done before the route is removed; clearing afterwards could discard the very report that is
    // awaited.
    reports.clear();
    if (!ipCommand({"route", "del", "default", "dev", "lo"})) return 17;
    if (!reports.waitFor([](const ReachabilityMonitor::State& s, unsigned c) {
            return !s.reachable && (c & ReachabilityMonitor::Reachability);
        })) {
        return 18;
    }
    monitor.stop();
    return 0;
}

}  // namespace

// Route and link changes are reported, and reachability follows the default route.
TEST(ReachabilityMonitor, FollowsTheDefaultRouteInAPrivateNetwork) {
    const std::string ip = plexo::test::findProgram("ip");
    if (ip.empty()) GTEST_SKIP() << "iproute2 is not installed";
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // _exit ends the child without running the test framework's remaining code or exit handlers,
    // which belong to the parent.
    if (pid == 0) ::_exit(monitorInPrivateNetwork(ip));
    int status = 0;
    // The child waits for reports up to three times, 20 seconds each, so 90 seconds leaves room
    // for its ip commands.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    pid_t r = 0;
    while ((r = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Still running at the deadline: kill the child and reap it so that no zombie stays behind.
    if (r == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "the monitor child did not finish";
    }
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no permission for a private network namespace";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed at step " << WEXITSTATUS(status);
}
