#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/web/HeadlessWebView.h"

namespace plexo::test {

// A person at a headless web view. It is the web view its user is given: every call goes on to
// the real view, whose navigation delegate it is, telling its user's delegate what the view tells.
// On the way it keeps the document each finished load committed (the main frame's answer), so a
// test reads the page, fills and sends its form, clicks its links and ends its process, all
// through what the view offers the product.
class HeadlessPage : public platform::web::WebView,
                     public platform::web::NavigationDelegate,
                     public std::enable_shared_from_this<HeadlessPage> {
public:
    static std::shared_ptr<HeadlessPage> create();

    void setNavigationDelegate(std::weak_ptr<platform::web::NavigationDelegate> delegate) override;
    void setCustomUserAgent(const std::string& userAgent) override;
    void load(const platform::HTTPRequest& request) override;
    void stopLoading() override;
    std::optional<std::string> url() const override;
    // Emptying the page body is the one script a page here understands.
    void evaluateJavaScript(const std::string& script) override;
    void goBack() override;
    void reload() override;

    // The committed page's body.
    const std::string& content() const { return content_; }
    // Submits the page's first form with its own fields, the given values replacing or adding
    // to them, as a person pressing its button would. False when the page holds no form.
    bool submitForm(const std::map<std::string, std::string>& values);
    // A click on a link of the page; with `newWindow` a link that asks for a window of its own.
    void followLink(const std::string& url, bool newWindow = false);
    // Plays the end of the page's process.
    void terminateWebContentProcess();

    platform::web::NavigationPolicy decidePolicyForNavigationAction(const platform::web::NavigationAction&) override;
    platform::web::NavigationPolicy decidePolicyForNavigationResponse(const platform::web::NavigationResponse&) override;
    void didFailProvisionalNavigation(const platform::Error&) override;
    void didFinishNavigation() override;
    void webContentProcessDidTerminate() override;
    void didRequestNewWindow(const platform::web::NavigationAction&) override;

private:
    HeadlessPage() = default;
    void navigate(const platform::HTTPRequest& request, platform::web::NavigationType why);
    std::shared_ptr<platform::web::NavigationDelegate> delegate() const { return delegate_.lock(); }

    std::shared_ptr<platform::web::HeadlessWebView> view_ = platform::web::HeadlessWebView::create();
    std::weak_ptr<platform::web::NavigationDelegate> delegate_;
    // Why the load being started starts; its first action tells it.
    std::optional<platform::web::NavigationType> why_;
    std::optional<std::string> answered_;
    std::string content_;
};

}  // namespace plexo::test
