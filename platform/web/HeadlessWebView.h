#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/HTTPTask.h"
#include "platform/web/WebView.h"

namespace platform::web {

// A web view nobody sees: it loads the page over the HTTP session with the request's own
// headers and time-out, keeps the answers' cookies in the default data store, and tells its
// navigation delegate as a real web view would: an action before every hop (redirects are
// followed here, one hop at a time), a response when the last answer arrived, a failed
// provisional navigation for a transport failure, a replaced load or a cancelled response,
// and the end of the load once a page is committed. It holds one main frame and runs no scripts.
class HeadlessWebView : public WebView, public std::enable_shared_from_this<HeadlessWebView> {
public:
    static std::shared_ptr<HeadlessWebView> create();
    ~HeadlessWebView() override;

    void setNavigationDelegate(std::weak_ptr<NavigationDelegate> delegate) override;
    void setCustomUserAgent(const std::string& userAgent) override;
    void load(const HTTPRequest& request) override;
    void stopLoading() override;
    std::optional<std::string> url() const override;
    void evaluateJavaScript(const std::string& script) override;
    void goBack() override;
    void reload() override;

private:
    HeadlessWebView() = default;
    void start(HTTPRequest request, NavigationType type, int hops);
    void answered(uint64_t generation, HTTPRequest request, const HTTPResponse& response, int hops);
    std::shared_ptr<NavigationDelegate> delegate() const;

    mutable std::mutex mutex_;
    std::weak_ptr<NavigationDelegate> delegate_;
    std::string userAgent_;
    std::shared_ptr<HTTPTask> task_;
    uint64_t generation_ = 0;
    std::optional<std::string> url_;
    std::vector<std::string> history_;
};

}  // namespace platform::web
