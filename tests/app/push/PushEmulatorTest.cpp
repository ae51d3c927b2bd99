/*
 * Drives the push client against a live emulator process with its own broker and checks what comes
 * out at the far end: sync jobs for changes made by another device, and a sign-out for kick-outs.
 * The fixture points the client at the emulator and shortens its timings, signs user 42 in over
 * HTTP, and the tests then act through the same control interface. Work queued for the main thread
 * runs only when the test thread drains it, so conditions are polled through a loop that drains
 * first. A test must see the login finished and the topics acknowledged before it triggers a
 * change.
 */
#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <thread>

#include "app/core/KQJobInfo.h"
#include "app/log/KQLog.h"
#include "app/push/KQLoginManager+MQTT.h"
#include "app/push/PushServices.h"
#include "app/session/KQLoginCookieManager.h"
#include "app/session/KQLoginManager.h"
#include "app/transport/KQUserInfo.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/SwitchedReachability.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/app/support/EmulatorSession.h"
#include "tests/support/Emulator.h"
#include "tests/support/TempHome.h"
#include "tests/support/ServerJobRecorder.h"

using namespace std::chrono_literals;
using json = nlohmann::json;

namespace {

// Upper bound for one wait, not a delay: the polling loop returns as soon as its condition holds,
// so a generous value costs time only when a test fails.
constexpr auto kWait = 60s;

// Error records on the standard error stream when PUSH_TEST_LOG is set.
class StderrSink : public LogFileSink {
public:
    void logInfo(const std::string&, const std::string& m) override { out(m); }
    void logError(const std::string&, const std::string& m) override { out(m); }
    void logFatal(const std::string&, const std::string& m) override { out(m); }

private:
    static void out(const std::string& m) {
        if (std::getenv("PUSH_TEST_LOG")) std::fprintf(stderr, "LOG %s\n", m.c_str());
    }
};

// The emulator with a dynamic-security broker: its sign-in makes the session's broker account.
// With `emulatorWritesDeployment` the client reads the deployment file the emulator itself
// writes at start, as a user pointing the client at the emulator does.
class PushWithEmulator : public ::testing::Test {
protected:
    explicit PushWithEmulator(bool emulatorWritesDeployment = false)
        : emulatorWritesDeployment_(emulatorWritesDeployment), emu_(emulatorOptions(emulatorWritesDeployment)) {}
    void SetUp() override {
        // Makes the test thread the main thread, so that drainMain() called from waitFor() and
        // TearDown() runs the main-queue work here.
        platform::Queue::setMainThreadToCurrent();
        KQLogSetFileSink(&sink_);
        ASSERT_TRUE(emu_.started()) << emu_.log();
        if (emulatorWritesDeployment_)
            KQDomainConfig::load();
        else
            plexo::test::writeEmulatorDeployment(emu_);
        auto& defaults = platform::UserDefaults::standard();
        defaults.setInteger(KQMQTTManager::kKeepAliveKey, 5);  // the shortest the library takes
        defaults.setInteger(KQMQTTManager::kConnectTimeoutKey, 2);
        // These values are in the defaults before install() runs, so the manager finds the short
        // timings from its first connect on.
        defaults.setInteger(KQLoginManagerMQTT::kConnectGuardKey, 1000);
        defaults.setInteger(KQLoginManagerMQTT::kRetryUnitKey, 200);
        KQLoginManagerMQTT::install();
        // The broker is on loopback: the network counts as up whatever the default route.
        KQLoginManagerMQTT::shared()->setReachabilitySource(std::make_shared<plexo::test::SwitchedReachability>(true));
        PushServices::install();
        // The services are taken as a copy, one entry is replaced and the whole set is put back,
        // which leaves the other services as they were.
        auto s = KQLoginManager::defaultManager().services();
        s.currentIPAddress = [] { return std::string("127.0.0.1"); };
        KQLoginManager::defaultManager().setServices(s);
        // Counts finished logins instead of setting a flag: the tests wait for exactly 1, so a
        // repeated notification does not pass for a single one. The callback captures the fixture,
        // which is why the token is kept and removed in TearDown().
        finishedToken_ = platform::NotificationCenter::defaultCenter().addObserver(
            KQLoginManager::kLoginDidFinishedNotification, nullptr, [this](const platform::Notification&) { ++finished_; });
    }
    void TearDown() override {
        // Log out first, while the observer and the log sink still exist, then drain the queue so
        // that blocks left over from the test run before the fixture's members are destroyed. The
        // sink is a member too, so the logger has to let go of it last.
        KQLoginManager::defaultManager().logOut();
        platform::NotificationCenter::defaultCenter().removeObserver(finishedToken_);
        platform::Queue::drainMain();
        KQLogSetFileSink(nullptr);
    }

    json control(const std::string& path, const json& body) {
        httplib::Client c(emu_.controlUrl());
        c.set_read_timeout(std::chrono::seconds(20));
        auto r = c.Post(path.c_str(), body.dump(), "application/json");
        // No response gives a null value and an unparsable body a discarded one, because
        // exceptions are off. contains() is false for both, so callers can check for the field
        // they need without a separate error path. The HTTP status is not looked at.
        return r ? json::parse(r->body, nullptr, false) : json();
    }

    // Signs user 42 in through the control interface with this machine's push client key.
    void signIn() {
        control("/_control/users", {{"idNo", "42"}, {"loginId", "user42"}});
        json login = control("/_control/login",
                             {{"user", "42"}, {"clientKey", KQMQTTManager::makeClientKey()}, {"ip", "127.0.0.1"}});
        // A failed assertion leaves signIn() only; the calling test carries on to its own wait.
        ASSERT_TRUE(login.contains("cookieHeader")) << login.dump();
        // Cookies and user location are in place before ssoLoginFinished(), which starts the
        // signed-in session.
        KQLoginCookieManager::setCookies(plexo::test::cookiesFromLogin(login));
        const auto& info = login["userInfo"];
        KQLogin session{"42", login["cookieHeader"].get<std::string>(), std::to_string(info["domainId"].get<int64_t>()),
                        std::to_string(info["tenantId"].get<int64_t>()), std::nullopt, std::nullopt, std::nullopt, 0};
        KQUserInfo::singleUserInfo().setResourcelocation(1);  // the emulator's user location
        KQLoginManager::defaultManager().ssoLoginFinished(session);
    }

    template <typename P>
    bool waitFor(P predicate, std::chrono::milliseconds timeout = kWait) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            // Drain before testing, since the predicates depend on notifications and callbacks
            // that the main queue may deliver.
            platform::Queue::drainMain();
            if (predicate()) return true;
            std::this_thread::sleep_for(10ms);
        }
        // One last look after the deadline, for a condition that came true during the final sleep.
        return predicate();
    }
    bool subscribed(size_t n) {
        // There may be no manager yet, which counts as not subscribed. Otherwise each acknowledged
        // topic adds 1, and the total must equal n exactly, so an unexpected fifth topic fails a
        // wait for four.
        auto m = KQLoginManagerMQTT::shared()->mqttManager();
        if (!m) return false;
        size_t acked = 0;
        for (const auto& t : m->subscribedTopics()) acked += t.isSubscribing;
        return acked == n;
    }

    StderrSink sink_;
    bool emulatorWritesDeployment_;
    // Declared before emu_ on purpose: members are built in this order, so the temporary home
    // exists when emulatorOptions() asks for the deployment path, and it is destroyed only after
    // the emulator.
    plexo::test::TempHome home_;
    static plexo::test::EmulatorProcess::Options emulatorOptions(bool writesDeployment) {
        plexo::test::EmulatorProcess::Options o;
        o.withBroker = true;
        o.dynamicSecurity = true;
        if (writesDeployment) o.deploymentFile = KQDomainConfig::deploymentFilePath();
        return o;
    }
    plexo::test::EmulatorProcess emu_;
    std::atomic<int> finished_{0};
    platform::NotificationCenter::ObserverToken finishedToken_ = 0;
};

TEST_F(PushWithEmulator, AnotherClientsChangesReachTheIntakeOnBothRoads) {
    signIn();
    // The change below is made only after all four topics are acknowledged; published earlier, its
    // message could find no subscriber.
    ASSERT_TRUE(waitFor([&] { return finished_ == 1 && subscribed(4); })) << emu_.log() << emu_.broker()->log();
    plexo::test::ServerJobRecorder intake;

    // Path road: the emulator's own change message.
    json item = control("/_control/act", {{"op", "upload"}, {"user", "42"}, {"parentPath", "/"}, {"name", "a.txt"},
                                          {"content", "x"}, {"clientKey", "another-device"}});
    ASSERT_TRUE(item.contains("resourceKey")) << item.dump();
    ASSERT_TRUE(intake.waitForJobs(1, kWait));
    // Taking the jobs empties the recorder, so the second waitForJobs(1) below waits for the
    // resource-key job and not for this one.
    auto jobs = intake.takeJobs();
    ASSERT_EQ(jobs.size(), 1u);
    // A new file changes the content of its folder, here the drive's root.
    EXPECT_EQ(jobs[0]->serverPath(), std::optional<std::string>("/My Drive.localized"));
    EXPECT_TRUE(jobs[0]->isFolder());
    EXPECT_EQ(jobs[0]->ownerid(), std::optional<std::string>("42"));

    // Resource-key road: no paths, so the client asks the service for the item.
    control("/_control/push", {{"topic", "42"},
                               {"payload", {{"ownerId", "42"}, {"action", "ADDON_NOTI_resource_sync"},
                                            {"target", {item["resourceKey"]}}}}});
    ASSERT_TRUE(intake.waitForJobs(1, kWait));
    jobs = intake.takeJobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]->resourceKey(), std::optional<std::string>(item["resourceKey"].get<std::string>()));
    EXPECT_EQ(jobs[0]->serverPath(), std::optional<std::string>("/My Drive.localized/a.txt"));
    EXPECT_EQ(jobs[0]->ownerid(), std::optional<std::string>("42"));
}

class PushWithTheEmulatorsDeploymentFile : public PushWithEmulator {
protected:
    PushWithTheEmulatorsDeploymentFile() : PushWithEmulator(true) {}
};

TEST_F(PushWithTheEmulatorsDeploymentFile, TheChannelConnectsAndMessagesArrive) {
    // Checked before sign-in: the deployment file loaded in SetUp() must have marked the broker as
    // a plain, non-TLS host.
    EXPECT_FALSE(HostTable::isSecure(HostTable::kBrokerProduction)) << HostTable::host(HostTable::kBrokerProduction);
    signIn();
    ASSERT_TRUE(waitFor([&] { return finished_ == 1 && subscribed(4); })) << emu_.log() << emu_.broker()->log();
    plexo::test::ServerJobRecorder intake;
    json item = control("/_control/act", {{"op", "upload"}, {"user", "42"}, {"parentPath", "/"}, {"name", "b.txt"},
                                          {"content", "y"}, {"clientKey", "another-device"}});
    ASSERT_TRUE(item.contains("resourceKey")) << item.dump();
    ASSERT_TRUE(intake.waitForJobs(1, kWait));
    auto jobs = intake.takeJobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]->serverPath(), std::optional<std::string>("/My Drive.localized"));
}

TEST_F(PushWithEmulator, KickOutsOfThisClientSignOutOthersAreIgnored) {
    std::vector<platform::UserInfo> kickouts;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        KQLoginManager::kDidDisconnectedNotification, nullptr,
        [&](const platform::Notification& n) { kickouts.push_back(n.userInfo); });
    signIn();
    ASSERT_TRUE(waitFor([&] { return finished_ == 1 && subscribed(4); }));
    // Three kick-outs for the same user: one carries another client's key, one targets id 7, and
    // only the last carries this client's own key. Just that one may raise the notification.
    control("/_control/kickout", {{"user", "42"}, {"reason", "KICKOUT_BY_USER"}, {"clientKey", "someone-else"}});
    control("/_control/kickout", {{"user", "42"}, {"reason", "CHANGE_PASSWORD"}, {"targetId", {"7"}}});
    control("/_control/kickout", {{"user", "42"}, {"reason", "CHANGE_PASSWORD"},
                                  {"clientKey", KQMQTTManager::makeClientKey()}});
    EXPECT_TRUE(waitFor([&] { return kickouts.size() == 1; }));
    // The predicate is never true, so this keeps draining the main queue for the full 300 ms and
    // gives a wrongly accepted kick-out time to show up before the count is checked again.
    waitFor([] { return false; }, 300ms);
    ASSERT_EQ(kickouts.size(), 1u);
    EXPECT_EQ(kickouts[0][KQLoginManager::kDidDisconnectedErrorDisplayPageKey].asBool(), std::optional<bool>(false));
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

}  // namespace
