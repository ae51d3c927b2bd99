#include "tests/XQLogin/XQLoginServiceFixture.h"

#include "XQLogin/API/SSOAuthAPI.h"
#include "XQLogin/Library/Network/UserAgent.h"
#include "platform/security/Encoding.h"
#include "platform/web/WebsiteDataStore.h"

using namespace XQLogin;
using xqtest::json;
using xqtest::runMainUntil;
using namespace std::chrono_literals;

namespace {

class XQLoginService : public xqtest::ServiceFixture {
protected:
    std::vector<std::string> secrets() {
        auto keyInfo = control("GET", "/_control/login-service").body;
        return {sessionToken, keyInfo.value("deviceKey", ""), "a4:83:e7:11:22:33", "device-1234"};
    }
    size_t infoReports() {
        size_t n = 0;
        for (const auto& r : token->reports()) n += r.info.has_value();
        return n;
    }
    std::optional<LoginError::Kind> lastFailure() {
        auto reports = token->reports();
        for (auto it = reports.rbegin(); it != reports.rend(); ++it) {
            if (it->failure) return it->failure;
        }
        return std::nullopt;
    }
};

double secondsAhead(const TokenInfo& info) {
    return std::chrono::duration<double>(*info.expireDate() - std::chrono::system_clock::now()).count();
}

}  // namespace

TEST_F(XQLoginService, LoginStartsTheTokenChainWithTheDefaultHeaders) {
    configure();
    signIn();
    manager.setIsLoggedIn(true);  // a login makes the user present, which refreshes the token
    ASSERT_TRUE(runMainUntil([&] { return infoReports() >= 1; }));
    auto info = token->reports().front().info;
    ASSERT_TRUE(info);
    EXPECT_NEAR(secondsAhead(*info), 3600, 5);  // the session has eight hours left: one hour ahead
    EXPECT_EQ(info->tokenString(), sessionToken);
    EXPECT_TRUE(runMainUntil([&] { return manager.hasTokenCheckItem(); }));

    auto refresh = requests("/api/token/expiretime/refresh");
    ASSERT_EQ(refresh.size(), 1u);
    const auto& headers = refresh[0]["headers"];
    EXPECT_EQ(refresh[0]["method"], "POST");
    EXPECT_EQ(headers.value("x-ocn", ""), "18");
    EXPECT_EQ(headers.value("device-language", ""), "en_US");
    EXPECT_EQ(headers.value("accept-language", ""), "en_US");
    EXPECT_EQ(headers.value("accept", ""), "application/json");
    EXPECT_NE(headers.value("cookie", "").find("OXA_ZKG"), std::string::npos);
    EXPECT_EQ(headers.value("user-agent", "").rfind("PlexoMobile/3.1.", 0), 0u);

    manager.checkWhetherTokenExpire();
    ASSERT_TRUE(runMainUntil([&] { return infoReports() >= 2; }));
    auto tokenInfo = requests("/api/tokenInfo/get");
    ASSERT_EQ(tokenInfo.size(), 1u);
    EXPECT_EQ(tokenInfo[0]["params"].value("token", ""), sessionToken);
    EXPECT_FALSE(log->holdsAny(secrets()));

    manager.setIsLoggedIn(false);  // logout: the pending check goes
    EXPECT_FALSE(manager.hasTokenCheckItem());
}

TEST_F(XQLoginService, AnExpiredSessionEndsTheChainWithTokenExpired) {
    configure();
    signIn();
    manager.resetCookies(manager.cookies());
    // The report comes before the check is scheduled on the main queue: wait for both.
    ASSERT_TRUE(runMainUntil([&] { return infoReports() >= 1 && manager.hasTokenCheckItem(); }));
    control("POST", "/_control/sessions/expire", {{"user", userNo}});
    manager.checkWhetherTokenExpire();
    ASSERT_TRUE(runMainUntil([&] { return lastFailure().has_value(); }));
    EXPECT_EQ(lastFailure(), LoginError::Kind::tokenExpired);
    EXPECT_TRUE(log->contains("error", "[Token] refresh error is code = 20"));
    EXPECT_FALSE(manager.hasTokenCheckItem());
}

TEST_F(XQLoginService, TokenAnswersOfUnexpectedTypesFailTheCall) {
    configure();
    signIn();
    manager.resetCookies(manager.cookies());
    ASSERT_TRUE(runMainUntil([&] { return infoReports() >= 1 && manager.hasTokenCheckItem(); }));
    // Numbers where the server sends texts, and a body that is no object.
    for (const std::string body : {R"({"returnCode":"00","remainTime":7200})", R"({"returnCode":0,"remainTime":"7200"})",
                                   R"({"returnCode":"00","remainTime":["7200"]})", R"(["00"])"}) {
        SCOPED_TRACE(body);
        control("POST", "/_control/faults", {{"path", "/api/tokenInfo/get"}, {"body", body}, {"count", 2}});
        control("POST", "/_control/faults", {{"path", "/api/token/expiretime/refresh"}, {"body", body}});
        std::atomic<int> valid{-1};
        manager.checkTokenForAuthLogin([&](bool ok) { valid = ok ? 1 : 0; });
        ASSERT_TRUE(runMainUntil([&] { return valid >= 0; }));
        EXPECT_EQ(valid, 0);
        const size_t before = token->reports().size();
        manager.getTokenInfo();
        ASSERT_TRUE(runMainUntil([&] { return token->reports().size() > before; }));
        EXPECT_EQ(lastFailure(), LoginError::Kind::tokenExpired);
        const size_t afterInfo = token->reports().size();
        manager.refreshToken();
        ASSERT_TRUE(runMainUntil([&] { return token->reports().size() > afterInfo; }));
        EXPECT_TRUE(lastFailure() == LoginError::Kind::tokenError || lastFailure() == LoginError::Kind::tokenExpired);
        control("DELETE", "/_control/faults");
    }
    EXPECT_FALSE(log->holdsAny(secrets()));
}

TEST_F(XQLoginService, ServerFailuresCheckAgainInAMinute) {
    configure();
    signIn();
    control("POST", "/_control/faults", {{"path", "/api/token/expiretime/refresh"}, {"status", 500}});
    manager.setIsLoggedIn(true);
    ASSERT_TRUE(runMainUntil([&] { return infoReports() >= 1; }));
    EXPECT_NEAR(secondsAhead(*token->reports().front().info), 60, 5);
    EXPECT_TRUE(log->contains("error", "refreshToken failed json "));
    // The check runs 0.6 s later (scaled) and finds the session alive.
    ASSERT_TRUE(runMainUntil([&] { return infoReports() >= 2; }));
    EXPECT_EQ(requests("/api/tokenInfo/get").size(), 1u);
    EXPECT_NEAR(secondsAhead(*token->reports()[1].info), 3600, 5);

    control("POST", "/_control/faults", {{"path", "/api/tokenInfo/get"}, {"status", 500}});
    manager.checkWhetherTokenExpire();
    ASSERT_TRUE(runMainUntil([&] { return infoReports() >= 3; }));
    EXPECT_NEAR(secondsAhead(*token->reports()[2].info), 60, 5);
    EXPECT_TRUE(log->contains("error", "Server error: AuthAPI.tokenInfo : "));
}

TEST_F(XQLoginService, TransportFailuresRetryWithOneCompletion) {
    configure();
    signIn();
    control("POST", "/_control/faults", {{"path", "/api/tokenInfo/get"}, {"action", "drop"}, {"count", 2}});
    std::atomic<int> completions{0};
    std::atomic<bool> valid{false};
    manager.checkTokenForAuthLogin([&](bool ok) {
        valid = ok;
        ++completions;
    });
    ASSERT_TRUE(runMainUntil([&] { return completions > 0; }));
    EXPECT_TRUE(valid);
    EXPECT_EQ(requests("/api/tokenInfo/get").size(), 3u);
    EXPECT_TRUE(log->contains("info", "request= /api/tokenInfo/get, retryTimes: 3"));
    EXPECT_TRUE(log->contains("info", "request= /api/tokenInfo/get, retryTimes: 1"));
    EXPECT_TRUE(log->contains("debug", "parameters = [\"token\"]"));
    runMainUntil([] { return false; }, 200ms);
    EXPECT_EQ(completions, 1);

    // Without a network nothing is retried.
    RequestLayer::setReachabilityProbe([] { return std::optional<bool>(false); });
    control("POST", "/_control/faults", {{"path", "/api/tokenInfo/get"}, {"action", "drop"}});
    manager.checkTokenForAuthLogin([&](bool ok) {
        valid = ok;
        ++completions;
    });
    ASSERT_TRUE(runMainUntil([&] { return completions > 1; }));
    EXPECT_FALSE(valid);
    EXPECT_EQ(requests("/api/tokenInfo/get").size(), 4u);
    // Not logged in: the minute's re-check reports that instead.
    EXPECT_TRUE(runMainUntil([&] { return lastFailure() == LoginError::Kind::needLoginBeforeCall; }));
}

TEST_F(XQLoginService, ServiceCheckAllowsExactlyTheServiceCode) {
    configure();
    std::optional<std::string> text;
    std::optional<bool> allowed;
    manager.serviceCheck([&](const std::optional<std::string>& t, bool a) {
        text = t;
        allowed = a;
    });
    EXPECT_EQ(text, "no user info");
    EXPECT_EQ(allowed, false);
    EXPECT_TRUE(requests("/admin/*").empty());

    signIn();
    struct Case {
        json services;
        bool allowed;
    } cases[] = {{json::array({"drive", "drive_client"}), true}, {json::array({"Drive_Client"}), false}, {json::array(), false}};
    for (const auto& c : cases) {
        control("POST", "/_control/login-service", {{"subServices", {{"77", c.services}}}});
        std::atomic<bool> done{false};
        manager.serviceCheck([&](const std::optional<std::string>& t, bool a) {
            text = t;
            allowed = a;
            done = true;
        });
        ASSERT_TRUE(runMainUntil([&] { return done.load(); }));
        EXPECT_EQ(allowed, c.allowed) << c.services.dump();
        ASSERT_TRUE(text);
        EXPECT_EQ(json::parse(*text)["subServices"], c.services);
    }
    auto sent = requests("/admin/v1.0/domains/77/service-auth");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0]["params"].value("userIdNo", ""), userNo);
}

TEST_F(XQLoginService, ReportsAndTheEncipheredDeviceIdentity) {
    configure();
    signIn();
    manager.startStatisticTimer();
    ASSERT_TRUE(runMainUntil([&] { return statistics().size() >= 2; }));
    json report, access;
    for (const auto& entry : statistics()) {
        if (entry["path"] == "/v2/statistics/app/history") report = entry;
        if (entry.value("path", "").find("/access-log/app") != std::string::npos) access = entry;
    }
    const std::string version = "3.1." + UserAgent::buildVersion();
    EXPECT_EQ(report["body"], (json{{"appType", "drive_client"},
                                    {"appVersion", version},
                                    {"installedAppTypes", {"drive_client"}},
                                    {"machineId", "a4:83:e7:11:22:33"},
                                    {"modelName", UserAgent::deviceModelName()},
                                    {"os", "Mac"},
                                    {"osVersion", UserAgent::systemVersion()}}));
    EXPECT_EQ(access["path"], "/v3/users/" + userNo + "/access-log/app");
    EXPECT_EQ(access["openedDeviceId"], "a4:83:e7:11:22:33");
    EXPECT_EQ(access["body"]["appType"], "drive_client");
    EXPECT_EQ(access["body"]["os"], "Mac");
    const auto deviceId = platform::Encoding::base64Decode(access["body"].value("deviceId", ""));
    ASSERT_TRUE(deviceId);
    EXPECT_EQ(deviceId->size(), 12u + 17u + 16u);
    EXPECT_TRUE(manager.hasStatisticTimer());
    auto key = control("GET", "/_control/login-service").body.value("deviceKey", "");
    EXPECT_EQ(UserDefaultsManager::loadEncryptKey(), key);

    // The key is fetched once; the second round uses the stored one.
    manager.executePeriodicTask();
    ASSERT_TRUE(runMainUntil([&] { return statistics().size() >= 4; }));
    EXPECT_EQ(requests("/authapi/api/v1/encrypt-key").size(), 1u);
    EXPECT_FALSE(log->holdsAny(secrets()));
}

TEST_F(XQLoginService, KeysThatDoNotServeAreReplacedOnceOrGiveNoIdentity) {
    configure();
    signIn();
    auto deviceId = [&] {
        std::optional<std::optional<std::string>> result;
        manager.getDeviceID([&](const std::optional<std::string>& id) { result = id; });
        EXPECT_TRUE(runMainUntil([&] { return result.has_value(); }));
        return result.value_or(std::nullopt);
    };
    // A key the cipher refuses (too short) is dropped and fetched anew.
    UserDefaultsManager::saveEncryptKey("short");
    EXPECT_TRUE(deviceId());
    EXPECT_EQ(requests("/authapi/api/v1/encrypt-key").size(), 1u);
    EXPECT_TRUE(log->contains("error", "[Login] Stored encrypt key refused"));

    // A legacy key in the user defaults moves into the keychain.
    UserDefaultsManager::removeEncryptKey();
    const std::string legacy = control("GET", "/_control/login-service").body.value("deviceKey", "");
    platform::UserDefaults::standard().setString("XQLoginDeviceIDKey", legacy);
    EXPECT_TRUE(deviceId());
    EXPECT_EQ(UserDefaultsManager::loadEncryptKey(), legacy);
    EXPECT_FALSE(platform::UserDefaults::standard().stringForKey("XQLoginDeviceIDKey"));
    EXPECT_EQ(requests("/authapi/api/v1/encrypt-key").size(), 1u);

    // Answers that bring no usable key store nothing and give no identity.
    for (const char* mode : {"badUsage", "badBase64", "fail", "short"}) {
        UserDefaultsManager::removeEncryptKey();
        control("POST", "/_control/login-service", {{"deviceKeyMode", mode}});
        EXPECT_FALSE(deviceId()) << mode;
        if (std::string(mode) != "short") {
            EXPECT_FALSE(UserDefaultsManager::loadEncryptKey()) << mode;  // a short key is stored, then refused
        }
    }
    EXPECT_TRUE(log->contains("error", "[Login] Failed to get encrypt key"));
    EXPECT_FALSE(log->holdsAny({legacy}));
}

TEST_F(XQLoginService, AccessLogIsSkippedWithoutAHardwareAddress) {
    configure(xqtest::makeConfig(TargetType::zorpPlexo, ServiceMode::real, Language::english, {}));
    signIn();
    std::atomic<bool> reported{false};
    manager.accessLog(userNo, [&](bool) { reported = true; });
    manager.statisticAppHistory([&](bool ok) { EXPECT_TRUE(ok); });
    ASSERT_TRUE(runMainUntil([&] { return statistics().size() >= 1; }));
    runMainUntil([] { return false; }, 300ms);
    EXPECT_FALSE(reported);
    EXPECT_EQ(statistics().size(), 1u);
    EXPECT_EQ(statistics()[0]["body"]["machineId"], "");
    EXPECT_TRUE(log->contains("error", "[Login] Failed to get macAddress:"));
}

TEST_F(XQLoginService, LogoutEndsTheSessionAtTheServerAndLocally) {
    configure();
    signIn();
    manager.setIsLoggedIn(true);
    manager.startStatisticTimer();
    platform::web::WebsiteDataStore::defaultDataStore().httpCookieStore()->setCookie(xqtest::cookie("web", "1"));
    manager.logoutAuthServer();
    EXPECT_FALSE(manager.isLoggedIn());
    ASSERT_TRUE(runMainUntil([&] { return login->count("logout") == 1; }));
    auto sent = requests("/logout/mLogout");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0]["headers"].value("cookie", "").find("OXA_ZKG"), std::string::npos);
    EXPECT_EQ(sent[0]["headers"].value("x-ocn", ""), "18");
    EXPECT_FALSE(manager.userInfo());
    EXPECT_FALSE(manager.hasStatisticTimer());
    EXPECT_TRUE(platform::web::WebsiteDataStore::defaultDataStore().httpCookieStore()->allCookies().empty());
    EXPECT_EQ(manager.tokenString(), sessionToken);  // the stored set stays until the next login
    // The session is gone at the server.
    std::atomic<int> valid{-1};
    manager.checkTokenForAuthLogin([&](bool ok) { valid = ok ? 1 : 0; });
    ASSERT_TRUE(runMainUntil([&] { return valid >= 0; }));
    EXPECT_EQ(valid, 0);

    // An answer of any status counts as a finished logout.
    control("POST", "/_control/faults", {{"path", "/logout/mLogout"}, {"status", 404}});
    manager.logoutAuthServer();
    EXPECT_TRUE(runMainUntil([&] { return login->count("logout") == 2; }));
}

TEST_F(XQLoginService, LogoutWithoutALogoutPageStillEndsTheLocalSession) {
    configure(xqtest::makeConfig(TargetType::zeltaplexoGov, ServiceMode::cb));  // no authentication host
    manager.setUserInfo(LoginUserInfo(5, 77, 1, "a@b.c", false, {}));
    manager.startStatisticTimer();
    manager.logoutAuthServer();
    ASSERT_TRUE(runMainUntil([&] { return login->count("logout") == 1; }));
    EXPECT_FALSE(manager.userInfo());
    EXPECT_FALSE(manager.hasStatisticTimer());
    EXPECT_TRUE(log->contains("error", "[Login] logout request make incorrect: "));
}

TEST_F(XQLoginService, DomainCheckSendsTheAccountAsOnePathSegment) {
    configure();
    struct Outcome {
        bool done = false;
        bool external = false;
        std::optional<json> answer;
        std::optional<LoginViewModelInnerError> error;
    };
    auto verify = [&](const std::string& account, std::optional<std::string> country) {
        Outcome outcome;
        SSOAuthAPI::verifyDomain(account, country, [&](bool external, const std::optional<json>& answer,
                                                        const std::optional<LoginViewModelInnerError>& error) {
            EXPECT_TRUE(platform::Queue::isMainThread());
            outcome = {true, external, answer, error};
        });
        EXPECT_TRUE(runMainUntil([&] { return outcome.done; }));
        return outcome;
    };
    auto known = verify("amy@corp.example", "+82");
    EXPECT_FALSE(known.error);
    ASSERT_TRUE(known.answer);
    EXPECT_EQ((*known.answer)["isValid"], true);
    auto sent = requests("/authapi/v2/domains/*");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["path"], "/authapi/v2/domains/amy@corp.example/verify");
    EXPECT_EQ(sent[0]["params"], (json{{"countryCode", "+82"}, {"deviceId", "device-1234"}, {"language", "en_US"}}));

    auto unknown = verify("bob@elsewhere.example", std::nullopt);
    ASSERT_TRUE(unknown.error);
    EXPECT_EQ(unknown.error->kind, LoginViewModelInnerError::Kind::checkSSODomainFailed);
    EXPECT_EQ(unknown.error->error->displayErrorText(), "welogin_search_account_error");

    control("POST", "/_control/login-service",
            {{"domainVerdicts", {{"01012345678", {{"body", {{"isValid", true}, {"isUsingExternalBrowser", true}}}}},
                                 {"sso@corp.example", {{"status", 200}, {"body", {{"code", "BAD_REQUEST"}}}}}}}});
    auto phone = verify("010 1234-5678", "+82");
    EXPECT_TRUE(phone.external);
    EXPECT_EQ(requests("/authapi/v2/domains/*").back()["path"], "/authapi/v2/domains/01012345678/verify");
    auto bad = verify("sso@corp.example", std::nullopt);
    ASSERT_TRUE(bad.error);
    EXPECT_EQ(bad.error->error->kind(), SSOAuthAPI::Error::Kind::badRequest);
    EXPECT_EQ(bad.error->error->displayErrorText(), "login_error_step1_invalid_account");
    EXPECT_TRUE(log->contains("info", "[Login] verifyDomain response: jsonObject: "));
}

TEST_F(XQLoginService, TheDailyTimerRepeatsTheReportsOnTheMainLoop) {
    configure();
    signIn();
    XQLoginManager::setTimeScale(0.00002);  // one day in about 1.7 s
    manager.startStatisticTimer();
    manager.startStatisticTimer();  // replaces the first timer, reports again at once
    ASSERT_TRUE(runMainUntil([&] { return statistics().size() >= 4; }));
    ASSERT_TRUE(runMainUntil([&] { return statistics().size() >= 6; }, std::chrono::seconds(8)));
    EXPECT_LT(statistics().size(), 9u);  // one live timer, not two
    manager.logoutAuthServer();
    ASSERT_TRUE(runMainUntil([&] { return !manager.hasStatisticTimer(); }));
}

TEST_F(XQLoginService, ARequestThatCannotBeBuiltCompletesOnceWithAFailure) {
    configure(xqtest::makeConfig(TargetType::zeltaplexoGov, ServiceMode::cb));  // no administration host
    manager.setUserInfo(LoginUserInfo(5, 77, 1, "a@b.c", false, {}));
    std::atomic<int> calls{0};
    std::optional<std::string> text;
    manager.serviceCheck([&](const std::optional<std::string>& t, bool allowed) {
        EXPECT_FALSE(allowed);
        text = t;
        ++calls;
    });
    runMainUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->rfind("request make incorrect: ", 0), 0u) << *text;
    EXPECT_TRUE(log->contains("error", "request make incorrect: "));
    EXPECT_TRUE(requests("/admin/*").empty());
}
