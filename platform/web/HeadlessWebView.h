#pragma once

#include <map>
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
// and the end of the load once a page is committed. It holds one main frame and no scripts:
// emptying the page body is the one script it understands.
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

    std::string customUserAgent() const;
    // The committed page's body.
    std::string pageContent() const;
    std::vector<std::string> evaluatedScripts() const;
    bool isLoading() const;
    // Submits the page's first form with its own fields, the given values replacing or adding
    // to them, as a person pressing its button would. False when the page holds no form.
    bool submitForm(const std::map<std::string, std::string>& values);
    // A click on a link of the page; with `newWindow` a link that asks for a window of its own.
    void followLink(const std::string& url, bool newWindow = false);
    // Plays the end of the page's process.
    void terminateWebContentProcess();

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
    std::string content_;
    std::vector<std::string> history_;
    std::vector<std::string> scripts_;
};

}  // namespace platform::web
