#include "XQLogin/Controller/GuestLoginFlow.h"

#include <iostream>

#include "XQLogin/Controller/LoginWebPolicy.h"
#include "XQLogin/Library/Cocoa Extension/TextUtilities.h"
#include "XQLogin/Struct/Hosts.h"
#include "platform/system/Workspace.h"
#include "platform/web/WebsiteDataStore.h"

namespace XQLogin {

using platform::web::NavigationPolicy;

std::shared_ptr<GuestLoginFlow> GuestLoginFlow::create(std::shared_ptr<platform::web::WebView> webView) {
    auto flow = std::shared_ptr<GuestLoginFlow>(new GuestLoginFlow(webView));
    webView->setNavigationDelegate(flow);
    return flow;
}

void GuestLoginFlow::loadRequest() {
    if (!params_) return;
    auto request = params_->guestLoginRequest();
    auto view = webView_.lock();
    if (!request || !view) return;
    waiting(true);
    view->load(*request);
}

void GuestLoginFlow::cleanRequest() {
    platform::HTTPRequest blank("about:blank");
    blank.timeout = kBlankTimeout;
    if (auto view = webView_.lock()) view->load(blank);
}

NavigationPolicy GuestLoginFlow::decidePolicyForNavigationAction(const platform::web::NavigationAction& action) {
    const std::string& url = action.request.url;
    auto intercepted = [&] {
        auto view = webView_.lock();
        std::cout << "Intercept url host: " << LoginWebPolicy::redactedURL(view ? view->url().value_or("") : "") << std::endl;
        return NavigationPolicy::cancel;
    };
    if (url.empty()) return intercepted();
    switch (LoginWebPolicy::interceptKind(url, LoginWebPolicy::serviceBaseURLs())) {
    case LoginWebPolicy::Intercept::logout:
        if (auto delegate = XQLoginManager::shared().loginDelegate()) delegate->webViewDidRequestLogout();
        return intercepted();
    case LoginWebPolicy::Intercept::close: return intercepted();
    case LoginWebPolicy::Intercept::none: break;
    }
    if (action.targetIsMainFrame && !LoginWebPolicy::isNavigable(url, LoginWebPolicy::serviceBaseURLs())) {
        std::cout << "GuestLogin navigation refused: " << LoginWebPolicy::refusalText(url) << std::endl;
        return NavigationPolicy::cancel;
    }
    return NavigationPolicy::allow;
}

NavigationPolicy GuestLoginFlow::decidePolicyForNavigationResponse(const platform::web::NavigationResponse& navigation) {
    waiting(false);
    const std::string& url = navigation.response.url;
    const auto kind = LoginWebPolicy::trustedResponseKind(url.empty() ? std::nullopt : std::optional<std::string>(url),
                                                          navigation.isForMainFrame, {Hosts::authUrl()});
    const auto delegate = guestLoginDelegate;
    if (kind == LoginWebPolicy::ResponseKind::success) {
        std::cout << "___ mSuccess" << std::endl;
        const LoginUserInfo info(Json(TextUtilities::queryDictonary(url)));
        // Only a page that names the user counts as a sign-in.
        if (info.userNo() < 1 || info.email().empty()) {
            if (delegate) delegate->guestLoginDidFail();
            return NavigationPolicy::allow;
        }
        const auto cookies = platform::web::WebsiteDataStore::defaultDataStore().httpCookieStore()->allCookies();
        if (delegate) delegate->guestLoginDidSucceed(info, cookies, url);
        return NavigationPolicy::allow;
    }
    if (kind == LoginWebPolicy::ResponseKind::failure) {
        std::cout << LoginWebPolicy::redactedURL(url) << std::endl;
        if (auto view = webView_.lock()) view->stopLoading();
        if (delegate) delegate->guestLoginDidFail();
        return NavigationPolicy::allow;
    }
    std::cout << "other response: " << LoginWebPolicy::redactedURL(url) << std::endl;
    return NavigationPolicy::allow;
}

void GuestLoginFlow::didFailProvisionalNavigation(const platform::Error& error) {
    if (error.code() == platform::URLError::Cancelled || error.code() == platform::web::kFrameLoadInterruptedByPolicyChange) return;
    waiting(false);
}

void GuestLoginFlow::didRequestNewWindow(const platform::web::NavigationAction& action) {
    if (!LoginWebPolicy::isExternalLinkOpenable(action.request.url, LoginWebPolicy::serviceBaseURLs())) {
        std::cout << "GuestLogin new window refused: " << LoginWebPolicy::refusalText(action.request.url) << std::endl;
        return;
    }
    std::cout << "GuestLogin new window: " << LoginWebPolicy::redactedURL(action.request.url) << std::endl;
    platform::Workspace::openURL(action.request.url);
}

void GuestLoginFlow::pageAlert(const std::string& message) {
    std::cout << "GuestLoginRunJavaScriptAlertPanelWithMessage: " << message << std::endl;
    LoginScreens::factory().alert(message, "", TextUtilities::localizedString("btn_ok"));
}

}  // namespace XQLogin
