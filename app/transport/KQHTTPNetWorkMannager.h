#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/net/HTTPSession.h"

// The one HTTP client of the classic request layer: identity headers on every request, answers
// on a concurrent background queue, and the service's session-level result codes turned into
// errors and application-wide notifications.
class KQHTTPNetWorkMannager {
public:
    using Answer = nlohmann::json;
    using Success = std::function<void(const Answer&)>;
    using Failure = std::function<void(const platform::Error&)>;
    using Parameters = platform::Value::Dictionary;
    using Headers = std::map<std::string, std::string>;
    using Progress = std::function<void(const platform::TransferProgress&)>;

    static constexpr const char* kBackgroundQueueLabel = "com.Zelta.PlexoDrive.BackgroundQueue";
    static constexpr const char* kNoticePkgDownloadTaskDescription = "KQNoticePkgDownloadTaskDescription";

    static constexpr const char* kPersonalFolderOffNotification = "KQPersonalFolderOffNotification";
    // Posted on the answering thread when a read is refused for the personal folder; the
    // facade's observer reloads the flag before the post returns.
    static constexpr const char* kPersonalFolderReloadNotification = "KQPersonalFolderReloadNotification";
    static constexpr const char* kReadOnlyLogoutNotification = "KQDReadOnlyLogoutNotification";
    static constexpr const char* kIpRestrictNotification = "KQSyncIpRetrictNotification";

    static constexpr const char* kPersonalFolderOffDomain = "Personal Folder Off";
    static constexpr const char* kIDCMigrationDomain = "IDC migration";
    static constexpr const char* kCookieErrorDomain = "Cookie Error";
    static constexpr const char* k5202Domain = "5202 Error";

    // Time-outs of the requests.
    static constexpr std::chrono::seconds kRequestTimeout{60};
    static constexpr std::chrono::seconds kSizeRequestTimeout{30};
    // User-default keys of the time-outs in use, in milliseconds (0: none); unset, the
    // constants above hold.
    static constexpr const char* kRequestTimeoutKey = "KQHTTPRequestTimeout";
    static constexpr const char* kSizeRequestTimeoutKey = "KQHTTPSizeRequestTimeout";
    struct Timeouts {
        std::chrono::milliseconds request{kRequestTimeout};
        std::chrono::milliseconds sizeRequest{kSizeRequestTimeout};
    };
    // The time-outs as the user defaults set them now.
    static Timeouts timeouts();
    // The blocking size request's wait: its own time-out ends it first; this only guards
    // against a completion that never comes.
    static constexpr std::chrono::seconds kSizeRequestWaitBound{120};

    static KQHTTPNetWorkMannager& sharedManager();

    // The identity headers of the next request (the transaction key may renew).
    platform::HTTPHeaders updateSerializer();

    std::shared_ptr<platform::HTTPTask> sendGetRequestToUrl(const std::string& url, const Parameters& params,
                                                            const std::optional<Headers>& header, Success success,
                                                            Failure failure);
    std::shared_ptr<platform::HTTPTask> sendPostRequestToUrl(const std::string& url, const Parameters& postData,
                                                             const std::optional<Headers>& header, Success success,
                                                             Failure failure);
    // The body text is sent as it stands, declared as form content; the parameters do not
    // reach the wire.
    std::shared_ptr<platform::HTTPTask> sendPostRequesttoUrl(const std::string& url, const std::string& body,
                                                             const Parameters& parameter, Success success,
                                                             Failure failure);
    // GET into the destination file. The header argument is not used. An answer that is the
    // service's envelope (a JSON object with a result code) is no content: the failure gets its
    // error, with the result code under kResultCodeKey, and the destination is left alone. With
    // redirects not followed, a redirect answer is a failure.
    static constexpr const char* kResultCodeKey = "KQServerResultCode";
    std::shared_ptr<platform::HTTPTask> downloadFileRequestToUrl(
        const std::string& url, const Parameters& params, const std::optional<Headers>& header,
        const std::string& destnationPath, const std::optional<std::string>& taskDescription, Progress progress,
        std::function<void()> success, Failure failure,
        platform::HTTPRequest::Redirects redirects = platform::HTTPRequest::Redirects::Follow);
    std::shared_ptr<platform::HTTPTask> downloadFileRequestToUrl(
        const std::string& url, const Parameters& params, const std::optional<Headers>& header,
        const std::string& destnationPath, const std::optional<std::string>& taskDescription,
        std::function<void()> success, Failure failure);

    // A request with the identity headers, 60 s and no local cache; GET parameters in the
    // query, others as a form body.
    std::optional<platform::HTTPRequest> requestWithMethod(const std::string& method, const std::string& urlString,
                                                           const Parameters& parameters, platform::Error* error);

    // Blocking GET of url + query with 30 s and only the session cookie; the answer or none.
    std::optional<Answer> postFoldersRequestTotalSizeToUrl(const std::string& url, const std::string& params);

    // Cancels every running download other than the notice package download, and every upload.
    void cancelAllRequestsOperation();

    // Keeps a renewed drive session cookie from an answer of the drive API host.
    void updateCookiePlexoSES(const std::string& responseURL);
    static bool isCMSAPI(const std::optional<std::string>& url);

    void postIDCMigrationErrorNotification();
    void showPersonalFolderOffNotification();
    void showIpRetrictNotification(const std::string& message);

    const std::shared_ptr<platform::Queue>& backgroundQueue() const { return backgroundQueue_; }
    platform::HTTPSession& sessionManager() { return *session_; }

    // The text after the last ":" of a message (the whole message when it has none).
    static std::string ipOfMessage(const std::string& message);
    // The integer value of an answer's "code" (a number or a numeric text); 0 when absent.
    static int64_t resultCodeOf(const Answer& answer);

private:
    enum class Kind { Get, FormPost, RawPost };
    KQHTTPNetWorkMannager();
    std::shared_ptr<platform::HTTPTask> start(Kind kind, const std::string& url, platform::HTTPRequest request,
                                              Success success, Failure failure);
    void handleAnswer(Kind kind, const std::string& url, const platform::HTTPResponse& response,
                      const Success& success, const Failure& failure);
    void track(const std::shared_ptr<platform::HTTPTask>& task, const std::optional<std::string>& description);

    std::mutex lock_;
    std::shared_ptr<platform::Queue> backgroundQueue_;
    std::unique_ptr<platform::HTTPSession> session_;
    struct Tracked {
        std::weak_ptr<platform::HTTPTask> task;
        std::optional<std::string> description;
    };
    std::mutex tasksLock_;
    std::map<uint64_t, Tracked> tasks_;
};
