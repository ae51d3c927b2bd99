#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/net/HTTPTask.h"
#include "platform/web/WebView.h"

namespace platform::web {

// A web view nobody sees: it loads the page over the HTTP session with the request's own
// headers and time-out, keeps the answer's cookies in the default data store, and tells its
// navigation delegate as a real web view would (action before sending, response when an
// answer arrives, failed provisional navigation for a transport failure or a replaced load).
class HeadlessWebView : public WebView, public std::enable_shared_from_this<HeadlessWebView> {
public:
    static std::shared_ptr<HeadlessWebView> create();
    ~HeadlessWebView() override;

    void setNavigationDelegate(std::weak_ptr<NavigationDelegate> delegate) override;
    void setCustomUserAgent(const std::string& userAgent) override;
    void load(const HTTPRequest& request) override;
    void stopLoading() override;
    std::string customUserAgent() const;

private:
    HeadlessWebView() = default;
    void finished(uint64_t generation, const HTTPResponse& response);

    mutable std::mutex mutex_;
    std::weak_ptr<NavigationDelegate> delegate_;
    std::string userAgent_;
    std::shared_ptr<HTTPTask> task_;
    uint64_t generation_ = 0;
};

}  // namespace platform::web
