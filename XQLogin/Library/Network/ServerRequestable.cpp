#include "XQLogin/Library/Network/ServerRequestable.h"

#include <mutex>

#include "XQLogin/Controller/XQLoginManager.h"
#include "XQLogin/Library/Cocoa Extension/TextUtilities.h"
#include "XQLogin/Library/Network/UserAgent.h"
#include "platform/dispatch/Queue.h"
#include "platform/net/HTTPSession.h"
#include "platform/system/ReachabilityMonitor.h"

namespace XQLogin {

Answer Answer::from(const platform::HTTPResponse& response) {
    Answer answer;
    if (response.error) answer.error = response.error;
    if (response.status > 0) {
        answer.response = response;
        if (!response.body.empty() || response.status == 204) answer.data = response.body;
    }
    return answer;
}

namespace RequestLayer {

namespace {

std::mutex& probeMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<std::optional<bool>()>& probe() {
    static std::function<std::optional<bool>()> probe;
    return probe;
}

platform::ReachabilityMonitor* sharedMonitor() {
    static platform::ReachabilityMonitor* monitor = [] {
        auto* m = new platform::ReachabilityMonitor();
        if (!m->start([](const platform::ReachabilityMonitor::State&, unsigned) {})) {
            delete m;
            return static_cast<platform::ReachabilityMonitor*>(nullptr);
        }
        return m;
    }();
    return monitor;
}

std::string pathOf(const std::string& url) {
    auto scheme = url.find("://");
    auto start = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    if (start == std::string::npos) return "";
    auto end = url.find_first_of("?#", start);
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

void setDefaultConfiguration(platform::HTTPRequest& request) {
    auto& manager = XQLoginManager::shared();
    request.useCookies = false;
    request.headers.set("User-Agent", UserAgent::userAgent());
    request.headers.set("Cookie", manager.cookiesString().value_or(""));
    request.headers.set("X-OCN", "18");
    if (auto config = manager.config()) {
        request.headers.set("Device-Language", localeText(config->languageId()));
        request.headers.set("Accept-Language", localeText(config->languageId()));
    }
}

platform::HTTPSession& session() {
    static platform::HTTPSession* session = [] {
        platform::HTTPSession::Configuration configuration;
        configuration.completionQueue = platform::Queue::create("XQLogin.session.callback", platform::Queue::Kind::Concurrent);
        return new platform::HTTPSession(configuration);
    }();
    return *session;
}

std::optional<bool> isReachable() {
    {
        std::lock_guard lock(probeMutex());
        if (probe()) return probe()();
    }
    auto* monitor = sharedMonitor();
    if (!monitor) return std::nullopt;
    return monitor->state().reachable;
}

void setReachabilityProbe(std::function<std::optional<bool>()> replacement) {
    std::lock_guard lock(probeMutex());
    probe() = std::move(replacement);
}

std::string replacingPlaceholder(const std::string& url, const std::string& value) {
    const std::string placeholder = "urlValue";
    const std::string encoded = TextUtilities::pathSegmentEncoded(value);
    auto scheme = url.find("://");
    size_t pathStart = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    if (pathStart == std::string::npos) return url;
    size_t pathEnd = url.find_first_of("?#", pathStart);
    if (pathEnd == std::string::npos) pathEnd = url.size();
    std::string path = url.substr(pathStart, pathEnd - pathStart);
    for (size_t at = path.find(placeholder); at != std::string::npos; at = path.find(placeholder, at + encoded.size())) {
        path.replace(at, placeholder.size(), encoded);
    }
    return url.substr(0, pathStart) + path + url.substr(pathEnd);
}

double retryDelay(unsigned count) {
    double delay = (3.0 - static_cast<double>(count)) * 2.0 + 1.0;
    return delay < 0 ? 0 : delay;
}

bool isRetriable(const platform::Error& error) {
    return !(error.domain() == platform::Error::kURLDomain &&
             (error.code() == platform::URLError::Cancelled || error.code() == platform::URLError::UnsupportedURL));
}

void logRequest(const platform::HTTPRequest& request, const std::optional<Json>& parameters, unsigned retryTimes) {
    static const char* function = "request(with:parameters:retryTimes:completionHandler:)";
    const std::string path = pathOf(request.url);
    XQ_LOG_INFO(function, "request= " + path + ", retryTimes: " + std::to_string(retryTimes));
    std::string names = "[";
    if (parameters && parameters->is_object()) {
        bool first = true;
        for (const auto& [key, value] : parameters->items()) {
            names += (first ? "" : ", ") + ("\"" + key + "\"");
            first = false;
        }
    }
    names += "]";
    XQ_LOG_DEBUG(function, "request= " + path + ", parameters = " + names + ", retryTimes: " + std::to_string(retryTimes));
}

void logBuildFailure(const platform::Error& error) {
    XQ_LOG_ERROR("request(with:parameters:retryTimes:completionHandler:)", "request make incorrect: " + error.description());
}

void logFailure(bool unstableNetwork, const std::string& endpointName, const platform::HTTPRequest& request,
                const std::string& errorDescription) {
    static const char* function = "request(with:parameters:retryTimes:completionHandler:)";
    if (unstableNetwork) {
        XQ_LOG_INFO(function, "Server error: [网络不稳定或断开] " + errorDescription);
    } else {
        XQ_LOG_ERROR(function, "Server error: " + endpointName + " : " + request.url + " --> " + errorDescription);
    }
}

void scheduleRetry(double seconds, std::function<void()> attempt) {
    // The library's own concurrent queue, never destroyed: a retry may still be pending at exit.
    static auto* queue = new std::shared_ptr<platform::Queue>(
        platform::Queue::create("XQLogin.request.retry", platform::Queue::Kind::Concurrent));
    (*queue)->after(XQLoginManager::scaled(seconds), std::move(attempt));
}

}  // namespace RequestLayer

}  // namespace XQLogin
