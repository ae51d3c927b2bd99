#include "app/api/KQStorageNetwork.h"

#include <charconv>
#include <chrono>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/dispatch/Queue.h"
#include "app/api/KQFileUploadResult.h"
#include "platform/net/URLParts.h"
#include "platform/text/PercentEncoding.h"

using platform::Error;
using platform::HTTPRequest;
using platform::HTTPResponse;
using platform::HTTPSession;
using platform::HTTPTask;

namespace {

struct State {
    std::mutex mutex;
    KQStorageNetwork::Configuration configuration;
    std::shared_ptr<HTTPSession> session;
    std::shared_ptr<HTTPSession> defaultSession;
    std::map<uint64_t, std::weak_ptr<HTTPTask>> tasks;
};

State& state() {
    static State* s = new State();  // outlives every static that may still send at exit
    return *s;
}

std::shared_ptr<HTTPSession> makeSession(const KQStorageNetwork::Configuration& c, bool withCookies) {
    HTTPSession::Configuration config;
    config.completionQueue = platform::Queue::create("com.Zelta.PlexoDrive.BackgroundQueue.api",
                                                     platform::Queue::Kind::Concurrent);
    if (withCookies) config.cookieJar = c.cookieJar;
    config.downloadDirectory = c.downloadDirectory.empty() ? HTTPSession::defaultDownloadDirectory() : c.downloadDirectory;
    config.maxConnectionsPerHost = 8;
    return std::make_shared<HTTPSession>(std::move(config));
}

// Session-ending result codes a 200 answer may carry.
bool isSessionResultCode(int64_t code) { return code == 2001 || code == 2002; }

std::optional<int64_t> numericCode(const nlohmann::json& j) {
    if (!j.is_object()) return std::nullopt;
    auto it = j.find("code");
    if (it == j.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<int64_t>();
}

std::string describe(const std::string& what, const std::optional<Error>& e) {
    return e ? what + " " + e->localizedDescription() : what;
}

}  // namespace

// The bound follows the transfer: while bytes move the wait goes on; when nothing moved for
// longer than the request's idle limit (plus a margin) the task is cancelled.
bool KQStorageNetwork::awaitTask(const std::shared_ptr<HTTPTask>& task, platform::Semaphore& done) {
    using namespace std::chrono;
    const auto idle = task->request().idleTimeout.count() > 0 ? task->request().idleTimeout : milliseconds(minutes(5));
    auto lastChange = steady_clock::now();
    int64_t lastBytes = -1;
    for (;;) {
        if (done.wait(seconds(2))) return true;
        auto p = task->progress();
        int64_t bytes = p.bytesSent + p.bytesReceived;
        if (bytes != lastBytes) {
            lastBytes = bytes;
            lastChange = steady_clock::now();
        } else if (steady_clock::now() - lastChange > idle + seconds(60)) {
            task->cancel();
            return done.wait(seconds(60));
        }
    }
}

struct KQStorageNetwork::Box {
    platform::Semaphore done{0};
    HTTPResponse response;
};

void KQStorageNetwork::configure(Configuration configuration) {
    std::shared_ptr<HTTPSession> oldSession, oldDefault;
    {
        std::lock_guard lock(state().mutex);
        oldSession = std::move(state().session);
        oldDefault = std::move(state().defaultSession);
        state().configuration = std::move(configuration);
        state().tasks.clear();
    }
    // Dropping the sessions cancels what still runs.
}

std::shared_ptr<HTTPSession> KQStorageNetwork::session() {
    std::lock_guard lock(state().mutex);
    if (!state().session) state().session = makeSession(state().configuration, true);
    return state().session;
}

std::shared_ptr<HTTPSession> KQStorageNetwork::defaultSession() {
    std::lock_guard lock(state().mutex);
    // Resumed downloads carry no cookies at all: the storage URL authenticates itself.
    if (!state().defaultSession) state().defaultSession = makeSession(state().configuration, false);
    return state().defaultSession;
}

std::filesystem::path KQStorageNetwork::downloadDirectory() { return session()->downloadDirectory(); }

bool KQStorageNetwork::mayCarryCookies(const std::string& url) {
    auto parts = platform::URLParts::parse(url);
    if (!parts) return false;
    std::lock_guard lock(state().mutex);
    const auto& c = state().configuration;
    return c.cookieJar && c.isConfiguredHost && c.isConfiguredHost(parts->host);
}

void KQStorageNetwork::track(const std::shared_ptr<HTTPTask>& task) {
    std::lock_guard lock(state().mutex);
    state().tasks[task->identifier()] = task;
}

void KQStorageNetwork::untrack(const std::shared_ptr<HTTPTask>& task) {
    std::lock_guard lock(state().mutex);
    state().tasks.erase(task->identifier());
}

void KQStorageNetwork::cancelTransfers() {
    std::vector<std::shared_ptr<HTTPTask>> running;
    {
        std::lock_guard lock(state().mutex);
        for (auto& [id, weak] : state().tasks)
            if (auto t = weak.lock()) running.push_back(std::move(t));
    }
    for (const auto& t : running) {
        if (t->kind() == HTTPTask::Kind::Download) t->cancelKeepingResumeData();
        else if (t->kind() == HTTPTask::Kind::Upload) t->cancel();
    }
}

Error KQStorageNetwork::requestError(RequestErrorKind kind, const std::optional<Error>& underlying,
                                     const std::string& description) {
    Error e(kRequestErrorDomain, kind, {{Error::kDescriptionKey, description}});
    if (underlying) e.setUnderlying(*underlying);
    return e;
}

Error KQStorageNetwork::httpStatusError(int status, const std::string& body) {
    std::map<std::string, std::string> info;
    auto j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_object())
        for (auto it = j.begin(); it != j.end(); ++it)
            info[it.key()] = it->is_string() ? it->get<std::string>() : it->dump();
    return Error(Error::kURLDomain, status, std::move(info));
}

KQStorageNetwork::AnswerResult KQStorageNetwork::send(HTTPRequest request, int retry, HTTPTask::Kind kind) {
    request.useCookies = mayCarryCookies(request.url);
    // A storage time limit is an idle limit: a long transfer that keeps moving is not cut.
    if (request.timeout.count() > 0) {
        request.idleTimeout = request.timeout;
        request.timeout = std::chrono::milliseconds(0);
    }
    auto http = session();
    for (;;) {
        auto box = std::make_shared<Box>();
        auto completion = [box](const HTTPResponse& r) {
            box->response = r;
            box->done.signal();
        };
        std::shared_ptr<HTTPTask> task = kind == HTTPTask::Kind::Upload ? http->uploadTask(request, completion)
                                                                        : http->dataTask(request, completion);
        track(task);
        task->start();
        bool ended = awaitTask(task, box->done);
        untrack(task);
        if (!ended)
            return {std::nullopt, requestError(transport, Error(Error::kURLDomain, platform::URLError::TimedOut),
                                               "The request did not end.")};
        HTTPResponse response = std::move(box->response);
        if (response.error) {
            bool cancelled = response.error->code() == platform::URLError::Cancelled;
            if (retry > 0 && !cancelled) {
                --retry;
                continue;
            }
            return {std::nullopt, requestError(transport, response.error, describe("The request failed:", response.error))};
        }
        Answer answer{response.status, std::move(response.body), std::move(response.headers)};
        if (answer.status == 200) {
            auto j = nlohmann::json::parse(answer.body, nullptr, false);
            if (auto code = numericCode(j); code && isSessionResultCode(*code))
                return {std::nullopt, requestError(resultCode, Error("KQResultCode", *code),
                                                   "The session is no longer valid.")};
        }
        if (answer.status >= 200 && answer.status <= 299) return {std::move(answer), std::nullopt};
        return {std::nullopt, requestError(httpStatus, httpStatusError(answer.status, answer.body),
                                           "The server answered status " + std::to_string(answer.status) + ".")};
    }
}

KQStorageNetwork::AnswerResult KQStorageNetwork::request(const StorageApi& target, int retry) {
    Error error;
    auto req = target.makeRequest(&error);
    if (!req) return {std::nullopt, requestError(transport, error, "The storage address is not valid.")};
    auto kind = target.kind() == StorageApi::Case::uploadFile || target.kind() == StorageApi::Case::parallelUpload
                    ? HTTPTask::Kind::Upload
                    : HTTPTask::Kind::Data;
    return send(std::move(*req), retry, kind);
}

std::pair<std::optional<std::string>, std::optional<Error>> KQStorageNetwork::uploadFile(
    const std::string& uploadUrl, const std::string& filePath, const std::string& fileName,
    const std::optional<std::string>& writeMode) {
    auto [model, error] = decodedWait<KQFileUploadResult>(StorageApi::uploadFile(uploadUrl, filePath, fileName, writeMode));
    if (!model) return {std::nullopt, error};
    return {model->accessKey(), std::nullopt};
}

KQStorageNetwork::AnswerResult KQStorageNetwork::parallelUploadPart(const std::string& uploadUrl,
                                                                    const std::string& fileName,
                                                                    const std::string& parallelKey, int64_t partNo,
                                                                    std::string fileData, bool overWrite,
                                                                    const std::string& expect) {
    return request(StorageApi::parallelUpload(uploadUrl, fileName, parallelKey, partNo, std::move(fileData), overWrite,
                                              expect),
                   1);
}

std::optional<Error> KQStorageNetwork::parallelComplete(const std::string& uploadUrl, const std::string& parallelKey,
                                                        bool overWrite) {
    return request(StorageApi::parallelComplete(uploadUrl, parallelKey, overWrite), 0).second;
}

std::optional<Error> KQStorageNetwork::parallelReset(const std::string& uploadUrl, const std::string& parallelKey) {
    return request(StorageApi::parallelReset(uploadUrl, parallelKey), 0).second;
}

namespace {

std::string apiBase() {
    std::lock_guard lock(state().mutex);
    return state().configuration.apiBaseURL;
}

platform::HTTPHeaders identityHeaders() {
    std::lock_guard lock(state().mutex);
    return state().configuration.identityHeaders;
}

std::string enc(const std::string& s) {
    return platform::PercentEncoding::encode(s, platform::PercentEncoding::unreserved());
}

}  // namespace

std::pair<std::optional<KQFileCheckUploadResult>, std::optional<Error>> KQStorageNetwork::checkUpload(
    const std::string& parentResKey, int64_t resourceLocation, const std::string& fileName, int64_t fileSize,
    const std::string& modifiedTime, bool overwrite) {
    HTTPRequest r(apiBase() + "/rl/" + std::to_string(resourceLocation) + "/v1/files/" + enc(parentResKey) +
                      "?service=drive",
                  "POST");
    r.headers = identityHeaders();
    std::string addonKey = r.headers.value("x-addon-client-key").value_or("");
    nlohmann::json body{{"fileName", fileName}, {"fileSize", fileSize}, {"modifiedTime", modifiedTime},
                        {"overwrite", overwrite}, {"addonKey", addonKey}, {"service", "drive"}};
    r.setBody(body.dump());
    r.headers.set("Content-Type", "application/json");
    r.timeout = std::chrono::seconds(60);
    auto [answer, error] = send(std::move(r), 0, HTTPTask::Kind::Data);
    if (!answer) return {std::nullopt, error};
    return mapModel<KQFileCheckUploadResult>(*answer);
}

std::pair<std::optional<KQFileInfo>, std::optional<Error>> KQStorageNetwork::fileInfo(const std::string& resourceKey,
                                                                                     int64_t resourceLocation) {
    HTTPRequest r(apiBase() + "/service/rl/" + std::to_string(resourceLocation) + "/file/get?resourceKey=" +
                  enc(resourceKey) + "&service=drive");
    r.headers = identityHeaders();
    r.timeout = std::chrono::seconds(60);
    auto [answer, error] = send(std::move(r), 0, HTTPTask::Kind::Data);
    if (!answer) return {std::nullopt, error};
    // Wrapped answer: {code (text), message, result}; "0" is success.
    auto j = nlohmann::json::parse(answer->body, nullptr, false);
    if (!j.is_object() || !j.contains("code") || !j["code"].is_string())
        return {std::nullopt, requestError(mapping, KQModelCoder::parseError(), "The answer could not be decoded.")};
    std::string code = j["code"].get<std::string>();
    std::string message = j.contains("message") && j["message"].is_string() ? j["message"].get<std::string>() : "";
    if (code != "0") {
        int64_t number = -1;
        const char* first = code.data() + (!code.empty() && code[0] == '+' ? 1 : 0);
        const char* last = code.data() + code.size();
        int64_t parsed = 0;
        auto [end, ec] = std::from_chars(first, last, parsed);
        if (ec == std::errc() && end == last && first != last) number = parsed;
        return {std::nullopt, Error(message, number)};
    }
    if (!j.contains("result") || j["result"].is_null())
        return {std::nullopt, requestError(mapping, std::nullopt, "The answer carries no result.")};
    platform::Error decodeError;
    auto info = KQModelCoder::decode<KQFileInfo>(j["result"], &decodeError);
    if (!info) return {std::nullopt, requestError(mapping, decodeError, "The answer could not be decoded.")};
    return {std::move(info), std::nullopt};
}
