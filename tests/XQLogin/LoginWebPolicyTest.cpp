/*
 * Checks the decisions the login web views make about addresses, responses, typed accounts and log
 * texts, mostly as tables fed to plain functions. The navigation rules are run twice: first as
 * functions with hosts given by the test, then through the guest, logout and sign-in views with
 * the hosts of this process. The later tests cover the browser sign-on address, its callback and
 * signature, and the requests for the login page. The suite sets the hosts and the application's
 * configuration once before its first test, and the later steps depend on that.
 */
#include <gtest/gtest.h>

#include "XQLogin/Controller/DomainVerifyRequest.h"
#include "XQLogin/Controller/GuestLoginFlow.h"
#include "XQLogin/Controller/LoginViewModel.h"
#include "XQLogin/Controller/XQLogoutViewModel.h"
#include "XQLogin/Controller/LoginWebPolicy.h"
#include "XQLogin/Controller/XQLoginManager.h"
#include "XQLogin/Library/Cocoa Extension/TextUtilities.h"
#include "XQLogin/Struct/Hosts.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/web/HeadlessWebView.h"
#include "platform/text/PercentEncoding.h"
#include "tests/XQLogin/XQLoginTestSupport.h"
#include "tests/support/TempHome.h"

using namespace XQLogin;
using platform::web::NavigationPolicy;
using platform::web::NavigationType;
namespace P = XQLogin::LoginWebPolicy;

namespace {

// One base has the default port and the other names its own, so that comparisons have to take the
// port into account.
const std::vector<std::string> kBases{"https://auth.corp-service.example", "https://admin.corp-service.example:8443"};

class LoginWebPolicyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The object is left to live until the process ends, as the shared settings and the
        // manager outlast the suite. Being static, it is made once even if this function is
        // entered again.
        static plexo::test::TempHome* home = new plexo::test::TempHome();
        (void)home;
        // The hosts are chosen once per process: set them before anything asks.
        platform::UserDefaults::standard().setDictionary(
            Hosts::kHostsSettingKey, {{"global.auth.real", platform::Value("https://auth.corp-service.example")},
                                      {"global.admin.real", platform::Value("https://admin.corp-service.example:8443")}});
        // Comes after the hosts are stored, because the configuration may lead to the first
        // question for them.
        XQLoginManager::shared().initAppInfo(xqtest::makeConfig());
    }
};

}  // namespace

TEST_F(LoginWebPolicyTest, NavigationActions) {
    // The order of the rules shows in the pairs: going back is cancelled even on the mail host,
    // which otherwise gets the mail guard. A request without an address is treated like the
    // closing host, while about:blank is let through.
    struct Case {
        const char* url;  // nullptr: a request without address
        NavigationType type;
        P::ActionDecision expected;
    };
    const Case cases[] = {
        {"https://auth.corp-service.example/login", NavigationType::backForward, P::ActionDecision::cancelBackForward},
        {"https://auth.corp-service.example/login", NavigationType::other, P::ActionDecision::allow},
        {nullptr, NavigationType::other, P::ActionDecision::interceptClose},
        {"https://logout.corp-service.example/x", NavigationType::linkActivated, P::ActionDecision::interceptLogout},
        {"https://close.corp-service.example/", NavigationType::other, P::ActionDecision::interceptClose},
        // Exact hosts only: neither a longer first label nor another domain nor a deeper name.
        {"https://closed.corp-service.example/", NavigationType::other, P::ActionDecision::allow},
        {"https://logoutx.corp-service.example/", NavigationType::other, P::ActionDecision::allow},
        {"https://logout.elsewhere.example/", NavigationType::other, P::ActionDecision::allow},
        {"https://logout.a.corp-service.example/", NavigationType::other, P::ActionDecision::allow},
        {"https://www.corp-service.example/logout", NavigationType::other, P::ActionDecision::allow},
        {"about:blank", NavigationType::other, P::ActionDecision::allow},
        {"https://mail.corp.example/inbox", NavigationType::linkActivated, P::ActionDecision::mailGuard},
        {"https://mail.corp.example/inbox", NavigationType::backForward, P::ActionDecision::cancelBackForward},
    };
    for (const auto& c : cases) {
        const auto url = c.url ? std::optional<std::string>(c.url) : std::nullopt;
        EXPECT_EQ(P::decideAction(url, c.type, "mail.corp.example", kBases), c.expected) << (c.url ? c.url : "no url");
    }
    // With no mail host configured the guard is off, and the same kind of address is simply
    // allowed.
    EXPECT_EQ(P::decideAction(std::string("https://mail.corp.example/"), NavigationType::other, "", kBases),
              P::ActionDecision::allow);

    // Just the https link may be opened outside. The plain http one is refused here since both
    // bases are https, and "-rf" shows that a text which isn't an address doesn't reach the opener
    // as an option.
    const std::pair<const char*, bool> links[] = {{"https://help.example/a", true}, {"http://help.example/", false},
                                                  {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
                                                  {"mailto:a@b.example", false}, {"-rf", false}, {"", false}};
    for (const auto& [url, openable] : links) EXPECT_EQ(P::isExternalLinkOpenable(url, kBases), openable) << url;
}

// Every web view of the library (sign-in, guest, logout) goes to https pages, http pages only of a
// host configured with http, and about:blank; other addresses of the main frame are refused,
// after the back-forward and intercepted-host rules.
TEST_F(LoginWebPolicyTest, WebViewsFollowOnlyHttpsConfiguredHttpAndBlank) {
    // One base is plain http with a port. It opens http for exactly that host and port: 8080 is
    // followed, 8081 isn't, and the https base doesn't open its own host to http.
    const std::vector<std::string> bases{"https://auth.corp-service.example", "http://127.0.0.1:8080"};
    const std::pair<const char*, bool> cases[] = {
        {"https://auth.corp-service.example/login/device/application?x=1", true},
        {"https://idp.other.example/saml", true},
        {"about:blank", true},
        {"ABOUT:BLANK", true},
        {"http://127.0.0.1:8080/login", true},
        {"http://127.0.0.1:8081/login", false},
        {"http://auth.corp-service.example/login", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(document.cookie)", false},
        {"data:text/html,<script>alert(1)</script>", false},
        {"ssh://host.example/", false},
        {"plexodrive://login/sso/callback?key=1", false},
        {"about:config", false},
        {"ftp://files.example/x", false},
        {"blob:https://auth.corp-service.example/1", false},
    };
    for (const auto& [url, navigable] : cases) {
        // Names the address in the message of whichever check in this block fails.
        SCOPED_TRACE(url);
        EXPECT_EQ(P::isNavigable(url, bases), navigable);
        EXPECT_EQ(P::decideAction(std::string(url), NavigationType::linkActivated, "", bases),
                  navigable ? P::ActionDecision::allow : P::ActionDecision::refuseAddress);
        // A sub-frame is not held to it; the rules before it still apply.
        EXPECT_EQ(P::decideAction(std::string(url), NavigationType::linkActivated, "", bases, false),
                  P::ActionDecision::allow);
        // Going back is decided first, so it gives the same answer for addresses that may be
        // followed and for those that may not.
        EXPECT_EQ(P::decideAction(std::string(url), NavigationType::backForward, "", bases),
                  P::ActionDecision::cancelBackForward);
    }
    // The scheme is http, which is not configured for this domain, yet the result is the logout
    // signal. Intercepted hosts have to be recognised before the address is judged, or the page
    // could not end itself this way.
    EXPECT_EQ(P::decideAction(std::string("http://logout.corp-service.example/"), NavigationType::other, "", bases),
              P::ActionDecision::interceptLogout);

    // The three views with the configured hosts of this process (https only).
    auto guestView = platform::web::HeadlessWebView::create();
    // The views are kept in variables of their own, so they last as long as the flows that were
    // created on them.
    auto signInView = platform::web::HeadlessWebView::create();
    auto guest = GuestLoginFlow::create(guestView);
    // The logout model is made from the manager, not from a given view, but has to follow the same
    // rules as the other two.
    auto logout = XQLogoutViewModel::create(XQLoginManager::shared());
    auto signIn = LoginViewModel::create(signInView);
    // Calls the delegate method directly with a link click, so nothing is loaded and no network is
    // needed.
    auto decide = [](platform::web::NavigationDelegate& view, const std::string& url) {
        return view.decidePolicyForNavigationAction({platform::HTTPRequest(url), NavigationType::linkActivated, true});
    };
    const std::pair<const char*, NavigationPolicy> views[] = {
        {"https://auth.corp-service.example/login/device/application", NavigationPolicy::allow},
        {"about:blank", NavigationPolicy::allow},
        {"http://auth.corp-service.example/login", NavigationPolicy::cancel},
        {"file:///etc/passwd", NavigationPolicy::cancel},
        {"javascript:alert(1)", NavigationPolicy::cancel},
        {"data:text/html;base64,PHNjcmlwdD4=", NavigationPolicy::cancel},
        {"ssh://host.example/", NavigationPolicy::cancel},
        {"plexodrive://login?token=secret", NavigationPolicy::cancel},
    };
    for (const auto& [url, policy] : views) {
        SCOPED_TRACE(url);
        // The three answers must agree for each address; a view that skipped the shared rule would
        // stand out here.
        EXPECT_EQ(decide(*guest, url), policy);
        EXPECT_EQ(decide(*logout, url), policy);
        EXPECT_EQ(decide(*signIn, url), policy);
    }
    // Refusals are logged without their query or content.
    EXPECT_EQ(P::refusalText("http://127.0.0.1:8081/login?token=secret#f"), "http://127.0.0.1:8081/login");
    EXPECT_EQ(P::refusalText("plexodrive://login/cb?token=secret#f"), "plexodrive:");
    EXPECT_EQ(P::refusalText("data:text/html,<b>secret</b>"), "data:");
    EXPECT_EQ(P::refusalText("javascript:alert('secret')"), "javascript:");
    EXPECT_EQ(P::refusalText("file:///home/u/secret?q=1"), "file:");
}

TEST_F(LoginWebPolicyTest, ResponsesCountOnlyFromTheServiceInTheMainFrame) {
    // A success or failure needs three things: the main frame, a configured base matching in
    // scheme, host and port, and the exact last part of the path. So "/a/b/mSuccess/" counts,
    // despite the trailing slash, while "mSuccessful", port 444 and a host that merely begins like
    // the base don't.
    struct Case {
        const char* url;
        bool mainFrame;
        P::ResponseKind kind;
        NavigationPolicy policy;
    };
    const Case cases[] = {
        {"https://auth.corp-service.example/login/mSuccess?userIdNo=1", true, P::ResponseKind::success, NavigationPolicy::allow},
        {"https://auth.corp-service.example/a/b/mSuccess/", true, P::ResponseKind::success, NavigationPolicy::allow},
        {"https://auth.corp-service.example/login/mSuccess?userIdNo=1", false, P::ResponseKind::other, NavigationPolicy::allow},
        {"https://evil.example/login/mSuccess?userIdNo=1", true, P::ResponseKind::other, NavigationPolicy::allow},
        {"http://auth.corp-service.example/login/mSuccess", true, P::ResponseKind::other, NavigationPolicy::allow},
        {"https://auth.corp-service.example:444/login/mSuccess", true, P::ResponseKind::other, NavigationPolicy::allow},
        {"https://auth.corp-service.example.evil.example/login/mSuccess", true, P::ResponseKind::other,
         NavigationPolicy::allow},
        {"https://auth.corp-service.example/login/mSuccessful", true, P::ResponseKind::other, NavigationPolicy::allow},
        {"https://admin.corp-service.example:8443/login/mFail?reason=x", true, P::ResponseKind::failure,
         NavigationPolicy::allow},
        {"https://admin.corp-service.example:8443/login/renew/mobilecookie?userIdNo=1", true, P::ResponseKind::renew,
         NavigationPolicy::cancel},
        // Read for nothing, still never shown.
        {"https://evil.example/login/renew/mobilecookie", true, P::ResponseKind::other, NavigationPolicy::cancel},
        {"https://auth.corp-service.example/home", true, P::ResponseKind::other, NavigationPolicy::allow},
        {nullptr, true, P::ResponseKind::other, NavigationPolicy::allow},
    };
    for (const auto& c : cases) {
        const auto url = c.url ? std::optional<std::string>(c.url) : std::nullopt;
        // The two answers are independent. The kind asks where the response came from; the policy
        // is given the address alone. That is why the renewal page of a foreign host has the kind
        // "other" and is cancelled all the same.
        EXPECT_EQ(P::trustedResponseKind(url, c.mainFrame, kBases), c.kind) << (c.url ? c.url : "no url");
        EXPECT_EQ(P::decideResponse(url), c.policy) << (c.url ? c.url : "no url");
    }
}

TEST_F(LoginWebPolicyTest, LogTextsHoldNoQueryValueOrCookie) {
    // The names of the parameters stay, which keeps the log useful, while their values are
    // replaced and the fragment is dropped. An address without a query comes back unchanged.
    EXPECT_EQ(P::redactedURL("https://a.example/p?loginParam=amy@corp.example&key=abc#top"),
              "https://a.example/p?loginParam=<redacted>&key=<redacted>");
    EXPECT_EQ(P::redactedURL("https://a.example/p"), "https://a.example/p");
    platform::HTTPHeaders headers{{"Cookie", "QEV_SES=secret"}, {"User-Agent", "ua"}};
    const auto text = P::headersForLog(headers);
    // The value of the cookie must be gone, but an ordinary header has to survive, so leaving out
    // the headers altogether wouldn't pass.
    EXPECT_EQ(text.find("secret"), std::string::npos);
    EXPECT_NE(text.find("User-Agent: ua"), std::string::npos);
    auto config = xqtest::makeConfig();
    config.setSsoSigningKey("0123456789abcdef");
    // The description still says that a key is set, without showing it.
    EXPECT_EQ(config.description().find("0123456789abcdef"), std::string::npos);
    EXPECT_NE(config.description().find("ssoSigningKey: <redacted>"), std::string::npos);
}

TEST_F(LoginWebPolicyTest, AccountTexts) {
    // The kind is decided on the raw text, the other three columns on or from the cleaned one, and
    // the two can differ. The row that cleans to "0101234" is an e-mail login by its raw text, yet
    // counts as a phone number afterwards.
    struct Case {
        const char* raw;
        TargetType target;
        LoginType kind;        // decided on a click
        const char* cleaned;
        bool phone;
        bool email;
    };
    const Case cases[] = {
        {"010-1234-5678", TargetType::zorpPlexo, LoginType::phone, "01012345678", true, false},
        {"010 1234 5678", TargetType::zorpPlexo, LoginType::phone, "01012345678", true, false},
        {"123456", TargetType::zorpPlexo, LoginType::email, "123456", false, false},
        {"01012345678", TargetType::plexo, LoginType::email, "01012345678", false, false},
        {"  amy@corp.example \n", TargetType::zorpPlexo, LoginType::email, "amy@corp.example", false, true},
        {"\xEF\xBD\x81\xEF\xBD\x8D\xEF\xBD\x99\xEF\xBC\xA0" "corp.example", TargetType::zorpPlexo, LoginType::email,
         "amy@corp.example", false, true},
        {"\xE3\x80\x80\xEF\xBC\x90\xEF\xBC\x91\xEF\xBC\x90\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93\xEF\xBC\x94",
         TargetType::zorpPlexo, LoginType::email, "0101234", true, false},
        {"a@b@corp.example", TargetType::zorpPlexo, LoginType::email, "a@b@corp.example", false, false},
        {"amy@Corp.example", TargetType::zorpPlexo, LoginType::email, "amy@Corp.example", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(P::decideLoginType(c.raw, c.target), c.kind) << c.raw;
        // Cleaning depends on the target as well: the last two checks are made on its result, so
        // they don't have to deal with blanks or hyphens themselves.
        const std::string cleaned = P::cleanedText(c.raw, c.target);
        EXPECT_EQ(cleaned, c.cleaned) << c.raw;
        EXPECT_EQ(P::isPhoneType(cleaned, c.target), c.phone) << c.raw;
        // The last two rows show the limits: a second @ and a capital letter in the domain are
        // both refused, though cleaning leaves them as they are.
        EXPECT_EQ(P::isEmailAddress(cleaned), c.email) << c.raw;
    }
}

TEST_F(LoginWebPolicyTest, BrowserSignOnAddressAndCallback) {
    auto config = xqtest::makeConfig(TargetType::zorpPlexo, ServiceMode::real, Language::japanese,
                                     {"a4:83:e7:11:22:33", "a4:83:e7:44:55:66"});
    // With two network addresses configured, both go into one macAddress value, separated by a
    // comma. The text is compared whole, so the order of the parameters and the choice of escaped
    // characters are fixed too.
    EXPECT_EQ(P::browserSSOAddress(config, "https://auth.corp-service.example", "amy@corp.example", "n0nce"),
              "https://auth.corp-service.example/login/device/application?serviceCode=drive_client"
              "&loginParam=amy@corp.example&language=ja_JP&isExternalBrowser=true&AppType=xq_app"
              "&addInfo=%7B%22macAddress%22:%22a4:83:e7:11:22:33,a4:83:e7:44:55:66%22%7D&timezone=Asia/Seoul&nonce=n0nce");
    // The plexo target has no application type to send, but the parameter stays in the address
    // with an empty value.
    auto plexo = xqtest::makeConfig(TargetType::plexo);
    EXPECT_NE(P::browserSSOAddress(plexo, "https://a.example", "x@y.example", "n").find("&AppType=&addInfo="),
              std::string::npos);

    const std::string auth = "https://auth.corp-service.example";
    struct Case {
        std::string callback;
        bool accepted;
    };
    // The first row is the pattern, and the later ones spoil it in one place or more: another
    // nonce, none at all, http instead of https, another host, another path, and finally the
    // client's own scheme.
    const Case cases[] = {
        {auth + "/login/sso/callback?code=c&nonce=n1&key=v", true},
        {auth + "/login/sso/callback?code=c&nonce=n2&key=v", false},
        {auth + "/login/sso/callback?code=c&key=v", false},
        {"http://auth.corp-service.example/login/sso/callback?nonce=n1&key=v", false},
        {"https://evil.example/login/sso/callback?nonce=n1&key=v", false},
        {auth + "/login/other?nonce=n1&key=v", false},
        {"plexodrive://more/auth/sso?nonce=n1&key=v", false},
    };
    for (const auto& c : cases) EXPECT_EQ(P::isSSOCallbackFor(c.callback, auth, "n1"), c.accepted) << c.callback;
    // An empty nonce means that no sign-on is pending. It must not match a callback whose nonce is
    // empty too, or such an answer would be accepted unasked.
    EXPECT_FALSE(P::isSSOCallbackFor(auth + "/login/sso/callback?nonce=&key=v", auth, ""));

    const std::string key = "0123456789abcdef";
    // A key parameter that is present but empty is still signed, as the hash of the empty text.
    // That differs from having no key parameter, which is refused at the end of this test.
    auto empty = P::signedSSOAddress(auth + "/cb?x=1&key=", key);
    ASSERT_TRUE(empty);
    const std::string prefix = auth + "/cb?x=1&key=";
    ASSERT_EQ(empty->rfind(prefix, 0), 0u);
    const std::string signature = empty->substr(prefix.size());
    EXPECT_EQ(platform::PercentEncoding::decode(signature), TextUtilities::HMACSHA256Hash(key, ""));
    // Hash text can hold characters that mean something in a query, so whatever isn't a letter or
    // a digit has to be escaped. Decoding it must give the hash back.
    for (char c : signature) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '%') << signature;
    // With two key parameters it would be unclear which one is to be signed, so no address is
    // returned.
    EXPECT_FALSE(P::signedSSOAddress(auth + "/cb?a=1&key=x&key=y", key));
    EXPECT_FALSE(P::signedSSOAddress(auth + "/cb?a=1", key));
}

TEST_F(LoginWebPolicyTest, LoginPageRequests) {
    struct Case {
        Account account;
        std::string path;
        std::string query;
    };
    // This form has spaces inside the braces and escapes the colons, unlike the one in the
    // browser's address. The parameters follow in alphabetical order, so the whole query can be
    // compared as one text.
    const std::string addInfo = "addInfo=%7B%20%20%22macAddress%22%20%3A%20%22a4%3A83%3Ae7%3A11%3A22%3A33%22%7D";
    // The first two rows differ in the country: "+82" loses its leading plus sign, while the plus
    // inside "8+2" stays and is escaped as %2B. The e-mail row has no country, and the portal row
    // has neither account nor time zone and goes to the other host.
    const Case cases[] = {
        {Account::makePhone("01012345678", "+82"), "https://auth.corp-service.example/login/device/application",
         addInfo + "&countryCode=82&deviceId=device-1234&isExternalBrowser=false&language=en_US&loginParam=01012345678"
                   "&plexoAppType=xq_app&serviceCode=drive_client&timezone=Asia/Seoul"},
        {Account::makePhone("01012345678", "8+2"), "https://auth.corp-service.example/login/device/application",
         addInfo + "&countryCode=8%2B2&deviceId=device-1234&isExternalBrowser=false&language=en_US&loginParam=01012345678"
                   "&plexoAppType=xq_app&serviceCode=drive_client&timezone=Asia/Seoul"},
        {Account::makeEmail("amy@corp.example"), "https://auth.corp-service.example/login/device/application",
         addInfo + "&deviceId=device-1234&isExternalBrowser=false&language=en_US&loginParam=amy%40corp.example"
                   "&plexoAppType=xq_app&serviceCode=drive_client&timezone=Asia/Seoul"},
        {Account::makeZelta("portal@corp.example"), "https://admin.corp-service.example:8443/login/snslogin/zelta",
         addInfo + "&deviceId=device-1234&language=en_US&serviceCode=drive_client"},
    };
    for (const auto& c : cases) {
        DomainVerifyRequest request(c.account);
        auto built = request.urlRequest();
        // The test has to stop here when no request was built, because the lines below read
        // through it.
        ASSERT_TRUE(built) << c.path;
        EXPECT_EQ(built->method, "GET");
        EXPECT_EQ(built->url, c.path + "?" + c.query);
        EXPECT_EQ(built->timeout, std::chrono::milliseconds(3000));
        EXPECT_TRUE(built->noCache);
        // Ten is the number of retries allowed and the counter starts at zero, so reading the
        // request does not use one up.
        EXPECT_EQ(request.maxRequestCount(), 10);
        EXPECT_EQ(request.retriedRequestCount(), 0);
        // Built once: a change written back is what the next read gives.
        built->headers.set("Cookie", "");
        // An empty Cookie header differs from none at all: the comparison is with a present but
        // empty value, so the header must survive being written back.
        request.setUrlRequest(*built);
        EXPECT_EQ(request.urlRequest()->headers.value("Cookie"), std::optional<std::string>(""));
    }
    // Without a network address the field is still there with an empty value, so the service gets
    // the same structure in both cases.
    EXPECT_EQ(DomainVerifyRequest::addInfo({}), "{  \"macAddress\" : \"\"}");
}
