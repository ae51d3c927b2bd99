#include "app/transport/KQHTTPNetWorkMannager.h"
#include "app/transport/SessionExpiry.h"

#include <filesystem>

#include "app/shared/core/BlockingCall.h"
#include "app/core/KQCommonTool.h"
#include "app/core/KQDevice.h"
#include "app/log/KQLog.h"
#include "app/core/SessionCookies.h"
#include "app/core/TimingSetting.h"
#include "app/core/DMPublicOCClass.h"
#include "app/transport/KQAPIFactory.h"
#include "app/transport/KQDomainConfig.h"
#include "platform/fs/FileError.h"
#include "app/transport/HostTable.h"
#include "app/transport/ParameterEncoding.h"
#include "app/transport/KQUserInfo.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/fs/FileManager.h"
#include "platform/net/URLParts.h"
#include "platform/text/Strings.h"

using nlohmann::json;

namespace {

// What a log line may say about an answer: its status and URL path, never headers or cookies.
std::string responseSummary(const platform::HTTPResponse& response, const std::string& url) {
    auto parts = platform::URLParts::parse(response.url.empty() ? url : response.url);
    return "status " + std::to_string(response.status) + " path " + (parts ? parts->path : std::string("?"));
}

// What a log line says of an answer: its result code alone (answers carry user data).
std::string resultOf(const nlohmann::json& answer) {
    return "{\"code\":" + std::to_string(KQHTTPNetWorkMannager::resultCodeOf(answer)) + "}";
}

// The answer's "message" when it is text, else "".
std::string messageOf(const nlohmann::json& answer) {
    if (!answer.is_object()) return "";
    auto it = answer.find("message");
    return it != answer.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The service's envelope when a downloaded body is one (a JSON object with a result code)
// instead of content. Only small bodies that open with "{" are read.
std::optional<nlohmann::json> envelopeOf(const std::filesystem::path& file) {
    constexpr uint64_t kLargestEnvelope = 64 * 1024;
    auto facts = platform::FileManager::facts(file.string(), nullptr, platform::LinkMode::Follow);
    if (!facts || facts->size == 0 || facts->size > kLargestEnvelope) return std::nullopt;
    auto body = platform::FileManager::contents(file.string());
    if (!body) return std::nullopt;
    const auto first = body->find_first_not_of(" \t\r\n");
    if (first == std::string::npos || (*body)[first] != '{') return std::nullopt;
    nlohmann::json answer = nlohmann::json::parse(*body, nullptr, false);
    if (answer.is_discarded() || !answer.is_object() || !answer.contains("code")) return std::nullopt;
    return answer;
}

}  // namespace

KQHTTPNetWorkMannager& KQHTTPNetWorkMannager::sharedManager() {
    static KQHTTPNetWorkMannager* manager = new KQHTTPNetWorkMannager();  // lives until exit
    return *manager;
}

KQHTTPNetWorkMannager::KQHTTPNetWorkMannager() {
    backgroundQueue_ = platform::Queue::create(kBackgroundQueueLabel, platform::Queue::Kind::Concurrent);
    platform::HTTPSession::Configuration configuration;
    configuration.completionQueue = backgroundQueue_;
    session_ = std::make_unique<platform::HTTPSession>(configuration);
}

platform::HTTPHeaders KQHTTPNetWorkMannager::updateSerializer() {
    std::lock_guard lock(lock_);
    platform::HTTPHeaders headers;
    headers.set("User-Agent", KQCommonTool::userAgent());
    // Built from the current store for every request: an empty store sends no Cookie at all.
    if (auto cookie = SessionCookies::current().cookieHeader(); cookie && !cookie->empty())
        headers.set("Cookie", *cookie);
    const std::string guid = KQDevice::guid();
    headers.set("UniqueKey", guid);
    headers.set("KQDriveSvcType", KQDomainConfig::clientServiceType() + guid);
    headers.set("trans-key", DMPublicOCClass::sharedInstance().getTransactionKey());
    return headers;
}

std::optional<platform::HTTPRequest> KQHTTPNetWorkMannager::requestWithMethod(const std::string& method,
                                                                              const std::string& urlString,
                                                                              const Parameters& parameters,
                                                                              platform::Error* error) {
    if (!platform::URLParts::parse(urlString)) {
        if (error) *error = platform::Error(platform::Error::kURLDomain, platform::URLError::BadURL);
        return std::nullopt;
    }
    platform::HTTPRequest request;
    request.method = method;
    if (method == "GET" || method == "HEAD" || method == "DELETE") {
        request.url = ParameterEncoding::appendQuery(urlString, ParameterEncoding::queryString(parameters));
    } else {
        request.url = urlString;
        if (!parameters.empty()) request.setFormFields(ParameterEncoding::fields(parameters));
    }
    request.headers = updateSerializer();
    request.timeout = timeouts().request;
    request.noCache = true;
    request.useCookies = false;
    return request;
}

void KQHTTPNetWorkMannager::track(const std::shared_ptr<platform::HTTPTask>& task,
                                  const std::optional<std::string>& description) {
    std::lock_guard lock(tasksLock_);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        auto alive = it->second.task.lock();
        if (!alive || alive->state() == platform::HTTPTask::State::Completed) it = tasks_.erase(it);
        else ++it;
    }
    tasks_[task->identifier()] = Tracked{task, description};
}

std::shared_ptr<platform::HTTPTask> KQHTTPNetWorkMannager::start(Kind kind, const std::string& url,
                                                                 platform::HTTPRequest request, Success success,
                                                                 Failure failure) {
    auto task = session_->dataTask(std::move(request), [this, kind, url, success, failure](const platform::HTTPResponse& r) {
        handleAnswer(kind, url, r, success, failure);
    });
    task->start();
    return task;
}

std::shared_ptr<platform::HTTPTask> KQHTTPNetWorkMannager::sendGetRequestToUrl(const std::string& url,
                                                                               const Parameters& params,
                                                                               const std::optional<Headers>& header,
                                                                               Success success, Failure failure) {
    platform::Error error;
    auto request = requestWithMethod("GET", url, params, &error);
    if (!request) {
        backgroundQueue_->async([failure, error] { if (failure) failure(error); });
        return nullptr;
    }
    if (header)
        for (const auto& [name, value] : *header) request->headers.set(name, value);
    return start(Kind::Get, url, std::move(*request), std::move(success), std::move(failure));
}

std::shared_ptr<platform::HTTPTask> KQHTTPNetWorkMannager::sendPostRequestToUrl(const std::string& url,
                                                                                const Parameters& postData,
                                                                                const std::optional<Headers>& header,
                                                                                Success success, Failure failure) {
    platform::Error error;
    auto request = requestWithMethod("POST", url, postData, &error);
    if (!request) {
        backgroundQueue_->async([failure, error] { if (failure) failure(error); });
        return nullptr;
    }
    if (postData.empty()) request->setBody("");
    request->headers.set("Content-Type", "application/x-www-form-urlencoded");
    if (header)
        for (const auto& [name, value] : *header) request->headers.set(name, value);
    return start(Kind::FormPost, url, std::move(*request), std::move(success), std::move(failure));
}

std::shared_ptr<platform::HTTPTask> KQHTTPNetWorkMannager::sendPostRequesttoUrl(const std::string& url,
                                                                                const std::string& body,
                                                                                const Parameters& /*parameter*/,
                                                                                Success success, Failure failure) {
    platform::Error error;
    auto request = requestWithMethod("POST", url, {}, &error);
    if (!request) {
        backgroundQueue_->async([failure, error] { if (failure) failure(error); });
        return nullptr;
    }
    request->setBody(body);
    request->headers.set("Content-Type", "application/x-www-form-urlencoded");
    request->headers.set("Content-Length", std::to_string(body.size()));
    return start(Kind::RawPost, url, std::move(*request), std::move(success), std::move(failure));
}

int64_t KQHTTPNetWorkMannager::resultCodeOf(const Answer& answer) {
    if (!answer.is_object()) return 0;
    auto it = answer.find("code");
    if (it == answer.end()) return 0;
    if (it->is_number_integer()) return it->get<int64_t>();
    if (it->is_number()) {
        // A fraction counts by its whole part; a value beyond 64 bits is no code.
        const double value = it->get<double>();
        return value > -9.2e18 && value < 9.2e18 ? static_cast<int64_t>(value) : 0;
    }
    if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
    if (it->is_string()) {
        const std::string& text = it->get_ref<const std::string&>();
        try {
            size_t used = 0;
            long long value = std::stoll(text, &used);
            return value;
        } catch (...) {
            return 0;
        }
    }
    return 0;
}

std::string KQHTTPNetWorkMannager::ipOfMessage(const std::string& message) {
    auto colon = message.rfind(':');
    return colon == std::string::npos ? message : message.substr(colon + 1);
}

bool KQHTTPNetWorkMannager::isCMSAPI(const std::optional<std::string>& url) {
    return SessionExpiry::isFileOperation(url);
}

void KQHTTPNetWorkMannager::handleAnswer(Kind kind, const std::string& url, const platform::HTTPResponse& response,
                                         const Success& success, const Failure& failure) {
    auto fail = [&](const platform::Error& e) { if (failure) failure(e); };
    if (!response.ok()) return fail(*response.error);
    const std::string responseURL = response.url.empty() ? url : response.url;
    SessionCookies::current().answerCookieStorage().storeResponseHeaders(response.headers, responseURL);
    if (response.status < 200 || response.status > 299) {
        platform::Error e(platform::Error::kURLDomain, platform::URLError::BadServerResponse,
                          {{"statusCode", std::to_string(response.status)}});
        e.setInfo(platform::Error::kURLKey, url);
        return fail(e);
    }
    json answer = json::parse(response.body, nullptr, false);
    if (answer.is_discarded())
        return fail(platform::Error(platform::Error::kCocoaDomain, platform::CocoaError::PropertyListReadCorrupt,
                                    {{platform::Error::kDescriptionKey, "The answer is not JSON."}}));
    if (kind != Kind::RawPost) updateCookiePlexoSES(responseURL);

    const int64_t code = resultCodeOf(answer);
    const std::string summary = responseSummary(response, url);
    const std::string message = messageOf(answer);
    auto ok = [&] { if (success) success(answer); };

    if (kind == Kind::RawPost) {
        if (code == 5202) {
            KQLOG_ERROR(kKQLogCategoryApiResult, "5202 error, result={} response = {}", resultOf(answer), summary);
            fail(platform::Error(k5202Domain, 5202));
            showIpRetrictNotification(message);
            return;
        }
        return ok();
    }

    switch (code) {
    case 1006:
    case 4101:
        if (kind != Kind::Get) return ok();
        KQLOG_ERROR(kKQLogCategoryApiResult, "1006 error, result={} response = {}", resultOf(answer), summary);
        fail(platform::Error(kPersonalFolderOffDomain, code));
        // The facade reloads the personal-folder flag while this event is posted.
        platform::NotificationCenter::defaultCenter().post(kPersonalFolderReloadNotification, this);
        if (!KQUserInfo::singleUserInfo().isUserivatefolder()) showPersonalFolderOffNotification();
        return;
    case 1998:
    case 2003:
        if (kind == Kind::Get) {
            KQLOG_ERROR(kKQLogCategoryApiResult, "result={}", resultOf(answer));
            if (platform::hasSuffix(url, KQAPIFactory::moveCommandPath())) return ok();
        } else {
            KQLOG_ERROR(kKQLogCategoryApiResult, "{} error, result={} response = {}", code, resultOf(answer), summary);
        }
        fail(platform::Error(kIDCMigrationDomain, code));
        postIDCMigrationErrorNotification();
        return;
    case SessionExpiry::kExpired:
    case SessionExpiry::kCookieInvalid:
        KQLOG_ERROR(kKQLogCategoryApiResult, "{} error, result={} response = {}", code, resultOf(answer), summary);
        fail(platform::Error(kCookieErrorDomain, code));
        if (SessionExpiry::endsSession(code, SessionExpiry::Stack::Classic, url)) SessionExpiry::report(code);
        return;
    case 5202:
        KQLOG_ERROR(kKQLogCategoryApiResult, "5202 error, result={} response = {}", resultOf(answer), summary);
        fail(platform::Error(k5202Domain, 5202));
        showIpRetrictNotification(message);
        return;
    default:
        return ok();
    }
}

std::shared_ptr<platform::HTTPTask> KQHTTPNetWorkMannager::downloadFileRequestToUrl(
    const std::string& url, const Parameters& params, const std::optional<Headers>& header,
    const std::string& destnationPath, const std::optional<std::string>& taskDescription,
    std::function<void()> success, Failure failure) {
    return downloadFileRequestToUrl(url, params, header, destnationPath, taskDescription, nullptr, std::move(success),
                                    std::move(failure));
}

std::shared_ptr<platform::HTTPTask> KQHTTPNetWorkMannager::downloadFileRequestToUrl(
    const std::string& url, const Parameters& params, const std::optional<Headers>& /*header*/,
    const std::string& destnationPath, const std::optional<std::string>& taskDescription, Progress progress,
    std::function<void()> success, Failure failure, platform::HTTPRequest::Redirects redirects) {
    platform::Error error;
    auto request = requestWithMethod("GET", url, params, &error);
    if (!request) {
        backgroundQueue_->async([failure, error] { if (failure) failure(error); });
        return nullptr;
    }
    request->redirects = redirects;
    const std::string requestURL = request->url;
    auto task = session_->downloadTask(std::move(*request), [this, url, requestURL, destnationPath, success,
                                                             failure](const platform::HTTPResponse& r) {
        auto fail = [&](const platform::Error& e) { if (failure) failure(e); };
        if (!r.ok()) return fail(*r.error);
        if (r.status < 200 || r.status > 299)
            return fail(platform::Error(platform::Error::kURLDomain, platform::URLError::BadServerResponse,
                                        {{"statusCode", std::to_string(r.status)}}));
        if (auto envelope = envelopeOf(r.file)) {
            // A result code instead of content: it fails as the request's answer would, and the
            // destination stays as it was (the session removes the downloaded file).
            platform::HTTPResponse answer = r;
            answer.body = envelope->dump();
            auto tagged = [failure, code = resultCodeOf(*envelope)](platform::Error e) {
                e.setInfo(kResultCodeKey, std::to_string(code));
                if (failure) failure(e);
            };
            handleAnswer(Kind::Get, url, answer,
                         [tagged](const Answer& a) {
                             const int64_t code = resultCodeOf(a);
                             std::string message = messageOf(a);
                             tagged(code != 0 ? platform::Error(message.empty() ? "Server Error" : message, code)
                                              : platform::Error(platform::Error::kURLDomain,
                                                                platform::URLError::CannotParseResponse));
                         },
                         tagged);
            return;
        }
        platform::Error moveError;
        if (!platform::FileManager::moveReplacing(r.file, destnationPath, &moveError)) {
            platform::Error e(platform::Error::kURLDomain, platform::URLError::CannotMoveFile,
                              {{platform::Error::kFilePathKey, destnationPath}});
            // The cause tells a full disk from other failures.
            e.setUnderlying(platform::Error::fromErrno(platform::FileError::posixCode(moveError), destnationPath));
            std::error_code ignored;
            std::filesystem::remove(r.file, ignored);
            return fail(e);
        }
        const std::string responseURL = r.url.empty() ? requestURL : r.url;
        SessionCookies::current().answerCookieStorage().storeResponseHeaders(r.headers, responseURL);
        updateCookiePlexoSES(responseURL);
        if (success) success();
    });
    if (progress) task->setProgressHandler(progress);
    track(task, taskDescription);
    task->start();
    return task;
}

KQHTTPNetWorkMannager::Timeouts KQHTTPNetWorkMannager::timeouts() {
    static auto* reading = new DefaultsReading<Timeouts>([] {  // lives until exit
        const Timeouts fallback;
        return Timeouts{timingSetting(kRequestTimeoutKey, fallback.request, 0),
                        timingSetting(kSizeRequestTimeoutKey, fallback.sizeRequest, 0)};
    });
    return reading->get();
}

std::optional<KQHTTPNetWorkMannager::Answer> KQHTTPNetWorkMannager::postFoldersRequestTotalSizeToUrl(
    const std::string& url, const std::string& params) {
    platform::HTTPRequest request(url + params, "GET");
    request.timeout = timeouts().sizeRequest;
    request.useCookies = false;
    updateSerializer();
    // Only the session cookie goes along (as stored cookies would), no identity headers.
    if (auto cookie = SessionCookies::current().cookieHeader(); cookie && !cookie->empty())
        request.headers.set("Cookie", *cookie);
    auto call = BlockingCall<std::optional<Answer>>::make(std::nullopt);
    session_->send(std::move(request), [this, url, params, call](const platform::HTTPResponse& r) {
        std::optional<Answer> result;
        // Like every JSON answer: only a 2xx status with a JSON body counts as an answer.
        if (r.ok() && r.status >= 200 && r.status <= 299) {
            json answer = json::parse(r.body, nullptr, false);
            if (!answer.is_discarded()) result = answer;
            const std::string responseURL = r.url.empty() ? url + params : r.url;
            SessionCookies::current().answerCookieStorage().storeResponseHeaders(r.headers, responseURL);
            updateCookiePlexoSES(responseURL);
            if (!answer.is_discarded() && resultCodeOf(answer) == 5202) {
                KQLOG_ERROR(kKQLogCategoryApiResult, "5202 error, result={} response = {}", resultOf(answer),
                            responseSummary(r, url));
                // A "message" that is not text gives no address rather than an exception.
                showIpRetrictNotification(messageOf(answer));
            }
        }
        call->finish(std::move(result));
    });
    // The request's own time-out ends it; the bound only guards against a lost completion.
    if (!call->wait(kSizeRequestWaitBound, platform::Error(platform::Error::kURLDomain, platform::URLError::TimedOut)))
        return std::nullopt;
    return call->result();
}

void KQHTTPNetWorkMannager::cancelAllRequestsOperation() {
    std::vector<std::shared_ptr<platform::HTTPTask>> cancel;
    {
        std::lock_guard lock(tasksLock_);
        for (auto& [id, tracked] : tasks_) {
            auto task = tracked.task.lock();
            if (!task) continue;
            if (task->kind() == platform::HTTPTask::Kind::Data) continue;
            if (task->kind() == platform::HTTPTask::Kind::Download && tracked.description &&
                *tracked.description == kNoticePkgDownloadTaskDescription)
                continue;
            cancel.push_back(task);
        }
    }
    for (auto& task : cancel) task->cancel();
}

void KQHTTPNetWorkMannager::updateCookiePlexoSES(const std::string& responseURL) {
    const std::string apiHost = KQDomainConfig::replaceHost2(HostTable::host(HostTable::kDriveApi));
    if (apiHost.empty() || responseURL.find(apiHost) == std::string::npos) return;
    SessionCookies::current().renewSessionCookie(SessionCookies::current().answerCookieStorage().cookiesForURL(responseURL));
}

void KQHTTPNetWorkMannager::postIDCMigrationErrorNotification() {
    platform::NotificationCenter::defaultCenter().postOnMainThread(kReadOnlyLogoutNotification, this);
}

void KQHTTPNetWorkMannager::showPersonalFolderOffNotification() {
    platform::NotificationCenter::defaultCenter().postOnMainThread(kPersonalFolderOffNotification, this);
}

void KQHTTPNetWorkMannager::showIpRetrictNotification(const std::string& message) {
    platform::NotificationCenter::defaultCenter().postOnMainThread(kIpRestrictNotification, this,
                                                                   {{"ip", platform::Value(ipOfMessage(message))}});
}
