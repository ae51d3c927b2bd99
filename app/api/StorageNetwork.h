#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/api/ModelCoder.h"
#include "app/shared/core/BlockingCall.h"
#include "app/api/StorageApi.h"
#include "platform/foundation/Error.h"
#include "platform/dispatch/Queue.h"
#include "platform/net/CookieJar.h"
#include "platform/net/HTTPSession.h"

// The storage half of the typed client: one session for storage requests and one "default"
// session for resumed downloads, blocking sends with re-sends after transport failures, and
// the request errors in their hand-over form (KQNetwork::toError).
//
// Cookies: a storage request carries the signed-in user's cookies only when its host is one
// of the configured host table, and then only the cookies that the cookie rules (domain,
// path, secure, expiry) give that URL, so a storage URL handed out by an answer never
// receives the session cookie for another host.
class StorageNetwork {
public:
    struct Configuration {
        std::filesystem::path downloadDirectory;  // private folder of partial downloads
    };
    // Replaces the configuration; running requests of the former sessions are cancelled.
    // Called at start-up: partial downloads no resume record names (left by a crash) are
    // removed from the download folder.
    static void configure(Configuration configuration);
    static void removeUnrecordedPartials();

    // Request errors: domain kRequestErrorDomain, code the kind, the cause as underlying error
    // (the system error of a transport failure; for an HTTP status error an error of the URL
    // domain whose code is the status and whose user info holds the JSON body's members).
    static constexpr const char* kRequestErrorDomain = "KQNetworkErrorDomain";
    enum RequestErrorKind : int64_t { transport = 1, httpStatus = 2, resultCode = 3, mapping = 4, rejected = 5 };
    static platform::Error requestError(RequestErrorKind kind, const std::optional<platform::Error>& underlying,
                                        const std::string& description);
    static platform::Error httpStatusError(int status, const std::string& body);

    struct Answer {
        int status = 0;
        std::string body;
        platform::HTTPHeaders headers;
    };
    using AnswerResult = std::pair<std::optional<Answer>, std::optional<platform::Error>>;

    // Sends and waits: a transport failure is re-sent while `retry` lasts; 2xx is an answer
    // (200 unless its body carries a session-ending result code); anything else an HTTP
    // status error.
    static AnswerResult request(const StorageApi& target, int retry);
    static AnswerResult send(platform::HTTPRequest request, int retry, platform::HTTPTask::Kind kind);

    // Sends the target and decodes the whole answer body as M (mapping error when it does not).
    template <class M> static std::pair<std::optional<M>, std::optional<platform::Error>> decodedWait(
        const StorageApi& target) {
        auto [answer, error] = request(target, target.retryTimes());
        if (!answer) return {std::nullopt, error};
        return mapModel<M>(*answer);
    }
    template <class M> static std::pair<std::optional<M>, std::optional<platform::Error>> mapModel(const Answer& answer) {
        platform::Error decodeError;
        auto model = ModelCoder::decode<M>(answer.body, &decodeError);
        if (!model) return {std::nullopt, requestError(mapping, decodeError, "The answer could not be decoded.")};
        return {std::move(model), std::nullopt};
    }

    // The blocking storage calls are KQNetwork::uploadFile, parallelUploadPart, parallelComplete and
    // parallelReset (bodies in StorageNetwork.cpp).

    static std::shared_ptr<platform::HTTPSession> session();
    static std::shared_ptr<platform::HTTPSession> defaultSession();
    static std::filesystem::path downloadDirectory();

    // Whether the URL's host is one of the host table.
    static bool isConfiguredHost(const std::string& url);
    // The cookie header for a URL (none when its host is not configured or no cookie applies).
    static std::optional<std::string> cookieHeader(const std::string& url);
    // Sets (or clears) the cookie header of a request for its URL.
    static void applyCookies(platform::HTTPRequest& request);

    // Running transfer tasks, so that stopping the sync can cancel them: uploads are
    // cancelled, downloads cancelled keeping their resume data; other requests go on.
    static void track(const std::shared_ptr<platform::HTTPTask>& task);
    static void untrack(const std::shared_ptr<platform::HTTPTask>& task);
    static void cancelTransfers();

    // Waits for a task's completion while its bytes keep moving; a task idle for longer than
    // its idle limit (plus a margin) is cancelled. False when even that did not end it.
    // `poll` waits up to the given time for the completion of the task's frame (BlockingCall::poll).
    using Poll = std::function<bool(std::chrono::milliseconds)>;
    static bool awaitTask(const std::shared_ptr<platform::HTTPTask>& task, const Poll& poll);
    // The bounds of that wait.
    static constexpr std::chrono::seconds kProgressPoll{2};
    static constexpr std::chrono::minutes kDefaultIdleLimit{5};
    static constexpr std::chrono::seconds kIdleMargin{60};
    static constexpr std::chrono::hours kTransferCap{6};
    static constexpr std::chrono::seconds kCancelWait{60};
};
