/*
 * Sends storage requests and blocks the calling thread until they end. A StorageApi target becomes
 * a request, send adds the cookies that apply, runs it as a task, waits in awaitTask and turns the
 * outcome into either an answer or a request error. The sessions, the configuration and the
 * register of running tasks sit in one process-wide state behind a mutex; configure swaps them and
 * cancelTransfers stops the registered uploads and downloads. The KQNetwork calls at the end are
 * thin wrappers over this path.
 */
#include "app/api/StorageNetwork.h"
#include "app/transport/SessionExpiry.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <set>
#include <string_view>
#include <chrono>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "app/shared/core/BlockingCall.h"
#include "platform/dispatch/Queue.h"
#include "app/api/KQFileUploadResult.h"
#include "app/api/KQNetwork.h"
#include "app/api/TransportRetry.h"
#include "app/core/KQPreferences.h"
#include "app/core/SessionCookies.h"
#include "app/transport/HostTable.h"
#include "platform/fs/FileManager.h"
#include "platform/net/ResumeData.h"
#include "platform/net/URLParts.h"
#include "platform/text/PercentEncoding.h"

using platform::Error;
using platform::HTTPRequest;
using platform::HTTPResponse;
using platform::HTTPSession;
using platform::HTTPTask;

namespace {

struct State {
    // Guards the members below. It is not recursive, so code holding it must not call session(),
    // track() or anything else here that locks.
    std::mutex mutex;
    StorageNetwork::Configuration configuration;
    std::shared_ptr<HTTPSession> session;
    std::shared_ptr<HTTPSession> defaultSession;
    // Weak, so the register does not keep a finished task alive.
    std::map<uint64_t, std::weak_ptr<HTTPTask>> tasks;
};

State& state() {
    static State* s = new State();  // outlives every static that may still send at exit
    return *s;
}

std::shared_ptr<HTTPSession> makeSession(const StorageNetwork::Configuration& c) {
    HTTPSession::Configuration config;
    // Both sessions are built with these same settings. The headers are taken once, when the
    // session is created, and an empty folder in the configuration selects the default download
    // directory.
    config.completionQueue = KQNetwork::callbackQueue();
    config.additionalHeaders = KQNetwork::sessionHeaders();
    config.downloadDirectory = c.downloadDirectory.empty() ? HTTPSession::defaultDownloadDirectory() : c.downloadDirectory;
    config.maxConnectionsPerHost = 8;
    return std::make_shared<HTTPSession>(std::move(config));
}

std::optional<int64_t> numericCode(const nlohmann::json& j) {
    // A body that failed to parse is not an object either, so it ends here without a code. A code
    // written as a string, such as "5", does not count.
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
bool StorageNetwork::awaitTask(const std::shared_ptr<HTTPTask>& task, const Poll& poll) {
    using namespace std::chrono;
    // With the default storage limit of 300 seconds, a task is cancelled once its byte count has
    // stood still for more than 360 seconds, noticed at the next two-second poll. A request
    // without a positive idle limit gets five minutes plus the same margin.
    const auto idle = task->request().idleTimeout.count() > 0 ? task->request().idleTimeout : milliseconds(kDefaultIdleLimit);
    auto lastChange = steady_clock::now();
    const auto cap = lastChange + kTransferCap;  // even a transfer that keeps moving ends by then
    // No real count is negative, so the first poll that does not end the task registers as
    // movement and starts the idle clock there.
    int64_t lastBytes = -1;
    for (;;) {
        if (poll(kProgressPoll)) return true;
        auto p = task->progress();
        int64_t bytes = p.bytesSent + p.bytesReceived;
        if (bytes != lastBytes) {
            lastBytes = bytes;
            lastChange = steady_clock::now();
        } else if (steady_clock::now() - lastChange > idle + kIdleMargin || steady_clock::now() > cap) {
            task->cancel();
            // Cancelling still has to deliver a completion. True here means it arrived, so the
            // caller reads a result as after a normal end; false means there is no result to read.
            return poll(kCancelWait);
        }
    }
}

void StorageNetwork::configure(Configuration configuration) {
    // The old sessions are moved out under the lock but released after it, so whatever their
    // teardown runs can take the lock itself.
    std::shared_ptr<HTTPSession> oldSession, oldDefault;
    {
        std::lock_guard lock(state().mutex);
        oldSession = std::move(state().session);
        oldDefault = std::move(state().defaultSession);
        state().configuration = std::move(configuration);
        state().tasks.clear();
    }
    // Dropping the sessions cancels what still runs.
    oldSession.reset();
    oldDefault.reset();
    // Must stay outside the lock: it asks for the download directory, which calls session() and
    // thereby creates the new session from the configuration just stored.
    removeUnrecordedPartials();
}

void StorageNetwork::removeUnrecordedPartials() {
    std::set<std::filesystem::path> recorded;
    for (const auto& temp : KQPreferences::resumeTempPaths()) {
        auto text = platform::FileManager::contents(temp);
        // A resume file that cannot be read or decoded protects nothing, so the partial it
        // belonged to counts as unrecorded.
        if (auto resume = text ? platform::ResumeData::deserialize(*text) : std::nullopt)
            recorded.insert(resume->partialFile.lexically_normal());
    }
    const std::filesystem::path dir = downloadDirectory();
    for (const auto& name : platform::FileManager::contentsOfDirectory(dir.string()).value_or(std::vector<std::string>{})) {
        // Both sides are normalised the same way because the comparison is by path text: "a/./b"
        // and "a/b" must match.
        const auto path = (dir / name).lexically_normal();
        if (name.rfind("download-", 0) != 0 || recorded.count(path)) continue;
        // Links are not followed, so a symbolic link or folder with a matching name is left in
        // place.
        auto facts = platform::FileManager::facts(path.string(), nullptr, platform::LinkMode::NoFollow);
        if (facts && facts->type == platform::ItemType::File) platform::FileManager::removeItem(path.string());
    }
}

std::shared_ptr<HTTPSession> StorageNetwork::session() {
    std::lock_guard lock(state().mutex);
    // Created on first use under the lock, so threads that arrive together share one session.
    // makeSession therefore runs with the lock held and must not call back into this state.
    if (!state().session) state().session = makeSession(state().configuration);
    return state().session;
}

std::shared_ptr<HTTPSession> StorageNetwork::defaultSession() {
    std::lock_guard lock(state().mutex);
    if (!state().defaultSession) state().defaultSession = makeSession(state().configuration);
    return state().defaultSession;
}

std::filesystem::path StorageNetwork::downloadDirectory() { return session()->downloadDirectory(); }

namespace {

// The hosts of the host table, parsed again only when one of its values changed.
const std::vector<std::string>& configuredHosts() {
    std::string values;
    // The line break separates the values; without it "a" then "bc" would look the same as "ab"
    // then "c", and a change could go unnoticed.
    for (auto role : HostTable::allRoles()) values += HostTable::host(role) + '\n';
    thread_local std::string seen;
    thread_local std::vector<std::string> hosts;
    // The cache belongs to the thread and needs no lock. The returned reference holds until this
    // thread calls again after a host value changed.
    if (values == seen && !seen.empty()) return hosts;
    hosts.clear();
    for (auto role : HostTable::allRoles()) {
        std::string hostPort;
        bool secure = true;
        HostTable::parseValue(HostTable::host(role), hostPort, secure);
        // The scheme is there only so the parser accepts the value; the host alone is kept, so
        // ports play no part in the match.
        if (auto configured = platform::URLParts::parse("http://" + hostPort)) hosts.push_back(configured->host);
    }
    seen = std::move(values);
    return hosts;
}

bool isConfigured(const platform::URLParts& parts) {
    const auto& hosts = configuredHosts();
    return std::find(hosts.begin(), hosts.end(), parts.host) != hosts.end();
}

}  // namespace

bool StorageNetwork::isConfiguredHost(const std::string& url) {
    auto parts = platform::URLParts::parse(url);
    return parts && isConfigured(*parts);
}

std::optional<std::string> StorageNetwork::cookieHeader(const std::string& url) {
    auto parts = platform::URLParts::parse(url);
    if (!parts || !isConfigured(*parts)) return std::nullopt;
    auto now = std::chrono::system_clock::now();
    std::string out;
    const bool held = SessionCookies::current().visitCookies([&](const platform::Cookie& c) {
        // A secure cookie is held back from a plain http URL, and expiry is judged by the one time
        // taken before the visit.
        if (c.name.empty() || c.isExpired(now) || (c.secure && !parts->isSecure())) return;
        std::string_view domain = c.domain;
        if (!domain.empty() && domain[0] == '.') domain.remove_prefix(1);
        // A cookie without a domain is never sent. A host-only cookie needs the exact host; others
        // follow the jar's domain rule, with a leading dot dropped first.
        bool hostOk = domain.empty() ? false
                                     : (c.hostOnly ? parts->host == domain
                                                   : platform::CookieJar::domainMatches(parts->host, std::string(domain)));
        if (!hostOk || !platform::CookieJar::pathMatches(parts->path, c.path.empty() ? "/" : c.path)) return;
        if (!out.empty()) out += "; ";
        out.append(c.name).append("=").append(c.value);
    });
    if (!held || out.empty()) return std::nullopt;
    return out;
}

void StorageNetwork::applyCookies(HTTPRequest& request) {
    // Any cookie header already on the request is removed as well, so the only one it can carry is
    // that computed for its present URL.
    request.useCookies = false;
    request.headers.remove("cookie");
    if (auto header = cookieHeader(request.url)) request.headers.set("cookie", *header);
}

void StorageNetwork::track(const std::shared_ptr<HTTPTask>& task) {
    std::lock_guard lock(state().mutex);
    state().tasks[task->identifier()] = task;
}

void StorageNetwork::untrack(const std::shared_ptr<HTTPTask>& task) {
    std::lock_guard lock(state().mutex);
    state().tasks.erase(task->identifier());
}

void StorageNetwork::cancelTransfers() {
    // Strong references are collected under the lock and the cancelling happens after it, so a
    // completion that leads to untrack() cannot deadlock.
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

Error StorageNetwork::requestError(RequestErrorKind kind, const std::optional<Error>& underlying,
                                     const std::string& description) {
    Error e(kRequestErrorDomain, kind, {{Error::kDescriptionKey, description}});
    if (underlying) e.setUnderlying(*underlying);
    return e;
}

Error StorageNetwork::httpStatusError(int status, const std::string& body) {
    std::map<std::string, std::string> info;
    // Parsed without exceptions: a body that is not a JSON object simply gives empty user info.
    // For {"code":5,"message":"x"} the info holds "5" and "x"; strings are taken directly because
    // dump() would add quotes.
    auto j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_object())
        for (auto it = j.begin(); it != j.end(); ++it)
            info[it.key()] = it->is_string() ? it->get<std::string>() : it->dump();
    return Error(Error::kURLDomain, status, std::move(info));
}

StorageNetwork::AnswerResult StorageNetwork::send(HTTPRequest request, int retry, HTTPTask::Kind kind) {
    // Cookies and limits are set once, before the loop, so a re-send repeats the same request.
    applyCookies(request);
    // A storage time limit is an idle limit: a long transfer that keeps moving is not cut.
    if (request.timeout.count() > 0) {
        request.idleTimeout = request.timeout;
        request.timeout = std::chrono::milliseconds(0);
    }
    auto http = session();
    for (;;) {
        auto call = BlockingCall<HTTPResponse>::make();
        // The completion holds its own copy of call, so it can still finish it after this thread
        // has stopped waiting.
        auto completion = [call](const HTTPResponse& r) { call->finish(r); };
        std::shared_ptr<HTTPTask> task = kind == HTTPTask::Kind::Upload ? http->uploadTask(request, completion)
                                                                        : http->dataTask(request, completion);
        // Registered before the start, so cancelTransfers can find the task from its first moment.
        track(task);
        // The answer comes straight to this thread.
        task->startAwaited();
        bool ended = awaitTask(task, [&](std::chrono::milliseconds limit) { return task->await(limit); });
        task->stopAwaiting();
        untrack(task);
        if (!ended)
            return {std::nullopt, requestError(transport, Error(Error::kURLDomain, platform::URLError::TimedOut),
                                               "The request did not end.")};
        HTTPResponse response = call->result();
        if (response.error) {
            // A time-out already waited the transfer's whole limit: it ends the request.
            bool timedOut = response.error->code() == platform::URLError::TimedOut;
            // The request was not moved into the task, so the next turn can build a new one from
            // it.
            if (!timedOut && TransportRetry::takeResend(retry, response.error)) continue;
            return {std::nullopt, requestError(transport, response.error, describe("The request failed:", response.error))};
        }
        Answer answer{response.status, std::move(response.body), std::move(response.headers)};
        if (answer.status == 200) {
            auto j = nlohmann::json::parse(answer.body, nullptr, false);
            // Status 200 alone is not success: the body may carry a code that ends the session.
            // That is reported and returned as an error, without a re-send. Other 2xx answers skip
            // this check.
            if (auto code = numericCode(j); code && SessionExpiry::endsSession(*code, SessionExpiry::Stack::Typed)) {
                SessionExpiry::report(*code);
                return {std::nullopt, requestError(resultCode, Error("KQResultCode", *code),
                                                   "The session is no longer valid.")};
            }
        }
        if (answer.status >= 200 && answer.status <= 299) return {std::move(answer), std::nullopt};
        return {std::nullopt, requestError(httpStatus, httpStatusError(answer.status, answer.body),
                                           "The server answered status " + std::to_string(answer.status) + ".")};
    }
}

StorageNetwork::AnswerResult StorageNetwork::request(const StorageApi& target, int retry) {
    Error error;
    auto req = target.makeRequest(&error);
    if (!req) return {std::nullopt, requestError(transport, error, "The storage address is not valid.")};
    // The kind also decides whether cancelTransfers stops the request: it cancels uploads and
    // leaves data requests running.
    auto kind = target.kind() == StorageApi::Case::uploadFile || target.kind() == StorageApi::Case::parallelUpload
                    ? HTTPTask::Kind::Upload
                    : HTTPTask::Kind::Data;
    return send(std::move(*req), retry, kind);
}

// The blocking storage calls of the typed client.
std::pair<std::optional<std::string>, std::optional<Error>> KQNetwork::uploadFile(
    const std::string& uploadUrl, const std::string& filePath, const std::string& fileName,
    const std::optional<std::string>& writeMode) {
    // Goes through decodedWait, which takes its re-send count from the target: one for an upload.
    // The access key comes from the decoded answer.
    auto [model, error] = StorageNetwork::decodedWait<KQFileUploadResult>(StorageApi::uploadFile(uploadUrl, filePath, fileName, writeMode));
    if (!model) return {std::nullopt, error};
    return {model->accessKey(), std::nullopt};
}

StorageNetwork::AnswerResult KQNetwork::parallelUploadPart(const std::string& uploadUrl,
                                                                    const std::string& fileName,
                                                                    const std::string& parallelKey, int64_t partNo,
                                                                    std::string fileData, bool overWrite,
                                                                    const std::string& expect) {
    // One re-send for a part, passed here directly. The raw answer is returned, leaving its body
    // for the caller to interpret.
    return StorageNetwork::request(
        StorageApi::parallelUpload(uploadUrl, fileName, parallelKey, partNo, std::move(fileData), overWrite, expect), 1);
}

StorageNetwork::AnswerResult KQNetwork::parallelUploadPart(const std::string& uploadUrl, const std::string& fileName,
                                                           const std::string& parallelKey, int64_t partNo,
                                                           StorageApi::FileRange part, bool overWrite,
                                                           const std::string& expect) {
    return StorageNetwork::request(
        StorageApi::parallelUpload(uploadUrl, fileName, parallelKey, partNo, std::move(part), overWrite, expect), 1);
}

std::optional<Error> KQNetwork::parallelComplete(const std::string& uploadUrl, const std::string& parallelKey,
                                                        bool overWrite) {
    // No re-send for this step. The answer body is dropped: an empty result means a 2xx status and
    // no session-ending code.
    return StorageNetwork::request(StorageApi::parallelComplete(uploadUrl, parallelKey, overWrite), 0).second;
}

std::optional<Error> KQNetwork::parallelReset(const std::string& uploadUrl, const std::string& parallelKey) {
    return StorageNetwork::request(StorageApi::parallelReset(uploadUrl, parallelKey), 0).second;
}
