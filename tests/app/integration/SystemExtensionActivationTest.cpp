// Activation of the guard through a fake pkexec on PATH, and the permission check with its one
// retry, against a connector that finds no guard.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/integration/KQESConnector.h"
#include "app/integration/KQFileControlActivation.h"
#include "app/integration/KQSystemExtensionPermission.h"
#include "platform/dispatch/Queue.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempHome.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class SystemExtensionActivationTest : public ::testing::Test {
protected:
    void SetUp() override {
        bin = home.root() / "bin";
        fs::create_directories(bin);
        // The fake authorisation tool: records its arguments, answers the status in a file.
        std::ofstream(bin / "pkexec") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" << (home.root() / "calls").string()
                                      << "\"\nexit $(cat \"" << (home.root() / "status").string() << "\")\n";
        fs::permissions(bin / "pkexec", fs::perms::owner_all);
        setStatus(0);
        KQESConnector::Settings settings;
        settings.location = {platform::ServiceLocation::Scope::System, home.root() / "nothing"};
        settings.isRunning = [] { return false; };  // the activation always installs
        connector = KQESConnector::create(settings);
    }
    void TearDown() override {
        waitForCalls(0);
        permission.reset();
        connector.reset();
    }
    void setStatus(int status) { std::ofstream(home.root() / "status") << status; }
    // A fresh check (no activation, no retry yet) with short waits and the alerts given.
    void reset(bool running, KQSystemExtensionPermission::Alerts alerts = {}) {
        KQSystemExtensionPermission::Settings settings;
        settings.connector = connector;
        settings.guardPath = "/opt/plexodrive/guard";
        settings.statusWait = 200ms;
        settings.activationWait = 3s;
        settings.isRunning = [running] { return running; };
        permission = std::make_unique<KQSystemExtensionPermission>(settings);
        permission->setAlerts(std::move(alerts));
    }
    std::string calls() { return readFile(home.root() / "calls"); }
    // Lets a request in flight finish before the next case.
    void waitForCalls(size_t lines) {
        for (int i = 0; i < 100; ++i) {
            auto text = calls();
            if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) break;
            std::this_thread::sleep_for(20ms);
        }
        std::this_thread::sleep_for(50ms);
    }

    plexo::test::TempHome home;
    fs::path bin;
    std::shared_ptr<KQESConnector> connector;
    std::unique_ptr<KQSystemExtensionPermission> permission;
    plexo::test::ScopedEnv path{"PATH", (home.root() / "bin").string() + ":/usr/bin:/bin"};
};

TEST(SystemExtensionReplaceRule, OnlyANewerApplicationReplacesARunningGuard) {
    using A = KQFileControlActivation::ReplacementAction;
    EXPECT_EQ(KQFileControlActivation::actionForReplacing(true, "3.2.9.7", "3.2.10.5"), A::Cancel);
    EXPECT_EQ(KQFileControlActivation::actionForReplacing(true, "3.2.10.6", "3.2.10.5"), A::Replace);
    EXPECT_EQ(KQFileControlActivation::actionForReplacing(true, "3.2.10.5", "3.2.10.5"), A::Cancel);
    EXPECT_EQ(KQFileControlActivation::actionForReplacing(false, "1.0", "9.0"), A::Replace);
}

TEST_F(SystemExtensionActivationTest, AGuardNotRunningIsMissingAndGetsInstalledOnce) {
    reset(false);
    EXPECT_TRUE(permission->checkPermissionForHybrid(false));
    waitForCalls(2);
    EXPECT_EQ(calls(), "");  // no activation was made, so nothing was installed
    // With alerts the activation is submitted: the guard installs itself through pkexec.
    EXPECT_TRUE(permission->checkPermissionForHybrid(true));
    waitForCalls(2);
    EXPECT_EQ(calls(), "/opt/plexodrive/guard\n--install\n");
    EXPECT_TRUE(permission->setupSystmeExtension());  // already there
}

TEST_F(SystemExtensionActivationTest, AMissingGuardStaysMissingWhateverTheRetry) {
    std::atomic<int> alerts{0};
    const KQSystemExtensionPermission::Alerts counted{[&] { ++alerts; }, [&] { ++alerts; }};
    // Running, but no connection: missing. The retry's activation is declined...
    reset(true, counted);
    setStatus(126);
    EXPECT_TRUE(permission->checkPermissionForHybrid(false));
    EXPECT_NE(calls().find("--install"), std::string::npos);
    // ...or succeeds while the fresh check still finds no guard: missing either way.
    reset(true, counted);
    setStatus(0);
    EXPECT_TRUE(permission->checkPermissionForHybrid(false));
    // Later checks with alerts show the guard's alert and answer missing.
    EXPECT_TRUE(permission->checkPermissionForHybrid(true));
    for (int i = 0; i < 50 && alerts == 0; ++i) {
        platform::Queue::drainMain();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(alerts.load(), 1);
}

}  // namespace
