// The blocking facade: calling pattern, page loop, server time, folder children and change lists.
#include <mutex>

#include "app/core/KQPreferences.h"
#include "app/shared/core/AppHooks.h"
#include "app/log/KQLog.h"
#include "app/transport/KQAPIConnector.h"
#include "app/transport/KQDomainConfig.h"
#include "app/shared/core/BlockingCall.h"
#include "app/transport/KQResourceConfig.h"
#include "app/facade/KQServerDataModel.h"
#include "platform/foundation/UserDefaults.h"

using Json = KQServerDataModel::Json;
using platform::Error;

namespace {

// Waits for classic requests and turns their JSON answers into lists, times and codes. Most of
// them go through classicWait, which sends, lets a block map the answer to a value and an optional
// error, and hands both back after the wait. The lists that span several pages collect them inside
// repeatRequestDataToEnd, which goes on until the page block sets stop. Functions set from outside
// under one lock tell this code whether the engine has stopped, which paths are placeholders and
// which group topics are synced. The cookie refresh and the open domain request do not wait and
// report only through their blocks.
struct Hooks {
    // Covers setting and copying the functions, not calling them. Readers copy a function out and
    // call it unlocked, so a hook can set hooks itself without a deadlock.
    std::mutex lock;
    std::function<bool()> stopped;
    std::function<std::vector<std::optional<std::string>>()> groupTopics;
    std::function<bool(const std::string&)> placeholder;
};
Hooks& hooks() {
    // Created on first use, so it is there for the registration below during program start. As it
    // is never deleted, threads still running at exit do not meet a destroyed mutex.
    static Hooks* h = new Hooks();  // lives until exit
    return *h;
}

// The lambda runs during static initialisation for its side effect; the constant only gives it a
// place to run. Each registered check tells whether its hook has been set, without calling the
// hook.
const bool gHooksRegistered = [] {
    AppHooks::add("sync engine stopped check", [] {
        std::lock_guard lock(hooks().lock);
        return bool(hooks().stopped);
    });
    AppHooks::add("synced group topics provider", [] {
        std::lock_guard lock(hooks().lock);
        return bool(hooks().groupTopics);
    });
    AppHooks::add("placeholder check", [] {
        std::lock_guard lock(hooks().lock);
        return bool(hooks().placeholder);
    });
    return true;
}();

std::chrono::milliseconds limitOr(const char* setting, std::chrono::milliseconds fallback) {
    const auto v = KQDomainConfig::numberSetting(setting);
    // Only a positive setting counts. A value of 5000 gives five seconds, while 0, a negative
    // number or a missing setting gives the fallback, so a wait cannot be switched off by
    // accident.
    return v && *v > 0 ? std::chrono::milliseconds(*v) : fallback;
}

// A connector with tenant, user and domain left empty.
std::shared_ptr<KQAPIConnector> connector(int64_t resourceLocation) {
    return std::make_shared<KQAPIConnector>(std::nullopt, std::nullopt, std::nullopt, resourceLocation);
}
// Leaves the location to the connector's own default, for requests that belong to no particular
// path.
std::shared_ptr<KQAPIConnector> connector() {
    return std::make_shared<KQAPIConnector>(std::nullopt, std::nullopt, std::nullopt);
}

bool isSyncEngineStopped() {
    std::function<bool()> check;
    {
        std::lock_guard lock(hooks().lock);
        // Copied under the lock and called after it is released, as the hook may take long or use
        // locks of its own.
        check = hooks().stopped;
    }
    // Without a hook the engine counts as running, so the page loops go on to their end.
    return check && check();
}

// The error of an answer whose "code" is not 0: domain the message (or ""), code the code.
Error answerError(const Json& answer) {
    return Error(KQServerDataModel::messageOf(answer), KQServerDataModel::codeOf(answer));
}

// Null stands for both a missing key and a value that is no object, which lets lookups be chained.
// A key holding JSON null still gives a pointer, so callers test the type as well. The pointer
// leads into the given object and is good only as long as that object stays unchanged.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Sends a classic request and waits within the classic bound. `onAnswer` maps the answer to
// (result, error); a failure keeps the transport error and the start value.
// The blocks keep the connector alive until the request has ended, also past an expired wait.
template <typename T, typename Send, typename OnAnswer, typename OnFailure>
std::pair<T, std::optional<Error>> classicWait(const std::shared_ptr<KQAPIConnector>& api, T start, Send send,
                                               OnAnswer onAnswer, OnFailure onFailure) {
    auto call = BlockingCall<T>::make(start);
    // The send function runs at once on the calling thread, so its callers may capture locals by
    // reference. The two blocks may run after an expired wait and therefore hold copies.
    send(
        [api, call, onAnswer](const Json& answer) {
            // Stays empty unless onAnswer fills it in, which is how an answer that arrived can
            // still count as a failure.
            std::optional<Error> error;
            T result = onAnswer(answer, error);
            call->finish(std::move(result), std::move(error));
        },
        [api, call, start, onFailure](const Error& error) {
            // Sees the error for logging only; the result handed back is the start value.
            onFailure(error);
            call->finish(start, error);
        });
    // The outcome of the wait is not tested here, since the expiry error given to it reaches the
    // caller through the call's error.
    call->wait(KQServerDataModel::classicWaitLimit(), KQServerDataModel::waitExpiredError());
    return {call->result(), call->error()};
}

}  // namespace

// ---- Bounds and hooks ----

std::chrono::milliseconds KQServerDataModel::classicWaitLimit() {
    // Looked up on each call, so a changed setting applies from the next wait on.
    return limitOr(kClassicWaitLimitSetting, kClassicWaitLimit);
}
std::chrono::milliseconds KQServerDataModel::typedWaitLimit() {
    return limitOr(kTypedWaitLimitSetting, kTypedWaitLimit);
}
std::chrono::milliseconds KQServerDataModel::transferWaitLimit() {
    return limitOr(kTransferWaitLimitSetting, kTransferWaitLimit);
}

Error KQServerDataModel::waitExpiredError() {
    // Has the domain and code of a URL time-out, so code that maps errors treats an expired wait
    // like a time-out of the transport.
    return Error(Error::kURLDomain, platform::URLError::TimedOut,
                 {{Error::kDescriptionKey, "The request did not end in time."}});
}

void KQServerDataModel::setSyncEngineStoppedCheck(std::function<bool()> check) {
    std::lock_guard lock(hooks().lock);
    // An empty function clears the hook, and readers then fall back to their default.
    hooks().stopped = std::move(check);
}

void KQServerDataModel::setSyncedGroupTopicsProvider(std::function<std::vector<std::optional<std::string>>()> provider) {
    std::lock_guard lock(hooks().lock);
    hooks().groupTopics = std::move(provider);
}

void KQServerDataModel::setPlaceholderCheck(std::function<bool(const std::string& path)> check) {
    std::lock_guard lock(hooks().lock);
    hooks().placeholder = std::move(check);
}

// Used by the classic download (KQServerDataModelFileOperation.cpp).
bool KQServerDataModelIsPlaceholder(const std::string& path) {
    std::function<bool(const std::string&)> check;
    {
        std::lock_guard lock(hooks().lock);
        check = hooks().placeholder;
    }
    // With no hook set, no path counts as a placeholder.
    return check && check(path);
}

// Used by the root lists (KQServerDataModelRoots.cpp).
std::vector<std::optional<std::string>> KQServerDataModelSyncedGroupTopics() {
    std::function<std::vector<std::optional<std::string>>()> provider;
    {
        std::lock_guard lock(hooks().lock);
        provider = hooks().groupTopics;
    }
    // With no provider set, the list is simply empty.
    return provider ? provider() : std::vector<std::optional<std::string>>{};
}

// ---- Answer helpers ----

int64_t KQServerDataModel::codeOf(const Json& answer) {
    const Json* code = member(answer, "code");
    // A missing code also gives 0, so this value alone does not prove success; isCodeZero makes
    // that distinction.
    if (!code) return 0;
    if (code->is_number_integer()) return code->get<int64_t>();
    if (code->is_number_float()) return static_cast<int64_t>(code->get<double>());
    if (code->is_string()) {
        const std::string& text = code->get_ref<const std::string&>();
        char* end = nullptr;
        long long v = std::strtoll(text.c_str(), &end, 10);
        // Leading digits are enough: "12abc" gives 12. Text without a number, such as "abc",
        // leaves end at the start and gives 0.
        return end == text.c_str() ? 0 : static_cast<int64_t>(v);
    }
    return 0;
}

bool KQServerDataModel::isCodeZero(const Json& answer) {
    const Json* code = member(answer, "code");
    // An answer without a code is not a success, although codeOf returns 0 for it.
    if (!code) return false;
    // The text has to match exactly, so "00" is not zero here, while codeOf would read it as 0.
    if (code->is_string()) return code->get_ref<const std::string&>() == "0";
    if (code->is_number()) return code->get<double>() == 0;
    return false;
}

std::string KQServerDataModel::messageOf(const Json& answer) {
    const Json* message = member(answer, "message");
    // A missing message or one that is no string becomes empty text, so errors built from it can
    // have an empty domain.
    return message && message->is_string() ? message->get<std::string>() : std::string();
}

// ---- Session and server time ----

void KQServerDataModel::refreshCookieSuccess(Success success, Failure failure) {
    auto api = connector();
    // Has to come before the request, which is sent from this same connector.
    api->setRefreshCookieAddress();
    // Nothing waits here; the outcome arrives through the blocks, and either of the caller's
    // functions may be empty. Capturing the connector keeps it alive until then.
    api->refreshCookieFromServerSuccess(
        [api, success](const Json& answer) {
            if (success) success(answer);
        },
        [api, failure](const Error& error) {
            KQLOG_ERROR(kKQLogCategoryApiResult, "refresh cookie failed: {}", error.description());
            if (failure) failure(error);
        });
}

std::optional<platform::Date> KQServerDataModel::getServerTime() {
    auto api = connector();
    auto [date, error] = classicWait<std::optional<platform::Date>>(
        api, std::nullopt, [&](auto success, auto failure) { api->sendGetServerTime(success, failure); },
        [](const Json& answer, std::optional<Error>&) -> std::optional<platform::Date> {
            const Json* result = member(answer, "result");
            const Json* time = result ? member(*result, "serverTime") : nullptr;
            // An answer without a numeric time gives no date and sets no error, so callers see the
            // same as after a failed request.
            if (!time || !time->is_number()) return std::nullopt;
            // The server's number is divided by 1000, so 1500 becomes 1.5; the floating point
            // division keeps the fraction.
            return platform::Date(time->get<double>() / 1000.0);
        },
        [](const Error& error) { KQLOG_ERROR(kKQLogCategoryApiResult, "get server time failed: {}", error.description()); });
    return date;
}

// ---- Folder children ----

std::optional<Json> KQServerDataModel::getResourceList(const std::optional<std::string>& resourceKey,
                                                       const std::string& path, Error* error) {
    // Works out the location from key and path together, then shares the paging below.
    return getResourceList(resourceKey, KQResourceConfig::resourceLocationForResourceKey(resourceKey, path), error);
}

std::optional<Json> KQServerDataModel::getResourceList(const std::optional<std::string>& resourceKey,
                                                       int64_t resourceLocation, Error* error) {
    // Fails before a request is made, with code 100. Only a missing key is caught; an empty one is
    // sent on.
    if (!resourceKey) {
        Error e("get resource file list failed, resource key is null", 100);
        if (error) *error = e;
        KQLOG_ERROR(kKQLogCategoryApiResult, "get resource list failed: {}", e.description());
        return std::nullopt;
    }
    auto api = connector(resourceLocation);
    // Begins as an empty array, so a folder without children gives an empty list, while nullopt is
    // kept for failures.
    std::optional<Json> result = Json::array();
    std::optional<std::string> cursor;
    // The page number is not used, as the cursor of the previous answer marks where the next page
    // begins. The first request goes out without one.
    repeatRequestDataToEnd([&](int64_t, bool& stop) {
        struct Page {
            Json resources = Json::array();
            std::optional<std::string> next;
            bool refused = false;
        };
        auto [page, pageError] = classicWait<Page>(
            api, Page{},
            [&](auto success, auto failure) { api->sendResourceList(*resourceKey, cursor, success, failure); },
            [](const Json& answer, std::optional<Error>& e) {
                Page p;
                if (!isCodeZero(answer)) {
                    // A refusal by the service becomes an error here, so it takes the same way out
                    // as a transport failure.
                    e = answerError(answer);
                    p.refused = true;
                    return p;
                }
                const Json* r = member(answer, "result");
                const Json* list = r ? member(*r, "resources") : nullptr;
                // A missing or malformed list leaves the page empty without an error; the cursor
                // still decides whether to go on.
                if (list && list->is_array()) p.resources = *list;
                const Json* next = r ? member(*r, "nextCursor") : nullptr;
                // A numeric cursor is turned into text, 42 into "42". An empty string, null or a
                // missing field leaves no cursor and ends the loop.
                if (next && next->is_string() && !next->get_ref<const std::string&>().empty())
                    p.next = next->get<std::string>();
                else if (next && next->is_number()) p.next = next->dump();
                return p;
            },
            [](const Error& e) { KQLOG_ERROR(kKQLogCategoryApiResult, "getResourceList error: {}", e.description()); });
        // Written after every page, with an empty error on success, so an old error in the
        // caller's object does not survive.
        if (error) *error = pageError.value_or(Error());
        if (pageError) {
            stop = true;
            // Pages already collected are dropped too, so the caller gets either the whole list or
            // none.
            result.reset();
            return;
        }
        for (auto& item : page.resources) result->push_back(std::move(item));
        // Only the cursor counts, not the page's length: an empty page with a cursor is followed
        // by another request.
        if (page.next) cursor = page.next;
        else stop = true;
    });
    return result;
}

std::optional<Json> KQServerDataModel::returnServerGroupSubFolderWithRsk(const std::optional<std::string>& resourceKey,
                                                                         const std::string& path,
                                                                         const std::optional<std::string>& groupId) {
    // Stricter than getResourceList, as an empty key is refused here as well.
    if (!resourceKey || resourceKey->empty()) return std::nullopt;
    auto children = getResourceList(resourceKey, path, nullptr);
    // Without a group id there is nothing to fill in, and the children go back as they came.
    if (!children || !groupId || groupId->empty()) return children;
    for (auto& item : *children) {
        if (!item.is_object()) continue;
        const Json* own = member(item, "groupId");
        const bool valid = own && own->is_string() && !own->get_ref<const std::string&>().empty();
        // Fills gaps only. With group "g1", an item whose groupId is missing, null, a number or ""
        // gets "g1", while one that says "g7" keeps it.
        if (!valid) item["groupId"] = *groupId;
    }
    return children;
}

// ---- Change lists ----

void KQServerDataModel::repeatRequestDataToEnd(const PageBlock& block) {
    bool stop = false;
    int64_t page = 0;
    // The block runs at least once, starting at page 0. Nothing but the block ends the loop, so it
    // has to set stop on failures as well as on the last page.
    do {
        block(page, stop);
        ++page;
    } while (!stop);
}

std::optional<Json> KQServerDataModel::requestUpdatelistV2(const std::optional<std::string>& resourceKey,
                                                           int64_t resourceLocation, int64_t basetime,
                                                           int64_t startNum, Error* error) {
    auto api = connector(resourceLocation);
    auto [result, pageError] = classicWait<std::optional<Json>>(
        api, std::nullopt,
        [&](auto success, auto failure) {
            api->sendUpdateListV2Reqquest(resourceKey, basetime, startNum, kUpdateListPageSize, success, failure);
        },
        [](const Json& answer, std::optional<Error>& e) -> std::optional<Json> {
            const Json* code = member(answer, "code");
            // The code is accepted as the text "0" or as the number 0. An answer without a code
            // goes on to the error below.
            if (code && code->is_string() && code->get_ref<const std::string&>() == "0") {
                const Json* r = member(answer, "result");
                // A success without a result gives nullopt and no error, so the caller has to test
                // the value and not just the error.
                return r ? std::optional<Json>(*r) : std::nullopt;
            }
            if (code && code->is_number() && code->get<double>() == 0) {
                const Json* r = member(answer, "result");
                return r ? std::optional<Json>(*r) : std::nullopt;
            }
            e = answerError(answer);
            return std::nullopt;
        },
        [](const Error& e) { KQLOG_ERROR(kKQLogCategoryApiResult, "getUpdateList failed with error: {}", e.description()); });
    if (error) *error = pageError.value_or(Error());
    // An error rules out a result, whether it came from the transport, the service or an expired
    // wait.
    if (pageError) return std::nullopt;
    return result;
}

std::optional<Json> KQServerDataModel::getUpdateListV2(const std::optional<std::string>& resourceKey,
                                                       int64_t resourceLocation, int64_t& basetime, Error* error) {
    // All pages are asked for with the same starting time. The caller's variable stays as it was
    // until the end, so a failed run can be repeated from the same point.
    const int64_t base = basetime;
    Json result = Json::array();
    std::optional<Error> failed;
    int64_t serverBaseTime = 0;
    repeatRequestDataToEnd([&](int64_t page, bool& stop) {
        if (isSyncEngineStopped()) stop = true;  // this page is still fetched
        Error pageError;
        // The page number itself is passed as startNum, not an item offset as in the subfolder
        // lists.
        auto answer = requestUpdatelistV2(resourceKey, resourceLocation, base, page, &pageError);
        const Json* list = answer ? member(*answer, "updateList") : nullptr;
        if (!answer || !list || !list->is_array()) {
            // Two cases meet here: no answer, which keeps the request's own error, and an answer
            // without a proper updateList. Even an empty error marks the run as failed, because
            // the optional then holds a value.
            failed = answer ? Error("change list page without updateList", 1) : pageError;
            stop = true;
            return;
        }
        const Json* time = member(*answer, "serverBaseTime");
        // Overwritten by each page, so the value of the last page is the one handed back.
        serverBaseTime = time && time->is_number_integer() ? time->get<int64_t>() : 0;
        for (const auto& entry : *list) result.push_back(entry);
        // A page shorter than the page size is the last one.
        if (list->empty() || static_cast<int64_t>(list->size()) < kUpdateListPageSize) stop = true;
    });
    if (failed) {
        // A failed page never yields a partial list nor moves the base time.
        if (error) *error = *failed;
        return std::nullopt;
    }
    if (error) *error = Error();
    // Reached only when no page has failed, so the list and the new base time are handed over
    // together.
    basetime = serverBaseTime;
    return result;
}

// ---- Administration, names and older lists ----

std::optional<Json> KQServerDataModel::getAdminFilterFileList(const std::optional<std::string>& domainId) {
    auto api = std::make_shared<KQAPIConnector>(std::nullopt, std::nullopt, domainId);
    auto [answer, error] = classicWait<std::optional<Json>>(
        api, std::nullopt, [&](auto success, auto failure) { api->sendAdminForFilterFileList(success, failure); },
        [](const Json& a, std::optional<Error>&) -> std::optional<Json> { return a; },
        [](const Error& e) { KQLOG_ERROR(kKQLogCategoryApiResult, "get admin filter list failed: {}", e.description()); });
    return answer;
}

std::string KQServerDataModel::returnNameBasedResourcePath(const std::string& path, const std::string& type) {
    std::vector<std::string> parts;
    size_t start = 0;
    // Empty parts are kept: "/a/b/" gives "", "a", "b" and "". The folder case below counts on the
    // empty last part.
    while (true) {
        size_t slash = path.find('/', start);
        parts.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    if (type == "folder") {
        if (parts.size() < 3) return parts.back();
        // For a folder path ending in "/", the part before the empty last one is the name, so
        // "/a/b/" gives "b". Without the trailing slash, "/a/b" would give "a". With fewer than
        // three parts, as in "/a", the last part is taken.
        return parts[parts.size() - 2];
    }
    // The last path component, as a path library names it (trailing "/" ignored).
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    size_t slash = trimmed.rfind('/');
    // "/a/b.txt/" is trimmed and gives "b.txt"; a name without a slash comes back unchanged, and
    // "/" stays "/".
    return slash == std::string::npos ? trimmed : (trimmed == "/" ? trimmed : trimmed.substr(slash + 1));
}

std::optional<Json> KQServerDataModel::requstSharingList(int64_t page, Error* error) {
    auto api = connector();
    auto [list, e] = classicWait<std::optional<Json>>(
        api, std::nullopt,
        [&](auto success, auto failure) {
            // The offset counts items, not pages: page 2 asks for 1000 entries from 2000 on.
            api->sendShareList("update", "asc", page * 1000, 1000, success, failure);
        },
        [](const Json& answer, std::optional<Error>& err) -> std::optional<Json> {
            if (!isCodeZero(answer)) {
                err = Error("get sharing list failed, result:" + answer.dump(), codeOf(answer));
                return std::nullopt;
            }
            const Json* r = member(answer, "result");
            const Json* l = r ? member(*r, "list") : nullptr;
            // A success without a list gives nullopt and no error.
            return l ? std::optional<Json>(*l) : std::nullopt;
        },
        [](const Error&) {});
    // Written only on failure, so the caller should pass in a fresh error to be able to tell the
    // cases apart.
    if (error && e) *error = *e;
    return list;
}

Json KQServerDataModel::filterNopermissionItem(const Json& items) {
    Json out = Json::array();
    if (!items.is_array()) return out;
    for (const auto& item : items) {
        const Json* ownership = member(item, "ownership");
        // Drops only items whose ownership is exactly the text "N". A missing, null or otherwise
        // typed ownership keeps the item, and so do entries that are no objects.
        if (!ownership || ownership->is_null() || !(ownership->is_string() && ownership->get<std::string>() == "N"))
            out.push_back(item);
    }
    return out;
}

void KQServerDataModel::sendZmbOpenWebDomain() {
    auto api = connector();
    api->sendZmbOpenDomain(
        KQPreferences::getUserIDNum(),
        [api](const Json& answer) {
            // Read from the top level of the answer, not from a "result" object as in the lists.
            const Json* domain = member(answer, "accessDomain");
            if (!domain || !domain->is_string()) {
                KQLOG_ERROR(kKQLogCategoryApiResult, "accessDomain is nil ,responseObject: {}", answer.dump());
                // Leaves before the defaults are touched, so a value stored earlier remains.
                return;
            }
            auto& defaults = platform::UserDefaults::standard();
            defaults.set(kZMBOpenWebDomainKey, platform::Value(domain->get<std::string>()));
            defaults.synchronize();
        },
        [api](const Error& e) {
            KQLOG_ERROR(kKQLogCategoryApiResult, "get ZMB Open web link domain with error: {}", e.description());
        });
}

std::optional<Json> KQServerDataModel::requestSubfoldersList2(const std::optional<std::string>& resourceKey,
                                                              int64_t resourceLocation, int64_t startNum, Error& error) {
    // Returns without touching the error, so a missing key shows only as a missing list.
    if (!resourceKey) return std::nullopt;
    auto api = connector(resourceLocation);
    auto [list, e] = classicWait<std::optional<Json>>(
        api, std::nullopt,
        [&](auto success, auto failure) { api->sendFolderListRequest(resourceKey, startNum, 1000, success, failure); },
        [](const Json& answer, std::optional<Error>& err) -> std::optional<Json> {
            const Json* code = member(answer, "code");
            if (code && ((code->is_string() && code->get<std::string>() == "0") || (code->is_number() && code->get<double>() == 0))) {
                const Json* r = member(answer, "result");
                const Json* l = r ? member(*r, "folderList") : nullptr;
                // A zero code without a folderList gives nullopt and no error, which
                // getAllSubFoldersList tells apart by the error's empty domain.
                return l ? std::optional<Json>(*l) : std::nullopt;
            }
            err = Error("folderlist:" + answer.dump(), codeOf(answer));
            KQLOG_ERROR(kKQLogCategoryApiResult, "sendFolderListRequest failed: {}", err->description());
            return std::nullopt;
        },
        [](const Error& err) { KQLOG_ERROR(kKQLogCategoryApiResult, "sendFolderListRequest failed2: {}", err.description()); });
    // Left alone on success; requestSubfoldersList passes a new error for each attempt.
    if (e) error = *e;
    return list;
}

std::optional<Json> KQServerDataModel::requestSubfoldersList(const std::optional<std::string>& resourceKey,
                                                             int64_t resourceLocation, int64_t startNum, Error& error) {
    // At most two requests. An empty folder is still a list and returns at once; only a missing
    // list leads to the second attempt.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Error e;
        auto list = requestSubfoldersList2(resourceKey, resourceLocation, startNum, e);
        if (list) return list;
        error = e;
        // Errors marked with this key as "1" or "true" end the loop at once, while others get the
        // second attempt. The value is compared as text, so both spellings are checked.
        if (e.info(KQAPIConnector::kCustomErrorKey).value_or("") == "1" ||
            e.info(KQAPIConnector::kCustomErrorKey).value_or("") == "true") {
            KQLOG_ERROR(kKQLogCategoryApiResult, "requestSubfoldersList2 failed,error: {}", e.description());
            break;
        }
        KQLOG_ERROR(kKQLogCategoryApiResult, "requestSubfoldersList2 retry: {}", e.description());
    }
    return std::nullopt;
}

std::optional<Json> KQServerDataModel::getAllSubFoldersList(const std::optional<std::string>& resourceKey,
                                                            const std::string& path, Error* error) {
    const int64_t location = KQResourceConfig::resourceLocationForPath(path);
    std::optional<Json> result = Json::array();
    std::optional<Error> failed;
    repeatRequestDataToEnd([&](int64_t page, bool& stop) {
        if (isSyncEngineStopped()) stop = true;
        Error e;
        // The offset grows by a full page each time: 0, 1000, 2000.
        auto list = requestSubfoldersList(resourceKey, location, page * 1000, e);
        if (!list || !list->is_array()) {
            // Only an error with a domain is kept, so a page without a list and without an error
            // ends the loop quietly.
            if (!e.domain().empty()) failed = e;
            stop = true;
            // A failure gives an empty array and not nullopt. Callers have to look at the error to
            // tell a failed request from a folder without subfolders.
            result = Json::array();
            return;
        }
        for (const auto& item : *list) result->push_back(item);
        // Pages hold up to 1000 items. With 1000, 1000 and 250 the third page ends the loop; with
        // exactly 2000 folders the third request returns an empty list and ends it.
        if (list->size() <= 999) stop = true;
    });
    if (error && failed) *error = *failed;
    return result;
}

std::optional<Json> KQServerDataModel::requestSubfilesList2(const std::vector<std::string>& folderKeys,
                                                            int64_t startNum, Error& error) {
    // No folders means no request, and the error stays untouched.
    if (folderKeys.empty()) return std::nullopt;
    auto api = connector();
    auto [list, e] = classicWait<std::optional<Json>>(
        api, std::nullopt,
        [&](auto success, auto failure) { api->sendPostFilesListRequest(folderKeys, startNum, 1000, success, failure); },
        [](const Json& answer, std::optional<Error>& err) -> std::optional<Json> {
            if (isCodeZero(answer)) {
                const Json* r = member(answer, "result");
                const Json* l = r ? member(*r, "fileList") : nullptr;
                return l ? std::optional<Json>(*l) : std::nullopt;
            }
            err = Error("filelist:" + answer.dump(), codeOf(answer));
            KQLOG_ERROR(kKQLogCategoryApiResult, "requestSubfilesList failed: {}", answer.dump());
            return std::nullopt;
        },
        [](const Error& err) { KQLOG_ERROR(kKQLogCategoryApiResult, "requestSubfilesList failed again:{}", err.description()); });
    if (e) error = *e;
    return list;
}

std::optional<Json> KQServerDataModel::requestSubfilesList(const std::vector<std::string>& folderKeys, int64_t startNum,
                                                           Error& error) {
    // Up to three attempts, without the early exit that the folder list has for marked errors.
    // After the last one the caller holds the error of that attempt.
    for (int attempt = 0; attempt < 3; ++attempt) {
        Error e;
        auto list = requestSubfilesList2(folderKeys, startNum, e);
        if (list) return list;
        error = e;
        KQLOG_ERROR(kKQLogCategoryApiResult, "requestSubfilesList failed: {}", e.description());
    }
    return std::nullopt;
}

std::optional<Json> KQServerDataModel::getAllSubFilelist(const std::vector<std::string>& folderKeys, Error* error) {
    std::optional<Json> result = Json::array();
    std::optional<Error> failed;
    repeatRequestDataToEnd([&](int64_t page, bool& stop) {
        Error e;
        auto list = requestSubfilesList(folderKeys, page * 1000, e);
        if (!list || !list->is_array()) {
            if (!e.domain().empty()) failed = e;
            stop = true;
            // Unlike the folder version, a failure gives nullopt here, and files collected from
            // earlier pages are dropped.
            result.reset();
            return;
        }
        for (const auto& item : *list) result->push_back(item);
        if (list->size() <= 999) stop = true;
    });
    // Written only when an error with a domain was seen; otherwise the caller's object keeps its
    // old content.
    if (error && failed) *error = *failed;
    return result;
}
