#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/net/HTTPRequest.h"
#include "platform/net/HTTPResponse.h"

namespace platform::web {

enum class NavigationPolicy { cancel, allow };

// Why a navigation starts.
enum class NavigationType { linkActivated, formSubmitted, backForward, reload, formResubmitted, other };

struct NavigationAction {
    HTTPRequest request;
    NavigationType navigationType = NavigationType::other;
    bool targetIsMainFrame = true;
};

struct NavigationResponse {
    HTTPResponse response;  // `url` is the address that answered
    bool isForMainFrame = true;
};

// Error code of a load that the response policy cancelled (the frame load was interrupted).
constexpr int64_t kFrameLoadInterruptedByPolicyChange = 102;
constexpr const char* kWebKitErrorDomain = "WebKitErrorDomain";

// What a web view tells about its loads. Called on the main queue.
class NavigationDelegate {
public:
    virtual ~NavigationDelegate() = default;
    // Before a request is sent (the first one and every redirect hop).
    virtual NavigationPolicy decidePolicyForNavigationAction(const NavigationAction&) { return NavigationPolicy::allow; }
    // When an answer arrived (any status).
    virtual NavigationPolicy decidePolicyForNavigationResponse(const NavigationResponse&) { return NavigationPolicy::allow; }
    // The load failed before a page was committed; a load replaced by another fails with URL
    // error Cancelled (-999), one whose response was cancelled with 102.
    virtual void didFailProvisionalNavigation(const Error&) {}
    // The committed page finished loading.
    virtual void didFinishNavigation() {}
    // The process behind the page ended.
    virtual void webContentProcessDidTerminate() {}
    // The page asked for a new window (a link with a target, window.open); the web view opens
    // none itself.
    virtual void didRequestNewWindow(const NavigationAction&) {}
};

// A web view as the login pages use it. Touched on the main thread only.
class WebView {
public:
    virtual ~WebView() = default;
    virtual void setNavigationDelegate(std::weak_ptr<NavigationDelegate> delegate) = 0;
    virtual void setCustomUserAgent(const std::string& userAgent) = 0;
    // Starts the load; a load still in progress is cancelled first.
    virtual void load(const HTTPRequest& request) = 0;
    virtual void stopLoading() = 0;
    // The address of the committed page; none before the first one.
    virtual std::optional<std::string> url() const = 0;
    // Runs a script in the page without waiting for its result.
    virtual void evaluateJavaScript(const std::string& script) = 0;
    virtual void goBack() = 0;
    virtual void reload() = 0;
};

}  // namespace platform::web
