#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "tests/support/SessionEndReports.h"
#include "tests/support/FreshUserInfo.h"
#include "XQLogin/Struct/Hosts.h"
#include "app/session/KQIPMonitor.h"
#include "app/session/KQLogin.h"
#include "app/session/KQLoginCookieManager.h"
#include "app/session/KQLoginSDK.h"
#include "app/transport/KQDomainConfig.h"
#include "app/transport/KQUserInfo.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/SwitchedReachability.h"
#include "tests/app/core/KQCoreTestSupport.h"

using XQLogin::Account;
using XQLogin::LoginError;
using XQLogin::LoginUserInfo;

namespace {

platform::Cookie cookie(const std::string& name, const std::string& value) {
    platform::Cookie c;
    c.name = name;
    c.value = value;
    c.domain = "plexo.test";
    return c;
}

class KQLoginSDKTest : public InTempHome {
protected:
    void SetUp() override {
        InTempHome::SetUp();
        platform::Queue::setMainThreadToCurrent();
        plexo::test::postSessionEndsAsNotification();
        plexo::test::freshUserInfo();
        // The library reads its hosts once, from its configuration.
        static const bool pinned = [this] {
            defaults().setDictionary(XQLogin::Hosts::kHostsSettingKey,
                                     {{"global.auth.real", platform::Value(std::string("https://auth.plexo.test"))}});
            library.initAppInfo(sdk->buildConfig());
            return !XQLogin::Hosts::authUrl().empty();
        }();
        ASSERT_TRUE(pinned);
        for (const char* name : {KQLoginSDK::kSSOLoginDidFinishedNotification, KQLoginSDK::kSSOLoginDidFailedNotification,
                                 plexo::test::kSessionEnded, KQLoginSDK::kCMSLoginDidFailedNotification,
                                 KQLoginSDK::kGetUserConfigNotification})
            tokens_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
                name, nullptr, [this](const platform::Notification& n) {
                    EXPECT_TRUE(platform::Queue::isMainThread());
                    posts_.push_back(n);
                    if (n.name == KQLoginSDK::kSSOLoginDidFinishedNotification && n.object)
                        login_ = *static_cast<const KQLogin*>(n.object);
                }));
    }
    void TearDown() override {
        platform::Queue::drainMain();
        for (auto t : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(t);
        KQIPMonitor::shared().setDelegate(nullptr);
        KQLoginCookieManager::clearCookies();
        InTempHome::TearDown();
    }
    std::vector<std::string> names() {
        platform::Queue::drainMain();
        std::vector<std::string> out;
        for (const auto& p : posts_) out.push_back(p.name);
        return out;
    }
    std::shared_ptr<KQLoginSDK> sdk = KQLoginSDK::sharedSDK();
    XQLogin::XQLoginManager& library = XQLogin::XQLoginManager::shared();
    std::vector<platform::NotificationCenter::ObserverToken> tokens_;
    std::vector<platform::Notification> posts_;
    std::optional<KQLogin> login_;
};

}  // namespace

TEST_F(KQLoginSDKTest, SuccessWithUserInfoMakesTheRecordCookiesAndDefaults) {
    auto expired = cookie("OLD", "x");
    expired.expires = std::chrono::system_clock::now() - std::chrono::hours(1);
    std::vector<platform::Cookie> received{cookie("QEV_SES", "ses"), cookie("QEV_CHK", "\"\""), cookie("QEV_CHK", "\"1\""), expired,
                     cookie("PLEXO_SES", "p")};
    LoginUserInfo info(42, 7, 9, std::string("amy@plexo.test"), false, {});
    sdk->loginManagerDidSucceed(library, info, received, Account::makeEmail("amy@plexo.test"), true);

    ASSERT_EQ(names(), std::vector<std::string>{KQLoginSDK::kSSOLoginDidFinishedNotification});
    EXPECT_EQ(posts_[0].userInfo.at("isRememberId"), platform::Value(true));
    ASSERT_TRUE(login_);
    EXPECT_EQ(login_->userID, "amy@plexo.test");
    EXPECT_EQ(login_->userIDNo, "42");
    EXPECT_EQ(login_->domainID, "7");
    EXPECT_EQ(login_->tenantID, "9");
    EXPECT_EQ(login_->qevSes, "ses");
    EXPECT_EQ(login_->cookie, "QEV_SES=ses; QEV_CHK=\"1\"; PLEXO_SES=p; ");
    EXPECT_EQ(login_->domain, KQLoginSDK::kDefaultCookieDomain);
    EXPECT_EQ(login_->resultCode, 0);
    EXPECT_EQ(KQLoginCookieManager::getCookies()->size(), 3u);
    EXPECT_EQ(defaults().stringForKey("UserIDNum"), "42");
    EXPECT_EQ(defaults().stringForKey("DomainID"), "7");
    EXPECT_EQ(defaults().stringForKey("TenantID"), "9");
    EXPECT_EQ(defaults().stringForKey("LastUsername"), "amy@plexo.test");
    EXPECT_EQ(defaults().stringForKey("plexoLoginStyle"), "1");
    auto raw = defaults().objectForKey("keyLastLoginUserInfo");
    ASSERT_TRUE(raw && raw->isDictionary());
    EXPECT_EQ((*raw)["userIdNo"].intValue(), 42);
    EXPECT_TRUE(KQIPMonitor::shared().delegate());

    sdk->loginManagerDidLogout(library);
    EXPECT_FALSE(KQIPMonitor::shared().delegate());
}

TEST_F(KQLoginSDKTest, SuccessWithoutUserInfoReadsTheDefaultsAndWritesNone) {
    defaults().setString("LastUsername", "last@plexo.test");
    defaults().setString("UserIDNum", "42");
    sdk->loginManagerDidSucceed(library, std::nullopt, {cookie("QEV_SES", "s")}, Account::makePhone("010-1234", "+82"),
                                false);
    ASSERT_TRUE(login_);
    EXPECT_EQ(login_->userID, "last@plexo.test");  // a phone account: the last user name
    EXPECT_EQ(login_->userIDNo, "42");
    EXPECT_FALSE(login_->domainID);
    EXPECT_FALSE(defaults().objectForKey("keyLastLoginUserInfo"));
    EXPECT_FALSE(defaults().objectForKey("DomainID"));
    EXPECT_EQ(defaults().stringForKey("plexoLoginStyle"), "2");
    EXPECT_EQ(defaults().stringForKey("plexoPhoneNumber"), "010-1234");
    EXPECT_EQ(defaults().stringForKey("countryCodeView"), "+82");

    login_.reset();
    sdk->loginManagerDidSucceed(library, std::nullopt, {}, Account::makeEmail("typed@plexo.test"), false);
    ASSERT_TRUE(login_);
    EXPECT_EQ(login_->userID, "typed@plexo.test");
    EXPECT_FALSE(login_->cookie);
}

TEST_F(KQLoginSDKTest, FailuresTokenFailuresAndTheAccessListLogout) {
    sdk->loginManagerDidFail(library, LoginError::make(LoginError::Kind::tokenError));
    sdk->loginManagerDidFail(library, LoginError::custom("Request is empty"));
    sdk->loginManagerTokenDidFail(library, LoginError::make(LoginError::Kind::tokenExpired));
    sdk->handleAclLogout("10.1.2.3");
    // Session ends reach their owner at once; the other reports are posted on the main queue.
    ASSERT_EQ(names(), (std::vector<std::string>{plexo::test::kSessionEnded, plexo::test::kSessionEnded,
                                                 KQLoginSDK::kSSOLoginDidFailedNotification,
                                                 KQLoginSDK::kCMSLoginDidFailedNotification}));
    EXPECT_TRUE(posts_[0].userInfo.count("error"));
    EXPECT_TRUE(posts_[1].userInfo.empty());
    EXPECT_TRUE(posts_[2].userInfo.empty());
    EXPECT_EQ(posts_[3].userInfo, (platform::UserInfo{{"resultCode", int64_t(502)}, {"userIP", std::string("10.1.2.3")}}));
}

TEST_F(KQLoginSDKTest, SignOnCallbacksReachTheLibraryOnlyFromTheAuthenticationHost) {
    const std::string auth = XQLogin::Hosts::authUrl();
    ASSERT_EQ(auth, "https://auth.plexo.test");
    const std::string redirect = auth + "/login/sso/callback?k=1&n=2";
    std::string encoded;
    for (unsigned char c : redirect) {
        static const char* hex = "0123456789ABCDEF";
        if (isalnum(c) || c == '-' || c == '.' || c == '_') {
            encoded.push_back(static_cast<char>(c));
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 15];
        }
    }
    const struct {
        std::string url;
        std::optional<std::string> address;
    } cases[] = {
        {"plexodrive://more/auth/sso?redirecturl=" + encoded, redirect},
        {"plexodrive://more/auth/sso?redirecturl=" + redirect, redirect},  // as a browser may hand it on
        {"plexodrive://more/auth/sso?redirecturl=https://evil.test/login/sso/callback?x=" + auth, std::nullopt},
        {"plexodrive://other/path?redirecturl=" + encoded, std::nullopt},
        {"plexodrive://more/auth/sso?redirecturl=%zz", std::nullopt},
        {"plexodrive://more/auth/sso?redirecturl=%4", std::nullopt},
        {"plexodrive://more/auth/sso?redirecturl=https%3A%2F%2Fevil.test%2Fx", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(KQLoginSDK::ssoRedirectAddress(c.url), c.address) << c.url;
}

TEST_F(KQLoginSDKTest, ConfigurationTakesItsSettingsAndPrintsNoSecret) {
    platform::Value::Dictionary file{{KQLoginSDK::kSsoSigningKeySetting, std::string("0123456789abcdef")},
                                     {KQLoginSDK::kCorporateMailHostSetting, std::string("mail.plexo.test")}};
    const auto path = KQDomainConfig::deploymentFilePath();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    platform::PropertyList::writeFile(path, platform::Value(file));
    KQDomainConfig::load();
    auto config = sdk->buildConfig();
    EXPECT_EQ(config.ssoSigningKey(), "0123456789abcdef");
    EXPECT_EQ(config.corporateMailHost(), "mail.plexo.test");
    EXPECT_EQ(config.serviceName(), XQLogin::TargetType::zeltaplexo);
    EXPECT_EQ(config.appType(), XQLogin::AppType::kqdrive);
    EXPECT_EQ(config.serviceMode(), XQLogin::ServiceMode::real);
    EXPECT_EQ(config.strStrIconPath(), "ci-login-logo");
    EXPECT_EQ(config.description().find("0123456789abcdef"), std::string::npos);
}

TEST_F(KQLoginSDKTest, AddressChangesReachTheBindingOnce) {
    auto network = std::make_shared<plexo::test::SwitchedReachability>(true);
    sdk->setReachabilitySource(network);
    auto& monitor = KQIPMonitor::shared();
    const std::vector<std::string> keys{KQIPMonitor::kGlobalIPv4Key};
    auto net = [](std::string primary, std::vector<std::pair<std::string, std::vector<std::string>>> interfaces) {
        return KQIPMonitor::Snapshot{std::move(interfaces), std::move(primary)};
    };
    // A tunnel wins over the primary interface; the first tunnel with an address of the list.
    EXPECT_EQ(KQIPMonitor::determineAddress(net("eth0", {{"eth0", {"192.168.1.5"}}, {"tun0", {}}, {"wg1", {"10.8.0.2"}},
                                                         {"ppp0", {"10.9.0.1"}}})),
              "10.8.0.2");
    EXPECT_EQ(KQIPMonitor::determineAddress(net("eth0", {{"eth0", {"192.168.1.5", "192.168.1.6"}}})), "192.168.1.5");
    EXPECT_EQ(KQIPMonitor::determineAddress(net("", {{"eth0", {"192.168.1.5"}}})), std::nullopt);

    // Signed out: the address is kept, the options hold the previous one, nothing is posted.
    monitor.setDelegate(nullptr);
    monitor.networkChanged(keys, net("eth0", {{"eth0", {"10.0.0.1"}}}));
    monitor.networkChanged(keys, net("eth0", {{"eth0", {"10.0.0.2"}}}));
    EXPECT_EQ(KQUserInfo::singleUserInfo().currentIp(), "10.0.0.1");
    // Signed in: A to B posts once; the same address again posts nothing; no keys change nothing.
    monitor.setDelegate(sdk);
    monitor.networkChanged(keys, net("eth0", {{"eth0", {"10.0.0.3"}}}));
    monitor.networkChanged(keys, net("eth0", {{"eth0", {"10.0.0.3"}}}));
    monitor.networkChanged({}, net("eth0", {{"eth0", {"10.0.0.4"}}}));
    ASSERT_EQ(names(), std::vector<std::string>{KQLoginSDK::kGetUserConfigNotification});
    EXPECT_EQ(posts_[0].userInfo.at("ip").asString(), "10.0.0.3");
    EXPECT_EQ(KQUserInfo::singleUserInfo().currentIp(), "10.0.0.3");
    // The change without keys kept nothing: the kept address is still B, so B again posts nothing.
    monitor.networkChanged(keys, net("eth0", {{"eth0", {"10.0.0.3"}}}));
    EXPECT_EQ(names().size(), 1u);
    EXPECT_EQ(KQUserInfo::singleUserInfo().currentIp(), "10.0.0.3");
    // Refused already: the address is only stored.
    KQUserInfo::singleUserInfo().setIsIpRestrict(true);
    monitor.networkChanged(keys, net("eth0", {{"eth0", {"10.0.0.5"}}}));
    EXPECT_EQ(names().size(), 1u);
    EXPECT_EQ(KQUserInfo::singleUserInfo().currentIp(), "10.0.0.5");
    // Unreachable: nothing is stored.
    KQUserInfo::singleUserInfo().setIsIpRestrict(false);
    network->setReachable(false);
    monitor.networkChanged(keys, net("eth0", {{"eth0", {"10.0.0.6"}}}));
    EXPECT_EQ(names().size(), 1u);
    EXPECT_EQ(KQUserInfo::singleUserInfo().currentIp(), "10.0.0.5");
    sdk->setReachabilitySource(nullptr);
}
