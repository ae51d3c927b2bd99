#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "XQLogin/Controller/LoginScreens.h"
#include "platform/web/WebView.h"

namespace XQLogin {

// The guest sign-in over any web view: loads the guest page, intercepts the service's logout
// and close hosts, and takes the result only from main-frame answers of the authentication host
// (scheme, host and port exact). A success page must name a user (number above 0) and an
// e-mail address; any other success page, and the failure page, report a failure. Main thread.
class GuestLoginFlow : public platform::web::NavigationDelegate, public std::enable_shared_from_this<GuestLoginFlow> {
public:
    static constexpr std::chrono::seconds kBlankTimeout{60};
    static std::shared_ptr<GuestLoginFlow> create(std::shared_ptr<platform::web::WebView> webView);

    std::shared_ptr<XQGuestLoginViewDelegate> guestLoginDelegate;
    // The waiting indicator: on while the page loads.
    std::function<void(bool)> onWaiting;
    // A JavaScript alert of the page (the view shows it through the library's alert).
    void pageAlert(const std::string& message);

    void initParametersForGuestLogin(const LoginGuestParams& params) { params_ = params; }
    void loadRequest();
    void cleanRequest();

    platform::web::NavigationPolicy decidePolicyForNavigationAction(const platform::web::NavigationAction&) override;
    platform::web::NavigationPolicy decidePolicyForNavigationResponse(const platform::web::NavigationResponse&) override;
    void didFailProvisionalNavigation(const platform::Error& error) override;
    void didRequestNewWindow(const platform::web::NavigationAction& action) override;

private:
    explicit GuestLoginFlow(std::shared_ptr<platform::web::WebView> webView) : webView_(std::move(webView)) {}
    void waiting(bool on) {
        if (onWaiting) onWaiting(on);
    }
    std::weak_ptr<platform::web::WebView> webView_;
    std::optional<LoginGuestParams> params_;
};

}  // namespace XQLogin
