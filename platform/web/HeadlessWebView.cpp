#include "platform/web/HeadlessWebView.h"

#include <algorithm>
#include <cctype>
#include <regex>

#include "platform/dispatch/Queue.h"
#include "platform/net/HTTPSession.h"
#include "platform/net/URLParts.h"
#include "platform/text/PercentEncoding.h"
#include "platform/web/WebsiteDataStore.h"

namespace platform::web {

namespace {

constexpr int kMaxRedirectHops = 16;

HTTPSession& pageSession() {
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
    return x && y && x->scheme == y->scheme && x->host == y->host && x->port == y->port;
}

std::optional<std::string> attribute(const std::string& tag, const std::string& name) {
    const std::regex pattern("\\s" + name + "\\s*=\\s*(\"([^\"]*)\"|'([^']*)'|([^\\s>]+))", std::regex::icase);
    std::smatch match;
    if (!std::regex_search(tag, match, pattern)) return std::nullopt;
    for (int i = 2; i <= 4; ++i) {
        if (match[i].matched) return match[i].str();
    }
    return std::string();
}

std::string htmlDecoded(std::string text) {
    static const std::pair<const char*, const char*> entities[] = {
        {"&quot;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
    for (const auto& [from, to] : entities) {
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
            text.replace(at, std::string(from).size(), to);
        }
    }
    return text;
}

std::string formEncoded(const std::string& text) { return PercentEncoding::encode(text, PercentEncoding::unreserved()); }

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

std::shared_ptr<NavigationDelegate> HeadlessWebView::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

std::optional<std::string> HeadlessWebView::url() const {
    std::lock_guard lock(mutex_);
    return url_;
}

std::string HeadlessWebView::pageContent() const {
    std::lock_guard lock(mutex_);
    return content_;
}

std::vector<std::string> HeadlessWebView::evaluatedScripts() const {
    std::lock_guard lock(mutex_);
    return scripts_;
}

bool HeadlessWebView::isLoading() const {
    std::lock_guard lock(mutex_);
    return task_ != nullptr;
}

void HeadlessWebView::load(const HTTPRequest& request) { start(request, NavigationType::other, 0); }

void HeadlessWebView::followLink(const std::string& url, bool newWindow) {
    if (!newWindow) return start(HTTPRequest(url), NavigationType::linkActivated, 0);
    if (auto d = delegate()) d->didRequestNewWindow({HTTPRequest(url), NavigationType::linkActivated, false});
}

void HeadlessWebView::reload() {
    auto current = url();
    if (current) start(HTTPRequest(*current), NavigationType::reload, 0);
}

void HeadlessWebView::goBack() {
    std::string previous;
    {
        std::lock_guard lock(mutex_);
        if (history_.size() < 2) return;
        previous = history_[history_.size() - 2];
    }
    start(HTTPRequest(previous), NavigationType::backForward, 0);
}

void HeadlessWebView::evaluateJavaScript(const std::string& script) {
    std::lock_guard lock(mutex_);
    scripts_.push_back(script);
    if (script.find("document.body.innerHTML") != std::string::npos) content_.clear();
}

void HeadlessWebView::terminateWebContentProcess() {
    if (auto d = delegate()) d->webContentProcessDidTerminate();
}

bool HeadlessWebView::submitForm(const std::map<std::string, std::string>& values) {
    std::string page;
    std::string base;
    {
        std::lock_guard lock(mutex_);
        page = content_;
        base = url_.value_or("");
    }
    const auto formStart = page.find("<form");
    if (formStart == std::string::npos || base.empty()) return false;
    const auto formTagEnd = page.find('>', formStart);
    auto formEnd = page.find("</form>", formStart);
    if (formTagEnd == std::string::npos) return false;
    if (formEnd == std::string::npos) formEnd = page.size();
    const std::string formTag = page.substr(formStart, formTagEnd - formStart);
    std::string method = attribute(formTag, "method").value_or("get");
    for (auto& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto target = URLParts::resolve(base, htmlDecoded(attribute(formTag, "action").value_or(base)));
    if (!target) return false;

    std::vector<std::pair<std::string, std::string>> fields;
    const std::string body = page.substr(formTagEnd, formEnd - formTagEnd);
    static const std::regex inputTag("<input[^>]*>", std::regex::icase);
    for (auto it = std::sregex_iterator(body.begin(), body.end(), inputTag); it != std::sregex_iterator(); ++it) {
        const std::string tag = it->str();
        auto name = attribute(tag, "name");
        if (!name || name->empty()) continue;
        fields.emplace_back(htmlDecoded(*name), htmlDecoded(attribute(tag, "value").value_or("")));
    }
    for (const auto& entry : values) {
        const auto& name = entry.first;
        auto it = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == name; });
        if (it != fields.end()) it->second = entry.second;
        else fields.emplace_back(name, entry.second);
    }
    HTTPRequest request(*target, method == "POST" ? "POST" : "GET");
    if (request.method == "POST") {
        request.setFormFields(fields);
    } else {
        std::string query;
        for (const auto& [name, value] : fields) query += (query.empty() ? "" : "&") + formEncoded(name) + "=" + formEncoded(value);
        const auto hash = request.url.find('#');
        if (hash != std::string::npos) request.url.resize(hash);
        const auto mark = request.url.find('?');
        if (mark != std::string::npos) request.url.resize(mark);
        request.url += "?" + query;
    }
    request.timeout = std::chrono::seconds(60);
    start(std::move(request), NavigationType::formSubmitted, 0);
    return true;
}

void HeadlessWebView::start(HTTPRequest request, NavigationType type, int hops) {
    if (hops == 0) stopLoading();
    uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (!userAgent_.empty()) request.headers.set("User-Agent", userAgent_);
        generation = hops == 0 ? ++generation_ : generation_;
    }
    auto d = delegate();
    if (d && d->decidePolicyForNavigationAction({request, type, true}) == NavigationPolicy::cancel) {
        {
            std::lock_guard lock(mutex_);
            if (generation == generation_) task_.reset();
        }
        // A refused redirect ends the load that was under way.
        if (hops > 0) d->didFailProvisionalNavigation(Error(kWebKitErrorDomain, kFrameLoadInterruptedByPolicyChange));
        return;
    }
    // The page's own Cookie header wins; answers' cookies go to the shared store.
    request.useCookies = true;
    request.redirects = HTTPRequest::Redirects::DoNotFollow;
    std::weak_ptr<HeadlessWebView> weak = weak_from_this();
    auto task = pageSession().dataTask(request, [weak, generation, request, hops](const HTTPResponse& response) {
        Queue::main()->async([weak, generation, request, response, hops] {
            if (auto self = weak.lock()) self->answered(generation, request, response, hops);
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

void HeadlessWebView::answered(uint64_t generation, HTTPRequest request, const HTTPResponse& response, int hops) {
    bool current = false;
    {
        std::lock_guard lock(mutex_);
        current = generation == generation_;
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
    if ((status == 301 || status == 302 || status == 303 || status == 307 || status == 308) && location) {
        auto next = URLParts::resolve(request.url, *location);
        if (!next || hops + 1 > kMaxRedirectHops) {
            if (d) d->didFailProvisionalNavigation(Error(Error::kURLDomain, URLError::HTTPTooManyRedirects));
            return;
        }
        HTTPRequest hop = request;
        // Headers set by the page stay within its origin; a browser never carries them on.
        if (!sameOrigin(request.url, *next)) {
            hop.headers.remove("Cookie");
            hop.headers.remove("Authorization");
        }
        hop.url = *next;
        if (status == 303 || ((status == 301 || status == 302) && request.method == "POST")) {
            hop.method = "GET";
            hop.clearBody();
            hop.headers.remove("Content-Type");
        }
        start(std::move(hop), NavigationType::other, hops + 1);
        return;
    }
    HTTPResponse answer = response;
    if (answer.url.empty()) answer.url = request.url;
    if (d && d->decidePolicyForNavigationResponse({answer, true}) == NavigationPolicy::cancel) {
        d->didFailProvisionalNavigation(Error(kWebKitErrorDomain, kFrameLoadInterruptedByPolicyChange));
        return;
    }
    {
        std::lock_guard lock(mutex_);
        url_ = answer.url;
        content_ = answer.body;
        history_.push_back(answer.url);
    }
    if (d) d->didFinishNavigation();
}

}  // namespace platform::web
