/*
 * Loads pages over HTTP without showing them and reports each step to a navigation delegate. A
 * load enters start, which asks the delegate and sends the request; the answer returns through the
 * main queue to answered, which fails, commits, or calls start again for a redirect. A generation
 * number, raised for each new load but kept across its redirects, tells late answers from current
 * ones. The mutex guards the fields and is released before any delegate call, so a delegate may
 * call back into the view.
 */
#include "platform/web/HeadlessWebView.h"

#include "platform/dispatch/Queue.h"
#include "platform/net/HTTPSession.h"
#include "platform/net/URLParts.h"
#include "platform/web/WebsiteDataStore.h"

namespace platform::web {

namespace {

// The count starts at 0, so sixteen redirects are followed and the seventeenth fails the load.
constexpr int kMaxRedirectHops = 16;

HTTPSession& pageSession() {
    // One session serves all views and is not destroyed, so requests can use it until the process
    // exits.
    static HTTPSession* session = [] {
        HTTPSession::Configuration configuration;
        configuration.cookieJar = WebsiteDataStore::defaultDataStore().httpCookieStore();
        return new HTTPSession(configuration);
    }();
    return *session;
}

bool sameOrigin(const std::string& a, const std::string& b) {
    auto x = URLParts::parse(a);
    auto y = URLParts::parse(b);
    // An address that does not parse matches nothing, which makes the redirect code drop the
    // page's headers.
    return x && y && x->scheme == y->scheme && x->host == y->host && x->port == y->port;
}

}  // namespace

// Views must be owned by a shared_ptr: start relies on weak_from_this, which would otherwise be
// empty, and every answer would be lost.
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

std::shared_ptr<NavigationDelegate> HeadlessWebView::delegate() const {
    std::lock_guard lock(mutex_);
    // Hands out a strong reference, so the delegate survives the calls made on it after the lock
    // is gone.
    return delegate_.lock();
}

std::optional<std::string> HeadlessWebView::url() const {
    std::lock_guard lock(mutex_);
    return url_;
}

void HeadlessWebView::load(const HTTPRequest& request) { start(request, NavigationType::other, 0); }

void HeadlessWebView::reload() {
    // Uses the committed address, so nothing happens before a first page. The request is new:
    // headers, method and body of the original load are not repeated.
    auto current = url();
    if (current) start(HTTPRequest(*current), NavigationType::reload, 0);
}

void HeadlessWebView::goBack() {
    std::string previous;
    {
        std::lock_guard lock(mutex_);
        // The last entry is the current page, so going back takes at least two.
        if (history_.size() < 2) return;
        previous = history_[history_.size() - 2];
    }
    start(HTTPRequest(previous), NavigationType::backForward, 0);
}

// A page nobody sees has nothing for a script to change.
void HeadlessWebView::evaluateJavaScript(const std::string&) {}

void HeadlessWebView::start(HTTPRequest request, NavigationType type, int hops) {
    // Only a new load stops the old one; a redirect hop continues the load it belongs to.
    if (hops == 0) stopLoading();
    uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (!userAgent_.empty()) request.headers.set("User-Agent", userAgent_);
        // Raising the number makes answers of earlier loads stale, including the cancellation that
        // stopLoading has just caused.
        generation = hops == 0 ? ++generation_ : generation_;
    }
    auto d = delegate();
    if (d && d->decidePolicyForNavigationAction({request, type, true}) == NavigationPolicy::cancel) {
        {
            std::lock_guard lock(mutex_);
            // The delegate may have begun another load while deciding; task_ then belongs to that
            // load and must stay.
            if (generation == generation_) task_.reset();
        }
        // A refused redirect ends the load that was under way.
        if (hops > 0) d->didFailProvisionalNavigation(Error(kWebKitErrorDomain, kFrameLoadInterruptedByPolicyChange));
        return;
    }
    // The page's own Cookie header wins; answers' cookies go to the shared store.
    request.useCookies = true;
    // Redirects must come back as plain answers, or the session would follow them without the
    // delegate being asked.
    request.redirects = HTTPRequest::Redirects::DoNotFollow;
    std::weak_ptr<HeadlessWebView> weak = weak_from_this();
    auto task = pageSession().dataTask(request, [weak, generation, request, hops](const HTTPResponse& response) {
        // Moves the answer to the main queue, where delegates expect their calls. The weak pointer
        // keeps a pending request from prolonging the view's life; once the view is gone the
        // answer is dropped.
        Queue::main()->async([weak, generation, request, response, hops] {
            if (auto self = weak.lock()) self->answered(generation, request, response, hops);
        });
    });
    {
        std::lock_guard lock(mutex_);
        // Stored before the task starts, so a stopLoading from then on finds something to cancel.
        task_ = task;
    }
    task->start();
}

void HeadlessWebView::stopLoading() {
    std::shared_ptr<HTTPTask> task;
    {
        std::lock_guard lock(mutex_);
        // Emptying the field under the lock lets just one caller cancel the task, and the cancel
        // itself runs unlocked.
        task = std::move(task_);
    }
    // The replaced load answers Cancelled through its completion.
    if (task) task->cancel();
}

void HeadlessWebView::answered(uint64_t generation, HTTPRequest request, const HTTPResponse& response, int hops) {
    bool current = false;
    {
        std::lock_guard lock(mutex_);
        current = generation == generation_;
        // A stale answer must leave task_ alone, since it holds the newer load's request.
        if (current) task_.reset();
    }
    auto d = delegate();
    // A load replaced by another ends as cancelled, whatever it brought.
    if (!current) {
        if (d) d->didFailProvisionalNavigation(Error(Error::kURLDomain, URLError::Cancelled));
        return;
    }
    if (response.error) {
        if (d) d->didFailProvisionalNavigation(*response.error);
        return;
    }
    const int status = response.status;
    auto location = response.headers.value("Location");
    // A redirect status without a Location header is treated as an ordinary page.
    if ((status == 301 || status == 302 || status == 303 || status == 307 || status == 308) && location) {
        auto next = URLParts::resolve(request.url, *location);
        // A Location that cannot be resolved is reported with the same error as too many hops.
        if (!next || hops + 1 > kMaxRedirectHops) {
            if (d) d->didFailProvisionalNavigation(Error(Error::kURLDomain, URLError::HTTPTooManyRedirects));
            return;
        }
        HTTPRequest hop = request;
        // Headers set by the page stay within its origin; a browser never carries them on.
        if (!sameOrigin(request.url, *next)) {
            // Later hops are copied from this one, so the headers do not return even if the chain
            // leads back to the first origin.
            hop.headers.remove("Cookie");
            hop.headers.remove("Authorization");
        }
        hop.url = *next;
        // A POST answered with 302 goes on as a GET without its body, while a PUT answered with
        // 302 keeps both. 307 and 308 never change the method.
        if (status == 303 || ((status == 301 || status == 302) && request.method == "POST")) {
            hop.method = "GET";
            hop.clearBody();
            hop.headers.remove("Content-Type");
        }
        start(std::move(hop), NavigationType::other, hops + 1);
        return;
    }
    HTTPResponse answer = response;
    // The delegate, url_ and history_ all use this address, so an answer without one takes the
    // requested address.
    if (answer.url.empty()) answer.url = request.url;
    if (d && d->decidePolicyForNavigationResponse({answer, true}) == NavigationPolicy::cancel) {
        d->didFailProvisionalNavigation(Error(kWebKitErrorDomain, kFrameLoadInterruptedByPolicyChange));
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // Reached only once the delegate has accepted the answer, so failed or refused loads leave
        // the address and history as they were. The status is not checked: a 404 page is committed
        // too.
        url_ = answer.url;
        history_.push_back(answer.url);
    }
    if (d) d->didFinishNavigation();
}

}  // namespace platform::web
