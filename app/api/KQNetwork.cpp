#include "app/api/KQNetwork.h"
#include "app/transport/SessionExpiry.h"

#include <filesystem>

#include "app/api/QueryArrayEncoding.h"
#include "app/core/KQCommonTool.h"
#include "app/core/KQDevice.h"
#include "app/log/KQLog.h"
#include "app/api/TransportRetry.h"
#include "app/core/SessionCookies.h"
#include "app/core/TimingSetting.h"
#include "app/transport/KQDomainConfig.h"
#include "app/transport/ParameterEncoding.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/fs/FileManager.h"
#include "platform/net/URLParts.h"

using nlohmann::json;

namespace {

struct Provider {
    std::shared_ptr<platform::Queue> queue;
    platform::HTTPHeaders headers;
    std::unique_ptr<platform::HTTPSession> session;
};

Provider& provider() {
    static Provider* p = [] {
        auto* made = new Provider();  // lives until exit
        made->queue = platform::Queue::create(KQNetwork::kCallbackQueueLabel, platform::Queue::Kind::Concurrent);
        const std::string guid = KQDevice::guid();
        made->headers.set("User-Agent", KQCommonTool::userAgent());
        made->headers.set("KQDriveSvcType", KQDomainConfig::clientServiceType() + guid);
        made->headers.set("UniqueKey", guid);
        made->headers.set("x-addon-client-key", guid);
        platform::HTTPSession::Configuration configuration;
        configuration.completionQueue = made->queue;
        configuration.additionalHeaders = made->headers;
        made->session = std::make_unique<platform::HTTPSession>(configuration);
        return made;
    }();
    return *p;
}

const char* methodText(HTTPMethod method) {
    switch (method) {
    case HTTPMethod::POST: return "POST";
    case HTTPMethod::DELETE: return "DELETE";
    default: return "GET";
    }
}

std::map<std::string, std::string> userInfoOf(const json& object) {
    std::map<std::string, std::string> info;
    for (auto it = object.begin(); it != object.end(); ++it)
        info[it.key()] = it->is_string() ? it->get<std::string>() : it->dump();
    return info;
}

}  // namespace

void KQNetworkPlugin::adjustTimeout(platform::HTTPRequest& request, const KQApiTargetType& target) {
    switch (target.targetKind()) {
    case ApiTargetKind::Brisa: request.timeout = KQNetwork::timeouts().brisa; break;
    case ApiTargetKind::Storage: request.timeout = KQNetwork::timeouts().storage; break;
    default: break;
    }
}

KQNetwork::Timeouts KQNetwork::timeouts() {
    static auto* reading = new DefaultsReading<Timeouts>([] {  // lives until exit
        const Timeouts fallback;
        return Timeouts{timingSetting(kSessionTimeoutKey, fallback.session, 0),
                        timingSetting(kBrisaTimeoutKey, fallback.brisa, 0),
                        timingSetting(kStorageTimeoutKey, fallback.storage, 0)};
    });
    return reading->get();
}

const std::shared_ptr<platform::Queue>& KQNetwork::callbackQueue() { return provider().queue; }
platform::HTTPSession& KQNetwork::sharedSession() { return *provider().session; }
const platform::HTTPHeaders& KQNetwork::sessionHeaders() { return provider().headers; }

RetryCounter KQNetwork::makeRetryCounter(int64_t count) { return std::make_shared<std::atomic<int64_t>>(count); }

std::optional<platform::HTTPRequest> KQNetwork::buildRequest(const KQApiTargetType& target, platform::Error* error) {
    platform::HTTPRequest request;
    request.url = target.baseURL() + target.path();
    request.method = methodText(target.method());
    if (!platform::URLParts::parse(request.url)) {
        if (error) *error = platform::Error(platform::Error::kURLDomain, platform::URLError::BadURL);
        return std::nullopt;
    }
    for (const auto& [name, value] : target.headers()) request.headers.set(name, value);
    const ApiTask task = target.task();
    if (task.kind == ApiTask::Kind::QueryArray) {
        if (!QueryArrayEncoding::encode(request, task.urlParameters, error)) return std::nullopt;
    } else {
        request.url = ParameterEncoding::appendQuery(request.url, ParameterEncoding::queryString(task.urlParameters));
    }
    switch (task.kind) {
    case ApiTask::Kind::TextBody: request.setBody(task.body); break;
    case ApiTask::Kind::JSONBody:
        request.setBody(task.jsonBody.dump(-1, ' ', false, json::error_handler_t::replace));
        if (!request.headers.contains("Content-Type")) request.headers.set("Content-Type", "application/json");
        break;
    case ApiTask::Kind::Multipart:
        for (const auto& part : task.parts) {
            if (part.isFile()) request.addMultipartFile(part.name, part.filePath, part.fileName, part.contentType);
            else request.addMultipartField(part.name, part.value, part.contentType);
        }
        break;
    default:
        if (request.method == "POST") request.setBody("");
        break;
    }
    request.timeout = timeouts().session;
    request.noCache = true;
    request.useCookies = false;
    KQNetworkPlugin::adjustTimeout(request, target);
    return request;
}

namespace {
std::shared_ptr<platform::HTTPTask> startRequest(const RequestTarget& target, const RetryCounter& retry,
                                                 RequestCompletion completion, bool awaited);
}

void KQNetwork::send(const RequestTarget& target, const RetryCounter& retry, RequestCompletion completion) {
    startRequest(target, retry, std::move(completion), false);
}

std::shared_ptr<platform::HTTPTask> KQNetwork::sendAwaited(const RequestTarget& target, const RetryCounter& retry,
                                                           RequestCompletion completion) {
    return startRequest(target, retry, std::move(completion), true);
}

namespace {
std::shared_ptr<platform::HTTPTask> startRequest(const RequestTarget& target, const RetryCounter& retry,
                                                 RequestCompletion completion, bool awaited) {
    auto& p = provider();
    platform::Error error;
    auto request = KQNetwork::buildRequest(*target, &error);
    if (!request) {
        RequestResult result;
        result.error = RequestError{RequestError::Kind::Transport, std::nullopt, error, std::nullopt};
        p.queue->async([result, target, retry, completion] { KQNetwork::handleResponse(result, target, retry, completion); });
        return nullptr;
    }
    const bool download = target->task().kind == ApiTask::Kind::Download;
    const std::string destination = target->task().destination;
    platform::HTTPSession* session = p.session.get();  // lives as long as the process
    auto onAnswer = [target, retry, completion, download, destination, session](const platform::HTTPResponse& r) {
        // This layer keeps no resume record: a failed download leaves no partial file behind.
        if (download && r.resumeData) session->discardResumeData(*r.resumeData);
        RequestResult result;
        if (!r.ok() && r.status == 0) {
            result.error = RequestError{RequestError::Kind::Transport, std::nullopt, *r.error, std::nullopt};
        } else if (!r.ok()) {
            RequestAnswer answer{r.status, r.body, r.url.empty() ? std::nullopt : std::optional<std::string>(r.url), r.headers, {}};
            result.error = RequestError{RequestError::Kind::Transport, answer, *r.error, std::nullopt};
        } else {
            RequestAnswer answer{r.status, r.body, r.url.empty() ? std::nullopt : std::optional<std::string>(r.url), r.headers, {}};
            if (download && !r.file.empty() && r.status >= 200 && r.status <= 299) {
                bool placed = platform::FileManager::moveReplacing(r.file, destination);
                answer.file = placed ? destination : std::string();
            }
            result.answer = answer;
        }
        KQNetwork::handleResponse(result, target, retry, completion);
    };
    auto task = download ? p.session->downloadTask(std::move(*request), onAnswer)
                         : p.session->dataTask(std::move(*request), onAnswer);
    if (awaited) task->startAwaited();
    else task->start();
    return task;
}
}  // namespace

void KQNetwork::request(const RequestTarget& target, RequestCompletion completion) {
    send(target, makeRetryCounter(target->retryTimes()), std::move(completion));
}

void KQNetwork::request(const RequestTarget& target, RequestCompletion completion, const RetryCounter& retry) {
    send(target, retry, std::move(completion));
}

void KQNetwork::requestBrisaApi(const RequestTarget& target, RequestCompletion completion, const RetryCounter& retry) {
    send(target, retry, std::move(completion));
}

void KQNetwork::handleResponse(const RequestResult& result, const RequestTarget& target, const RetryCounter& retry,
                               const RequestCompletion& completion) {
    if (!result.ok()) {
        if (result.error->kind == RequestError::Kind::Transport && retry &&
            TransportRetry::takeResend(*retry, result.error->underlying)) {
            send(target, retry, completion);
            return;
        }
        if (completion) completion(result);
        return;
    }
    const RequestAnswer& answer = *result.answer;
    refreshSessionCookie(answer.responseURL, *target, answer.headers);
    if (answer.status == 200) {
        if (checkResultCode(answer.body)) {
            if (completion) completion(result);
            return;
        }
        json body = json::parse(answer.body, nullptr, false);
        const int64_t code = body["code"].get<int64_t>();
        const char* domain =
            SessionExpiry::endsSession(code, SessionExpiry::Stack::Typed) ? "Cookie Error" : "IDC migration";
        RequestResult failed;
        failed.error = RequestError{RequestError::Kind::ResultCode, std::nullopt, platform::Error(domain, code),
                                      std::nullopt};
        if (completion) completion(failed);
        return;
    }
    if (answer.status >= 201 && answer.status <= 299) {
        if (completion) completion(result);
        return;
    }
    json body = json::parse(answer.body, nullptr, false);
    if (!body.is_discarded() && body.is_object() && answer.status == 403 && !body.empty() && body.contains("code") &&
        body["code"].is_string()) {
        const std::string name = body["code"].get<std::string>();
        if (name == "IP_ADDRESS_RESTRICTED") {
            if (body.contains("description") && body["description"].is_string()) {
                const std::string text = body["description"].get<std::string>();
                auto colon = text.rfind(':');
                const std::string ip = colon == std::string::npos ? text : text.substr(colon + 1);
                platform::Queue::main()->async([ip] { postIpRestrictNotification(ip); });
            }
        } else if (name == "ACCESS_DENIED") {
            platform::NotificationCenter::defaultCenter().post(kReloadPersonalFolderNotification);
        }
    }
    RequestError error{RequestError::Kind::HTTPStatus, std::nullopt, std::nullopt, std::nullopt};
    std::map<std::string, std::string> info;
    if (!body.is_discarded() && body.is_object()) {
        info = userInfoOf(body);
        error.body = body;
    }
    error.underlying = platform::Error(platform::Error::kURLDomain, answer.status, info);
    RequestResult failed;
    failed.error = error;
    if (completion) completion(failed);
}

bool KQNetwork::checkResultCode(const std::string& body) {
    // Only the top level's "code" is read: nothing below it is built.
    const json::parser_callback_t topLevelCode = [](int depth, json::parse_event_t event, json& parsed) {
        return event != json::parse_event_t::key || depth != 1 || parsed == "code";
    };
    json object = json::parse(body, topLevelCode, false);
    if (object.is_discarded() || !object.is_object() || !object.contains("code") ||
        !object["code"].is_number_integer())
        return true;
    const int64_t code = object["code"].get<int64_t>();
    auto& center = platform::NotificationCenter::defaultCenter();
    if (SessionExpiry::endsSession(code, SessionExpiry::Stack::Typed)) {
        SessionExpiry::report(code);
    } else if (code == 1998 || code == 2003) {
        center.postOnMainThread("KQDReadOnlyLogoutNotification");
    } else {
        return true;
    }
    // The record names the code only: answers carry user data.
    KQLogError(kKQLogCategoryApiResult,
               std::to_string(code) + " error, result={\"code\":" + std::to_string(code) + "}");
    return false;
}

void KQNetwork::refreshSessionCookie(const std::optional<std::string>& url, const KQApiTargetType& target,
                                     const platform::HTTPHeaders& headers) {
    if (!url || url->empty()) {
        std::printf("responseUrl is nil\n");
        return;
    }
    auto& storage = SessionCookies::current().answerCookieStorage();
    storage.storeResponseHeaders(headers, *url);
    if (target.targetKind() != ApiTargetKind::Sync) return;
    SessionCookies::current().renewSessionCookie(storage.cookiesForURL(*url));
}

void KQNetwork::postIpRestrictNotification(const std::string& ip) {
    platform::NotificationCenter::defaultCenter().post("KQSyncIpRetrictNotification", nullptr,
                                                       {{"ip", platform::Value(ip)}});
}

MapResult<json> KQNetwork::mapJSONDictionary(const RequestResult& result) {
    if (!result.ok()) return {std::nullopt, result.error};
    json body = json::parse(result.answer->body, nullptr, false);
    if (result.answer->body.empty() || body.is_discarded() || !body.is_object())
        return {std::nullopt, RequestError{RequestError::Kind::Mapping, result.answer, std::nullopt, std::nullopt}};
    return {body, std::nullopt};
}

void KQNetwork::finishBlockingRequest(const RequestResult& result, std::optional<RequestAnswer>& answer,
                                      std::optional<RequestError>& error, platform::Semaphore& semaphore) {
    if (result.ok()) answer = result.answer;
    else error = result.error;
    semaphore.signal();
}

void KQNetwork::reportError(const RequestResult& result, const std::function<void(const RequestError*)>& to) {
    if (!to) return;
    to(result.ok() ? nullptr : &*result.error);
}

platform::Error KQNetwork::toError(const RequestError& error) {
    platform::Error out(kErrorDomain, static_cast<int64_t>(error.kind));
    if (error.underlying) out.setUnderlying(*error.underlying);
    return out;
}
