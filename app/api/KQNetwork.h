#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/api/AclResult.h"
#include "app/api/AdminConfigResult.h"
#include "app/api/KQApiTargetType.h"
#include "app/api/KQDocumentViewer.h"
#include "app/api/KQFileCheckUploadResult.h"
#include "app/api/KQFileInfo.h"
#include "app/api/KQFileListInfoResult.h"
#include "app/api/KQFolderInfo.h"
#include "app/api/KQLoginDevice.h"
#include "app/api/KQNoticeModel.h"
#include "app/api/KQStorage.h"
#include "app/api/KQSyncList.h"
#include "app/api/KQUserConfig.h"
#include "app/api/ModelCoder.h"
#include "app/api/StorageNetwork.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/net/HTTPSession.h"

// An answer that reached the server's side of the wire.
struct RequestAnswer {
    int status = 0;
    std::string body;
    std::optional<std::string> responseURL;
    platform::HTTPHeaders headers;
    std::string file;  // download tasks: the received file (moved away by the caller)
};

// The ways a typed request fails.
struct RequestError {
    enum class Kind { Transport = 1, HTTPStatus = 2, ResultCode = 3, Mapping = 4, Rejected = 5 };
    Kind kind = Kind::Transport;
    std::optional<RequestAnswer> answer;
    std::optional<platform::Error> underlying;
    // HTTP status errors: the body's JSON object when it is one.
    std::optional<nlohmann::json> body;
};

// Exactly one of the two is set.
struct RequestResult {
    std::optional<RequestAnswer> answer;
    std::optional<RequestError> error;
    bool ok() const { return answer.has_value(); }
};

template <typename T>
struct MapResult {
    std::optional<T> value;
    std::optional<RequestError> error;
    bool ok() const { return value.has_value(); }
};

// Re-sends still allowed for one logical request, shared by its attempts.
using RetryCounter = std::shared_ptr<std::atomic<int64_t>>;
using RequestTarget = std::shared_ptr<const KQApiTargetType>;
using RequestCompletion = std::function<void(const RequestResult&)>;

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
    // User-default keys of the time limits in use, in milliseconds (0: none); unset, the
    // constants above hold.
    static constexpr const char* kSessionTimeoutKey = "KQNetworkSessionTimeout";
    static constexpr const char* kBrisaTimeoutKey = "KQNetworkBrisaTimeout";
    static constexpr const char* kStorageTimeoutKey = "KQNetworkStorageTimeout";
    struct Timeouts {
        std::chrono::milliseconds session{kSessionTimeout};
        std::chrono::milliseconds brisa{kBrisaTimeout};
        std::chrono::milliseconds storage{kStorageTimeout};
    };
    // The time limits as the user defaults set them now.
    static Timeouts timeouts();

    static const std::shared_ptr<platform::Queue>& callbackQueue();
    static platform::HTTPSession& sharedSession();
    // The session's own headers (User-Agent, KQDriveSvcType, UniqueKey, x-addon-client-key).
    static const platform::HTTPHeaders& sessionHeaders();

    static RetryCounter makeRetryCounter(int64_t count);

    static void send(const RequestTarget& target, const RetryCounter& retry, RequestCompletion completion);
    // The same for a caller that waits: the first answer runs the completion on the thread that
    // awaits the returned task (none when the request could not be made; a re-send answers on
    // the callback queue).
    static std::shared_ptr<platform::HTTPTask> sendAwaited(const RequestTarget& target, const RetryCounter& retry,
                                                           RequestCompletion completion);
    // The same with the target's own re-send count.
    static void request(const RequestTarget& target, RequestCompletion completion);
    static void request(const RequestTarget& target, RequestCompletion completion, const RetryCounter& retry);
    static void requestBrisaApi(const RequestTarget& target, RequestCompletion completion, const RetryCounter& retry);

    static void handleResponse(const RequestResult& result, const RequestTarget& target, const RetryCounter& retry,
                               const RequestCompletion& completion);
    static bool checkResultCode(const std::string& body);
    static void refreshSessionCookie(const std::optional<std::string>& url, const KQApiTargetType& target,
                                     const platform::HTTPHeaders& headers = {});
    static void postIpRestrictNotification(const std::string& ip);

    // Models decode with `static std::optional<M> decode(const nlohmann::json&)`.
    template <typename M>
    static MapResult<M> mapModel(const RequestResult& result) {
        if (!result.ok()) return {std::nullopt, result.error};
        auto mapping = RequestError{RequestError::Kind::Mapping, result.answer, std::nullopt, std::nullopt};
        if (result.answer->body.empty()) return {std::nullopt, mapping};
        auto json = nlohmann::json::parse(result.answer->body, nullptr, false);
        if (json.is_discarded()) return {std::nullopt, mapping};
        auto model = M::decode(json);
        if (!model) return {std::nullopt, mapping};
        return {std::move(model), std::nullopt};
    }
    static MapResult<nlohmann::json> mapJSONDictionary(const RequestResult& result);
    static void finishBlockingRequest(const RequestResult& result, std::optional<RequestAnswer>& answer,
                                      std::optional<RequestError>& error, platform::Semaphore& semaphore);
    static void reportError(const RequestResult& result, const std::function<void(const RequestError*)>& to);

    // The error handed to block callers: the request error's underlying error under
    // "NSUnderlyingError" (Error::underlying()).
    static platform::Error toError(const RequestError& error);

    // The request the provider sends for a target (URL, method, headers, task, time-out).
    static std::optional<platform::HTTPRequest> buildRequest(const KQApiTargetType& target, platform::Error* error);

    // ---- Item operations, sharing and locks, account facts and sizes (KQNetworkItems.cpp) ----
    // The typed drive client's facade for the rest of the application: item operations, sharing
    // and locks, account facts and sizes. Each operation builds one SyncApi target, sends it
    // through the shared provider and ends in exactly one call of its success or failure block
    // (or, blocking, returns the outcome with an error out-parameter). Blocks run on the
    // provider's callback queue unless an operation says otherwise. An empty failure block drops
    // the failure.
    using Dictionary = platform::Value::Dictionary;
    using Failure = std::function<void(const platform::Error& error)>;
    using DictionarySuccess = std::function<void(const std::optional<Dictionary>& dictionary)>;
    using DoneSuccess = std::function<void(bool done)>;
    using FileInfoSuccess = std::function<void(const KQFileInfo& info)>;

    static constexpr const char* kSuccessCode = "0";
    static constexpr int64_t kPageSize = 1000;
    static constexpr size_t kSizeChunk = 10;
    static constexpr int kSizeChunkRetries = 4;

    // Drive items (blocking).
    static std::optional<KQFileInfo> getFileInfoWithResourceKey(const std::string& resourceKey, int64_t resourceLocation,
                                                                platform::Error* error = nullptr);
    static std::optional<std::vector<KQFolderInfo>> getAllSubFoldersListWithResourceKey(
        const std::string& resourceKey, int64_t resourceLocation, int64_t startNum, int64_t pagingRow,
        platform::Error* error = nullptr);
    // Every child folder of the folder at the local path, in pages of 1000.
    static std::optional<std::vector<KQFolderInfo>> getAllSubFoldersListWithResourceKey(const std::string& resourceKey,
                                                                                     const std::string& path,
                                                                                     platform::Error* error = nullptr);
    static std::optional<std::vector<KQFileListInfoResult>> getAllSubFiles(
        int64_t resourceLocation, const std::vector<std::string>& foldersResourceKeys, platform::Error* error = nullptr);

    // Drive items (asynchronous).
    static void asyncGetFileInfoWithResourceKey(const std::string& resourceKey, int64_t resourceLocation,
                                                FileInfoSuccess success, Failure failure);
    static void createFolderWithResourceLocation(int64_t resourceLocation, const std::string& fileId,
                                                 const std::string& fileName, DictionarySuccess success, Failure failure);
    static void renameFileWithResourceLocation(int64_t resourceLocation, const std::string& fileId,
                                               const std::string& fileName, DictionarySuccess success, Failure failure);
    static void moveFileWithResourceLocation(int64_t resourceLocation, const std::string& fileId,
                                             const std::string& toParentFileId, DoneSuccess success, Failure failure);
    static void copyFileWithFileId(const std::string& fileId, const std::string& toParentFileId,
                                   const std::string& fileName, const std::string& progressKey, bool overwrite,
                                   bool suffixOnDuplicate, bool isAsync, DictionarySuccess success, Failure failure);
    static void deleteFileWithResourceLocation(int64_t resourceLocation, const std::string& fileId, DoneSuccess success,
                                               Failure failure);

    // Sharing and locks.
    static void getShareLinkWithFileId(const std::string& fileId, int64_t resourceLocation, DictionarySuccess success,
                                       Failure failure);
    static void createShareLinkWithFileId(const std::string& fileId, const std::string& linkType,
                                          int64_t linkValidityPeriod, int64_t resourceLocation,
                                          DictionarySuccess success, Failure failure);
    static void deleteShareLinkWithFileId(const std::string& fileId, int64_t resourceLocation, DoneSuccess success,
                                          Failure failure);
    static void cancelShareFolderWithFileId(const std::string& fileId, DoneSuccess success, Failure failure);
    static void removeShareFolderWithShareNo(const std::string& shareNo, int64_t resourceLocation, DoneSuccess success,
                                             Failure failure);
    static void lockFileWithResourceLocation(int64_t resourceLocation, const std::string& fileId,
                                             DictionarySuccess success, Failure failure);
    static void lockFileInfoWithResourceLocation(int64_t resourceLocation, const std::string& fileId,
                                                 DictionarySuccess success, Failure failure);
    static void getSharedFolderInfoWithShareNo(const std::string& shareNo, int64_t resourceLocation,
                                               DictionarySuccess success, Failure failure);

    // Account, devices, storage and sizes (failure blocks required).
    static void groupFolderListWithCollaboDriveIds(const std::optional<std::string>& collaboDriveIds,
                                                   DictionarySuccess success, Failure failure);
    static void groupFolderInfoWithResourceLocation(const std::string& resourceLocation, const std::string& groupId,
                                                    const std::string& expandFields, DictionarySuccess success,
                                                    Failure failure);
    static void groupFolderSettingWithResourceLocation(const std::string& resourceLocation, const std::string& groupId,
                                                       DictionarySuccess success, Failure failure);
    static void getLoginListWithSuccess(std::function<void(const std::vector<KQLoginDevice>&)> success, Failure failure);
    // Both blocks run on the main queue.
    static void kickout(const std::string& myClientKey, const std::optional<std::string>& clientKey,
                        const std::optional<std::string>& option, DoneSuccess success, Failure failure);
    static void getActivityList(int64_t resourceLocation, const std::string& resourceKey, int64_t count,
                                const std::optional<std::string>& cursor, DictionarySuccess success, Failure failure);
    static std::optional<KQStorage> getStorageAndReturnError(platform::Error* error = nullptr);
    // The summed totalSize; more than ten keys go in chunks of ten whose outcome comes on the
    // main queue; no keys: 0 at once.
    static void getFileSize(const std::vector<std::string>& resourceKeys, std::function<void(int64_t)> success,
                            Failure failure);
    static void getFolderSize(const std::vector<std::string>& resourceKeys, std::function<void(int64_t)> success,
                              Failure failure);
    static void getSyncListWithType(const std::string& type, const std::string& key,
                                    std::function<void(const std::vector<KQSyncList>&)> success, Failure failure);

    // The upload check (whole-body model), blocking.
    static std::pair<std::optional<KQFileCheckUploadResult>, std::optional<platform::Error>> checkUpload(
        const std::string& parentResKey, int64_t resourceLocation, const std::string& fileName, int64_t fileSize,
        const std::string& modifiedTime, bool overwrite);

    // Administration and notice services (KQNetworkAdmin.cpp). Never re-sent; blocks on the
    // callback queue, except the access-list verdict (and its decoding failure), which comes
    // on the main queue.
    static void getAdminConfigWithCode(const std::string& code, const std::string& userIdNo,
                                       std::function<void(const std::vector<AdminConfigResult>&)> success,
                                       Failure failure);
    static void checkAclWithSuccess(std::function<void(const AclResult&)> success, Failure failure);
    // The completion an access-list sender passes: exactly one of the two handlers runs.
    static RequestCompletion aclCheckCompletion(std::function<void(const AclResult&)> onResult,
                                                std::function<void(const RequestError&)> onError);
    static void getNoticeListWithIsLogin(bool isLogin, const std::string& appName, const std::string& osVersion,
                                         const std::string& appVersion, const std::string& language,
                                         const std::string& guid, const std::string& domainId,
                                         std::function<void(const std::vector<KQNoticeModel>&)> success,
                                         Failure failure);

    // Answer paths.
    // Sends and waits for the one completion (bounded by the request's own time limits).
    static RequestResult blockingSend(const RequestTarget& target, const RetryCounter& retry);
    // {code, message, result}: "0" is success; other codes become Error(message, code or -1)
    // after the personal-folder (1006, 4101) or address (5202) notices.
    static std::pair<std::optional<nlohmann::json>, std::optional<platform::Error>> wrappedResult(
        const RequestResult& result);
    template <class M> static std::pair<std::optional<M>, std::optional<platform::Error>> wrapped(
        const RequestResult& result) {
        auto [json, error] = wrappedResult(result);
        if (!json) return {std::nullopt, error};
        platform::Error decodeError;
        auto model = ModelCoder::decode<M>(*json, &decodeError);
        if (!model) return {std::nullopt, mappingError(decodeError)};
        return {std::move(model), std::nullopt};
    }
    template <class M> static std::pair<std::optional<std::vector<M>>, std::optional<platform::Error>> wrappedArray(
        const RequestResult& result) {
        auto [json, error] = wrappedResult(result);
        if (!json) return {std::nullopt, error};
        platform::Error decodeError;
        auto models = ModelCoder::decodeArray<M>(*json, &decodeError);
        if (!models) return {std::nullopt, mappingError(decodeError)};
        return {std::move(models), std::nullopt};
    }
    // A whole-body model (mapping error with the decoding error as its cause).
    template <class M> static std::pair<std::optional<M>, std::optional<platform::Error>> direct(
        const RequestResult& result) {
        if (!result.ok()) return {std::nullopt, KQNetwork::toError(*result.error)};
        platform::Error decodeError;
        auto model = ModelCoder::decode<M>(result.answer->body, &decodeError);
        if (!model) return {std::nullopt, mappingError(decodeError)};
        return {std::move(model), std::nullopt};
    }
    // Answers without payload, sent straight to the provider (no re-send, no cookie refresh).
    static void sendBase(const RequestTarget& target, int64_t expectedCode,
                         std::function<void(const std::optional<platform::Error>& error)> completion);

    static platform::Error mappingError(const std::optional<platform::Error>& decodeError);

    // ---- Sign-in requests (KQNetwork.cpp) ----
    // Typed requests around sign-in: the signed-in user's configuration, the company domain's
    // settings and the document viewer's formats. Each sends one request, never re-sent, and
    // calls exactly one block (a failure without a failure block ends silently where allowed).
    // Blocks run on the typed client's callback queue. After the success block has returned,
    // the user's IP-restriction flag is cleared.
    static void getUserConfigWithSuccess(std::function<void(const KQUserConfig&)> success, Failure failure = {});
    // The answer's JSON object; blocks on the callback queue.
    static void getDomainSettingWithSuccess(std::function<void(const nlohmann::json&)> success, Failure failure = {});
    // Blocks run on the main thread while the callback thread waits for them: the main thread
    // must never wait for this call's outcome.
    static void documentViewerListWithSuccess(std::function<void(const KQDocumentViewer&)> success, Failure failure);

    // ---- Blocking storage calls (bodies in StorageNetwork.cpp) ----
    static std::pair<std::optional<std::string>, std::optional<platform::Error>> uploadFile(
        const std::string& uploadUrl, const std::string& filePath, const std::string& fileName,
        const std::optional<std::string>& writeMode);
    static StorageNetwork::AnswerResult parallelUploadPart(const std::string& uploadUrl, const std::string& fileName,
                                                           const std::string& parallelKey, int64_t partNo,
                                                           std::string fileData, bool overWrite,
                                                           const std::string& expect);
    // The part read from its range of the file while it is sent.
    static StorageNetwork::AnswerResult parallelUploadPart(const std::string& uploadUrl, const std::string& fileName,
                                                           const std::string& parallelKey, int64_t partNo,
                                                           StorageApi::FileRange part, bool overWrite,
                                                           const std::string& expect);
    static std::optional<platform::Error> parallelComplete(const std::string& uploadUrl, const std::string& parallelKey,
                                                           bool overWrite);
    static std::optional<platform::Error> parallelReset(const std::string& uploadUrl, const std::string& parallelKey);
};
