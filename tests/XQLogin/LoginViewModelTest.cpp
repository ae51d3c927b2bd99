/*
 * Drives the login window's view model from typed account to delegate event, with a service
 * emulator behind it and a headless screen set in front. A test usually opens the form, types an
 * account, taps login, submits the page's form and then reads three records: the screen calls, the
 * delegate's events and the requests the emulator received. Work finishes on the main loop, so
 * tests run that loop until a condition holds and often a little longer to catch a second report.
 * Screens, delegate and configuration must be in place before the window is opened.
 */
#include <optional>
#include <filesystem>
#include <fstream>

#include "XQLogin/Controller/LoginViewModel.h"
#include "tests/XQLogin/XQLoginServiceFixture.h"
#include "tests/support/HeadlessLoginScreens.h"
#include "tests/support/ProgramsOnPath.h"
#include "platform/system/Workspace.h"
#include "platform/text/PercentEncoding.h"
#include "platform/web/WebsiteDataStore.h"

using namespace XQLogin;
using plexo::test::HeadlessLoginScreens;
using xqtest::json;
using xqtest::runMainUntil;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Adds the logout and business verification calls to the recorded events, so tests can count them
// like successes and failures.
class LogoutDelegate : public xqtest::RecordingLoginDelegate {
public:
    void webViewDidRequestLogout() override { add("webViewDidRequestLogout"); }
    void loginManagerVerifyBusiness(XQLoginManager&, std::function<void(bool)> completion) override {
        // The event is recorded before the answer is given, because the completion runs straight
        // away in this call and may carry the login further.
        add("verifyBusiness");
        completion(businessVerified);
    }
    // Starts as true so that tests not concerned with verification reach the sign-in page; a test
    // that wants a refusal sets it before tapping login.
    bool businessVerified = true;
};

// Holds the parts of an HTTP answer that a browser would act on. An answer without a Location
// header leaves the location empty, so a redirect check must look at the status first.
struct RawAnswer {
    int status = 0;
    std::string location;
    std::string body;
};

// The login window's view model against the emulator, through the headless web view.
class LoginViewModelFlow : public xqtest::ServiceFixture {
protected:
    void SetUp() override {
        // The base fixture goes first, since the steps below use what it sets up. The recording
        // delegate then takes over from any earlier one, and the configuration, which carries the
        // signing key and the mail host, is applied last.
        ServiceFixture::SetUp();
        manager.setLoginDelegate(logoutDelegate);
        // The default store is shared by the whole process, so cookies from an earlier test would
        // still be there and could sign this one in or upset its cookie counts.
        platform::web::WebsiteDataStore::defaultDataStore().httpCookieStore()->removeAll();
        LoginScreens::install(screens);
        auto config = xqtest::makeConfig();
        config.setSsoSigningKey("emulator-sso-key");
        config.setCorporateMailHost("mail.corp.example");
        configure(config);
    }
    void TearDown() override {
        // The manager is shut down while the screens and the emulator still stand; the screens are
        // taken out next, and the base fixture ends last.
        manager.quitSDK();
        LoginScreens::install(nullptr);
        ServiceFixture::TearDown();
    }

    // The login window with its entry form, as the application opens it.
    HeadlessLoginScreens::ViewController& openForm() {
        manager.showLoginWindow(Account::makeEmail(""));
        // Both conditions are needed: the controller may exist before the form has been displayed,
        // and typing relies on the form.
        EXPECT_TRUE(runMainUntil([&] { return screens->lastViewController() && screens->count("display") > 0; }));
        return *screens->lastViewController();
    }
    bool pageShowsForm(HeadlessLoginScreens::ViewController& vc) {
        // The opening of a form tag in the content stands for the page being loaded, so it works
        // for both the account page and the portal page.
        return runMainUntil([&] { return vc.webView()->content().find("<form") != std::string::npos; });
    }
    // The account typed and the login button clicked, up to the sign-in page on show.
    HeadlessLoginScreens::ViewController& signInPage(const std::string& account) {
        // The checks on this path are EXPECT, not ASSERT, because a fatal assertion can't be used
        // in a function that returns a value.
        auto& vc = openForm();
        vc.type(account);
        vc.viewModel()->loginTap();
        EXPECT_TRUE(pageShowsForm(vc)) << ::testing::PrintToString(screens->calls());
        return vc;
    }
    std::vector<std::string> states() {
        std::vector<std::string> out;
        for (const auto& call : screens->calls()) {
            // Keeps the calls that start with "state " and cuts off those six characters, so
            // "state account" becomes "account". The order of the calls is kept, which lastState()
            // relies on.
            if (call.rfind("state ", 0) == 0) out.push_back(call.substr(6));
        }
        return out;
    }
    bool sawState(const std::string& state) {
        auto all = states();
        return std::find(all.begin(), all.end(), state) != all.end();
    }
    // Gives an empty text when no state has been recorded yet, which matches none of the states
    // the tests expect.
    std::string lastState() { return states().empty() ? "" : states().back(); }
    // The condition never holds, so the main loop runs for the full time. Tests call this after
    // the first event to give a second, unwanted one the chance to arrive before they count.
    void settle(std::chrono::milliseconds time = 300ms) { runMainUntil([] { return false; }, time); }
    std::string cookieValue(const std::string& name) {
        // Having no cookies at all and having none of this name both give an empty text, so a test
        // that needs the cookie must check for a non-empty value before comparing it.
        for (const auto& c : manager.cookies().value_or(std::vector<platform::Cookie>{})) {
            if (c.name == name) return c.value;
        }
        return "";
    }
    // A request as a browser sends it, redirects not followed.
    RawAnswer raw(const std::string& method, const std::string& url,
                  std::vector<std::pair<std::string, std::string>> form = {}) {
        platform::HTTPRequest r(url, method);
        // Without fields the request keeps no form body, which is what the plain GET of the
        // sign-in page needs.
        if (!form.empty()) r.setFormFields(std::move(form));
        // The redirect itself is what the tests want to read: its Location carries the callback
        // address, and its scheme is one for the client, not for an HTTP request.
        r.redirects = platform::HTTPRequest::Redirects::DoNotFollow;
        // The browser is a separate program from the client, so its requests must not draw on the
        // client's cookies.
        r.useCookies = false;
        r.timeout = 10s;
        // Both objects are shared with the completion by value. If the wait below gives up first,
        // a late answer still has somewhere to write after this function has returned.
        auto done = std::make_shared<platform::Semaphore>(0);
        auto answer = std::make_shared<RawAnswer>();
        http.dataTask(r, [done, answer](const platform::HTTPResponse& response) {
            answer->status = response.status;
            answer->location = response.headers.value("Location").value_or("");
            answer->body = response.body;
            done->signal();
        })->start();
        // Waits longer than the request's own ten seconds, so a timed-out request normally reports
        // itself before this wait ends.
        EXPECT_TRUE(done->wait(20s)) << url;
        return *answer;
    }

    // The default browser: an opener that writes each address it is given to a file, whose path
    // this answers.
    fs::path useRecordingOpener() {
        const fs::path opened = home.root() / "opened";
        // Appends one line per address, so the file shows the order of the calls and a test can
        // read the first one.
        useOpener("printf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
        return opened;
    }
    // The desktop's opener is a script of this body until restoreOpener().
    void useOpener(const std::string& body) {
        // The script directory is made on first use and kept for later calls, until
        // restoreOpener() drops it.
        if (!programs) programs.emplace(home.root() / "bin");
        programs->add("xdg-open", body);
    }
    void restoreOpener() { programs.reset(); }

    std::shared_ptr<LogoutDelegate> logoutDelegate = std::make_shared<LogoutDelegate>();
    std::shared_ptr<HeadlessLoginScreens> screens = std::make_shared<HeadlessLoginScreens>();
    // Empty until a test asks for its own opener, so the other tests don't touch the desktop's
    // one.
    std::optional<plexo::test::ProgramsOnPath> programs;
};

}  // namespace

TEST_F(LoginViewModelFlow, EmailAccountSignsInThroughTheLoginPageOnce) {
    auto& vc = openForm();
    // The blanks around the address must be gone by the time it is sent: the page request further
    // down is expected to carry it without them.
    vc.type("  amy@corp.example ");
    vc.viewModel()->loginTap();
    EXPECT_TRUE(sawState("inputEmail(loading)"));
    ASSERT_TRUE(pageShowsForm(vc)) << ::testing::PrintToString(screens->calls());
    EXPECT_EQ(screens->count("loginButtonLoading"), 1u);
    EXPECT_TRUE(sawState("loadingAccount(email)"));
    EXPECT_EQ(lastState(), "account");

    auto page = requests("/login/device/application");
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0]["params"]["loginParam"], "amy@corp.example");
    EXPECT_EQ(page[0]["params"]["isExternalBrowser"], "false");
    // One domain check comes before the page; a second would mean that the tap started the flow
    // twice.
    EXPECT_EQ(requests("/authapi/v2/domains/*").size(), 1u);

    ASSERT_TRUE(vc.webView()->submitForm({{"password", "secret"}}));
    // Counts both delegates so the wait ends whichever is told. The exact count on logoutDelegate
    // below then fails if the event went to the other one.
    ASSERT_TRUE(runMainUntil([&] { return login->count("succeed") + logoutDelegate->count("succeed") > 0; }));
    settle();
    EXPECT_EQ(logoutDelegate->count("succeed"), 1u);
    EXPECT_EQ(logoutDelegate->count("fail"), 0u);
    const auto events = logoutDelegate->events();
    EXPECT_NE(std::find(events.begin(), events.end(), "succeed email 9 cookies user " + userNo), events.end())
        << ::testing::PrintToString(events);
    EXPECT_TRUE(sawState("loginSuccess"));
    // Closing the window must be the last thing the screens are asked to do, after the success
    // state.
    EXPECT_EQ(screens->calls().back(), "close");
    ASSERT_TRUE(manager.userInfo());
    EXPECT_EQ(manager.userInfo()->email(), "amy@corp.example");
    EXPECT_EQ(manager.userInfo()->domainId(), 77);
    EXPECT_FALSE(cookieValue("QEV_SES").empty());
    EXPECT_FALSE(cookieValue("OXA_ZKG").empty());
    // The log is searched for the real cookie values of this run, not just for their names, and
    // for the account and the device id.
    EXPECT_FALSE(log->holdsAny({cookieValue("QEV_SES"), cookieValue("OXA_ZKG"), cookieValue("PLEXO_SES"),
                                "amy@corp.example", "device-1234"}));
}

TEST_F(LoginViewModelFlow, PhoneAccountSendsTheNumberAndCallingCode) {
    control("POST", "/_control/users",
            {{"loginId", "pia"}, {"email", "pia@corp.example"}, {"domainId", 77}, {"phone", "01012345678"},
             {"countryCode", "82"}, {"password", "pw2"}});
    // The verdict is stored under the number without its hyphen and space, since that is the form
    // in which the client asks for it.
    control("POST", "/_control/login-service",
            {{"domainVerdicts", {{"01012345678", {{"body", {{"isValid", true}, {"isUsingExternalBrowser", false}}}}}}}});
    auto& vc = openForm();
    vc.viewModel()->countryCodeSelectedIndexVar.set(0);  // Korea, picked from the list
    vc.type("010-1234 5678");
    vc.viewModel()->loginTap();
    ASSERT_TRUE(pageShowsForm(vc));
    EXPECT_TRUE(sawState("inputPhoneNo(loading)"));
    EXPECT_EQ(vc.viewModel()->loginType(), LoginType::phone);
    auto check = requests("/authapi/v2/domains/*");
    ASSERT_EQ(check.size(), 1u);
    // The country travels in two forms: the check names it by its letters, KR, while the page
    // request further down carries the calling code 82 without a plus sign. Mixing them up would
    // break one of the two calls.
    EXPECT_EQ(check[0]["path"], "/authapi/v2/domains/01012345678/verify");
    EXPECT_EQ(check[0]["params"]["countryCode"], "KR");
    auto page = requests("/login/device/application");
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0]["params"]["loginParam"], "01012345678");
    EXPECT_EQ(page[0]["params"]["countryCode"], "82");

    ASSERT_TRUE(vc.webView()->submitForm({{"password", "pw2"}}));
    ASSERT_TRUE(runMainUntil([&] { return logoutDelegate->count("succeed") > 0; }));
    settle();
    EXPECT_EQ(logoutDelegate->count("succeed"), 1u);
    // The reported account kind keeps the plus sign, unlike the page's parameter.
    EXPECT_NE(logoutDelegate->events().back().find("succeed phone_+82"), std::string::npos)
        << logoutDelegate->events().back();
}

TEST_F(LoginViewModelFlow, PortalAccountSignsInOnTheAdministrationPage) {
    auto& vc = openForm();
    vc.viewModel()->zeltaLoginTap();
    ASSERT_TRUE(pageShowsForm(vc));
    EXPECT_TRUE(sawState("loadingAccount(zelta)"));
    // The portal path skips the domain check, because no account has been typed that could be
    // checked.
    EXPECT_TRUE(requests("/authapi/v2/domains/*").empty());
    auto page = requests("/login/snslogin/zelta");
    ASSERT_EQ(page.size(), 1u);
    // An exact count, so that an account or country parameter slipping into this request is
    // noticed.
    EXPECT_EQ(page[0]["params"].size(), 4u) << page[0]["params"].dump();
    // The form carries the account as well as the password, unlike the other flows, where the
    // account was already part of the page's address.
    ASSERT_TRUE(vc.webView()->submitForm({{"loginParam", "amy@corp.example"}, {"password", "secret"}}));
    ASSERT_TRUE(runMainUntil([&] { return logoutDelegate->count("succeed") > 0; }));
    settle();
    EXPECT_EQ(logoutDelegate->count("succeed zeltaEmail 9 cookies user " + userNo), 1u)
        << ::testing::PrintToString(logoutDelegate->events());
}

TEST_F(LoginViewModelFlow, WrongPasswordIsReportedAndThePageStays) {
    auto& vc = signInPage("amy@corp.example");
    ASSERT_TRUE(vc.webView()->submitForm({{"password", "wrong"}}));
    ASSERT_TRUE(runMainUntil([&] { return logoutDelegate->count("fail") > 0; }));
    settle();
    // One wrong password gives one report, and the page stays on show in the state "account", so
    // the user can try again without going back to the form.
    EXPECT_EQ(logoutDelegate->count("fail loginFailed"), 1u) << ::testing::PrintToString(logoutDelegate->events());
    EXPECT_EQ(logoutDelegate->count("succeed"), 0u);
    EXPECT_EQ(lastState(), "account");
    EXPECT_NE(vc.webView()->content().find("sign-in refused"), std::string::npos);
    EXPECT_EQ(screens->count("close"), 0u);
    EXPECT_TRUE(log->contains("error", "[Login] failResponse: "));
}

TEST_F(LoginViewModelFlow, RefusedServiceLogsOutResetsTheFormAndAlertsLater) {
    // With this sub-service entry for domain 77, the password is still accepted, but the login
    // ends in a service check event that counts neither as success nor as failure.
    control("POST", "/_control/login-service", {{"subServices", {{"77", json::array({"drive"})}}}});
    auto& vc = signInPage("amy@corp.example");
    ASSERT_TRUE(vc.webView()->submitForm({{"password", "secret"}}));
    // Waits for the alert, not for the delegate, because the alert comes after the logout and the
    // reset; once it is there the form's state can be read.
    ASSERT_TRUE(runMainUntil([&] { return screens->count("alert") > 0; }));
    EXPECT_EQ(logoutDelegate->count("serviceCheck"), 1u);
    EXPECT_EQ(logoutDelegate->count("succeed"), 0u);
    EXPECT_EQ(logoutDelegate->count("fail"), 0u);
    EXPECT_FALSE(manager.isLoggedIn());
    EXPECT_EQ(vc.viewModel()->inputTextFieldStringVar.value(), "");
    EXPECT_EQ(lastState(), "inputEmail(normal)");
    // The first display belongs to the opening of the window, the second to the return to an
    // emptied form.
    EXPECT_GE(screens->count("display email"), 2u);
    ASSERT_TRUE(waitForRequests("/logout/mLogout", 1));
}

TEST_F(LoginViewModelFlow, UnreachableNetworkShowsTheErrorAndLeavesNothingBusy) {
    auto& vc = openForm();
    // Set after the form is open, so that just the login attempt meets the dead network.
    XQLogin::RequestLayer::setReachabilityProbe([] { return std::optional<bool>(false); });
    vc.type("amy@corp.example");
    vc.viewModel()->loginTap();
    // Read without running the main loop: the error has to be on show when loginTap() returns.
    EXPECT_EQ(lastState(), "inputEmail(error(networkUnreachable))");
    EXPECT_EQ(vc.viewModel()->loginType(), LoginType::email);
    EXPECT_FALSE(vc.viewModel()->isVerifying());
    EXPECT_TRUE(requests("/authapi/v2/domains/*").empty());
    // Fails just when the call claims to have started and the model is also busy. With no network,
    // neither outcome may leave the busy flag behind.
    EXPECT_FALSE(vc.viewModel()->verifyAndLoadAccountView(false) && vc.viewModel()->isVerifying());
    EXPECT_EQ(logoutDelegate->count("fail"), 0u);

    XQLogin::RequestLayer::setReachabilityProbe([] { return std::optional<bool>(true); });
    // The same tap now works, which it could not if the first attempt had left the model
    // verifying.
    vc.viewModel()->loginTap();
    EXPECT_TRUE(pageShowsForm(vc));
}

TEST_F(LoginViewModelFlow, FormInputsWithoutAPage) {
    auto& vc = openForm();
    const size_t before = states().size();
    vc.viewModel()->loginTap();  // nothing typed
    // An empty field is marked as wrong but doesn't change the state, so no loading state flashes
    // up and no error state has to be cleared.
    EXPECT_EQ(states().size(), before);
    EXPECT_EQ(screens->count("markEmailFieldError"), 1u);

    EXPECT_FALSE(vc.viewModel()->autoLoginCheckBoxHidden());
    vc.viewModel()->autoLoginCheckBoxChanged(true);
    EXPECT_TRUE(manager.isRememberId());
    // The alert goes with switching on. Switching off again clears the setting silently, so the
    // count stays at one.
    EXPECT_EQ(screens->count("alert"), 1u);
    vc.viewModel()->autoLoginCheckBoxChanged(false);
    EXPECT_FALSE(manager.isRememberId());
    EXPECT_EQ(screens->count("alert"), 1u);
}

TEST_F(LoginViewModelFlow, RefusedBusinessVerificationLoadsNothingAndAsksOnce) {
    logoutDelegate->businessVerified = false;
    auto& vc = openForm();
    vc.type("amy@corp.example");
    vc.viewModel()->loginTap();
    ASSERT_TRUE(runMainUntil([&] { return logoutDelegate->count("verifyBusiness") == 1; }));
    // Gives a page load that should not happen the time to show up before its absence is checked.
    settle();
    EXPECT_FALSE(vc.viewModel()->authRequesting());
    EXPECT_TRUE(requests("/login/device/application").empty());
    // The new answer isn't what lets the next tap through: the count at the end stays at one, so
    // the delegate isn't asked a second time and the page loads without it.
    logoutDelegate->businessVerified = true;
    vc.viewModel()->loginTap();
    EXPECT_TRUE(pageShowsForm(vc));
    EXPECT_EQ(logoutDelegate->count("verifyBusiness"), 1u);
}

TEST_F(LoginViewModelFlow, SignOnDomainOfAKnownAccountShowsTheFormInsteadOfTheBrowser) {
    // An opener that fails at once takes the place of the desktop's, so no real browser can start
    // during the test.
    useOpener("exit 1\n");
    control("POST", "/_control/login-service",
            {{"domainVerdicts", {{"amy@corp.example", {{"body", {{"isValid", true}, {"isUsingExternalBrowser", true}}}}}}}});
    auto& vc = openForm();
    // The account is handed over instead of typed. The verdict asks for the browser, yet the flow
    // has to end at the form, with the address filled in, no pending sign-on address and nothing
    // verifying.
    vc.viewModel()->customerAccountUI(Account::makeEmail("amy@corp.example"));
    ASSERT_TRUE(vc.viewModel()->verifyAndLoadAccountView(false));
    ASSERT_TRUE(runMainUntil([&] { return screens->count("backFromSSO") == 1; }));
    restoreOpener();
    EXPECT_EQ(lastState(), "inputEmail(normal)");
    EXPECT_EQ(vc.emailTextFieldText(), "amy@corp.example");
    EXPECT_FALSE(vc.viewModel()->ssoUrl());
    EXPECT_FALSE(vc.viewModel()->isVerifying());
}

TEST_F(LoginViewModelFlow, MailHostLosesTheSessionCookieAndNewWindowsGoToTheBrowser) {
    auto& vc = signInPage("amy@corp.example");
    auto store = platform::web::WebsiteDataStore::defaultDataStore().httpCookieStore();
    // Two cookies of the same name under different domains show how far the deletion goes when a
    // link leads to the mail host.
    for (const char* domain : {"corp.example", "other.example"}) {
        platform::Cookie c = xqtest::cookie("QEV_SES", "s");
        c.domain = domain;
        store->setCookie(c);
    }
    vc.webView()->followLink("https://mail.corp.example/inbox");
    settle(100ms);
    size_t left = 0;
    // The comparison counts as one or zero, so the sum is the number of session cookies left.
    for (const auto& c : store->allCookies()) left += c.name == "QEV_SES";
    EXPECT_EQ(left, 1u);  // the first one only
    EXPECT_EQ(lastState(), "account");
    EXPECT_TRUE(log->contains("info", "NavigationAction deleted authcookie:"));

    const fs::path opened = useRecordingOpener();
    // The file address goes first on purpose. Had it been handed to the opener, it would be the
    // first line of the record and the comparison below would fail.
    vc.webView()->followLink("file:///etc/passwd", true);
    vc.webView()->followLink("https://help.corp.example/faq", true);
    restoreOpener();
    std::string first;
    std::getline(std::ifstream(opened), first);
    EXPECT_EQ(first, "https://help.corp.example/faq");
}

TEST_F(LoginViewModelFlow, AFlowStillRunningRefusesWithoutReportingAFailure) {
    auto& vc = openForm();
    auto& model = *vc.viewModel();
    // Sets the busy flag by hand, which imitates a running flow without any request being sent.
    model.setIsVerifying(true);
    const size_t before = states().size();
    // Each entry point has to answer false and leave the states, the events and the number of
    // views made as they were. A refusal reported as a failure would look like the end of the flow
    // that is still running.
    EXPECT_FALSE(model.verifyAndLoadAccountView(false));
    EXPECT_FALSE(model.loadAccountView());
    EXPECT_FALSE(model.renewCookie());
    EXPECT_FALSE(model.authenticate({}, std::nullopt, false));
    EXPECT_FALSE(model.authenticate({}, std::nullopt, true));  // the renewal's own answer
    settle(100ms);
    EXPECT_EQ(states().size(), before);
    EXPECT_TRUE(logoutDelegate->events().empty()) << ::testing::PrintToString(logoutDelegate->events());
    EXPECT_EQ(screens->count("make"), 1u);
    EXPECT_TRUE(log->contains("info", "Is busy..."));
}

TEST_F(LoginViewModelFlow, ProvisionalFailuresReloadTenTimesThenFail) {
    // The emulator drops the connection for each request of the page, with no limit on the count,
    // so no retry can succeed.
    control("POST", "/_control/faults",
            {{"host", "auth"}, {"method", "GET"}, {"path", "/login/device/application"}, {"count", -1}, {"action", "drop"}});
    auto& vc = openForm();
    vc.type("amy@corp.example");
    vc.viewModel()->loginTap();
    // Eleven attempts have to fail before the report comes, so this wait is given more time than
    // the others.
    ASSERT_TRUE(runMainUntil([&] { return logoutDelegate->count("fail") > 0; }, 30s));
    settle();
    EXPECT_EQ(logoutDelegate->count("fail maxRetried"), 1u) << ::testing::PrintToString(logoutDelegate->events());
    // The first load plus ten retries make eleven requests. The user sees one failure at the end,
    // not one per attempt.
    EXPECT_EQ(requests("/login/device/application").size(), 11u);
    EXPECT_EQ(lastState(), "inputEmail(error(loadAccountWebView))");
    EXPECT_FALSE(vc.viewModel()->authRequesting());
    EXPECT_TRUE(log->contains("info", "### login web retry 10 times."));
    EXPECT_TRUE(log->contains("info", "### login web retry 1 times."));
    EXPECT_TRUE(log->contains("error", "[Login] Retry: /login/device/application"));
}

TEST_F(LoginViewModelFlow, InterceptedLogoutHostEndsThePage) {
    auto& vc = signInPage("amy@corp.example");
    // The address is not really visited: its host is the signal that the page is finished, and the
    // client clears the page, the typed text and the state.
    vc.webView()->followLink("http://logout.127.0.0.1/bye");
    ASSERT_TRUE(runMainUntil([&] { return lastState() == "inputEmail(normal)"; }));
    EXPECT_EQ(logoutDelegate->count("webViewDidRequestLogout"), 1u);
    EXPECT_EQ(vc.webView()->content(), "");
    EXPECT_EQ(vc.viewModel()->inputTextFieldStringVar.value(), "");

    // The page's process ends: the page is loaded again.
    const size_t pages = requests("/login/device/application").size();
    // The count taken before makes the wait ask for one request more than there already was, so
    // the first load can't satisfy it.
    vc.webView()->terminateWebContentProcess();
    EXPECT_TRUE(waitForRequests("/login/device/application", pages + 1));
}

TEST_F(LoginViewModelFlow, SilentLoginRenewsAnExpiredCookieAndSignsIn) {
    auto cookies = signIn();
    // Kept from before the expiry, so the end of the test can tell a renewed cookie from the old
    // one still lying in the store.
    const std::string oldToken = sessionToken;
    LoginUserInfo last(json{{"userIdNo", userNo}, {"domainId", 77}, {"tenantId", 1}, {"email", "amy@corp.example"}});
    control("POST", "/_control/sessions/expire", {{"user", userNo}});
    manager.authenticate(Account::makeEmail("amy@corp.example"), cookies, last, true);
    // Waits for either outcome, so a failed renewal shows up at once in the count below instead of
    // as a timeout.
    ASSERT_TRUE(runMainUntil([&] { return logoutDelegate->count("succeed") + logoutDelegate->count("fail") > 0; }));
    settle();
    EXPECT_EQ(logoutDelegate->count("succeed email"), 1u) << ::testing::PrintToString(logoutDelegate->events());
    // A silent login that works must not bring up the window, even though a renewal was needed on
    // the way.
    EXPECT_EQ(screens->count("showWindow"), 0u);
    EXPECT_EQ(requests("/login/renew/mobilecookie").size(), 2u);  // sent on to the address naming the user
    EXPECT_NE(cookieValue("OXA_ZKG"), oldToken);
    EXPECT_FALSE(cookieValue("OXA_ZKG").empty());
    ASSERT_TRUE(manager.userInfo());
    EXPECT_EQ(std::to_string(manager.userInfo()->userNo()), userNo);
}

TEST_F(LoginViewModelFlow, SilentLoginWithAnEndedSessionShowsTheWindow) {
    auto cookies = signIn();
    control("POST", "/_control/sessions/expire", {{"user", userNo}});
    // Differs from the renewal test in two arguments: no last user is known and the final flag is
    // false. The expired session is then reported as a token error and the window opens with the
    // e-mail form.
    manager.authenticate(Account::makeEmail("amy@corp.example"), cookies, std::nullopt, false);
    ASSERT_TRUE(runMainUntil([&] { return logoutDelegate->count("fail") > 0; }));
    settle();
    // Compares the whole list, so an extra event of any kind fails the test as well.
    EXPECT_EQ(logoutDelegate->events(), std::vector<std::string>{"fail tokenError"});
    EXPECT_GE(screens->count("showWindow"), 1u);
    EXPECT_EQ(screens->count("display email"), 1u);
}

TEST_F(LoginViewModelFlow, BrowserSignOnRoundTripIsAcceptedOnce) {
    const fs::path opened = useRecordingOpener();
    control("POST", "/_control/login-service",
            {{"domainVerdicts", {{"amy@corp.example", {{"body", {{"isValid", true}, {"isUsingExternalBrowser", true}}}}}}}});

    auto& vc = openForm();
    vc.type("amy@corp.example");
    vc.viewModel()->loginTap();
    ASSERT_TRUE(runMainUntil([&] { return lastState() == "ssoLoading"; }));
    std::string browserURL;
    // Reads the address as the opener received it; the next check compares it with the one the
    // model keeps for matching the answer.
    std::getline(std::ifstream(opened), browserURL);
    restoreOpener();
    ASSERT_TRUE(vc.viewModel()->ssoUrl());
    EXPECT_EQ(*vc.viewModel()->ssoUrl(), browserURL);
    const std::string expected = emulator.url("auth") +
                                 "/login/device/application?serviceCode=drive_client&loginParam=amy@corp.example"
                                 "&language=en_US&isExternalBrowser=true&AppType=xq_app"
                                 "&addInfo=%7B%22macAddress%22:%22a4:83:e7:11:22:33%22%7D&timezone=Asia/Seoul&nonce=";
    // The prefix has to match before the cut below makes sense: what remains after it is the
    // nonce.
    ASSERT_EQ(browserURL.rfind(expected, 0), 0u) << browserURL;
    const std::string nonce = browserURL.substr(expected.size());
    EXPECT_EQ(nonce.size(), 32u);

    // The browser: the sign-in page, then its form, which sends it to the client's callback.
    auto page = raw("GET", browserURL);
    EXPECT_EQ(page.status, 200);
    // The page hands the nonce on, so the form it sends can bring it back to the client.
    EXPECT_NE(page.body.find(nonce), std::string::npos);
    auto posted = raw("POST", emulator.url("auth") + "/login/device/signin",
                      {{"loginParam", "amy@corp.example"}, {"password", "secret"}, {"isExternalBrowser", "true"},
                       {"nonce", nonce}});
    ASSERT_EQ(posted.status, 302);
    const std::string marker = "plexodrive://more/auth/sso?redirecturl=";
    ASSERT_EQ(posted.location.rfind(marker, 0), 0u) << posted.location;
    // The callback is an address packed into a parameter of another address, so it is decoded once
    // before the client gets it.
    auto callback = platform::PercentEncoding::decode(posted.location.substr(marker.size()));
    ASSERT_TRUE(callback);
    // Five is the length of "&key=", so this is the unsigned value the service expects to get back
    // signed.
    const std::string keyValue = callback->substr(callback->find("&key=") + 5);

    // Forged answers: another host, another nonce. Nothing is signed or loaded.
    std::string otherHost = *callback;
    // The first forgery uses the other configured host, so being a host of the service isn't
    // enough; it must be the one that the sign-on was started with.
    otherHost.replace(0, emulator.url("auth").size(), emulator.url("admin"));
    std::string otherNonce = *callback;
    // The replacement has the same length as the real nonce, so the refusal must come from its
    // value.
    otherNonce.replace(otherNonce.find(nonce), nonce.size(), std::string(32, '0'));
    for (const auto& forged : {otherHost, otherNonce}) manager.externalWebLogin(forged);
    // A refused answer leaves the pending sign-on as it was; otherwise a forged one could cancel
    // it, and the genuine callback below would find nothing waiting.
    EXPECT_EQ(lastState(), "ssoLoading");
    EXPECT_TRUE(log->contains("error", "[Login] SSO callback refused: "));

    manager.externalWebLogin(*callback);
    ASSERT_TRUE(runMainUntil([&] { return logoutDelegate->count("succeed") > 0; }));
    // The second delivery of the same address finds the sign-on used up. One success and one
    // signed request must remain.
    manager.externalWebLogin(*callback);  // replayed
    settle();
    EXPECT_EQ(logoutDelegate->count("succeed email"), 1u) << ::testing::PrintToString(logoutDelegate->events());
    auto signedCalls = requests("/login/sso/callback");
    ASSERT_EQ(signedCalls.size(), 1u);
    // The client replaces the value of key by its keyed hash, made with the configured signing
    // key, before it calls the service.
    EXPECT_EQ(signedCalls[0]["params"]["key"], *TextUtilities::HMACSHA256Hash("emulator-sso-key", keyValue));
    EXPECT_FALSE(log->holdsAny({keyValue, nonce, "emulator-sso-key"}));
}

TEST_F(LoginViewModelFlow, BrowserSignOnWithTheWrongKeyIsRefusedByTheService) {
    // The emulator gets a different key from the one the fixture configures, so the client signs
    // without trouble and the service turns the signature down.
    control("POST", "/_control/login-service",
            {{"ssoSigningKey", "another-key-16ch"},
             {"domainVerdicts", {{"amy@corp.example", {{"body", {{"isValid", true}, {"isUsingExternalBrowser", true}}}}}}}});
    // The launch succeeds without opening anything; the nonce is taken from the model's own
    // address further down.
    useOpener("exit 0\n");
    auto& vc = openForm();
    vc.type("amy@corp.example");
    vc.viewModel()->loginTap();
    ASSERT_TRUE(runMainUntil([&] { return lastState() == "ssoLoading"; }));
    restoreOpener();
    const std::string url = *vc.viewModel()->ssoUrl();
    // Seven is the length of "&nonce=", and the nonce is the last parameter, so the rest of the
    // text is its value.
    const std::string nonce = url.substr(url.find("&nonce=") + 7);
    auto posted = raw("POST", emulator.url("auth") + "/login/device/signin",
                      {{"loginParam", "amy@corp.example"}, {"password", "secret"}, {"isExternalBrowser", "true"},
                       {"nonce", nonce}});
    // Twelve is the length of "redirecturl="; what follows is the encoded callback, as in the
    // round trip test above.
    auto callback = platform::PercentEncoding::decode(posted.location.substr(posted.location.find("redirecturl=") + 12));
    ASSERT_TRUE(callback);
    manager.externalWebLogin(*callback);
    ASSERT_TRUE(runMainUntil([&] { return logoutDelegate->count("fail") > 0; }));
    // The callback itself passes the client's checks, so the refusal comes back as an ordinary
    // failed login.
    EXPECT_EQ(logoutDelegate->count("fail loginFailed"), 1u);
    EXPECT_EQ(logoutDelegate->count("succeed"), 0u);
}
