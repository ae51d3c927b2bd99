// The login page: its loading and navigation policy, and the reading of its result.
#include "XQLogin/Controller/LoginViewModel.h"

#include <algorithm>

#include "XQLogin/Library/Cocoa Extension/TextUtilities.h"
#include "XQLogin/Library/Network/HTTPVocabulary.h"
#include "XQLogin/Struct/Hosts.h"
#include "platform/dispatch/Queue.h"
#include "platform/net/URLParts.h"
#include "platform/system/Workspace.h"
#include "platform/web/WebsiteDataStore.h"

namespace XQLogin {

namespace {

using platform::web::NavigationPolicy;
using platform::web::WebsiteDataStore;

std::string cookieNames(const std::vector<platform::Cookie>& cookies) {
    std::string out = "[";
    for (size_t i = 0; i < cookies.size(); ++i) out += (i ? ", " : "") + cookies[i].name;
    return out + "]";
}

std::string cookieText(const platform::Cookie& cookie) { return cookie.name + " (" + cookie.domain + ")"; }

std::optional<platform::Cookie> firstSessionCookie(const std::vector<platform::Cookie>& cookies) {
    auto it = std::find_if(cookies.begin(), cookies.end(),
                           [](const platform::Cookie& c) { return c.name == LoginWebPolicy::kSessionCookie; });
    if (it == cookies.end()) return std::nullopt;
    return *it;
}

std::string responseText(const platform::HTTPResponse& response) {
    return LoginWebPolicy::redactedURL(response.url) + " status " + std::to_string(response.status);
}

URLResponseInfo responseInfo(const platform::HTTPResponse& response) {
    return URLResponseInfo{LoginWebPolicy::redactedURL(response.url), response.status};
}

// The web view's cookies are kept by the default data store, which is also the process's shared
// cookie storage: storing them "for the response URL" keeps them where they are.
std::vector<platform::Cookie> webCookies() { return WebsiteDataStore::defaultDataStore().httpCookieStore()->allCookies(); }

bool usableUserInfo(const LoginUserInfo& info) { return info.userNo() >= 1 && info.domainId() >= 1; }

}  // namespace

std::vector<std::string> LoginViewModel::trustedOrigins() const { return {Hosts::authUrl(), Hosts::brisaUrl()}; }

// Starting a page load

void LoginViewModel::loginOnWeb(const std::shared_ptr<platform::web::WebView>& webview,
                                const platform::HTTPRequest& urlRequest) {
    const auto cookies = webCookies();
    if (cookies.empty()) {
        XQ_LOG_INFO("loginOnWeb(webview:urlRequest:)", "WKWebsiteDataStore is empty before login on web");
    } else {
        for (const auto& cookie : cookies) {
            XQ_LOG_INFO("loginOnWeb(webview:urlRequest:)",
                        "WKWebsiteDataStore fetchDataRecord:" + cookieText(cookie) + " before login on web");
        }
    }
    XQ_LOG_INFO("loginOnWeb(webview:urlRequest:)",
                "Begin login on web with url:" + LoginWebPolicy::redactedURL(urlRequest.url));
    if (!needBusinseeVerfy_) {
        setState(UI::loadingAccount(loginType_));
        webview->load(urlRequest);
        return;
    }
    needBusinseeVerfy_ = false;
    auto& manager = XQLoginManager::shared();
    auto delegate = manager.loginDelegate();
    if (!delegate) return;
    std::weak_ptr<LoginViewModel> weak = weak_from_this();
    delegate->loginManagerVerifyBusiness(manager, [weak, webview, urlRequest](bool verified) {
        auto self = weak.lock();
        if (!self) return;
        if (!verified) {
            self->authRequesting_.reset();
            return;
        }
        self->setState(UI::loadingAccount(self->loginType_));
        webview->load(urlRequest);
    });
}

// Navigation-action policy

NavigationPolicy LoginViewModel::decidePolicyForNavigationAction(const platform::web::NavigationAction& action) {
    using LoginWebPolicy::ActionDecision;
    const std::optional<std::string> url =
        action.request.url.empty() ? std::nullopt : std::optional<std::string>(action.request.url);
    auto config = XQLoginManager::shared().config();
    const std::string mailHost = config ? config->corporateMailHost() : "";
    const auto decision =
        LoginWebPolicy::decideAction(url, action.navigationType, mailHost, LoginWebPolicy::serviceBaseURLs(),
                                     action.targetIsMainFrame);
    static const char* function = "webView(_:decidePolicyFor:decisionHandler:)";
    switch (decision) {
    case ActionDecision::cancelBackForward: return NavigationPolicy::cancel;
    case ActionDecision::interceptLogout:
    case ActionDecision::interceptClose: {
        if (decision == ActionDecision::interceptLogout) {
            if (auto delegate = XQLoginManager::shared().loginDelegate()) delegate->webViewDidRequestLogout();
        }
        auto web = webView();
        XQ_LOG_INFO(function, "Intercept url host: " + LoginWebPolicy::redactedURL(web ? web->url().value_or("") : ""));
        clickOtherAccountButton();
        return NavigationPolicy::cancel;
    }
    case ActionDecision::refuseAddress:
        XQ_LOG_INFO(function, "[Login] navigation refused: " + LoginWebPolicy::refusalText(*url));
        return NavigationPolicy::cancel;
    case ActionDecision::mailGuard:
    case ActionDecision::allow: break;
    }
    XQ_LOG_INFO(function, "===NavigationAction Start===");
    XQ_LOG_INFO(function, "NavigationAction URL:" + LoginWebPolicy::redactedURL(url.value_or("")));
    if (!action.request.headers.empty()) {
        XQ_LOG_INFO(function, "NavigationAction Headers:" + LoginWebPolicy::headersForLog(action.request.headers));
    }
    XQ_LOG_INFO(function, "===NavigationAction End===");
    if (decision == ActionDecision::allow) return NavigationPolicy::allow;

    const std::string shown = LoginWebPolicy::redactedURL(*url);
    XQ_LOG_INFO(function, "❗️❗️❗️NavigationAction will to mail," + shown);
    auto store = WebsiteDataStore::defaultDataStore().httpCookieStore();
    const auto cookies = store->allCookies();
    XQ_LOG_INFO(function, cookieNames(cookies));
    if (auto session = firstSessionCookie(cookies)) {
        XQ_LOG_INFO(function, "❗️❗️❗️NavigationAction contain authcookie:" + cookieText(*session) + " on url of: " + shown);
        store->deleteCookie(session->name, session->domain, session->path);
        XQ_LOG_INFO(function, "❗️❗️❗️NavigationAction deleted authcookie:" + cookieText(*session) + " on url of: " + shown);
    }
    if (auto web = webView()) web->goBack();
    return NavigationPolicy::cancel;
}

// Navigation-response policy

NavigationPolicy LoginViewModel::decidePolicyForNavigationResponse(const platform::web::NavigationResponse& response) {
    static const char* function = "webView(_:decidePolicyFor:decisionHandler:)";
    const std::optional<std::string> url =
        response.response.url.empty() ? std::nullopt : std::optional<std::string>(response.response.url);
    const std::string shown = LoginWebPolicy::redactedURL(url.value_or(""));
    XQ_LOG_INFO(function, "===NavigationResponse Start===");
    XQ_LOG_INFO(function, "NavigationResponse URL:" + shown);
    const auto cookies = webCookies();
    XQ_LOG_INFO(function, "NavigationResponse allCookies: " + cookieNames(cookies));
    if (auto session = firstSessionCookie(cookies)) {
        XQ_LOG_INFO(function, "❗️❗️❗️NavigationResponse contain authcookie:" + cookieText(*session) + " on url of: " + shown);
    }
    const auto decision = LoginWebPolicy::decideResponse(url);
    handleLoginResult(response);
    XQ_LOG_INFO(function, "===NavigationResponse End===");
    return decision;
}

// Provisional failure and reload

void LoginViewModel::loginFailed(const InnerError& error, const LoginError& loginError) {
    setState(entryForm(loginType_, UIStatus::failed(error)));
    XQLoginManager::shared().failLogin(loginError);
    authRequesting_.reset();
}

void LoginViewModel::didFailProvisionalNavigation(const platform::Error& error) {
    if (error.code() == platform::URLError::Cancelled || error.code() == platform::web::kFrameLoadInterruptedByPolicyChange) {
        return;
    }
    if (!authRequesting_) {
        loginFailed(InnerError::make(InnerError::Kind::unknown), LoginError::custom("Request is empty"));
        return;
    }
    auto web = webView();
    const std::string current = web ? web->url().value_or("") : "";
    if (authRequesting_->retriedRequestCount() >= authRequesting_->maxRequestCount()) {
        auto request = authRequesting_->urlRequest();
        auto parts = request ? platform::URLParts::parse(request->url) : std::nullopt;
        XQ_LOG_ERROR("webView(_:didFailProvisionalNavigation:withError:)",
                     "[Login] Retry: " + (parts ? parts->path : std::string()));
        if (web) web->evaluateJavaScript(kEmptyPageScript);
        InnerError failure = InnerError::make(InnerError::Kind::loadAccountWebView);
        failure.loadError = error;
        if (!current.empty()) failure.url = current;
        loginFailed(failure, LoginError::make(LoginError::Kind::maxRetried));
        return;
    }
    XQ_LOG_INFO("webView(_:didFailProvisionalNavigation:withError:)",
                "### login web retry " +
                    std::to_string(authRequesting_->maxRequestCount() - authRequesting_->retriedRequestCount()) +
                    " times. loadUrl is " + (current.empty() ? std::string("nil") : LoginWebPolicy::redactedURL(current)));
    authRequesting_->setRetriedRequestCount(authRequesting_->retriedRequestCount() + 1);
    // The reload runs whatever happens meanwhile, as a scheduled block does.
    auto self = shared_from_this();
    auto request = authRequesting_;
    platform::Queue::main()->after(XQLoginManager::scaled(kReloadDelay), [self, web, request] {
        std::optional<platform::HTTPRequest> next;
        if (web && web->url()) {
            platform::HTTPRequest fresh(*web->url());
            fresh.timeout = kReloadTimeout;
            next = fresh;
        } else {
            next = request->urlRequest();
        }
        XQ_LOG_INFO("webView(_:didFailProvisionalNavigation:withError:)",
                    "RETRY: " + std::to_string(request->retriedRequestCount()) + " " +
                        (next ? LoginWebPolicy::redactedURL(next->url) : std::string("nil")));
        if (!next) {
            self->loginFailed(InnerError::make(InnerError::Kind::unknown), LoginError::custom("Request is empty"));
            return;
        }
        if (web) web->load(*next);
    });
}

void LoginViewModel::didFinishNavigation() {
    XQ_LOG_INFO("webView(_:didFinish:)", "navigationResponse finish");
    if (auto web = webView()) web->evaluateJavaScript(kNoContextMenuScript);
}

void LoginViewModel::webContentProcessDidTerminate() {
    XQ_LOG_INFO("webViewWebContentProcessDidTerminate(_:)",
                "[Login] webView.reload() cause webViewWebContentProcessDidTerminate");
    if (auto web = webView()) web->reload();
}

void LoginViewModel::didRequestNewWindow(const platform::web::NavigationAction& action) {
    static const char* function = "webView(_:createWebViewWith:for:windowFeatures:)";
    if (!LoginWebPolicy::isExternalLinkOpenable(action.request.url, LoginWebPolicy::serviceBaseURLs())) {
        XQ_LOG_INFO(function, "[Login] new window dropped: " + LoginWebPolicy::refusalText(action.request.url));
        return;
    }
    platform::Workspace::openURL(action.request.url);
}

// The login result

void LoginViewModel::handleLoginResult(const platform::web::NavigationResponse& navigation) {
    const auto& response = navigation.response;
    const std::optional<std::string> url = response.url.empty() ? std::nullopt : std::optional<std::string>(response.url);
    setState(UI::simple(UI::Kind::account));
    static const char* function = "handleLoginResult(_:webview:)";
    switch (LoginWebPolicy::trustedResponseKind(url, navigation.isForMainFrame, trustedOrigins())) {
    case LoginWebPolicy::ResponseKind::success: return successPage(response);
    case LoginWebPolicy::ResponseKind::failure:
        XQLoginManager::shared().failLogin(LoginError::loginFailed(responseInfo(response)));
        XQ_LOG_ERROR(function, "[Login] failResponse: " + LoginWebPolicy::redactedURL(response.url));
        return;
    case LoginWebPolicy::ResponseKind::renew: return renewAnswer(response);
    case LoginWebPolicy::ResponseKind::other: {
        auto parts = url ? platform::URLParts::parse(*url) : std::nullopt;
        XQ_LOG_INFO(function, "[Login] other response: " + (parts ? parts->path : std::string("nil")));
        return;
    }
    }
}

void LoginViewModel::successPage(const platform::HTTPResponse& response) {
    static const char* function = "handleLoginResult(_:webview:)";
    const LoginUserInfo info(Json(TextUtilities::queryDictonary(response.url)));
    if (!usableUserInfo(info)) {
        XQ_LOG_ERROR(function, "[Login] urlResponse:\nuserInfo:");
        XQ_LOG_DEBUG(function, "[Login] urlResponse: " + responseText(response) + "\nuserInfo: " +
                                   std::to_string(info.userNo()) + "/" + std::to_string(info.domainId()));
        XQLoginManager::shared().failLogin(LoginError::loginFailed(responseInfo(response)));
        return;
    }
    sessionCookiesOfSuccess(response.url, info);
}

void LoginViewModel::sessionCookiesOfSuccess(const std::string& url, const LoginUserInfo& info) {
    static const char* function = "handleLoginResult(_:webview:)";
    auto& manager = XQLoginManager::shared();
    const auto cookies = webCookies();
    manager.setCookies(cookies);
    auto session = firstSessionCookie(cookies);
    if (session && !XQLoginManager::isExpired(*session)) {
        setState(UI::simple(UI::Kind::loginSuccess));
        const Account reported = loginType_ == LoginType::zelta ? Account::makeZelta(info.email()) : account();
        manager.setUserInfo(info);
        auto self = shared_from_this();
        manager.serviceCheck([self, info, reported, url](const std::optional<std::string>& text, bool allowed) {
            platform::Queue::main()->async(
                [self, info, reported, url, text, allowed] { self->serviceCheckAnswered(text, allowed, info, reported, url); });
        });
        return;
    }
    if (session) {
        XQ_LOG_INFO(function, "[Login] mSuccess error, cookies qevSes isExpired: expiresDate is: " +
                                  std::to_string(std::chrono::system_clock::to_time_t(*session->expires)) +
                                  ", local date is: " +
                                  std::to_string(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now())));
    } else {
        XQ_LOG_INFO(function, "[Login] mSuccess error, cookies not qevSes, cookie names: " + cookieNames(cookies));
    }
    authRequesting_.reset();
    isVerifying_ = false;
    if (loginType_ == LoginType::email) {
        inputTextFieldStringVar.set(info.email());
        setState(UI::changeAccountID(Account::makeEmail(info.email())));
    } else {
        setState(UI::changeAccountID(account()));
    }
}

void LoginViewModel::serviceCheckAnswered(const std::optional<std::string>& text, bool allowed, const LoginUserInfo& info,
                                          const Account& account, const std::optional<std::string>& cookieURL) {
    auto& manager = XQLoginManager::shared();
    if (auto delegate = manager.loginDelegate()) delegate->serviceCheckDidFinish(text);
    if (!allowed) return refusedService();
    manager.startStatisticTimer();
    std::vector<platform::Cookie> cookies;
    if (cookieURL) cookies = WebsiteDataStore::defaultDataStore().httpCookieStore()->cookiesForURL(*cookieURL);
    manager.succeedLogin(info, account, cookies);
}

void LoginViewModel::refusedService() {
    auto& manager = XQLoginManager::shared();
    manager.logoutAuthServer();
    clickOtherAccountButton();
    manager.showLoginWindow(Account::makeEmail(""), std::nullopt, nullptr);
    platform::Queue::main()->after(XQLoginManager::scaled(kAlertDelay), [] {
        using TextUtilities::localizedString;
        LoginScreens::factory().alert(localizedString("login_svcauth_denied_title"),
                                      localizedString("login_svcauth_denied_alert_desc"), localizedString("btn_ok"));
    });
}

void LoginViewModel::renewAnswer(const platform::HTTPResponse& response) {
    static const char* function = "handleLoginResult(_:webview:)";
    const bool good = HTTPStatusCode::make(response.status) && response.status == 200;
    if (good) {
        auto& manager = XQLoginManager::shared();
        manager.updateCookies(webCookies());
        const LoginUserInfo info(Json(TextUtilities::queryDictonary(response.url)));
        // The initializer never fails: an answer that names no user counts as one without user info.
        if (!usableUserInfo(info)) {
            XQ_LOG_ERROR(function, "[Login] urlResponse:\nuserInfo is nil");
            XQ_LOG_DEBUG(function, "[Login] urlResponse: " + responseText(response) + "\nuserInfo is nil");
            manager.failLogin(LoginError::loginFailed(responseInfo(response)));
        } else {
            authenticate(manager.cookies().value_or(std::vector<platform::Cookie>{}), info, false);
        }
    } else {
        verifyAndLoadAccountView(false);
    }
    XQ_LOG_INFO(function, "[Login] renewCookies response: " + LoginWebPolicy::redactedURL(response.url));
}

}  // namespace XQLogin
