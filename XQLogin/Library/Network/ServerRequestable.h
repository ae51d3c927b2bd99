#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "XQLogin/Controller/LogHandoff.h"
#include "XQLogin/Library/Network/URLEncoding.h"
#include "platform/foundation/Error.h"
#include "platform/net/HTTPRequest.h"
#include "platform/net/HTTPResponse.h"
#include "platform/net/HTTPSession.h"

namespace XQLogin {

using Json = nlohmann::json;

// The judged answer of one request: the parsed JSON (null: no dictionary) or the endpoint's
// error.
template <class E>
struct ServerResult {
    enum class JsonSource { server, localCache };
    std::optional<E> error;
    Json json;
    JsonSource source = JsonSource::server;

    static ServerResult success(Json json) { return ServerResult{std::nullopt, std::move(json), JsonSource::server}; }
    static ServerResult failure(E error) { return ServerResult{std::move(error), Json(), JsonSource::server}; }
    bool isSuccess() const { return !error.has_value(); }
    std::string description() const {
        if (error) return "FAILURE: " + error->description();
        return "SUCCESS: " + json.dump() + " server";
    }
};

// What an answer of the URL session brings: body (none when empty, except for 204), HTTP
// response, transport error.
struct Answer {
    std::optional<std::string> data;
    std::optional<platform::HTTPResponse> response;  // none when no HTTP answer arrived
    std::optional<platform::Error> error;
    static Answer from(const platform::HTTPResponse& response);
};

// The request layer shared by the endpoint types.
namespace RequestLayer {

// Stamps the default configuration: User-Agent, Cookie, "X-OCN: 18", Device-Language and
// Accept-Language, in that order; the session never caches and sends no cookie of its own.
void setDefaultConfiguration(platform::HTTPRequest& request);

// The library's one URL session; completions on a background queue.
platform::HTTPSession& session();

// Whether the network is reachable now; none when no monitor could be made. Tests replace it.
std::optional<bool> isReachable();
void setReachabilityProbe(std::function<std::optional<bool>()> probe);

// Replaces every "urlValue" in the path (never the query) by the value, escaped as one path
// segment.
std::string replacingPlaceholder(const std::string& url, const std::string& value);

// Seconds before the next attempt after a failure with `count` retries left.
double retryDelay(unsigned count);
bool isRetriable(const platform::Error& error);

void logRequest(const platform::HTTPRequest& request, const std::optional<Json>& parameters, unsigned retryTimes);
void logBuildFailure(const platform::Error& error);
void logFailure(bool unstableNetwork, const std::string& endpointName, const platform::HTTPRequest& request,
                const std::string& errorDescription);
void scheduleRetry(double seconds, std::function<void()> attempt);

}  // namespace RequestLayer

// The one asynchronous request function of the endpoint types: builds the request with its
// parameters, retries transport failures while the network is reachable ((3 - count) * 2 + 1
// seconds later) and completes exactly once with the judged answer, on a background queue.
// A request that cannot be built completes with the endpoint's build failure.
template <class Endpoint>
void request(const Endpoint& endpoint, const std::optional<std::string>& with, const std::optional<Json>& parameters,
             unsigned retryTimes,
             std::function<void(const ServerResult<typename Endpoint::ErrorType>&)> completionHandler) {
    using Result = ServerResult<typename Endpoint::ErrorType>;
    auto built = URLEncoding().encode(endpoint, parameters);
    if (auto* request = std::get_if<platform::HTTPRequest>(&built)) built = endpoint.adjust(*request, parameters);
    if (auto* error = std::get_if<platform::Error>(&built)) {
        RequestLayer::logBuildFailure(*error);
        if (completionHandler) completionHandler(Result::failure(Endpoint::ErrorType::buildFailure(*error)));
        return;
    }
    platform::HTTPRequest request = std::get<platform::HTTPRequest>(built);
    if (with) request.url = RequestLayer::replacingPlaceholder(request.url, *with);
    RequestLayer::logRequest(request, parameters, retryTimes);
    RequestLayer::session().send(request, [endpoint, with, parameters, retryTimes, completionHandler,
                                           request](const platform::HTTPResponse& response) {
        if (response.error && retryTimes > 0 && RequestLayer::isReachable().value_or(false) &&
            RequestLayer::isRetriable(*response.error)) {
            RequestLayer::scheduleRetry(RequestLayer::retryDelay(retryTimes), [=] {
                XQLogin::request(endpoint, with, parameters, retryTimes - 1, completionHandler);
            });
            return;
        }
        Result result = endpoint.makeResult(request, Answer::from(response));
        if (completionHandler) completionHandler(result);
        if (result.error) {
            RequestLayer::logFailure(result.error->isUnstableNetwork(), endpoint.name(), request,
                                     result.error->description());
        }
    });
}

}  // namespace XQLogin
