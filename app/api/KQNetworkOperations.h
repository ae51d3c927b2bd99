#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/api/AclResult.h"
#include "app/api/AdminConfigResult.h"
#include "app/api/KQFileCheckUploadResult.h"
#include "app/api/KQFileInfo.h"
#include "app/api/KQFolderInfo.h"
#include "app/api/KQLoginDevice.h"
#include "app/api/KQModelCoder.h"
#include "app/api/KQNetwork.h"
#include "app/api/KQNoticeModel.h"
#include "app/api/KQStorage.h"
#include "app/api/KQSyncList.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

// The typed drive client's facade for the rest of the application: item operations, sharing
// and locks, account facts and sizes. Each operation builds one SyncApi target, sends it
// through the shared provider and ends in exactly one call of its success or failure block
// (or, blocking, returns the outcome with an error out-parameter). Blocks run on the
// provider's callback queue unless an operation says otherwise. An empty failure block drops
// the failure.
class KQNetworkOperations {
public:
    using Dictionary = platform::Value::Dictionary;
    using Failure = std::function<void(const platform::Error& error)>;
    using DictionarySuccess = std::function<void(const std::optional<Dictionary>& dictionary)>;
    using DoneSuccess = std::function<void(bool done)>;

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
    // Every child folder of the folder at the local path, in pages of 1000, as dictionaries.
    static std::optional<std::vector<Dictionary>> getAllSubFoldersListWithResourceKey(const std::string& resourceKey,
                                                                                   const std::string& path,
                                                                                   platform::Error* error = nullptr);
    static std::optional<std::vector<Dictionary>> getAllSubFiles(int64_t resourceLocation,
                                                                 const std::vector<std::string>& foldersResourceKeys,
                                                                 platform::Error* error = nullptr);

    // Drive items (asynchronous).
    static void asyncGetFileInfoWithResourceKey(const std::string& resourceKey, int64_t resourceLocation,
                                                DictionarySuccess success, Failure failure);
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

    // Administration and notice services (KQNetworkOperationsAdmin.cpp). Never re-sent; blocks
    // on the callback queue, except the access-list verdict (and its decoding failure), which
    // comes on the main queue.
    static void getAdminConfigWithCode(const std::string& code, const std::string& userIdNo,
                                       std::function<void(const std::vector<AdminConfigResult>&)> success,
                                       Failure failure);
    static void checkAclWithSuccess(std::function<void(const AclResult&)> success, Failure failure);
    // The completion an access-list sender passes: exactly one of the two handlers runs.
    static KQCompletion aclCheckCompletion(std::function<void(const AclResult&)> onResult,
                                           std::function<void(const KQRequestError&)> onError);
    static void getNoticeListWithIsLogin(bool isLogin, const std::string& appName, const std::string& osVersion,
                                         const std::string& appVersion, const std::string& language,
                                         const std::string& guid, const std::string& domainId,
                                         std::function<void(const std::vector<KQNoticeModel>&)> success,
                                         Failure failure);

    // Answer paths.
    // Sends and waits for the one completion (bounded by the request's own time limits).
    static KQRequestResult blockingSend(const KQTarget& target, const KQRetryCounter& retry);
    // {code, message, result}: "0" is success; other codes become Error(message, code or -1)
    // after the personal-folder (1006, 4101) or address (5202) notices.
    static std::pair<std::optional<nlohmann::json>, std::optional<platform::Error>> wrappedResult(
        const KQRequestResult& result);
    template <class M> static std::pair<std::optional<M>, std::optional<platform::Error>> wrapped(
        const KQRequestResult& result) {
        auto [json, error] = wrappedResult(result);
        if (!json) return {std::nullopt, error};
        platform::Error decodeError;
        auto model = KQModelCoder::decode<M>(*json, &decodeError);
        if (!model) return {std::nullopt, mappingError(decodeError)};
        return {std::move(model), std::nullopt};
    }
    template <class M> static std::pair<std::optional<std::vector<M>>, std::optional<platform::Error>> wrappedArray(
        const KQRequestResult& result) {
        auto [json, error] = wrappedResult(result);
        if (!json) return {std::nullopt, error};
        platform::Error decodeError;
        auto models = KQModelCoder::decodeArray<M>(*json, &decodeError);
        if (!models) return {std::nullopt, mappingError(decodeError)};
        return {std::move(models), std::nullopt};
    }
    // A whole-body model (mapping error with the decoding error as its cause).
    template <class M> static std::pair<std::optional<M>, std::optional<platform::Error>> direct(
        const KQRequestResult& result) {
        if (!result.ok()) return {std::nullopt, KQNetwork::toError(*result.error)};
        platform::Error decodeError;
        auto model = KQModelCoder::decode<M>(result.answer->body, &decodeError);
        if (!model) return {std::nullopt, mappingError(decodeError)};
        return {std::move(model), std::nullopt};
    }
    // Answers without payload, sent straight to the provider (no re-send, no cookie refresh).
    static void sendBase(const KQTarget& target, int64_t expectedCode,
                         std::function<void(const std::optional<platform::Error>& error)> completion);

    static platform::Error mappingError(const std::optional<platform::Error>& decodeError);
};
