#include "XQLogin/Controller/XQLogoutViewModel.h"

#include "XQLogin/API/AuthAPI.h"
#include "XQLogin/Controller/LogHandoff.h"
#include "XQLogin/Controller/LoginWebPolicy.h"
#include "XQLogin/Controller/XQLoginManager.h"
#include "XQLogin/Library/Network/UserAgent.h"
#include "platform/web/HeadlessWebView.h"

namespace XQLogin {

std::shared_ptr<XQLogoutViewModel> XQLogoutViewModel::create(XQLoginManager& manager) {
    return std::shared_ptr<XQLogoutViewModel>(new XQLogoutViewModel(manager));
}

XQLogoutViewModel::XQLogoutViewModel(XQLoginManager& manager)
    : manager_(manager), logoutWebView_(platform::web::HeadlessWebView::create()) {}

std::optional<platform::Error> XQLogoutViewModel::logoutOnWeb() {
    logoutWebView_->setNavigationDelegate(weak_from_this());
    auto built = URLEncoding().encode(AuthAPI(AuthAPI::Case::logout), std::nullopt);
    if (auto* error = std::get_if<platform::Error>(&built)) {
        tellLogout();
        return *error;
    }
    auto request = std::get<platform::HTTPRequest>(built);
    request.timeout = std::chrono::milliseconds(static_cast<int64_t>(kLogoutTimeout * 1000));
    logoutWebView_->setCustomUserAgent(UserAgent::userAgent());
    logoutWebView_->load(request);
    return std::nullopt;
}

platform::web::NavigationPolicy XQLogoutViewModel::decidePolicyForNavigationAction(
    const platform::web::NavigationAction& action) {
    if (action.targetIsMainFrame && !LoginWebPolicy::isNavigable(action.request.url, LoginWebPolicy::serviceBaseURLs())) {
        XQ_LOG_INFO("webView(_:decidePolicyFor:decisionHandler:)",
                    "[Logout] navigation refused: " + LoginWebPolicy::refusalText(action.request.url));
        return platform::web::NavigationPolicy::cancel;
    }
    return platform::web::NavigationPolicy::allow;
}

platform::web::NavigationPolicy XQLogoutViewModel::decidePolicyForNavigationResponse(const platform::web::NavigationResponse&) {
    tellLogout();
    return platform::web::NavigationPolicy::allow;
}

void XQLogoutViewModel::didFailProvisionalNavigation(const platform::Error& error) {
    if (error.domain() == platform::Error::kURLDomain && error.code() == platform::URLError::Cancelled) return;
    if (error.code() == 102) return;  // frame load interrupted
    tellLogout();
}

void XQLogoutViewModel::tellLogout() {
    if (auto delegate = manager_.loginDelegate()) delegate->loginManagerDidLogout(manager_);
}

}  // namespace XQLogin
