#include "tests/support/HeadlessPage.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <regex>
#include <utility>
#include <vector>

#include "platform/net/URLParts.h"
#include "platform/text/PercentEncoding.h"

namespace plexo::test {

using platform::HTTPRequest;
using platform::web::NavigationAction;
using platform::web::NavigationPolicy;
using platform::web::NavigationResponse;
using platform::web::NavigationType;

namespace {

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

std::string formEncoded(const std::string& text) {
    return platform::PercentEncoding::encode(text, platform::PercentEncoding::unreserved());
}

}  // namespace

std::shared_ptr<HeadlessPage> HeadlessPage::create() {
    auto page = std::shared_ptr<HeadlessPage>(new HeadlessPage());
    page->view_->setNavigationDelegate(page);
    return page;
}

void HeadlessPage::setNavigationDelegate(std::weak_ptr<platform::web::NavigationDelegate> delegate) {
    delegate_ = std::move(delegate);
}

void HeadlessPage::setCustomUserAgent(const std::string& userAgent) { view_->setCustomUserAgent(userAgent); }

void HeadlessPage::load(const HTTPRequest& request) { view_->load(request); }

void HeadlessPage::stopLoading() { view_->stopLoading(); }

std::optional<std::string> HeadlessPage::url() const { return view_->url(); }

void HeadlessPage::evaluateJavaScript(const std::string& script) {
    view_->evaluateJavaScript(script);
    if (script.find("document.body.innerHTML") != std::string::npos) content_.clear();
}

void HeadlessPage::goBack() { view_->goBack(); }

void HeadlessPage::reload() { view_->reload(); }

void HeadlessPage::navigate(const HTTPRequest& request, NavigationType why) {
    // The view asks for its first action before load() returns.
    why_ = why;
    view_->load(request);
    why_.reset();
}

void HeadlessPage::followLink(const std::string& url, bool newWindow) {
    if (!newWindow) return navigate(HTTPRequest(url), NavigationType::linkActivated);
    if (auto d = delegate()) d->didRequestNewWindow({HTTPRequest(url), NavigationType::linkActivated, false});
}

void HeadlessPage::terminateWebContentProcess() {
    if (auto d = delegate()) d->webContentProcessDidTerminate();
}

bool HeadlessPage::submitForm(const std::map<std::string, std::string>& values) {
    const std::string& page = content_;
    const std::string base = url().value_or("");
    const auto formStart = page.find("<form");
    if (formStart == std::string::npos || base.empty()) return false;
    const auto formTagEnd = page.find('>', formStart);
    auto formEnd = page.find("</form>", formStart);
    if (formTagEnd == std::string::npos) return false;
    if (formEnd == std::string::npos) formEnd = page.size();
    const std::string formTag = page.substr(formStart, formTagEnd - formStart);
    std::string method = attribute(formTag, "method").value_or("get");
    for (auto& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto target = platform::URLParts::resolve(base, htmlDecoded(attribute(formTag, "action").value_or(base)));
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
    for (const auto& [name, value] : values) {
        auto it = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == name; });
        if (it != fields.end()) it->second = value;
        else fields.emplace_back(name, value);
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
    navigate(request, NavigationType::formSubmitted);
    return true;
}

NavigationPolicy HeadlessPage::decidePolicyForNavigationAction(const NavigationAction& action) {
    NavigationAction told = action;
    if (why_) told.navigationType = *std::exchange(why_, std::nullopt);
    auto d = delegate();
    return d ? d->decidePolicyForNavigationAction(told) : NavigationPolicy::allow;
}

NavigationPolicy HeadlessPage::decidePolicyForNavigationResponse(const NavigationResponse& response) {
    auto d = delegate();
    const auto policy = d ? d->decidePolicyForNavigationResponse(response) : NavigationPolicy::allow;
    if (policy == NavigationPolicy::allow) answered_ = response.response.body;
    return policy;
}

void HeadlessPage::didFailProvisionalNavigation(const platform::Error& error) {
    if (auto d = delegate()) d->didFailProvisionalNavigation(error);
}

void HeadlessPage::didFinishNavigation() {
    // The page is committed before its delegate hears of it, as the view commits it.
    if (answered_) content_ = *std::exchange(answered_, std::nullopt);
    if (auto d = delegate()) d->didFinishNavigation();
}

void HeadlessPage::webContentProcessDidTerminate() {
    if (auto d = delegate()) d->webContentProcessDidTerminate();
}

void HeadlessPage::didRequestNewWindow(const NavigationAction& action) {
    if (auto d = delegate()) d->didRequestNewWindow(action);
}

}  // namespace plexo::test
