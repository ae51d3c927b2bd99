#include <gtest/gtest.h>

#include "XQLogin/Controller/XQLoginManager.h"
#include "XQLogin/Struct/Hosts.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/XQLogin/XQLoginServiceFixture.h"
#include "tests/support/TempHome.h"

using namespace XQLogin;
using xqtest::cookie;
using xqtest::runMainUntil;

namespace {

class InterceptDelegate : public xqtest::RecordingLoginDelegate {
public:
    void webViewDidRequestLogout() override { add("webViewDidRequestLogout"); }
};

class XQLoginFacade : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Queue::setMainThreadToCurrent();
        XQLoginManager::setTimeScale(0.01);
        manager.setLogDelegate(log);
        manager.setLoginDelegate(login);
        screens->clear();
    }
    void TearDown() override { xqtest::quiesce(); }
    // Lets queued main-queue work run.
    void settle() { runMainUntil([] { return false; }, std::chrono::milliseconds(100)); }

    plexo::test::TempHome home;
    XQLoginManager& manager = XQLoginManager::shared();
    std::shared_ptr<xqtest::RecordingLog> log = std::make_shared<xqtest::RecordingLog>();
    std::shared_ptr<InterceptDelegate> login = std::make_shared<InterceptDelegate>();
    std::shared_ptr<RecordingLoginScreens> screens = LoginScreens::recorder();
    LoginUserInfo amy{42, 77, 1, std::string("amy@corp.example"), false, {}};
};

}  // namespace

TEST_F(XQLoginFacade, LoginsBeforeTheConfigurationFail) {
    bool completed = false;
    manager.showLoginWindow(Account::makeEmail("amy@corp.example"), std::nullopt, [&] { completed = true; });
    manager.authenticate(Account::makeEmail("amy@corp.example"), std::vector<platform::Cookie>{}, std::nullopt, false);
    settle();
    EXPECT_EQ(login->events(), (std::vector<std::string>{"fail needSetupBeforeCall", "fail needSetupBeforeCall"}));
    EXPECT_FALSE(completed);
    EXPECT_TRUE(screens->calls().empty());
    EXPECT_TRUE(log->contains("error", "[Login] failed: needSetupBeforeCall "));
}

TEST_F(XQLoginFacade, PhoneAccountsAreRefusedUnderThePlexoEdition) {
    manager.initAppInfo(xqtest::makeConfig(TargetType::plexo));
    manager.showLoginWindow(Account::makePhone("01012345678", "+82"));
    EXPECT_EQ(login->events(), (std::vector<std::string>{"fail needSetupBeforeCall"}));
}

TEST_F(XQLoginFacade, TheLoginWindowIsMadeOnceAndShownAgain) {
    manager.initAppInfo(xqtest::makeConfig());
    int completions = 0;
    manager.showLoginWindow(Account::makeEmail("amy@corp.example"), std::nullopt, [&] { ++completions; });
    ASSERT_TRUE(runMainUntil([&] { return completions == 1; }));
    manager.showLoginWindow(Account::makeEmail("amy@corp.example"), std::string("again"), [&] { ++completions; });
    ASSERT_TRUE(runMainUntil([&] { return completions == 2; }));
    EXPECT_EQ(screens->calls(), (std::vector<std::string>{"make", "showWindow", "displayEmailOrPhoneNoView email false",
                                                          "showWindow", "displayEmailOrPhoneNoView email error false"}));
    EXPECT_TRUE(manager.isLoggingIn());
    EXPECT_TRUE(log->contains("info", "[Login] normal login"));
    manager.quitSDK();
    EXPECT_FALSE(manager.isLoggingIn());
}

TEST_F(XQLoginFacade, SilentLoginHandsTheCookiesToTheScreens) {
    manager.initAppInfo(xqtest::makeConfig());
    manager.authenticate(Account::makeEmail("amy@corp.example"), std::vector<platform::Cookie>{}, amy, false);
    ASSERT_TRUE(runMainUntil([&] { return screens->calls().size() >= 2; }));
    EXPECT_EQ(screens->calls(), (std::vector<std::string>{"make", "authenticate email 0 cookies"}));
    ASSERT_TRUE(manager.cookies());
    EXPECT_TRUE(manager.cookies()->empty());
    EXPECT_TRUE(log->contains("info", "[Login] auto login, isMigrateUserData: false, cookies is: not empty"));

    screens->clear();
    manager.authenticate(Account::makeEmail("amy@corp.example"), std::nullopt, std::nullopt, false);
    ASSERT_TRUE(runMainUntil([&] { return screens->calls().size() >= 2; }));
    EXPECT_EQ(screens->calls(), (std::vector<std::string>{"showWindow", "displayEmailOrPhoneNoView email false"}));
    EXPECT_TRUE(log->contains("info", "cookies is: empty"));
}

TEST_F(XQLoginFacade, WebLoginSuccessStoresCookiesAndClosesTheWindow) {
    manager.initAppInfo(xqtest::makeConfig());
    manager.showLoginWindow(Account::makeEmail("amy@corp.example"));
    ASSERT_TRUE(runMainUntil([&] { return manager.isLoggingIn() && screens->calls().size() >= 3; }));
    manager.setIsRememberId(true);
    manager.succeedLogin(amy, Account::makeEmail("amy@corp.example"),
                         {cookie("OXA_ZKG", "t"), cookie("QEV_CHK", ""), cookie("PLEXO_LOGIN_ID_LIST", "ids")});
    EXPECT_EQ(login->events().back(), "succeed email 2 cookies remember user 42");
    EXPECT_FALSE(manager.isRememberId());
    EXPECT_TRUE(manager.isLoggedIn());
    EXPECT_FALSE(manager.isUserAway());
    EXPECT_EQ(manager.idListCookie()->value, "ids");
    ASSERT_TRUE(runMainUntil([&] { return !manager.isLoggingIn(); }));
    EXPECT_EQ(screens->calls().back(), "close");
    EXPECT_TRUE(log->contains("info", "[Login] succeed. 42, email"));
    EXPECT_TRUE(log->contains("info", "Update isLoggedIn false -> true"));

    manager.succeedLogin(Account::makePhone("0101234", "+82"), amy);
    EXPECT_EQ(login->events().back(), "succeed phone_+82 2 cookies user 42");
    EXPECT_FALSE(log->holdsAny({"0101234", "amy@corp.example"}));
}

TEST_F(XQLoginFacade, WebLoginWithoutUserReportsUserInfoError) {
    manager.initAppInfo(xqtest::makeConfig());
    manager.showLoginWindow(Account::makeEmail("amy@corp.example"));
    ASSERT_TRUE(runMainUntil([&] { return manager.isLoggingIn(); }));
    manager.succeedLogin(LoginUserInfo(0, 77, 1, std::string("amy@corp.example"), false, {}),
                         Account::makeEmail("amy@corp.example"), {cookie("OXA_ZKG", "t")});
    EXPECT_EQ(login->events().back(), "fail userInfoError");
    EXPECT_FALSE(manager.isLoggedIn());
    EXPECT_FALSE(manager.cookies());
    EXPECT_TRUE(runMainUntil([&] { return !manager.isLoggingIn(); }));
}

TEST_F(XQLoginFacade, BrowserSignOnGoesToAnOpenWindowOnly) {
    manager.initAppInfo(xqtest::makeConfig());
    manager.externalWebLogin("plexo://sso?code=1&key=abc");
    EXPECT_TRUE(screens->calls().empty());
    manager.showLoginWindow(Account::makeEmail("amy@corp.example"));
    ASSERT_TRUE(runMainUntil([&] { return manager.isLoggingIn(); }));
    manager.externalWebLogin("plexo://sso?code=1&key=abc");
    EXPECT_EQ(screens->calls().back(), "ssoRedirectLoginOnWeb");
}

TEST_F(XQLoginFacade, FlagObserversRunOnlyOnChange) {
    manager.initAppInfo(xqtest::makeConfig());
    manager.setIsLoggedIn(false);
    EXPECT_FALSE(log->contains("info", "Update isLoggedIn"));
    EXPECT_TRUE(manager.isUserAway());
    manager.resetCookies(std::vector<platform::Cookie>{});
    EXPECT_TRUE(manager.isLoggedIn());
    EXPECT_FALSE(manager.isUserAway());
    EXPECT_TRUE(log->contains("info", "UserAway state change true -> false"));
    manager.relogin(Account::makeEmail("amy@corp.example"), std::string("session ended"));
    EXPECT_FALSE(manager.isLoggedIn());
    ASSERT_TRUE(runMainUntil([&] { return manager.isLoggingIn(); }));
    EXPECT_EQ(screens->calls().back(), "displayEmailOrPhoneNoView email error false");
}

TEST_F(XQLoginFacade, SetUpLineHoldsNoHardwareAddressOrDeviceId) {
    manager.initAppInfo(xqtest::makeConfig());
    manager.initAppInfo(xqtest::makeConfig(TargetType::zeltaplexo));
    EXPECT_TRUE(log->contains("info", "[Manager] setUp: Config(languageId: english"));
    EXPECT_TRUE(log->contains("info", "[Manager] version: "));
    EXPECT_FALSE(log->holdsAny({"a4:83:e7:11:22:33", "device-1234"}));
    EXPECT_EQ(manager.config()->serviceName(), TargetType::zeltaplexo);
}

TEST_F(XQLoginFacade, NavigationsAreInterceptedOnServiceHostsOnly) {
    platform::UserDefaults::standard().setDictionary(
        Hosts::kHostsSettingKey, {{"global.auth.real", platform::Value("https://auth.corp-service.example")}});
    manager.initAppInfo(xqtest::makeConfig());
    EXPECT_TRUE(isInterceptHost("https://logout.corp-service.example/x"));
    EXPECT_EQ(login->count("webViewDidRequestLogout"), 1u);
    EXPECT_TRUE(isInterceptHost("https://close.corp-service.example/"));
    EXPECT_FALSE(isInterceptHost("https://logout.elsewhere.example/"));
    EXPECT_FALSE(isInterceptHost("https://www.corp-service.example/logout"));
    EXPECT_FALSE(isInterceptHost("about:blank"));
    EXPECT_EQ(login->count("webViewDidRequestLogout"), 1u);
    auto guest = manager.getGuestLoginView(400, 300);
    EXPECT_TRUE(guest);
    EXPECT_EQ(screens->calls().back(), "guestLoginView");
}
