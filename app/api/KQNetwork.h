#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/api/KQApiTargetType.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Error.h"
#include "platform/net/HTTPSession.h"

// An answer that reached the server's side of the wire.
struct KQAnswer {
    int status = 0;
    std::string body;
    std::optional<std::string> responseURL;
    platform::HTTPHeaders headers;
    std::string file;  // download tasks: the received file (moved away by the caller)
};

// The ways a typed request fails.
struct KQRequestError {
    enum class Kind { Transport = 1, HTTPStatus = 2, ResultCode = 3, Mapping = 4, Rejected = 5 };
    Kind kind = Kind::Transport;
    std::optional<KQAnswer> answer;
    std::optional<platform::Error> underlying;
    // HTTP status errors: the body's JSON object when it is one.
    std::optional<nlohmann::json> body;
};

// Exactly one of the two is set.
struct KQRequestResult {
    std::optional<KQAnswer> answer;
    std::optional<KQRequestError> error;
    bool ok() const { return answer.has_value(); }
};

template <typename T>
struct KQMapResult {
    std::optional<T> value;
    std::optional<KQRequestError> error;
    bool ok() const { return value.has_value(); }
};

// Re-sends still allowed for one logical request, shared by its attempts.
using KQRetryCounter = std::shared_ptr<std::atomic<int64_t>>;
using KQTarget = std::shared_ptr<const KQApiTargetType>;
using KQCompletion = std::function<void(const KQRequestResult&)>;

// Gives administration requests 10 s, storage requests 300 s, the others the session's 30 s.
struct KQNetworkPlugin {
    static void adjustTimeout(platform::HTTPRequest& request, const KQApiTargetType& target);
};

// The typed client: one shared provider (session, callback queue, plugin) for every target,
// and the common completion path of every answer.
class KQNetwork {
public:
    static constexpr const char* kCallbackQueueLabel = "com.Zelta.PlexoDrive.BackgroundQueue.api";
    static constexpr const char* kErrorDomain = "KQNetworkErrorDomain";
    static constexpr const char* kUnderlyingErrorKey = "NSUnderlyingError";
    static constexpr const char* kReloadPersonalFolderNotification = "KQReloadPersonalFolderNotification";
    static constexpr std::chrono::seconds kSessionTimeout{30};
    static constexpr std::chrono::seconds kBrisaTimeout{10};
    static constexpr std::chrono::seconds kStorageTimeout{300};

    static const std::shared_ptr<platform::Queue>& callbackQueue();
    static platform::HTTPSession& sharedSession();
    // The session's own headers (User-Agent, KQDriveSvcType, UniqueKey, x-addon-client-key).
    static const platform::HTTPHeaders& sessionHeaders();

    static KQRetryCounter makeRetryCounter(int64_t count);

    static void send(const KQTarget& target, const KQRetryCounter& retry, KQCompletion completion);
    // The same with the target's own re-send count.
    static void request(const KQTarget& target, KQCompletion completion);
    static void request(const KQTarget& target, KQCompletion completion, const KQRetryCounter& retry);
    static void requestBrisaApi(const KQTarget& target, KQCompletion completion, const KQRetryCounter& retry);

    static void handleResponse(const KQRequestResult& result, const KQTarget& target, const KQRetryCounter& retry,
                               const KQCompletion& completion);
    static bool checkResultCode(const std::string& body);
    static void refreshSessionCookie(const std::optional<std::string>& url, const KQApiTargetType& target,
                                     const platform::HTTPHeaders& headers = {});
    static void postIpRestrictNotification(const std::string& ip);

    // Models decode with `static std::optional<M> decode(const nlohmann::json&)`.
    template <typename M>
    static KQMapResult<M> mapModel(const KQRequestResult& result) {
        if (!result.ok()) return {std::nullopt, result.error};
        auto mapping = KQRequestError{KQRequestError::Kind::Mapping, result.answer, std::nullopt, std::nullopt};
        if (result.answer->body.empty()) return {std::nullopt, mapping};
        auto json = nlohmann::json::parse(result.answer->body, nullptr, false);
        if (json.is_discarded()) return {std::nullopt, mapping};
        auto model = M::decode(json);
        if (!model) return {std::nullopt, mapping};
        return {std::move(model), std::nullopt};
    }
    static KQMapResult<nlohmann::json> mapJSONDictionary(const KQRequestResult& result);
    static void finishBlockingRequest(const KQRequestResult& result, std::optional<KQAnswer>& answer,
                                      std::optional<KQRequestError>& error, platform::Semaphore& semaphore);
    static void reportError(const KQRequestResult& result, const std::function<void(const KQRequestError*)>& to);

    // The error handed to block callers: the request error's underlying error under
    // "NSUnderlyingError" (Error::underlying()).
    static platform::Error toError(const KQRequestError& error);

    // The request the provider sends for a target (URL, method, headers, task, time-out).
    static std::optional<platform::HTTPRequest> buildRequest(const KQApiTargetType& target, platform::Error* error);
};
