#pragma once

#include <memory>
#include <optional>

#include "platform/foundation/Error.h"
#include "platform/web/WebView.h"

namespace XQLogin {

class XQLoginManager;

// The hidden logout page: loads the authentication server's logout page in a web view nobody
// sees and tells the login delegate when it answered or failed.
class XQLogoutViewModel : public platform::web::NavigationDelegate,
                          public std::enable_shared_from_this<XQLogoutViewModel> {
public:
    static constexpr double kLogoutTimeout = 3;  // seconds

    static std::shared_ptr<XQLogoutViewModel> create(XQLoginManager& manager);
    // The request-building failure, or none when the page is loading. Without a page the
    // login delegate is told at once.
    std::optional<platform::Error> logoutOnWeb();
    const std::shared_ptr<platform::web::WebView>& logoutWebView() const { return logoutWebView_; }

    platform::web::NavigationPolicy decidePolicyForNavigationAction(const platform::web::NavigationAction&) override;
    platform::web::NavigationPolicy decidePolicyForNavigationResponse(const platform::web::NavigationResponse&) override;
    void didFailProvisionalNavigation(const platform::Error& error) override;

private:
    explicit XQLogoutViewModel(XQLoginManager& manager);
    void tellLogout();
    XQLoginManager& manager_;
    std::shared_ptr<platform::web::WebView> logoutWebView_;
};

}  // namespace XQLogin
