#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <httplib.h>
#include <mqtt/async_client.h>

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <mutex>
#include <thread>

#include "app/core/KQDevice.h"
#include "app/log/KQLog.h"
#include "app/logging/ZPLManager.h"
#include "app/push/KQLoginManager+MQTT.h"
#include "app/push/KQMqttTopicCommit.h"
#include "app/session/KQLoginManager.h"
#include "app/store/KQLocalSyncInfo.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/core/KQJobInfo.h"
#include "app/transport/KQDomainConfig.h"
#include "app/transport/KQUserInfo.h"
#include "app/transport/HostTable.h"
#include "platform/foundation/PropertyList.h"
#include "tests/support/SwitchedReachability.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/ServiceLocation.h"
#include "platform/system/Subprocess.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/HostSettingNames.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempHome.h"
#include "tests/support/ServerJobRecorder.h"

using namespace std::chrono_literals;
using plexo::test::MosquittoBroker;

namespace {

constexpr auto kWait = 60s;
const std::vector<std::string> kSessionTopics = {"42", "dom1", "drive.mac.did.dom1", "ten1"};

// Every log record, for the texts the channel must write.
class RecordingSink : public LogFileSink {
public:
    void logInfo(const std::string&, const std::string& m) override { add(m); }
    void logError(const std::string&, const std::string& m) override { add(m); }
    void logFatal(const std::string&, const std::string& m) override { add(m); }
    size_t count(const std::string& part) {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (const auto& l : lines_)
            if (l.find(part) != std::string::npos) ++n;
        return n;
    }

private:
    void add(const std::string& m) {
        if (std::getenv("PUSH_TEST_LOG")) fprintf(stderr, "LOG %s\n", m.c_str());
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(m);
    }
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The notice host on loopback: counts the notice list requests and refuses each with 500.
class NoticeHost {
public:
    NoticeHost() {
        auto count = [this](const httplib::Request&, httplib::Response& res) {
            ++requests_;
            res.status = 500;
        };
        server_.Get(R"(/drive/api/(after|before)/getnotices)", count);
        server_.Post(R"(/drive/api/(after|before)/getnotices)", count);
        server_.set_keep_alive_max_count(1);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        for (int i = 0; i < 1000 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~NoticeHost() {
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int requests() const { return requests_.load(); }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<int> requests_{0};
};

// The log-collection companion as the process's link finds it: the peer program at the
// bundled companion's path of a bundle in the home, serving at the user's service folder. The
// link is made here, so its bundle is this one; it then starts as the application starts it.
class Companion {
public:
    explicit Companion(const std::filesystem::path& home) : record_(home / "companion.jsonl") {
        const auto bundle = home / "PlexoDrive.app";
        auto resources = std::make_unique<plexo::test::ScopedEnv>("PLEXO_RESOURCES_DIR",
                                                                  (bundle / "Contents" / "Resources").string());
        ZPLManager& zpl = ZPLManager::shared();
        resources.reset();
        const auto program = zpl.companionExecutable();
        std::filesystem::create_directories(program.parent_path());
        std::filesystem::copy_file(ZPL_PEER_PATH, program);
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        auto folder = platform::ServiceLocation{}.directory();
        if (!folder) return;
        peer_ = platform::Subprocess::launch({program.string(), "--serve", folder->string(), record_.string()});
        if (peer_ && waitUntil([&] { return !lines("listening").empty(); })) {
            zpl.startZPLService();
            ready_ = true;
        }
    }
    ~Companion() {
        if (peer_) ::kill(peer_->pid(), SIGTERM);
    }
    bool ready() const { return ready_; }
    // The records of the peer that carry the key, in order.
    std::vector<nlohmann::json> lines(const std::string& key) const {
        std::vector<nlohmann::json> out;
        std::ifstream in(record_);
        for (std::string line; std::getline(in, line);) {
            auto j = nlohmann::json::parse(line, nullptr, false);
            if (j.is_object() && j.contains(key)) out.push_back(j);
        }
        return out;
    }
    // The push payloads the companion was handed.
    std::vector<nlohmann::json> payloads() const {
        std::vector<nlohmann::json> out;
        for (const auto& call : lines("call"))
            if (call["call"] == "handleMqttMessageWithPayload:onFinished:" && !call["args"].empty())
                out.push_back(call["args"][0]);
        return out;
    }

private:
    template <typename P>
    static bool waitUntil(P predicate) {
        for (int i = 0; i < 2000 && !predicate(); ++i) std::this_thread::sleep_for(10ms);
        return predicate();
    }
    std::filesystem::path record_;
    std::optional<platform::Subprocess::Launched> peer_;
    bool ready_ = false;
};

// A broker with dynamic security, the account of user 42 and a publisher standing in for the
// service; a signed-in session opens its push channel against it.
class PushChannel : public ::testing::Test {
protected:
    static MosquittoBroker::Options brokerOptions(bool tls) {
        MosquittoBroker::Options o;
        o.dynamicSecurity = true;
        o.tls = tls;
        return o;
    }
    void SetUp() override { setUpWith(false); }
    void setUpWith(bool tls) {
        broker_ = std::make_unique<MosquittoBroker>(brokerOptions(tls));
        ASSERT_TRUE(broker_->started()) << broker_->log();
        platform::Queue::setMainThreadToCurrent();
        KQLogSetFileSink(&sink_);
        // The session's account may read its own session topics and one shared folder only.
        ASSERT_TRUE(broker_->dynsec({"createRole", "session42"}));
        for (const auto& t : kSessionTopics)
            ASSERT_TRUE(broker_->dynsec({"addRoleACL", "session42", "subscribePattern", t, "allow"}));
        ASSERT_TRUE(broker_->dynsec({"addRoleACL", "session42", "subscribePattern", "7_12", "allow"}));
        ASSERT_TRUE(broker_->dynsec({"createClient", "plexo.kr1.42", "-p", "zkg-secret"}));
        ASSERT_TRUE(broker_->dynsec({"addClientRole", "plexo.kr1.42", "session42"}));
        ASSERT_TRUE(broker_->dynsec({"createRole", "service"}));
        ASSERT_TRUE(broker_->dynsec({"addRoleACL", "service", "publishClientSend", "#", "allow"}));
        ASSERT_TRUE(broker_->dynsec({"createClient", "service", "-p", "service-secret"}));
        ASSERT_TRUE(broker_->dynsec({"addClientRole", "service", "service"}));

        // Every host on loopback: the brokers at the test broker, the rest at a port that refuses.
        platform::Value::Dictionary hosts;
        for (auto role : HostTable::allRoles()) hosts[plexo::test::hostSettingName(role)] = std::string("http://127.0.0.1:1");
        hosts[plexo::test::hostSettingName(HostTable::kBrokerProduction)] =
            std::string(tls ? "ssl://" : "tcp://") + "127.0.0.1:" + std::to_string(broker_->port());
        hosts[plexo::test::hostSettingName(HostTable::kNotice)] = notices_.url();
        std::filesystem::path path = KQDomainConfig::deploymentFilePath();
        std::filesystem::create_directories(path.parent_path());
        platform::PropertyList::writeFile(path, platform::Value(platform::Value::Dictionary{{HostTable::kHostsKey, hosts}}));
        KQDomainConfig::load();
        auto& defaults = platform::UserDefaults::standard();
        defaults.setInteger(KQMQTTManager::kKeepAliveKey, 5);  // the shortest the library takes
        defaults.setInteger(KQMQTTManager::kConnectTimeoutKey, 2);
        defaults.setInteger(KQLoginManagerMQTT::kConnectGuardKey, 1000);
        defaults.setInteger(KQLoginManagerMQTT::kRetryUnitKey, 200);
        KQLoginManagerMQTT::install();
        // The broker is on loopback: the network counts as up whatever the default route.
        KQLoginManagerMQTT::shared()->setReachabilitySource(std::make_shared<plexo::test::SwitchedReachability>(true));
        KQLoginManager::Services s;
        s.loginList = [](auto success, auto) { success({}); };
        s.requestUserDetail = []() -> std::optional<platform::Error> { return std::nullopt; };
        s.currentIPAddress = [] { return std::string("127.0.0.1"); };
        s.kickOutAll = [](const std::string&, auto done) { done(std::nullopt); };
        KQLoginManager::defaultManager().setServices(s);
        auto& center = platform::NotificationCenter::defaultCenter();
        observers_.push_back(center.addObserver(KQLoginManager::kLoginDidFinishedNotification, nullptr,
                                                [this](const platform::Notification&) { ++finished_; }));
        observers_.push_back(center.addObserver(KQLoginManager::kLoginDidFailedNotification, nullptr,
                                                [this](const platform::Notification& n) {
                                                    auto it = n.userInfo.find("resultCode");
                                                    failedCodes_.push_back(
                                                        it == n.userInfo.end() ? -999 : it->second.asInt().value_or(-998));
                                                }));
        observers_.push_back(center.addObserver(KQLoginManager::kDidDisconnectedNotification, nullptr,
                                                [this](const platform::Notification& n) { kickouts_.push_back(n.userInfo); }));
    }
    void TearDown() override {
        if (publisher_ && publisher_->is_connected()) publisher_->disconnect()->wait_for(5s);
        publisher_.reset();
        KQLoginManager::defaultManager().logOut();
        for (auto t : observers_) platform::NotificationCenter::defaultCenter().removeObserver(t);
        platform::Queue::drainMain();
        KQLogSetFileSink(nullptr);
    }

    void signIn(const std::string& password = "zkg-secret") {
        KQLogin login{"42", "PLEXO_RE_LOC=kr1; OXA_ZKG=" + password, "dom1", "ten1", std::nullopt, std::nullopt, std::nullopt, 0};
        KQLoginManager::defaultManager().ssoLoginFinished(login);
    }

    // Drains the main queue until the predicate holds (bounded).
    template <typename P>
    bool waitFor(P predicate, std::chrono::milliseconds timeout = kWait) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            platform::Queue::drainMain();
            if (predicate()) return true;
            std::this_thread::sleep_for(10ms);
        }
        platform::Queue::drainMain();
        return predicate();
    }

    // Topics the broker acknowledged, in the order the client recorded them.
    std::vector<std::string> acknowledged() {
        std::vector<std::string> out;
        if (auto m = KQLoginManagerMQTT::shared()->mqttManager())
            for (const auto& t : m->subscribedTopics())
                if (t.isSubscribing) out.push_back(t.topic);
        return out;
    }
    bool sessionSubscribed() { return acknowledged() == kSessionTopics; }

    // Publishes as the service, over one connection kept for the test.
    void publish(const std::string& topic, const std::string& payload) {
        if (!publisher_) {
            publisher_ = std::make_unique<mqtt::async_client>("tcp://127.0.0.1:" + std::to_string(broker_->port()),
                                                              "service-publisher", nullptr);
            mqtt::connect_options o;
            o.set_user_name("service");
            o.set_password("service-secret");
            ASSERT_TRUE(publisher_->connect(o)->wait_for(10s));
        }
        ASSERT_TRUE(publisher_->publish(topic, payload.data(), payload.size(), 1, false)->wait_for(10s));
    }

    plexo::test::TempHome home_;
    NoticeHost notices_;
    std::unique_ptr<mqtt::async_client> publisher_;
    std::unique_ptr<MosquittoBroker> broker_;
    RecordingSink sink_;
    std::vector<platform::NotificationCenter::ObserverToken> observers_;
    std::atomic<int> finished_{0};
    std::vector<int64_t> failedCodes_;  // main thread
    std::vector<platform::UserInfo> kickouts_;
};

TEST_F(PushChannel, SignedInSessionSubscribesItsSessionTopicsInOrderAndFinishesOnce) {
    signIn();
    ASSERT_TRUE(waitFor([&] { return finished_ == 1 && sessionSubscribed(); }))
        << "finished " << finished_ << ", acknowledged " << fmt::format("{}", fmt::join(acknowledged(), ","));
    auto m = KQLoginManagerMQTT::shared()->mqttManager();
    EXPECT_EQ(m->username(), "plexo.kr1.42");
    EXPECT_EQ(m->clientId(), "driveMacSync-" + m->mqttClientKey() + ":127.0.0.1");
    EXPECT_EQ(m->keepAlive(), 5);
    EXPECT_EQ(KQLoginManagerMQTT::shared()->noticeTopic(), "drive.mac.did.dom1");
    EXPECT_TRUE(failedCodes_.empty());
    EXPECT_EQ(sink_.count("zkg-secret"), 0u) << "the password is never logged";
}

TEST_F(PushChannel, BadPasswordFailsWithTheConnectErrorAndIsNotRetried) {
    signIn("wrong");
    ASSERT_TRUE(waitFor([&] { return !failedCodes_.empty(); }));
    EXPECT_EQ(failedCodes_, (std::vector<int64_t>{21}));
    EXPECT_EQ(sink_.count("mqtt connect error: "), 1u);
    // No second attempt follows a refused password.
    waitFor([] { return false; }, 1500ms);
    EXPECT_EQ(failedCodes_.size(), 1u);
    EXPECT_EQ(finished_, 0);
}

TEST_F(PushChannel, FolderTopicsGoInBatchesRefusedOnesStayUnacknowledgedUnusedOnesAreDropped) {
    signIn();
    ASSERT_TRUE(waitFor([&] { return finished_ == 1 && sessionSubscribed(); }));
    auto folder = [](const std::string& topic) {
        KQDriveTopic t;
        t.setTopic(topic);
        t.setTpath("/Shared folder.localized/" + topic);
        t.setSyncType(1);
        t.setTopicType(KQDriveTopic::kFolderTopic);
        return t;
    };
    std::vector<KQDriveTopic> list = {folder("7_12"), folder("9_99")};
    KQMqttTopicCommit::unSubscribeUnusedTopics(list);
    KQMqttTopicCommit::subscribeBySyncList(list);
    ASSERT_TRUE(waitFor([&] { return acknowledged().size() == 5; }));
    waitFor([] { return false; }, 300ms);
    auto acked = acknowledged();
    EXPECT_EQ(std::count(acked.begin(), acked.end(), "9_99"), 0) << "the broker refused it";
    EXPECT_TRUE(KQLoginManagerMQTT::shared()->isTopicSubscribed(std::string("9_99")));

    // A smaller list drops the unused folder topic, never a session topic.
    KQMqttTopicCommit::unSubscribeUnusedTopics(std::vector<KQDriveTopic>{folder("7_12")});
    auto map = KQLoginManagerMQTT::shared()->topicMaps();
    EXPECT_EQ(map.count("9_99"), 0u);
    for (const auto& t : kSessionTopics) EXPECT_EQ(map.count(t), 1u) << t;
    KQMqttTopicCommit::unSubscribeUnusedTopics(std::vector<KQDriveTopic>{});
    ASSERT_TRUE(waitFor([&] { return acknowledged() == kSessionTopics; }));
}

TEST_F(PushChannel, TheControllersFolderTopicsReachTheBrokerAndUnsafeOnesNever) {
    signIn();
    ASSERT_TRUE(waitFor([&] { return finished_ == 1 && sessionSubscribed(); }));
    auto row = [](const std::string& topic) {
        KQLocalSyncInfo r;
        r.setServerPath("/Shared folder.localized/" + topic);
        r.setLocalPath("/nowhere");
        r.setSyncInfoType(1);
        r.setIsDir(1);
        r.setTopic(topic);
        return r;
    };
    auto rows = std::make_shared<const std::vector<KQLocalSyncInfo>>(
        std::vector<KQLocalSyncInfo>{row("7_12"), row("7/+"), row("#"), row("7//1")});
    KQCoreSyncController::sharedInstance().commitTopicsBy(rows);
    ASSERT_TRUE(waitFor([&] { return acknowledged().size() == kSessionTopics.size() + 1; }));
    auto acked = acknowledged();
    EXPECT_EQ(std::count(acked.begin(), acked.end(), "7_12"), 1);
    auto map = KQLoginManagerMQTT::shared()->topicMaps();
    EXPECT_EQ(map.count("7_12"), 1u);
    EXPECT_EQ(map.at("7_12").tpath(), "/Shared folder.localized/7_12");
    for (const char* unsafe : {"7/+", "#", "7//1"}) EXPECT_EQ(map.count(unsafe), 0u) << unsafe;
}

TEST_F(PushChannel, MessagesReachTheIntakeAndTheirSeams) {
    signIn();
    ASSERT_TRUE(waitFor([&] { return finished_ == 1 && sessionSubscribed(); }));
    plexo::test::ServerJobRecorder intake;

    // Made here, or aimed at another user: nothing. Another user's change: one job.
    publish("42", R"({"ownerId":"42","action":"ADDON_NOTI_update_sync","target":["k0"],"targetPath":["/mine.txt"],
                     "clientKey":")" + KQDevice::guid() + R"("})");
    publish("42", R"({"ownerId":"42","action":"ADDON_NOTI_update_sync","target":["k1"],"targetPath":["/other.txt"],
                     "targetId":["7"]})");
    publish("42", R"({"ownerId":"42","action":"ADDON_NOTI_update_sync","target":["k2"],"targetPath":["/A/f.txt"],
                     "clientKey":"someone-else"})");
    ASSERT_TRUE(intake.waitForJobs(1, kWait));
    waitFor([] { return false; }, 300ms);
    auto jobs = intake.takeJobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]->serverPath(), std::optional<std::string>("/My Drive.localized/A/f.txt"));
    EXPECT_EQ(jobs[0]->resourceKey(), std::optional<std::string>("k2"));
    EXPECT_EQ(jobs[0]->ownerid(), std::optional<std::string>("42"));
    EXPECT_EQ(jobs[0]->eventType(), 18);

    int notices = notices_.requests();
    publish("drive.mac.did.dom1", R"({"code":1,"platform":2,"domainId":3})");
    ASSERT_TRUE(waitFor([&] { return notices_.requests() == notices + 1; }));

    Companion companion(home_.root());
    ASSERT_TRUE(companion.ready());
    publish("42", R"({"ownerId":"42","action":"ADDON_NOTI_zpl","data":"collect"})");
    ASSERT_TRUE(waitFor([&] { return companion.payloads().size() == 1; }));
    EXPECT_EQ(companion.payloads()[0]["data"], "collect");

    publish("42", "not json at all");
    ASSERT_TRUE(waitFor([&] { return sink_.count("mqtt mapping error: ") == 1; }));

    // A kick-out for another client changes nothing; one for this client signs out.
    publish("42", R"({"ownerId":"42","action":"ADDON_NOTI_kickout","clientKey":"another-client",
                     "detail":{"kickoutReason":"KICKOUT_BY_USER"}})");
    publish("42", R"({"ownerId":"42","action":"ADDON_NOTI_kickout","detail":{"kickoutReason":"CHANGE_PERMISSION"}})");
    ASSERT_TRUE(waitFor([&] { return kickouts_.size() == 1; }));
    waitFor([] { return false; }, 300ms);
    ASSERT_EQ(kickouts_.size(), 1u);
    EXPECT_EQ(kickouts_[0][KQLoginManager::kDidDisconnectedErrorDisplayPageKey].asBool(), std::optional<bool>(true));
}

TEST_F(PushChannel, AutoLoginPermissionAndIpRestriction) {
    signIn();
    ASSERT_TRUE(waitFor([&] { return finished_ == 1 && sessionSubscribed(); }));
    auto& user = KQUserInfo::singleUserInfo();
    user.setIsSupportAutoLogin(false);
    publish("42", R"({"ownerId":"42","action":"ADDON_NOTI_update_config","detail":{"auto-login":"on"}})");
    ASSERT_TRUE(waitFor([&] { return user.isSupportAutoLogin(); }));
    publish("42", R"({"ownerId":"42","action":"ADDON_NOTI_update_config","detail":{"auto-login":"maybe"}})");
    publish("42", R"({"ownerId":"42","action":"ADDON_NOTI_update_config","detail":{"auto-login":"off"}})");
    ASSERT_TRUE(waitFor([&] { return !user.isSupportAutoLogin(); }));
    // The settings' delayed write must be over before the private home goes away.
    platform::UserDefaults::standard().synchronize();
    waitFor([] { return false; }, platform::UserDefaults::kFlushDelay + 200ms);

    // A restricted address drops every push message, but notices still reload.
    user.setIsIpRestrict(true);
    plexo::test::ServerJobRecorder intake;
    int notices = notices_.requests();
    publish("42", R"({"ownerId":"42","action":"ADDON_NOTI_update_sync","target":["k"],"targetPath":["/r.txt"]})");
    publish("42", R"({"ownerId":"42","action":"ADDON_NOTI_kickout","detail":{"kickoutReason":"CHANGE_ACCOUNT"}})");
    publish("drive.mac.did.dom1", R"({"code":1,"platform":2,"domainId":3})");
    ASSERT_TRUE(waitFor([&] { return notices_.requests() == notices + 1; }));
    waitFor([] { return false; }, 300ms);
    EXPECT_TRUE(intake.takeJobs().empty());
    EXPECT_TRUE(kickouts_.empty());
    user.setIsIpRestrict(false);
}

TEST_F(PushChannel, KilledOrRestartedBrokerReturnsSubscribedWithoutASecondFinished) {
    signIn();
    ASSERT_TRUE(waitFor([&] { return finished_ == 1 && sessionSubscribed(); }));
    // Within a second of connecting: the connect guard holds the first reconnection back.
    ASSERT_TRUE(broker_->restart());
    ASSERT_TRUE(waitFor([&] { return sink_.count("Mqtt reConnect Success") == 1 && sessionSubscribed(); }))
        << broker_->log();
    broker_->kill();
    waitFor([] { return false; }, 1500ms);
    ASSERT_TRUE(broker_->restart());
    ASSERT_TRUE(waitFor([&] { return sink_.count("Mqtt reConnect Success") == 2 && sessionSubscribed(); }))
        << broker_->log();
    EXPECT_EQ(finished_, 1);
    EXPECT_TRUE(failedCodes_.empty());
}

TEST_F(PushChannel, PausedBrokerPastTheKeepAliveIsReconnected) {
    signIn();
    ASSERT_TRUE(waitFor([&] { return finished_ == 1 && sessionSubscribed(); }));
    broker_->pause();
    ASSERT_TRUE(waitFor([&] { return sink_.count("mqtt disconnected with error") >= 1; }));
    broker_->resume();
    ASSERT_TRUE(waitFor([&] { return sink_.count("Mqtt reConnect Success") >= 1 && sessionSubscribed(); }))
        << broker_->log();
    EXPECT_EQ(finished_, 1);
}

class PushChannelTls : public PushChannel {
protected:
    void SetUp() override { setUpWith(true); }
};

TEST_F(PushChannelTls, UntrustedCertificateIsRefusedTrustedOneConnects) {
    // mosquitto_ctrl talks plain MQTT, so the accounts above were made before TLS mattered.
    // The broker's certificate is checked against the system store, which OpenSSL takes from
    // SSL_CERT_FILE when it is set.
    {
        plexo::test::ScopedEnv store("SSL_CERT_FILE", broker_->otherCaFile().string());
        signIn();
        waitFor([] { return false; }, 2500ms);
        EXPECT_EQ(finished_, 0);
        EXPECT_TRUE(acknowledged().empty());
        KQLoginManager::defaultManager().logOut();
    }

    plexo::test::ScopedEnv store("SSL_CERT_FILE", broker_->caFile().string());
    waitFor([] { return false; }, 1100ms);  // past the connect guard
    signIn();
    EXPECT_TRUE(waitFor([&] { return finished_ == 1 && sessionSubscribed(); })) << broker_->log();
}

TEST_F(PushChannelTls, TheDeploymentsCaIsTrustedInsteadOfTheSystemStore) {
    auto file = KQDomainConfig::readDeploymentFile();
    file[KQLoginManagerMQTT::kBrokerCAFileKey] = broker_->caFile().string();
    platform::PropertyList::writeFile(KQDomainConfig::deploymentFilePath(), platform::Value(file));
    plexo::test::ScopedEnv store("SSL_CERT_FILE", broker_->otherCaFile().string());
    signIn();
    EXPECT_TRUE(waitFor([&] { return finished_ == 1 && sessionSubscribed(); })) << broker_->log();
}

}  // namespace
