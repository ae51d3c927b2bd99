/*
 * Builds requests to the drive server by joining the current apiURL(), an endpoint path from
 * KQAPIFactory and a set of parameters, then hands them to the shared client(). List, copy, move
 * and cookie calls go through strictGet, which turns a non-zero result code into a failure, while
 * lock commands, downloads and permission calls pass the caller's callbacks straight to the
 * client. Where a request follows the connector's own resource location, moved() rewrites the
 * finished URL first. The upload check, the legacy lookup and the size totals instead block the
 * calling thread. The URL is read when a method is called, so the server has to be chosen before
 * the request is made.
 */
#include "app/transport/KQAPIConnector.h"

#include <memory>

#include "app/shared/core/BlockingCall.h"
#include "app/core/KQPreferences.h"
#include "app/log/KQLog.h"
#include "app/transport/KQAPIFactory.h"
#include "app/transport/KQDomainConfig.h"
#include "app/transport/KQHTTPNetWorkMannager.h"
#include "app/transport/HostTable.h"
#include "app/transport/ParameterEncoding.h"
#include "platform/dispatch/Queue.h"
#include "platform/text/Normalization.h"
#include "platform/text/Strings.h"

using nlohmann::json;
using Value = platform::Value;

namespace {

KQHTTPNetWorkMannager& client() { return KQHTTPNetWorkMannager::sharedManager(); }

// The answer of a missing argument, on the client's queue like every other answer.
void failLater(const KQAPIConnector::Failure& failure, const std::string& domain, int64_t code) {
    // The block runs after the caller has returned, so it captures copies of the callback and the
    // text; references would dangle. Queuing it also means a caller does not see its failure
    // callback run before the send method returns.
    client().backgroundQueue()->async([failure, domain, code] {
        KQAPIConnector::invokeFailureBlockIfNeeded(failure, platform::Error(domain, code));
    });
}

// Gives the server's text for an error. An answer that is no object, or whose message is missing
// or not a string, gives "" instead of the exception that get<std::string>() throws on a value of
// another type.
std::string messageOf(const json& answer) {
    if (answer.is_object() && answer.contains("message") && answer["message"].is_string())
        return answer["message"].get<std::string>();
    return "";
}

// Three minutes, the limit for the waits in checkUploadFromServerResourceName and
// legacyInfoWithResouceKey. The size totals do not use it, as they go through a blocking call of
// the client itself.
constexpr std::chrono::seconds kBlockingBound{180};

}  // namespace

// Starts on the drive API host with resource location 0, which makes moved() leave URLs as the
// factory built them. The other server setters can replace the host afterwards.
KQAPIConnector::KQAPIConnector(const Text& tenantId, const Text& userId, const Text& domainId)
    : dmainId_(domainId), tenantId_(tenantId), userIdNo_(userId) {
    setApiInfo(KQHTTPNetWorkInfo::createInfoWithHost(
        KQDomainConfig::replaceHost2(HostTable::host(HostTable::kDriveApi)), 0,
        HostTable::isSecure(HostTable::kDriveApi)));
}

// Delegates first and sets the location in the body, because a delegating constructor cannot have
// other member initializers.
KQAPIConnector::KQAPIConnector(const Text& tenantId, const Text& userId, const Text& domainId, int64_t resourceLocation)
    : KQAPIConnector(tenantId, userId, domainId) {
    resourceLocation_ = resourceLocation;
}

// The text accessors return copies made under the lock, so a caller keeps a consistent string even
// if another thread sets a new one right after.
std::string KQAPIConnector::apiURL() const {
    std::lock_guard lock(mutex_);
    return apiURL_;
}
void KQAPIConnector::setApiURL(const std::string& url) {
    std::lock_guard lock(mutex_);
    apiURL_ = url;
}
KQAPIConnector::Text KQAPIConnector::dmainId() const {
    std::lock_guard lock(mutex_);
    return dmainId_;
}
void KQAPIConnector::setDmainId(const Text& id) {
    std::lock_guard lock(mutex_);
    dmainId_ = id;
}
KQAPIConnector::Text KQAPIConnector::tenantId() const {
    std::lock_guard lock(mutex_);
    return tenantId_;
}
void KQAPIConnector::setTenantId(const Text& id) {
    std::lock_guard lock(mutex_);
    tenantId_ = id;
}
KQAPIConnector::Text KQAPIConnector::userIdNo() const {
    std::lock_guard lock(mutex_);
    return userIdNo_;
}
void KQAPIConnector::setUserIdNo(const Text& id) {
    std::lock_guard lock(mutex_);
    userIdNo_ = id;
}

// The server setters and the constructors come through here, which keeps apiInfo_ and the URL used
// by requests in step. Calling setApiURL alone changes only the URL. The mutex is not recursive,
// so this method must not hold it while calling setApiURL, which takes it.
void KQAPIConnector::setApiInfo(const KQHTTPNetWorkInfo& info) {
    apiInfo_ = info;
    setApiURL(info.baseURL());
}

// The host is used as given, without the replaceHost2 step that the constructor and
// setRefreshCookieAddress apply. Only the secure flag comes from the host table.
void KQAPIConnector::setCMSServerInfo(const std::string& host) {
    setApiInfo(KQHTTPNetWorkInfo::createInfoWithHost(host, 0, HostTable::isSecure(HostTable::kClassicFile)));
}

// Call this before refreshCookieFromServerSuccess when the cookie request is meant for the
// authentication host, since that method uses whatever server is current. The change stays in
// force for later requests on the same connector.
void KQAPIConnector::setRefreshCookieAddress() {
    setApiInfo(KQHTTPNetWorkInfo::createInfoWithHost(KQDomainConfig::replaceHost2(HostTable::host(HostTable::kAuth)),
                                                     0, HostTable::isSecure(HostTable::kAuth)));
}

// Calling an empty std::function throws std::bad_function_call, so the test lets callers leave out
// a callback they do not need. The failure twin below does the same.
void KQAPIConnector::invokeSuccessBlockIfNeeded(const Success& block, const Answer& object) {
    if (block) block(object);
}

void KQAPIConnector::invokeFailureBlockIfNeeded(const Failure& block, const platform::Error& error) {
    if (block) block(error);
}

// Applies this connector's location to a URL whose path was built with the factory's shared one.
// With the factory at 3 and the connector at 5, ".../rl/3/file/copy.api" becomes
// ".../rl/5/file/copy.api". A URL without such a segment, or a connector at location 0, comes back
// unchanged.
std::string KQAPIConnector::moved(const std::string& url) const {
    return KQAPIFactory::requestUrlWithResourceLocation(resourceLocation_, url);
}

// Sends the GET and sorts the answer by its result code: 0 goes to success, other codes to
// failure, apart from the folder-creation case below. Errors reported by the client itself go to
// failure untouched. The lambda captures url, params and both callbacks by value because it
// outlives this call, and it does not capture the connector, so a connector made for one call may
// be destroyed before the answer arrives.
void KQAPIConnector::strictGet(const std::string& url, const Parameters& params, Mode mode, Success success,
                               Failure failure) {
    client().sendGetRequestToUrl(
        url, params, std::nullopt,
        [url, params, mode, success, failure](const Answer& answer) {
            const int64_t code = KQHTTPNetWorkMannager::resultCodeOf(answer);
            if (code == 0) return invokeSuccessBlockIfNeeded(success, answer);
            // In Strict mode a create-folder request that meets an existing folder counts as
            // success, so repeating it does no harm to the caller. The URL suffix limits this to
            // the mkdir endpoint; the same codes from elsewhere stay errors. Without a success
            // callback the code falls through to the failure path.
            if (mode == Mode::Strict && (code == 1229 || code == 1008) &&
                platform::hasSuffix(url, KQAPIFactory::mkcolCommandPath()) && success) {
                KQLOG_INFO(kKQLogCategoryApiResult, "server already existed!\nresponse : {{\"code\":{}}}", code);
                return success(answer);
            }
            // ChangeList keeps the server's message as the bare error domain, without the
            // parameters or the custom key, so a caller can compare it with a known text.
            if (mode == Mode::ChangeList) return invokeFailureBlockIfNeeded(failure, platform::Error(messageOf(answer), code));
            // In Strict mode the request parameters are appended to the message, so the error
            // shows what was asked. The domain therefore varies from request to request; identify
            // such an error by its code or by kCustomErrorKey.
            std::string domain = messageOf(answer);
            if (!params.empty()) domain += Value(params).debugDescription();
            invokeFailureBlockIfNeeded(failure, platform::Error(domain, code, {{kCustomErrorKey, "true"}}));
        },
        failure);
}

// The public entry to strictGet for callers that build their own URL. The URL is sent as it
// stands, without apiURL() or moved().
void KQAPIConnector::sendGetRequestToUrl(const std::string& url, const Parameters& params,
                                         const std::optional<std::map<std::string, std::string>>& /*header*/,
                                         Success success, Failure failure) {
    strictGet(url, params, Mode::Strict, std::move(success), std::move(failure));
}

// The path is of kind kNone and carries no location segment, so moved() would have nothing to
// rewrite. The same holds for the two share lists below.
void KQAPIConnector::sendPublicFolderListSuccess(Success success, Failure failure) {
    strictGet(apiURL() + KQAPIFactory::companyFolderList(), {{"includeOfficeFolder", true}, {"service", "drive"}},
              Mode::Strict, std::move(success), std::move(failure));
}

void KQAPIConnector::sendSharedList(const std::string& sort, const std::string& order, int64_t startNum,
                                    int64_t pagingRow, Success success, Failure failure) {
    strictGet(apiURL() + KQAPIFactory::postShareFolderListPath(),
              {{"sort", sort}, {"order", order}, {"startNum", startNum}, {"pagingRow", pagingRow}, {"service", "drive"}},
              Mode::Strict, std::move(success), std::move(failure));
}

void KQAPIConnector::sendShareList(const std::string& sort, const std::string& order, int64_t startNum,
                                   int64_t pagingRow, Success success, Failure failure) {
    strictGet(apiURL() + KQAPIFactory::postSharingFolderListPath(),
              {{"sort", sort}, {"order", order}, {"startNum", startNum}, {"pagingRow", pagingRow}, {"service", "drive"}},
              Mode::Strict, std::move(success), std::move(failure));
}

// The path keeps the factory's location here, because moved() is not applied.
void KQAPIConnector::sendGetServerTime(Success success, Failure failure) {
    strictGet(apiURL() + KQAPIFactory::getServerTimePath(), {{"service", "drive"}}, Mode::Strict, std::move(success),
              std::move(failure));
}

void KQAPIConnector::sendResourceList(const std::string& resourceKey, const Text& cursor, Success success,
                                      Failure failure) {
    Parameters params{{"resourceKey", resourceKey}, {"limit", 2000}, {"service", "drive"}};
    // The cursor is sent only when there is one, so a call without it asks for the list from its
    // start. One request asks for at most 2000 entries; further ones need a cursor from the
    // caller.
    if (cursor) params["cursor"] = *cursor;
    strictGet(moved(apiURL() + KQAPIFactory::getResourceList()), params, Mode::Strict, std::move(success),
              std::move(failure));
}

void KQAPIConnector::sendFolderListRequest(const Text& resourceKey, int64_t startNum, int64_t pagingRow,
                                           Success success, Failure failure) {
    // The test has to come before *resourceKey, since dereferencing an empty optional is
    // undefined. It catches a missing key only; an empty string is still sent. The failure arrives
    // later on the client's queue and no request is made.
    if (!resourceKey) return failLater(failure, "resource key is null", -1);
    strictGet(moved(apiURL() + KQAPIFactory::syncFolderListPath()),
              {{"resourceKey", *resourceKey}, {"startNum", startNum}, {"pagingRow", pagingRow}, {"service", "drive"}},
              Mode::Strict, std::move(success), std::move(failure));
}

void KQAPIConnector::sendUpdateListV2Reqquest(const Text& resourceKey, const std::optional<int64_t>& baseTime,
                                              const std::optional<int64_t>& startNum,
                                              const std::optional<int64_t>& pagingRow, Success success,
                                              Failure failure) {
    // Both values are required, and either one missing gives the same error. A baseTime of 0 is
    // present and is sent, because the test asks whether the optional is set, not what it holds.
    if (!resourceKey || !baseTime) return failLater(failure, "basetime&resourcekey can't be nil", -1);
    Parameters params{{"baseTime", *baseTime}, {"resourceKey", *resourceKey}, {"service", "drive"}};
    // Paging values are left out when unset, so the server applies its own. A startNum of 0 is set
    // and therefore sent.
    if (startNum) params["startNum"] = *startNum;
    if (pagingRow) params["pagingRow"] = *pagingRow;
    // The change list is the one request that uses ChangeList mode, so its failures carry the
    // plain server message.
    strictGet(moved(apiURL() + KQAPIFactory::syncNewUpdateListPath()), params, Mode::ChangeList, std::move(success),
              std::move(failure));
}

// Paging travels in the query string and the keys in a form body, where the name is repeated per
// key: keys a and b give "resourceKey=a&resourceKey=b". An empty vector still sends "resourceKey="
// with no value. The result code is not examined here.
void KQAPIConnector::sendPostFilesListRequest(const std::vector<std::string>& resourceKeys, int64_t startNum,
                                              int64_t pagingRow, Success success, Failure failure) {
    std::string url = apiURL() + KQAPIFactory::syncNewFilesListPath() + "?startNum=" + std::to_string(startNum) +
                      "&pagingRow=" + std::to_string(pagingRow);
    std::string body = "resourceKey=";
    for (size_t i = 0; i < resourceKeys.size(); ++i) {
        if (i) body += "&resourceKey=";
        // Each key is encoded by itself before it is joined, so the separators between the pairs
        // stay unencoded.
        body += ParameterEncoding::encodeComponent(resourceKeys[i]);
    }
    client().sendPostRequesttoUrl(url, body, {{"service", "drive"}}, std::move(success), std::move(failure));
}

void KQAPIConnector::refreshCookieFromServerSuccess(Success success, Failure failure) {
    strictGet(apiURL() + KQAPIFactory::refreshCookiePath(), {{"service", "drive"}}, Mode::Strict, std::move(success),
              std::move(failure));
}

// Goes to the client directly, not through strictGet, so this class does not turn a non-zero
// result code into a failure. The success callback has to look at the answer, as it does for
// relievePermissionWithPermissionId.
void KQAPIConnector::syncSharelinkConfigGroupWithGroupId(const std::string& groupId, Success success, Failure failure) {
    client().sendPostRequestToUrl(moved(apiURL() + KQAPIFactory::getGroupInfoPath()),
                                  {{"groupId", groupId}, {"service", "drive"}}, std::nullopt, std::move(success),
                                  std::move(failure));
}

void KQAPIConnector::relievePermissionWithPermissionId(const std::string& permissionId, const std::string& groupId,
                                                       Success success, Failure failure) {
    client().sendPostRequestToUrl(moved(apiURL() + KQAPIFactory::deletePermission()),
                                  {{"permissionId", permissionId}, {"groupId", groupId}, {"service", "drive"}},
                                  std::nullopt, std::move(success), std::move(failure));
}

void KQAPIConnector::sendUnlockFile(const Text& resourceKey, Success success, Failure failure) {
    sendFileCommand(KQAPIFactory::unlockCommandPath(), resourceKey, std::move(success), std::move(failure));
}

void KQAPIConnector::sendLockFile(const Text& resourceKey, Success success, Failure failure) {
    sendFileCommand(KQAPIFactory::lockCommandPath(), resourceKey, std::move(success), std::move(failure));
}

// Shared by sendLockFile and sendUnlockFile, which differ only in the path they pass. The path
// must come from the factory without a host, as apiURL() is put in front. The answer is handed on
// without a check of its result code in this class.
void KQAPIConnector::sendFileCommand(const std::string& path, const Text& resourceKey, Success success,
                                     Failure failure) {
    if (!resourceKey) return failLater(failure, "resourceKey is null", -1);
    client().sendGetRequestToUrl(moved(apiURL() + path), {{"resourceKey", *resourceKey}, {"service", "drive"}},
                                 std::nullopt, std::move(success), std::move(failure));
}

// Unlike sendUnlockFile, this sends a lock token, reports a non-zero result code as a failure, and
// leaves the factory's location in the URL.
void KQAPIConnector::sendFileUnlock(const std::string& resourceKey, const std::string& lockToken, Success success,
                                    Failure failure) {
    strictGet(apiURL() + KQAPIFactory::unlockCommandPath(),
              {{"resourceKey", resourceKey}, {"lockToken", lockToken}, {"service", "drive"}}, Mode::Strict,
              std::move(success), std::move(failure));
}

// The success callback takes no answer; the outcome is the file at destinationFilePath.
void KQAPIConnector::downloadFileFromServerResourceKey(const Text& resourceKey, const std::string& destinationFilePath,
                                                       std::function<void()> success, Failure failure) {
    if (!resourceKey) return failLater(failure, "resourceKey is null", -1);
    client().downloadFileRequestToUrl(moved(apiURL() + KQAPIFactory::getCommandPath()),
                                      {{"resourceKey", *resourceKey}, {"service", "drive"}}, std::nullopt,
                                      destinationFilePath, std::nullopt, std::move(success), std::move(failure));
}

void KQAPIConnector::sendFileCopy(const Text& resourceKey, const Text& toParentKey, const std::string& resourceName,
                                  bool overWrite, Success success, Failure failure) {
    if (!resourceKey || !toParentKey) return failLater(failure, "resourceKey is null", -1);
    // The name is put into Unicode composed form, so that "e" followed by a combining accent and
    // the single accented letter reach the server as the same name. sendFileMove and the upload
    // check do likewise.
    strictGet(moved(apiURL() + KQAPIFactory::syncFileCopy()),
              {{"resourceKey", *resourceKey}, {"toParentKey", *toParentKey},
               {"resourceName", platform::Normalization::nfc(resourceName)}, {"overWrite", overWrite},
               {"service", "drive"}},
              Mode::Strict, std::move(success), std::move(failure));
}

void KQAPIConnector::sendFileMove(const Text& resourceKey, const Text& toParentKey, const std::string& resourceName,
                                  bool isOverWrite, Success success, Failure failure) {
    if (!resourceKey || !toParentKey) return failLater(failure, "resourceKey is null", -1);
    strictGet(moved(apiURL() + KQAPIFactory::moveCommandPath()),
              {{"resourceKey", *resourceKey}, {"toParentKey", *toParentKey},
               {"resourceName", platform::Normalization::nfc(resourceName)},
               {"overwrite", isOverWrite ? "true" : "false"}, {"service", "drive"}},
              Mode::Strict, std::move(success), std::move(failure));
}

// Turns the asynchronous POST into a blocking one and runs the error block on the calling thread.
// An answer is returned whatever its result code, so the caller must still read it. Do not call
// this from the client's background queue: if that queue runs one block at a time, the wait holds
// up the answer it needs.
std::optional<KQAPIConnector::Answer> KQAPIConnector::checkUploadFromServerResourceName(const std::string& resourceName,
                                                                                       int64_t resourceSize,
                                                                                       const Text& parentKey,
                                                                                       Failure errorBlock) {
    if (!parentKey) {
        // This failure is reported at once, before the method returns, and not through failLater:
        // a blocking caller expects its error block to have run by then.
        invokeFailureBlockIfNeeded(errorBlock, platform::Error("parentKey is null", 21));
        return std::nullopt;
    }
    const std::string name = platform::Normalization::nfc(resourceName);
    auto call = BlockingCall<std::optional<Answer>>::make(std::nullopt);
    client().sendPostRequestToUrl(
        moved(apiURL() + KQAPIFactory::getCheckUploadPath()),
        {{"toParentKey", *parentKey}, {"resourceName", name}, {"resourceSize", resourceSize},
         {"writeMode", "overwrite"}, {"service", "drive"}},
        std::nullopt,
        [call](const Answer& a) { call->finish(a); },
        [call](const platform::Error& e) { call->finish(std::nullopt, e); });
    // The return value is not used; error() below decides between an answer and a failure.
    call->wait(kBlockingBound, platform::Error(platform::Error::kURLDomain, platform::URLError::TimedOut));
    if (auto error = call->error()) {
        KQLOG_ERROR(kKQLogCategoryApiResult, "check upload failed, fileName: {}, error: {}", name, error->description());
        invokeFailureBlockIfNeeded(errorBlock, *error);
        return std::nullopt;
    }
    return call->result();
}

// Blocks like the upload check, but has no error block: timeout, client error, non-zero code and
// an answer of the wrong shape all come back as nullopt. On success only the inner "result" object
// is returned.
std::optional<KQAPIConnector::Answer> KQAPIConnector::legacyInfoWithResouceKey(const std::string& resourceKey) {
    auto call = BlockingCall<std::optional<Answer>>::make(std::nullopt);
    client().sendGetRequestToUrl(
        apiURL() + KQAPIFactory::getLegacyInfo(), {{"resourceKey", resourceKey}, {"service", "drive"}}, std::nullopt,
        [call](const Answer& a) { call->finish(a); },
        [call](const platform::Error& e) { call->finish(std::nullopt, e); });
    if (!call->wait(kBlockingBound, platform::Error(platform::Error::kURLDomain, platform::URLError::TimedOut)))
        return std::nullopt;
    const std::optional<Answer> answer = call->result();
    if (!answer) return std::nullopt;
    const Answer& a = *answer;
    // The order matters, because operator[] on a const json object with a missing key is
    // undefined; contains() has to come before the lookup.
    if (!a.is_object() || KQHTTPNetWorkMannager::resultCodeOf(a) != 0 || !a.contains("result") || !a["result"].is_object())
        return std::nullopt;
    return a["result"];
}

// Splits the keys into queries of up to ten. With 23 keys, new queries start at i = 0, 10 and 20,
// giving batches of 10, 10 and 3. No keys give no queries.
std::vector<std::string> KQAPIConnector::sizeQueries(const std::vector<std::string>& resourceKeys) {
    std::vector<std::string> queries;
    for (size_t i = 0; i < resourceKeys.size(); ++i) {
        const std::string key = ParameterEncoding::encodeComponent(resourceKeys[i]);
        if (i % 10 == 0) queries.push_back("?sameDepth=false&resourceKey=" + key + "&service=drive");
        else queries.back() += "&resourceKey=" + key;
    }
    return queries;
}

int64_t KQAPIConnector::getFilesSize(const std::vector<std::string>& resourceKeys) {
    if (resourceKeys.empty()) return 0;
    return totalSizeForFolder(false, sizeQueries(resourceKeys));
}

int64_t KQAPIConnector::getFolderListSize(const std::vector<std::string>& resourceKeys) {
    if (resourceKeys.empty()) return 0;
    return totalSizeForFolder(true, sizeQueries(resourceKeys));
}

// Sends the batches one after another on the calling thread and adds their sizes. A single failed
// batch ends the loop with -2 and drops the sum so far, so callers must test for a negative value
// before using the result as a size.
int64_t KQAPIConnector::totalSizeForFolder(bool isFolder, const std::vector<std::string>& queries) {
    const std::string url = apiURL() + (isFolder ? KQAPIFactory::postGetFolderSize() : KQAPIFactory::postGetFilesSize());
    int64_t total = 0;
    for (const auto& query : queries) {
        auto answer = client().postFoldersRequestTotalSizeToUrl(url, query);
        // Success is judged by the message text here, not by the result code.
        if (!answer || !answer->is_object() || messageOf(*answer) != "success") return -2;
        const auto& result = (*answer)["result"];
        // A good answer without a numeric totalSize adds 0 and does not fail the whole sum.
        if (result.is_object() && result.contains("totalSize") && result["totalSize"].is_number())
            total += result["totalSize"].get<int64_t>();
    }
    return total;
}

void KQAPIConnector::sendAdminForFilterFileList(Success success, Failure failure) {
    std::string domainId = dmainId().value_or("");
    // The preference is the fallback when the connector has no domain id; a set but empty id
    // counts as none.
    if (domainId.empty()) domainId = KQPreferences::getDomainID().value_or("");
    const std::string url = KQDomainConfig::replaceDomain(HostTable::baseURL(HostTable::kAdminService) +
                                                          "/admin/authapi/block/extension/get/" +
                                                          ParameterEncoding::encodeComponent(domainId));
    strictGet(url, {{"service", "drive"}}, Mode::Strict, std::move(success), std::move(failure));
}

void KQAPIConnector::sendZmbOpenDomain(const Text& userIdNo, Success success, Failure failure) {
    // Without a user id nothing is sent and neither callback runs, so a caller must not wait for
    // one in that case.
    if (!userIdNo || userIdNo->empty()) return;
    const std::string url =
        KQDomainConfig::replaceDomain(HostTable::baseURL(HostTable::kAdminService2) + "/admin/api/find/accessDomain");
    strictGet(url, {{"userIdNo", *userIdNo}, {"service", "drive"}}, Mode::Strict, std::move(success),
              std::move(failure));
}

void KQAPIConnector::sendGetTokenCodeRequestSuccess(Success success, Failure failure) {
    const std::string url =
        KQDomainConfig::replaceDomain(HostTable::baseURL(HostTable::kAuth) + "/a/login/transfer/getCode");
    client().sendGetRequestToUrl(
        url, {}, std::nullopt,
        [success, failure](const Answer& answer) {
            // This endpoint reports success as the string "00" in returnCode, so strictGet's
            // numeric check does not fit. A number 0 would not match, since json values of
            // different kinds compare unequal.
            if (answer.is_object() && answer.contains("returnCode") && answer["returnCode"] == "00")
                return invokeSuccessBlockIfNeeded(success, answer);
            invokeFailureBlockIfNeeded(failure, platform::Error("request token failed" + answer.dump(), -1));
        },
        failure);
}
