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
        KQFileControlActivation::setGuardPathForTesting("/opt/plexodrive/guard");
        KQESConnector::Settings settings;
        settings.location = {platform::ServiceLocation::Scope::System, home.root() / "nothing"};
        settings.isRunning = [] { return false; };  // the activation always installs
        KQESConnector::shareInstance().setSettingsForTesting(settings);
    }
    void TearDown() override {
        waitForCalls(0);
        KQSystemExtensionPermission::resetForTesting({});
        KQSystemExtensionPermission::setAlerts({});
        KQFileControlActivation::setGuardPathForTesting("");
        KQESConnector::shareInstance().setSettingsForTesting({});
    }
    void setStatus(int status) { std::ofstream(home.root() / "status") << status; }
    void reset(bool running) {
        KQSystemExtensionPermission::TestSettings settings;
        settings.statusWait = 200ms;
        settings.activationWait = 3s;
        settings.isRunning = [running] { return running; };
        KQSystemExtensionPermission::resetForTesting(settings);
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
    EXPECT_TRUE(KQSystemExtensionPermission::checkPermissionForHybrid(false));
    EXPECT_EQ(KQSystemExtensionPermission::activationForTesting(), nullptr);
    // With alerts the activation is submitted: the guard installs itself through pkexec.
    EXPECT_TRUE(KQSystemExtensionPermission::checkPermissionForHybrid(true));
    waitForCalls(2);
    EXPECT_EQ(calls(), "/opt/plexodrive/guard\n--install\n");
    EXPECT_TRUE(KQSystemExtensionPermission::setupSystmeExtension());  // already there
}

TEST_F(SystemExtensionActivationTest, AMissingGuardStaysMissingWhateverTheRetry) {
    std::atomic<int> alerts{0};
    KQSystemExtensionPermission::setAlerts({[&] { ++alerts; }, [&] { ++alerts; }});
    // Running, but no connection: missing. The retry's activation is declined...
    reset(true);
    setStatus(126);
    EXPECT_TRUE(KQSystemExtensionPermission::checkPermissionForHybrid(false));
    EXPECT_NE(calls().find("--install"), std::string::npos);
    // ...or succeeds while the fresh check still finds no guard: missing either way.
    reset(true);
    setStatus(0);
    EXPECT_TRUE(KQSystemExtensionPermission::checkPermissionForHybrid(false));
    // Later checks with alerts show the guard's alert and answer missing.
    EXPECT_TRUE(KQSystemExtensionPermission::checkPermissionForHybrid(true));
    for (int i = 0; i < 50 && alerts == 0; ++i) {
        platform::Queue::drainMain();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(alerts.load(), 1);
}

}  // namespace
