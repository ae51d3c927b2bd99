#include "platform/web/HeadlessWebView.h"

#include "platform/dispatch/Queue.h"
#include "platform/net/HTTPSession.h"
#include "platform/web/WebsiteDataStore.h"

namespace platform::web {

namespace {

HTTPSession& pageSession() {
    static HTTPSession* session = [] {
        HTTPSession::Configuration configuration;
        configuration.cookieJar = WebsiteDataStore::defaultDataStore().httpCookieStore();
        return new HTTPSession(configuration);
    }();
    return *session;
}

}  // namespace

std::shared_ptr<HeadlessWebView> HeadlessWebView::create() { return std::shared_ptr<HeadlessWebView>(new HeadlessWebView()); }

HeadlessWebView::~HeadlessWebView() {
    if (task_) task_->cancel();
}

void HeadlessWebView::setNavigationDelegate(std::weak_ptr<NavigationDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

void HeadlessWebView::setCustomUserAgent(const std::string& userAgent) {
    std::lock_guard lock(mutex_);
    userAgent_ = userAgent;
}

std::string HeadlessWebView::customUserAgent() const {
    std::lock_guard lock(mutex_);
    return userAgent_;
}

void HeadlessWebView::load(const HTTPRequest& original) {
    stopLoading();
    HTTPRequest request = original;
    std::shared_ptr<NavigationDelegate> delegate;
    uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (!userAgent_.empty()) request.headers.set("User-Agent", userAgent_);
        delegate = delegate_.lock();
        generation = ++generation_;
    }
    if (delegate && delegate->decidePolicyForNavigationAction(request) == NavigationPolicy::cancel) return;
    // The page's own Cookie header wins; answers' cookies go to the shared store.
    request.useCookies = true;
    std::weak_ptr<HeadlessWebView> weak = weak_from_this();
    auto task = pageSession().dataTask(request, [weak, generation](const HTTPResponse& response) {
        Queue::main()->async([weak, generation, response] {
            if (auto self = weak.lock()) self->finished(generation, response);
        });
    });
    {
        std::lock_guard lock(mutex_);
        task_ = task;
    }
    task->start();
}

void HeadlessWebView::stopLoading() {
    std::shared_ptr<HTTPTask> task;
    {
        std::lock_guard lock(mutex_);
        task = std::move(task_);
    }
    // The replaced load answers Cancelled through its completion.
    if (task) task->cancel();
}

void HeadlessWebView::finished(uint64_t generation, const HTTPResponse& response) {
    std::shared_ptr<NavigationDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        if (generation == generation_ && task_) task_.reset();
        delegate = delegate_.lock();
    }
    if (!delegate) return;
    if (response.error) {
        delegate->didFailProvisionalNavigation(*response.error);
    } else {
        delegate->decidePolicyForNavigationResponse(response);
    }
}

}  // namespace platform::web
