#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "app/core/KQPreferences.h"
#include "app/push/PushServices.h"
#include "app/session/KQEMSCMSInfo.h"
#include "app/session/KQLoginManager.h"
#include "app/transport/KQUserInfo.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/app/facade/FacadeFixture.h"
#include "tests/support/FreshUserInfo.h"

using namespace std::chrono_literals;

namespace {

// This client's push half as far as the session manager asks it: its client key.
class KeyOnlyPush : public KQLoginManager::PushChannel {
public:
    explicit KeyOnlyPush(std::string key) : key_(std::move(key)) {}
    void setKey(std::string key) { key_ = std::move(key); }
    void processMqttLogin(const KQLogin&) override { ++logins; }
    void closeMqtt() override { ++closes; }
    std::optional<std::string> mqttclientKey() override { return key_; }
    std::atomic<int> logins{0}, closes{0};

private:
    std::string key_;
};

class KQLoginManagerTest : public plexo::test::FacadeFixture {
protected:
    void SetUp() override {
        FacadeFixture::SetUp();
        if (HasFatalFailure()) return;
        PushServices::install();
        push_ = std::make_shared<KeyOnlyPush>("mine");
        manager().setPushChannel(push_);
        for (const char* name : {KQLoginManager::kLoginDidFailedNotification, KQLoginManager::kUpdateLoginButtonNotification,
                                 KQLoginManager::kDidDisconnectedNotification})
            tokens_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
                name, nullptr, [this](const platform::Notification& n) {
                    EXPECT_TRUE(platform::Queue::isMainThread());
                    posts_.push_back(n);
                }));
        signIn("1001");
    }
    void TearDown() override {
        manager().logOut();
        manager().setPushChannel(nullptr);
        for (auto t : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(t);
        FacadeFixture::TearDown();
    }
    static KQLoginManager& manager() { return KQLoginManager::defaultManager(); }
    // Drains the main queue until `count` posts arrived.
    bool waitForPosts(size_t count) {
        for (int i = 0; i < 2000 && posts_.size() < count; ++i) {
            platform::Queue::drainMain();
            std::this_thread::sleep_for(5ms);
        }
        return posts_.size() >= count;
    }
    std::vector<LoginEntry> loginList(bool ignoreSelf) {
        auto done = std::make_shared<platform::Semaphore>(0);
        auto list = std::make_shared<std::vector<LoginEntry>>();
        manager().loginListIngnoreSelf(
            ignoreSelf,
            [done, list](const std::vector<LoginEntry>& l) {
                *list = l;
                done->signal();
            },
            [done](const std::optional<platform::Error>&) { done->signal(); });
        EXPECT_TRUE(done->wait(30s));
        return *list;
    }

    std::shared_ptr<KeyOnlyPush> push_;
    std::vector<platform::NotificationCenter::ObserverToken> tokens_;
    std::vector<platform::Notification> posts_;
    size_t checks_ = 0;
};

}  // namespace

TEST_F(KQLoginManagerTest, UserConfigurationFillsTheOptionsAndAReadOnlyDriveEndsTheLogin) {
    plexo::test::freshUserInfo();
    bool ok = false;
    ASSERT_TRUE(onBackground([&] { ok = manager().requestUserDetailInfo(); }));
    EXPECT_TRUE(ok);
    auto& options = KQUserInfo::singleUserInfo();
    EXPECT_TRUE(options.isUserivatefolder());
    EXPECT_TRUE(options.isSupportSendMail());  // "mail_web"
    EXPECT_TRUE(options.isSupportVerBack());
    EXPECT_EQ(options.storageType(), "cloud");
    EXPECT_EQ(options.resourcelocation(), 1);
    ASSERT_TRUE(waitForPosts(1));
    EXPECT_EQ(posts_[0].name, KQLoginManager::kUpdateLoginButtonNotification);
    EXPECT_EQ(posts_[0].userInfo.at("loginEnable"), platform::Value(false));

    control("/_control/users/1001", {{"readOnlyDrive", true}, {"usePrivateFolder", false}});
    ASSERT_TRUE(onBackground([&] { ok = manager().requestUserDetailInfo(); }));
    EXPECT_FALSE(ok);
    EXPECT_FALSE(options.isUserivatefolder());  // the options are still written
    ASSERT_TRUE(waitForPosts(2));
    EXPECT_EQ(posts_[1].name, KQLoginManager::kLoginDidFailedNotification);
    EXPECT_EQ(posts_[1].userInfo.at("resultCode").asInt(), 0);
    EXPECT_EQ(posts_[1].userInfo.at("errorDomain").asString(), KQLoginManager::kMigrationStatusDomain);
    EXPECT_EQ(posts_[1].userInfo.at("errorCode").asInt(), KQLoginManager::kMigrationStatusCode);
}

TEST_F(KQLoginManagerTest, LoginListLeavesOutOnlyThisClient) {
    // Three clients of the account behind this machine's address, one of them this client.
    for (const char* key : {"mine", "laptop", "desktop"})
        control("/_control/login", {{"user", "1001"}, {"clientKey", key}, {"ip", "127.0.0.1"}});
    auto keys = [](const std::vector<LoginEntry>& list) {
        std::set<std::string> out;
        for (const auto& e : list) out.insert(e.clientKey);
        return out;
    };
    auto all = keys(loginList(false));
    EXPECT_TRUE(all.count("mine") && all.count("laptop") && all.count("desktop"));
    auto others = keys(loginList(true));
    EXPECT_FALSE(others.count("mine"));
    EXPECT_TRUE(others.count("laptop") && others.count("desktop"));
    EXPECT_EQ(others.size(), all.size() - 1);
}

TEST_F(KQLoginManagerTest, AFailedKickOutReachesTheCompletionAsAFailure) {
    // The fixture's session is this client's.
    auto own = loginList(false);
    ASSERT_EQ(own.size(), 1u);
    push_->setKey(own[0].clientKey);
    control("/_control/login", {{"user", "1001"}, {"clientKey", "laptop"}});
    auto outcome = [&] {
        auto done = std::make_shared<platform::Semaphore>(0);
        auto error = std::make_shared<std::optional<platform::Error>>();
        manager().kickOutAll([done, error](const std::optional<platform::Error>& e) {
            *error = e;
            done->signal();
        });
        for (int i = 0; i < 3000 && !done->wait(std::chrono::milliseconds(0)); ++i) {
            platform::Queue::drainMain();  // the request layer answers on the main queue
            std::this_thread::sleep_for(5ms);
        }
        return *error;
    };
    fault({{"host", "api"}, {"path", "/service/sync/kickOut"}, {"status", 500}});
    EXPECT_TRUE(outcome().has_value());
    auto left = loginList(true);
    EXPECT_FALSE(left.empty());  // nobody was signed out
    EXPECT_FALSE(outcome().has_value());
    EXPECT_TRUE(loginList(true).empty());
    EXPECT_EQ(loginList(false).size(), 1u);  // this client stays
}

TEST_F(KQLoginManagerTest, AdministratorSwitchForAutomaticLogin) {
    // The user's own settings file, as after a real sign-in.
    const std::filesystem::path config = KQPreferences::userConfigPath();
    std::filesystem::create_directories(config.parent_path());
    platform::PropertyList::writeFile(config.string(), platform::Value(platform::Value::Dictionary{}));
    KQPreferences::setAutoLoginEnabled(true);
    KQLogin login;
    login.userIDNo = "1001";
    manager().setupLoginInfo(login);
    auto run = [&] {
        manager().getAdminConfig();
        awaitAnswers("admin", "/admin/authapi/functionauth/check/function", ++checks_);
    };
    run();
    EXPECT_TRUE(KQUserInfo::singleUserInfo().isSupportAutoLogin());
    EXPECT_TRUE(KQPreferences::isAutoLoginEnabled());
    control("/_control/users/1001", {{"functionAuth", {{"F056", false}}}});
    run();
    EXPECT_FALSE(KQUserInfo::singleUserInfo().isSupportAutoLogin());
    EXPECT_FALSE(KQPreferences::isSupportAutoLogin());
    EXPECT_FALSE(KQPreferences::isAutoLoginEnabled());
    // A failed request leaves the stored switch in force.
    KQUserInfo::singleUserInfo().setIsSupportAutoLogin(true);
    fault({{"host", "admin"}, {"path", "/admin/authapi/functionauth/check/function"}, {"status", 500}});
    run();
    EXPECT_FALSE(KQUserInfo::singleUserInfo().isSupportAutoLogin());
}

TEST_F(KQLoginManagerTest, SessionRecordServerInfoAndLogout) {
    KQLogin login;
    login.userIDNo = "1001";
    login.cookie = "QEV_SES=s; ";
    login.userID = "user1001";
    login.domainID = "1000";
    manager().ssoLoginFinished(login);  // no tenant id: still a session and a push login
    auto info = manager().loginInfo();
    EXPECT_EQ(info.at("userId").asString(), "1001");
    EXPECT_EQ(info.at("loginID").asString(), "user1001");
    EXPECT_EQ(info.at("qevSes").asString(), "");
    EXPECT_EQ(info.at("resultCode").asInt(), 0);
    EXPECT_FALSE(info.count("tenantID"));
    for (int i = 0; i < 1000 && push_->logins == 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(push_->logins, 1);
    auto cms = manager().cmsInfo();
    EXPECT_EQ(cms.at("serverport").asString(), "443");
    EXPECT_EQ(cms.at("serverip").asString(), "127.0.0.1");
    EXPECT_FALSE(cms.at("serverdomain").stringValue().empty());
    EXPECT_FALSE(KQEMSCMSInfo::getCmsInfoWithUserInfo(std::nullopt));
    EXPECT_FALSE(KQEMSCMSInfo::queryIpWithDomain("no-such-host.invalid"));

    manager().cmsDisconnectedWithErrorDescription(std::nullopt, true);
    ASSERT_TRUE(waitForPosts(1));
    EXPECT_EQ(posts_[0].userInfo.size(), 1u);
    EXPECT_EQ(posts_[0].userInfo.at(KQLoginManager::kDidDisconnectedErrorDisplayPageKey), platform::Value(true));

    manager().setLoginState(2);
    KQUserInfo::singleUserInfo().setIsSupportSendMail(true);
    manager().logOut();
    EXPECT_EQ(push_->closes, 1);
    EXPECT_TRUE(manager().loginInfo().empty());
    EXPECT_TRUE(manager().cmsInfo().empty());
    EXPECT_FALSE(manager().userInfo());
    EXPECT_FALSE(KQUserInfo::singleUserInfo().isSupportSendMail());
    EXPECT_EQ(manager().loginState(), 2);
}
