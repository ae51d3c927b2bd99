#include <gtest/gtest.h>

#include "XQLogin/API/AuthAPI.h"
#include "XQLogin/API/EncryptDeviceIDAPI.h"
#include "XQLogin/API/SSOAuthAPI.h"
#include "XQLogin/Library/Network/ServerRequestable.h"
#include "XQLogin/Library/Network/URLEncoding.h"
#include "XQLogin/Library/Network/UserAgent.h"
#include "XQLogin/Library/Cocoa Extension/TextUtilities.h"
#include "XQLogin/Struct/Hosts.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/XQLogin/XQLoginTestSupport.h"
#include "tests/support/TempHome.h"

using namespace XQLogin;

namespace {

platform::HTTPRequest get(const std::string& url, const std::string& method = "GET") { return platform::HTTPRequest(url, method); }

std::string encodedURL(platform::HTTPRequest request, const Json& parameters) {
    return std::get<platform::HTTPRequest>(URLEncoding().encode(std::move(request), parameters)).url;
}

platform::HTTPRequest encoded(platform::HTTPRequest request, const std::optional<Json>& parameters) {
    return std::get<platform::HTTPRequest>(URLEncoding().encode(std::move(request), parameters));
}

Answer answer(int status, std::optional<std::string> body) {
    Answer a;
    platform::HTTPResponse response;
    response.status = status;
    a.response = response;
    a.data = std::move(body);
    return a;
}

Answer transportFailure(int64_t code) {
    Answer a;
    a.error = platform::Error(platform::Error::kURLDomain, code);
    return a;
}

}  // namespace

TEST(XQLoginNetwork, ParametersEncodeByteExactly) {
    EXPECT_EQ(encodedURL(get("https://h/p"), Json{{"b", 2}, {"a", 1}}), "https://h/p?a=1&b=2");
    EXPECT_EQ(encodedURL(get("https://h/p?x=1"), Json{{"a", 1}}), "https://h/p?x=1&a=1");
    EXPECT_EQ(encodedURL(get("https://h/p"), Json::object()), "https://h/p");
    struct Case {
        Json parameters;
        const char* query;
    } cases[] = {{Json{{"flag", true}}, "flag=1"},
                 {Json{{"n", 0}}, "n=0"},
                 {Json{{"f", false}}, "f=0"},
                 {Json{{"x", 1.5}}, "x=1.5"},
                 {Json{{"list", {"x", "y"}}}, "list%5B%5D=x&list%5B%5D=y"},
                 {Json{{"map", {{"k", "v"}}}}, "map%5Bk%5D=v"},
                 {Json{{"q", "a b?c/d"}}, "q=a%20b%3Fc/d"},
                 {Json{{"e", "a+b:c"}}, "e=a%2Bb%3Ac"},
                 {Json{{"u", "한"}}, "u=%ED%95%9C"}};
    for (const auto& c : cases) EXPECT_EQ(URLEncoding::query(c.parameters), c.query) << c.parameters.dump();

    auto post = encoded(get("https://h/p", "POST"), Json{{"b", 2}, {"a", 1}});
    EXPECT_EQ(post.bodyBytes(), "a=1&b=2");
    EXPECT_EQ(post.headers.value("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
    auto empty = encoded(get("https://h/p", "POST"), Json::object());
    EXPECT_EQ(empty.bodyBytes(), "");
    EXPECT_TRUE(empty.headers.contains("Content-Type"));
    auto none = encoded(get("https://h/p", "POST"), std::nullopt);
    EXPECT_FALSE(none.headers.contains("Content-Type"));
    EXPECT_EQ(none.bodyKind(), platform::HTTPRequest::BodyKind::None);

    auto jsonRequest = get("https://h/p", "POST");
    jsonRequest.headers.set("Content-Type", "application/json");
    EXPECT_EQ(encoded(jsonRequest, Json::object()).bodyBytes(), "{}");
    EXPECT_EQ(encoded(jsonRequest, Json{{"a", 1}}).bodyBytes(), "{\"a\":1}");
    auto charsetJson = get("https://h/p", "POST");
    charsetJson.headers.set("Content-Type", "application/json; charset=utf-8");
    EXPECT_EQ(encoded(charsetJson, Json{{"a", 1}}).bodyBytes(), "a=1");
    EXPECT_EQ(encoded(get("https://h/p", "PATCH"), Json{{"a", 1}}).bodyBytes(), "a=1");
    EXPECT_EQ(encoded(get("https://h/p", "BREW"), Json{{"a", 1}}).bodyBytes(), "a=1");
    EXPECT_TRUE(std::holds_alternative<platform::Error>(URLEncoding().encode(platform::HTTPRequest("", "GET"), Json{{"a", 1}})));
}

TEST(XQLoginNetwork, PlaceholderIsOneEscapedPathSegment) {
    using RequestLayer::replacingPlaceholder;
    EXPECT_EQ(replacingPlaceholder("https://h/v3/users/urlValue/access-log/app", "42"), "https://h/v3/users/42/access-log/app");
    EXPECT_EQ(replacingPlaceholder("https://h/a/urlValue/b/urlValue?q=urlValue", "7"), "https://h/a/7/b/7?q=urlValue");
    EXPECT_EQ(replacingPlaceholder("https://h/d/urlValue/x", "../admin?x#"), "https://h/d/..%2Fadmin%3Fx%23/x");
}

TEST(XQLoginNetwork, RetryDelaysFollowTheCount) {
    EXPECT_EQ(RequestLayer::retryDelay(3), 1);
    EXPECT_EQ(RequestLayer::retryDelay(2), 3);
    EXPECT_EQ(RequestLayer::retryDelay(1), 5);
    EXPECT_EQ(RequestLayer::retryDelay(5), 0);
    EXPECT_FALSE(RequestLayer::isRetriable(platform::Error(platform::Error::kURLDomain, -999)));
    EXPECT_FALSE(RequestLayer::isRetriable(platform::Error(platform::Error::kURLDomain, -1002)));
    EXPECT_TRUE(RequestLayer::isRetriable(platform::Error(platform::Error::kURLDomain, -1004)));
}

TEST(XQLoginNetwork, DefaultHeadersInOrder) {
    plexo::test::TempHome home;
    auto& manager = XQLoginManager::shared();
    manager.initAppInfo(xqtest::makeConfig(TargetType::zorpPlexo, ServiceMode::real, Language::korean));
    platform::HTTPRequest bare("https://h/p");
    RequestLayer::setDefaultConfiguration(bare);
    EXPECT_EQ(bare.headers.value("Cookie"), "");
    manager.setCookies(std::vector<platform::Cookie>{xqtest::cookie("OXA_ZKG", "t0k"), xqtest::cookie("b", "2")});
    platform::HTTPRequest request("https://h/p");
    RequestLayer::setDefaultConfiguration(request);
    std::vector<std::pair<std::string, std::string>> expected{{"User-Agent", UserAgent::userAgent()},
                                                              {"Cookie", "OXA_ZKG=t0k; b=2; "},
                                                              {"X-OCN", "18"},
                                                              {"Device-Language", "ko_KR"},
                                                              {"Accept-Language", "ko_KR"}};
    EXPECT_EQ(request.headers.fields(), expected);
    EXPECT_FALSE(request.useCookies);
}

TEST(XQLoginNetwork, AuthEndpointsBuildTheirRequests) {
    plexo::test::TempHome home;
    platform::UserDefaults::standard().setDictionary(
        Hosts::kHostsSettingKey, {{"global.auth.real", platform::Value("http://127.0.0.1:1")},
                                  {"global.admin.real", platform::Value("http://127.0.0.1:2")},
                                  {"global.common.real", platform::Value("http://127.0.0.1:3")},
                                  {"global.statistics.real", platform::Value("http://127.0.0.1:4")}});
    XQLoginManager::shared().initAppInfo(xqtest::makeConfig());
    auto build = [](AuthAPI::Case c) { return std::get<platform::HTTPRequest>(AuthAPI(c).asURLRequest()); };
    EXPECT_EQ(build(AuthAPI::Case::phoneVerify).url, "http://127.0.0.1:2/auth/api/otherLogin/client/verify");
    EXPECT_EQ(build(AuthAPI::Case::findId).url, "http://127.0.0.1:1/view/find/id?accessUrl=http://127.0.0.1:3/proxy/my");
    EXPECT_EQ(build(AuthAPI::Case::statistics).url, "http://127.0.0.1:4/v2/statistics/app/history");
    EXPECT_EQ(build(AuthAPI::Case::renew).method, "PUT");
    EXPECT_EQ(build(AuthAPI::Case::tokenInfo).headers.value("Accept"), "application/json");
    EXPECT_EQ(build(AuthAPI::Case::accessLog).headers.value("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(AuthAPI::fromRawValue("/api/tokenInfo/get")->endpoint(), AuthAPI::Case::tokenInfo);
    EXPECT_FALSE(AuthAPI::fromRawValue("/auth/api/otherLogin/client/verify"));

    AuthAPI accessLog(AuthAPI::Case::accessLog);
    auto adjusted = accessLog.adjust(build(AuthAPI::Case::accessLog), Json{{"b", 1}, {"a", "x"}});
    EXPECT_EQ(std::get<platform::HTTPRequest>(adjusted).bodyBytes(), "{\"a\":\"x\",\"b\":1}");
    AuthAPI logout(AuthAPI::Case::logout);
    EXPECT_EQ(std::get<platform::HTTPRequest>(logout.adjust(build(AuthAPI::Case::logout), std::nullopt)).timeout,
              std::chrono::seconds(3));
    auto tokenBody = encoded(build(AuthAPI::Case::tokenInfo), Json{{"token", "abc"}});
    EXPECT_EQ(tokenBody.bodyBytes(), "token=abc");
    auto statistics = encoded(build(AuthAPI::Case::statistics), Json{{"appType", "drive_client"}});
    EXPECT_EQ(statistics.bodyBytes(), "{\"appType\":\"drive_client\"}");
}

TEST(XQLoginNetwork, AuthAnswersAreJudged) {
    using K = AuthAPI::Error::Kind;
    platform::HTTPRequest request("https://h/p");
    auto judge = [&](AuthAPI::Case c, const Answer& a) { return AuthAPI(c).makeResult(request, a); };
    auto ok = judge(AuthAPI::Case::tokenInfo, answer(200, R"({"returnCode":"00","remainTime":"7200"})"));
    ASSERT_TRUE(ok.isSuccess());
    EXPECT_EQ(ok.json["remainTime"], "7200");
    EXPECT_EQ(judge(AuthAPI::Case::tokenInfo, answer(200, R"({"returnCode":"20"})")).error->kind(), K::invalidToken);
    auto other = judge(AuthAPI::Case::tokenInfo, answer(200, R"({"returnCode":"99"})"));
    EXPECT_EQ(other.error->kind(), K::unknown);
    EXPECT_TRUE(other.error->description().ends_with(": 99"));
    auto missing = judge(AuthAPI::Case::tokenInfo, answer(200, "{}"));
    EXPECT_EQ(missing.error->kind(), K::json);
    EXPECT_TRUE(missing.error->description().ends_with("required field not found")) << missing.error->description();
    EXPECT_TRUE(judge(AuthAPI::Case::statistics, answer(200, "{}")).isSuccess());
    auto array = judge(AuthAPI::Case::serviceCheck2, answer(200, "[1]"));
    EXPECT_TRUE(array.isSuccess());
    EXPECT_TRUE(array.json.is_null());
    auto accessLog = judge(AuthAPI::Case::accessLog, answer(204, ""));
    EXPECT_TRUE(accessLog.isSuccess());
    EXPECT_EQ(accessLog.json, Json::object());
    EXPECT_FALSE(judge(AuthAPI::Case::tokenInfo, answer(204, "")).isSuccess());
    auto acl = judge(AuthAPI::Case::aclCheck, answer(401, "{}"));
    EXPECT_EQ(acl.error->kind(), K::networkCode);
    EXPECT_EQ(acl.error->description(), "401");
    auto status = judge(AuthAPI::Case::tokenInfo, answer(401, "{}"));
    EXPECT_EQ(status.error->kind(), K::network);
    EXPECT_TRUE(status.error->description().ends_with("401 - unauthorized")) << status.error->description();
    EXPECT_EQ(judge(AuthAPI::Case::aclCheck, answer(200, std::nullopt)).error->kind(), K::networkCode);
    EXPECT_EQ(judge(AuthAPI::Case::tokenInfo, answer(100, "{}")).error->kind(), K::network);
    auto timeout = judge(AuthAPI::Case::tokenInfo, transportFailure(-1001));
    EXPECT_TRUE(timeout.error->isUnstableNetwork());
    EXPECT_FALSE(judge(AuthAPI::Case::tokenInfo, transportFailure(-1003)).error->isUnstableNetwork());
}

TEST(XQLoginNetwork, DomainCheckValuesAndAnswers) {
    EXPECT_EQ(SSOAuthAPI::checkedValue("010-1234-5678", TargetType::zorpPlexo), "01012345678");
    EXPECT_EQ(SSOAuthAPI::checkedValue("010 1234 5678", TargetType::zorpPlexo), "01012345678");
    EXPECT_FALSE(SSOAuthAPI::checkedValue("010-1234-5678", TargetType::plexo));
    EXPECT_FALSE(SSOAuthAPI::checkedValue("123-45", TargetType::zorpPlexo));
    EXPECT_EQ(SSOAuthAPI::checkedValue("kim.lee@corp.example", TargetType::zorpPlexo), "kim.lee@corp.example");
    EXPECT_FALSE(SSOAuthAPI::checkedValue("x@y@z", TargetType::zorpPlexo));
    EXPECT_FALSE(SSOAuthAPI::checkedValue("kim@Corp.example", TargetType::zorpPlexo));
    EXPECT_EQ(SSOAuthAPI(SSOAuthAPI::Case::plexoDomainVerify, "a/b@c").rawValue(), "/authapi/v2/domains/a%2Fb@c/verify");

    using K = SSOAuthAPI::Error::Kind;
    SSOAuthAPI api(SSOAuthAPI::Case::plexoDomainVerify, "a@b.cc");
    platform::HTTPRequest request("https://h/p");
    auto notFound = api.makeResult(request, answer(404, R"({"code":"NOT_FOUND"})"));
    EXPECT_EQ(notFound.error->kind(), K::notFound);
    EXPECT_EQ(notFound.error->displayErrorText(), "welogin_search_account_error");
    EXPECT_EQ(api.makeResult(request, answer(200, R"({"code":"BAD_REQUEST"})")).error->kind(), K::badRequest);
    auto empty500 = api.makeResult(request, answer(500, std::nullopt));
    EXPECT_EQ(empty500.error->description(), "failed to verify domain: 500 - internal server error");
    EXPECT_EQ(api.makeResult(request, transportFailure(-1202)).error->displayErrorText(), "login_ssl_domain_error");
    EXPECT_EQ(api.makeResult(request, transportFailure(-1001)).error->displayErrorText(), "login_error_step1_network");
    auto arrayAnswer = api.makeResult(request, answer(200, "[]"));
    EXPECT_TRUE(arrayAnswer.isSuccess());
    EXPECT_TRUE(arrayAnswer.json.is_null());
}

TEST(XQLoginNetwork, DomainCheckFailsLocallyAtOnce) {
    std::vector<std::string> seen;
    SSOAuthAPI::verifyDomain(std::nullopt, std::nullopt, [&](bool external, const std::optional<Json>& json,
                                                              const std::optional<LoginViewModelInnerError>& error) {
        EXPECT_FALSE(external);
        EXPECT_FALSE(json);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind, LoginViewModelInnerError::Kind::accountLocalVerifyError);
        seen.push_back(error->text);
    });
    SSOAuthAPI::verifyDomain(std::string("no-at-sign"), std::nullopt,
                             [&](bool, const std::optional<Json>&, const std::optional<LoginViewModelInnerError>& error) {
                                 seen.push_back(error ? error->text : "none");
                             });
    EXPECT_EQ(seen, (std::vector<std::string>{"", "no-at-sign"}));
}

TEST(XQLoginNetwork, KeyAnswersAreJudged) {
    using K = EncryptKeyAPI::Error::Kind;
    EncryptKeyAPI api;
    platform::HTTPRequest request("https://h/p");
    auto bad = api.makeResult(request, answer(404, R"({"code":"NO_KEY"})"));
    EXPECT_EQ(bad.error->kind(), K::badRequest);
    EXPECT_EQ(bad.error->description(), "code = NO_KEY");
    EXPECT_EQ(api.makeResult(request, answer(500, std::nullopt)).error->description(), "500 - internal server error");
    auto noContent = api.makeResult(request, answer(204, ""));
    EXPECT_TRUE(noContent.isSuccess());
    EXPECT_FALSE(EncryptKeyAPI::readKeyAnswer(noContent.json));
    EXPECT_EQ(EncryptKeyAPI::readKeyAnswer(Json{{"usage", "device-id"}, {"encryption_type", "two-way"},
                                                {"key", "MDEyMzQ1Njc4OWFiY2RlZg=="}}),
              "0123456789abcdef");
    EXPECT_FALSE(EncryptKeyAPI::readKeyAnswer(Json{{"usage", "other"}, {"encryption_type", "two-way"},
                                                   {"key", "MDEyMzQ1Njc4OWFiY2RlZg=="}}));
    EXPECT_FALSE(EncryptKeyAPI::readKeyAnswer(Json{{"usage", "device-id"}, {"encryption_type", "two-way"}, {"key", "***"}}));
}

TEST(XQLoginNetwork, GuestLoginRequest) {
    XQLoginManager::shared().initAppInfo(xqtest::makeConfig(TargetType::zorpPlexo, ServiceMode::real, Language::japanese,
                                                            {"aa:bb", "cc:dd"}));
    LoginGuestParams params{"res", "10", "cat", "20", "inst", "https://guest.example.invalid/page"};
    auto request = params.guestLoginRequest();
    ASSERT_TRUE(request);
    const std::string validation = TextUtilities::sha256(LoginGuestParams::validationWord() + "1020resinst");
    EXPECT_EQ(request->url, "https://guest.example.invalid/page?addInfo=" +
                                URLEncoding::escape("{  \"macAddress\" : \"aa:bb,cc:dd\"}") +
                                "&domainId=20&hashCode=res&instance=inst&language=japanese&serviceCode=uno_pc&tenantId=10"
                                "&validation=" + validation);
    EXPECT_FALSE(request->headers.contains("User-Agent"));
    EXPECT_FALSE((LoginGuestParams{"r", "1", "c", "2", "i", ""}.guestLoginRequest()));
}
