#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/net/HTTPRequest.h"
#include "platform/net/HTTPResponse.h"

namespace platform::web {

enum class NavigationPolicy { cancel, allow };

// What a web view tells about its loads. Called on the main queue.
class NavigationDelegate {
public:
    virtual ~NavigationDelegate() = default;
    // Before a request is sent (the first one and every redirect hop).
    virtual NavigationPolicy decidePolicyForNavigationAction(const HTTPRequest&) { return NavigationPolicy::allow; }
    // When an answer arrived (any status).
    virtual NavigationPolicy decidePolicyForNavigationResponse(const HTTPResponse&) { return NavigationPolicy::allow; }
    // The load failed before an answer arrived; a load replaced by another fails with URL error
    // Cancelled (-999).
    virtual void didFailProvisionalNavigation(const Error&) {}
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
};

}  // namespace platform::web
