#include "app/api/KQNetwork.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <chrono>
#include <memory>
#include <mutex>

#include "app/shared/core/BlockingCall.h"
#include "app/api/KQFile.h"
#include "app/api/KQFileFolderSize.h"
#include "app/api/KQFileListResult.h"
#include "app/api/KQFolderList.h"
#include "app/api/KQShareLinkModel.h"
#include "app/api/SyncApi.h"
#include "app/core/KQDevice.h"
#include "app/log/KQLog.h"
#include "app/core/SyncEngineIntake.h"
#include "app/transport/KQResourceConfig.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/text/Normalization.h"

using nlohmann::json;
using platform::Error;
using Dictionary = KQNetwork::Dictionary;

namespace {

// Longest a blocking call waits: every request ends by its own time limits long before.
constexpr auto kBlockingBound = std::chrono::minutes(30);

Error rejectedError() { return KQNetwork::toError(RequestError{RequestError::Kind::Rejected, {}, {}, {}}); }

void fail(const KQNetwork::Failure& failure, const Error& error) {
    if (failure) failure(error);
}

std::optional<Dictionary> dictionaryOf(const json& object) {
    if (!object.is_object()) return std::nullopt;
    nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(object.dump());
    return ModelCoder::dictionary(ordered);
}

std::optional<int64_t> parseCode(const std::string& text) {
    if (text.empty()) return std::nullopt;
    const char* first = text.data() + (text[0] == '+' ? 1 : 0);
    const char* last = text.data() + text.size();
    if (first == last) return std::nullopt;
    int64_t value = 0;
    auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last) return std::nullopt;
    return value;
}

std::string afterLastColon(const std::string& message) {
    auto colon = message.rfind(':');
    return colon == std::string::npos ? message : message.substr(colon + 1);
}

void postIpNotice(const std::string& message) {
    std::string ip = afterLastColon(message);
    platform::Queue::main()->async([ip] { KQNetwork::postIpRestrictNotification(ip); });
}

// Sends with re-send count `retries`, maps a JSON-object answer and hands it to the blocks.
void requestDictionary(const RequestTarget& target, int64_t retries, KQNetwork::DictionarySuccess success,
                       KQNetwork::Failure failure) {
    KQNetwork::request(
        target,
        [success, failure](const RequestResult& result) {
            auto mapped = KQNetwork::mapJSONDictionary(result);
            if (!mapped.ok()) return fail(failure, KQNetwork::toError(*mapped.error));
            if (success) success(dictionaryOf(*mapped.value));
        },
        KQNetwork::makeRetryCounter(retries));
}

template <class M>
void requestModelDictionary(const RequestTarget& target, int64_t retries, KQNetwork::DictionarySuccess success,
                            KQNetwork::Failure failure) {
    KQNetwork::request(
        target,
        [success, failure](const RequestResult& result) {
            auto [model, error] = KQNetwork::direct<M>(result);
            if (!model) return fail(failure, *error);
            if (success) success(model->dictionary());
        },
        KQNetwork::makeRetryCounter(retries));
}

void sendBaseToBlocks(const RequestTarget& target, int64_t expected, KQNetwork::DoneSuccess success,
                      KQNetwork::Failure failure) {
    KQNetwork::sendBase(target, expected, [success, failure](const std::optional<Error>& error) {
        if (error) return fail(failure, *error);
        if (success) success(true);
    });
}

}  // namespace

Error KQNetwork::mappingError(const std::optional<Error>& decodeError) {
    RequestError e{RequestError::Kind::Mapping, std::nullopt, decodeError, std::nullopt};
    return KQNetwork::toError(e);
}

RequestResult KQNetwork::blockingSend(const RequestTarget& target, const RetryCounter& retry) {
    auto call = BlockingCall<RequestResult>::make();
    const auto deadline = std::chrono::steady_clock::now() + kBlockingBound;
    auto task = KQNetwork::sendAwaited(target, retry, [call](const RequestResult& result) { call->finish(result); });
    if (task) {
        // The first answer runs on this thread; a re-send it starts finishes the call from the queue.
        task->await(kBlockingBound);
        task->stopAwaiting();
    }
    const Error expired(Error::kURLDomain, platform::URLError::TimedOut);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!call->wait(std::max(left, std::chrono::milliseconds(0)), expired)) {
        RequestResult timedOut;
        timedOut.error = RequestError{RequestError::Kind::Transport, std::nullopt, expired, std::nullopt};
        return timedOut;
    }
    return call->result();
}

std::pair<std::optional<json>, std::optional<Error>> KQNetwork::wrappedResult(const RequestResult& result) {
    if (!result.ok()) return {std::nullopt, KQNetwork::toError(*result.error)};
    json body = json::parse(result.answer->body, nullptr, false);
    if (result.answer->body.empty() || body.is_discarded() || !body.is_object() || !body.contains("code") ||
        !body["code"].is_string())
        return {std::nullopt, mappingError(ModelCoder::parseError())};
    std::string code = body["code"].get<std::string>();
    std::string message = body.contains("message") && body["message"].is_string() ? body["message"].get<std::string>() : "";
    if (code == kSuccessCode) {
        // A success without a result is not delivered as a success.
        if (!body.contains("result") || body["result"].is_null())
            return {std::nullopt, mappingError(Error(Error::kCocoaDomain, 4865, {{Error::kDescriptionKey, "no result"}}))};
        return {body["result"], std::nullopt};
    }
    auto number = parseCode(code);
    if (!number) return {std::nullopt, Error(message, -1)};
    if (*number == 1006 || *number == 4101)
        platform::NotificationCenter::defaultCenter().post(KQNetwork::kReloadPersonalFolderNotification);
    else if (*number == 5202)
        postIpNotice(message);
    return {std::nullopt, Error(message, *number)};
}

void KQNetwork::sendBase(const RequestTarget& target, int64_t expectedCode,
                                   std::function<void(const std::optional<Error>&)> completion) {
    Error buildError;
    auto request = KQNetwork::buildRequest(*target, &buildError);
    if (!request) {
        auto e = KQNetwork::toError(RequestError{RequestError::Kind::Transport, {}, buildError, {}});
        KQNetwork::callbackQueue()->async([completion, e] { completion(e); });
        return;
    }
    auto task = KQNetwork::sharedSession().dataTask(std::move(*request), [expectedCode, completion](
                                                                              const platform::HTTPResponse& r) {
        if (r.error && r.status == 0)
            return completion(KQNetwork::toError(RequestError{RequestError::Kind::Transport, {}, *r.error, {}}));
        if ((r.status == 200 && r.body.empty()) || r.status == 204) return completion(std::nullopt);
        json body = json::parse(r.body, nullptr, false);
        if (!body.is_discarded() && body.is_object() && body.contains("code") && body["code"].is_number_integer()) {
            int64_t code = body["code"].get<int64_t>();
            if (code == expectedCode) return completion(std::nullopt);
            if (code == 5202) {
                std::string message = body.contains("message") && body["message"].is_string()
                                          ? body["message"].get<std::string>()
                                          : "";
                postIpNotice(message);
            }
            return completion(rejectedError());
        }
        std::map<std::string, std::string> info;
        if (!body.is_discarded() && body.is_object()) {
            if (r.status == 403)
                platform::NotificationCenter::defaultCenter().post(KQNetwork::kReloadPersonalFolderNotification);
            for (auto it = body.begin(); it != body.end(); ++it)
                info[it.key()] = it->is_string() ? it->get<std::string>() : it->dump();
        }
        RequestError e{RequestError::Kind::HTTPStatus, std::nullopt, Error(Error::kURLDomain, r.status, info),
                         std::nullopt};
        if (!body.is_discarded() && body.is_object()) e.body = body;
        completion(KQNetwork::toError(e));
    });
    task->start();
}

// Drive items.

std::optional<KQFileInfo> KQNetwork::getFileInfoWithResourceKey(const std::string& resourceKey,
                                                                          int64_t resourceLocation, Error* error) {
    auto target = SyncApi::fileInfo(resourceKey, resourceLocation, 3);
    auto [info, e] = wrapped<KQFileInfo>(blockingSend(target, KQNetwork::makeRetryCounter(target->retryTimes())));
    if (!info) {
        KQLogError(kKQLogCategoryApiResult, "get file info failed: " + e->localizedDescription());
        if (error) *error = *e;
    }
    return info;
}

std::optional<std::vector<KQFolderInfo>> KQNetwork::getAllSubFoldersListWithResourceKey(
    const std::string& resourceKey, int64_t resourceLocation, int64_t startNum, int64_t pagingRow, Error* error) {
    auto target = SyncApi::syncFolderList(resourceKey, resourceLocation, startNum, pagingRow, 3);
    auto [page, e] = wrapped<KQFolderList>(blockingSend(target, KQNetwork::makeRetryCounter(target->retryTimes())));
    if (!page) {
        KQLogError(kKQLogCategoryApiResult,
                   "getAllSubFoldersList failed! resourceKey: " + resourceKey + ", error: " + e->localizedDescription());
        if (error) *error = *e;
        return std::nullopt;
    }
    // A page without a folder list counts as an empty page.
    return page->folderList().value_or(std::vector<KQFolderInfo>{});
}

std::optional<std::vector<KQFolderInfo>> KQNetwork::getAllSubFoldersListWithResourceKey(
    const std::string& resourceKey, const std::string& path, Error* error) {
    int64_t location = KQResourceConfig::resourceLocationForPath(path);
    std::vector<KQFolderInfo> result;
    for (int64_t start = 0;; start += kPageSize) {
        // A stopped engine ends the walk with what it has so far.
        if (SyncEngineIntake::current().isSyncEngineStoped()) return result;
        auto page = getAllSubFoldersListWithResourceKey(resourceKey, location, start, kPageSize, error);
        if (!page) return std::nullopt;
        const bool last = static_cast<int64_t>(page->size()) < kPageSize;
        result.insert(result.end(), std::make_move_iterator(page->begin()), std::make_move_iterator(page->end()));
        if (last) return result;
    }
}

std::optional<std::vector<KQFileListInfoResult>> KQNetwork::getAllSubFiles(int64_t resourceLocation,
                                                                          const std::vector<std::string>& keys,
                                                                          Error* error) {
    std::vector<KQFileListInfoResult> result;
    for (int64_t start = 0;; start += kPageSize) {
        auto target = SyncApi::syncFileList(resourceLocation, keys, start, kPageSize, 3);
        auto [page, e] =
            wrapped<KQFileListResult>(blockingSend(target, KQNetwork::makeRetryCounter(target->retryTimes())));
        if (!page) {
            KQLogError(kKQLogCategoryApiResult, "sync file list failed: " + e->localizedDescription());
            if (error) *error = *e;
            return std::nullopt;
        }
        result.insert(result.end(), page->fileList().begin(), page->fileList().end());
        if (page->count() < kPageSize) return result;
    }
}

void KQNetwork::asyncGetFileInfoWithResourceKey(const std::string& resourceKey, int64_t resourceLocation,
                                                          FileInfoSuccess success, Failure failure) {
    KQNetwork::request(
        SyncApi::fileInfo(resourceKey, resourceLocation, 0),
        [success, failure](const RequestResult& result) {
            auto [info, error] = wrapped<KQFileInfo>(result);
            if (!info) return fail(failure, *error);
            if (success) success(*info);
        },
        KQNetwork::makeRetryCounter(0));
}

void KQNetwork::createFolderWithResourceLocation(int64_t resourceLocation, const std::string& fileId,
                                                           const std::string& fileName, DictionarySuccess success,
                                                           Failure failure) {
    requestModelDictionary<KQFile>(
        SyncApi::createFolder(resourceLocation, fileId, platform::Normalization::nfc(fileName), 3), 3,
        std::move(success), std::move(failure));
}

void KQNetwork::renameFileWithResourceLocation(int64_t resourceLocation, const std::string& fileId,
                                                         const std::string& fileName, DictionarySuccess success,
                                                         Failure failure) {
    requestModelDictionary<KQFile>(
        SyncApi::renameFile(resourceLocation, fileId, platform::Normalization::nfc(fileName), 3), 3,
        std::move(success), std::move(failure));
}

void KQNetwork::moveFileWithResourceLocation(int64_t resourceLocation, const std::string& fileId,
                                                       const std::string& toParentFileId, DoneSuccess success,
                                                       Failure failure) {
    sendBaseToBlocks(SyncApi::moveFile(resourceLocation, fileId, toParentFileId), 200, std::move(success),
                     std::move(failure));
}

void KQNetwork::copyFileWithFileId(const std::string& fileId, const std::string& toParentFileId,
                                             const std::string& fileName, const std::string& progressKey,
                                             bool overwrite, bool suffixOnDuplicate, bool isAsync,
                                             DictionarySuccess success, Failure failure) {
    requestModelDictionary<KQFile>(SyncApi::copyFile(fileId, toParentFileId, platform::Normalization::nfc(fileName),
                                                     progressKey, isAsync, overwrite, suffixOnDuplicate),
                                   0, std::move(success), std::move(failure));
}

void KQNetwork::deleteFileWithResourceLocation(int64_t resourceLocation, const std::string& fileId,
                                                         DoneSuccess success, Failure failure) {
    sendBaseToBlocks(SyncApi::deleteFile(resourceLocation, fileId), 204, std::move(success), std::move(failure));
}

// Sharing and locks.

void KQNetwork::getShareLinkWithFileId(const std::string& fileId, int64_t resourceLocation,
                                                 DictionarySuccess success, Failure failure) {
    requestModelDictionary<KQShareLinkModel>(SyncApi::getShareLink(fileId, resourceLocation), 0, std::move(success),
                                             std::move(failure));
}

void KQNetwork::createShareLinkWithFileId(const std::string& fileId, const std::string& linkType,
                                                    int64_t linkValidityPeriod, int64_t resourceLocation,
                                                    DictionarySuccess success, Failure failure) {
    requestModelDictionary<KQShareLinkModel>(
        SyncApi::createShareLink(fileId, linkType, linkValidityPeriod, resourceLocation), 0, std::move(success),
        std::move(failure));
}

void KQNetwork::deleteShareLinkWithFileId(const std::string& fileId, int64_t resourceLocation,
                                                    DoneSuccess success, Failure failure) {
    sendBaseToBlocks(SyncApi::deleteShareLink(fileId, resourceLocation), 204, std::move(success), std::move(failure));
}

void KQNetwork::cancelShareFolderWithFileId(const std::string& fileId, DoneSuccess success, Failure failure) {
    sendBaseToBlocks(SyncApi::cancelShareFolder(fileId), 204, std::move(success), std::move(failure));
}

void KQNetwork::removeShareFolderWithShareNo(const std::string& shareNo, int64_t resourceLocation,
                                                       DoneSuccess success, Failure failure) {
    sendBaseToBlocks(SyncApi::removeShareFolder(shareNo, resourceLocation), 204, std::move(success),
                     std::move(failure));
}

void KQNetwork::lockFileWithResourceLocation(int64_t resourceLocation, const std::string& fileId,
                                                       DictionarySuccess success, Failure failure) {
    requestDictionary(SyncApi::fileLock(resourceLocation, fileId), 0, std::move(success), std::move(failure));
}

void KQNetwork::lockFileInfoWithResourceLocation(int64_t resourceLocation, const std::string& fileId,
                                                           DictionarySuccess success, Failure failure) {
    requestDictionary(SyncApi::fileLockInfo(resourceLocation, fileId), 0, std::move(success), std::move(failure));
}

void KQNetwork::getSharedFolderInfoWithShareNo(const std::string& shareNo, int64_t resourceLocation,
                                                         DictionarySuccess success, Failure failure) {
    requestDictionary(SyncApi::getSharedFolderInfo(shareNo, resourceLocation), 0, std::move(success),
                      std::move(failure));
}

// Account, devices, storage and sizes.

void KQNetwork::groupFolderListWithCollaboDriveIds(const std::optional<std::string>& ids,
                                                             DictionarySuccess success, Failure failure) {
    requestDictionary(SyncApi::groupFolderListV3(ids), 0, std::move(success), std::move(failure));
}

void KQNetwork::groupFolderInfoWithResourceLocation(const std::string& resourceLocation,
                                                              const std::string& groupId,
                                                              const std::string& expandFields,
                                                              DictionarySuccess success, Failure failure) {
    requestDictionary(SyncApi::groupFolderInfo(resourceLocation, groupId, expandFields), 0, std::move(success),
                      std::move(failure));
}

void KQNetwork::groupFolderSettingWithResourceLocation(const std::string& resourceLocation,
                                                                 const std::string& groupId, DictionarySuccess success,
                                                                 Failure failure) {
    requestDictionary(SyncApi::groupFolderSetting(resourceLocation, groupId), 0, std::move(success),
                      std::move(failure));
}

void KQNetwork::getLoginListWithSuccess(std::function<void(const std::vector<KQLoginDevice>&)> success,
                                                  Failure failure) {
    KQNetwork::request(
        SyncApi::loginList(),
        [success, failure](const RequestResult& result) {
            auto [devices, error] = wrappedArray<KQLoginDevice>(result);
            if (!devices) return fail(failure, *error);
            if (success) success(*devices);
        },
        KQNetwork::makeRetryCounter(0));
}

void KQNetwork::kickout(const std::string& myClientKey, const std::optional<std::string>& clientKey,
                                  const std::optional<std::string>& option, DoneSuccess success, Failure failure) {
    sendBase(SyncApi::kickout(myClientKey, clientKey, option), 0,
             [success, failure](const std::optional<Error>& error) {
                 platform::Queue::main()->async([success, failure, error] {
                     if (error) return fail(failure, *error);
                     if (success) success(true);
                 });
             });
}

void KQNetwork::getActivityList(int64_t resourceLocation, const std::string& resourceKey, int64_t count,
                                          const std::optional<std::string>& cursor, DictionarySuccess success,
                                          Failure failure) {
    requestDictionary(SyncApi::activities(resourceLocation, resourceKey, count, cursor), 0, std::move(success),
                      std::move(failure));
}

std::optional<KQStorage> KQNetwork::getStorageAndReturnError(Error* error) {
    auto target = SyncApi::quota();
    auto [storage, e] = wrapped<KQStorage>(blockingSend(target, KQNetwork::makeRetryCounter(target->retryTimes())));
    if (!storage) {
        KQLogError(kKQLogCategoryApiResult, "get storage failed: " + e->localizedDescription());
        if (error) *error = *e;
    }
    return storage;
}

namespace {

void sizeRequest(bool folders, const std::vector<std::string>& keys, std::function<void(int64_t)> success,
                 KQNetwork::Failure failure) {
    auto make = [folders](const std::vector<std::string>& k) { return folders ? SyncApi::folderSize(k) : SyncApi::fileSize(k); };
    if (keys.empty()) {
        if (success) success(0);
        return;
    }
    if (keys.size() <= KQNetwork::kSizeChunk) {
        KQNetwork::request(
            make(keys),
            [success, failure](const RequestResult& result) {
                auto [size, error] = KQNetwork::wrapped<KQFileFolderSize>(result);
                if (!size) return fail(failure, *error);
                if (success) success(size->totalSize());
            },
            KQNetwork::makeRetryCounter(0));
        return;
    }
    struct Shared {
        std::mutex mutex;
        int64_t total = 0;
        std::optional<Error> error;
    };
    auto shared = std::make_shared<Shared>();
    auto group = platform::Group::create();
    size_t chunks = (keys.size() + KQNetwork::kSizeChunk - 1) / KQNetwork::kSizeChunk;
    for (size_t i = 0; i < chunks; ++i) {
        size_t begin = i * KQNetwork::kSizeChunk;
        size_t end = std::min(begin + KQNetwork::kSizeChunk, keys.size());
        auto target = make(std::vector<std::string>(keys.begin() + begin, keys.begin() + end));
        group->enter();
        auto attempt = std::make_shared<std::function<void(int)>>();
        *attempt = [target, shared, group, attempt](int budget) {
            KQNetwork::request(
                target,
                [shared, group, attempt, budget](const RequestResult& result) {
                    auto [size, error] = KQNetwork::wrapped<KQFileFolderSize>(result);
                    if (size) {
                        std::lock_guard lock(shared->mutex);
                        shared->total += size->totalSize();
                    } else if (budget > 0) {
                        (*attempt)(budget - 1);
                        return;
                    } else {
                        std::lock_guard lock(shared->mutex);
                        shared->error = error;
                    }
                    *attempt = nullptr;  // ends the self-reference
                    group->leave();
                },
                KQNetwork::makeRetryCounter(0));
        };
        platform::Queue::global()->async([attempt] { (*attempt)(KQNetwork::kSizeChunkRetries); });
    }
    group->notify(platform::Queue::main(), [shared, success, failure] {
        std::lock_guard lock(shared->mutex);
        if (shared->error) return fail(failure, *shared->error);
        if (success) success(shared->total);
    });
}

}  // namespace

void KQNetwork::getFileSize(const std::vector<std::string>& keys, std::function<void(int64_t)> success,
                                      Failure failure) {
    sizeRequest(false, keys, std::move(success), std::move(failure));
}

void KQNetwork::getFolderSize(const std::vector<std::string>& keys, std::function<void(int64_t)> success,
                                        Failure failure) {
    sizeRequest(true, keys, std::move(success), std::move(failure));
}

void KQNetwork::getSyncListWithType(const std::string& type, const std::string& key,
                                              std::function<void(const std::vector<KQSyncList>&)> success,
                                              Failure failure) {
    KQNetwork::request(
        SyncApi::syncList(type, key),
        [success, failure](const RequestResult& result) {
            auto [list, error] = wrappedArray<KQSyncList>(result);
            if (!list) return fail(failure, *error);
            if (success) success(*list);
        },
        KQNetwork::makeRetryCounter(0));
}

std::pair<std::optional<KQFileCheckUploadResult>, std::optional<Error>> KQNetwork::checkUpload(
    const std::string& parentResKey, int64_t resourceLocation, const std::string& fileName, int64_t fileSize,
    const std::string& modifiedTime, bool overwrite) {
    std::string guid = KQDevice::guid();
    auto target = SyncApi::checkUpload(parentResKey, resourceLocation, platform::Normalization::nfc(fileName), fileSize,
                                       modifiedTime, overwrite,
                                       guid.empty() ? std::nullopt : std::optional<std::string>(guid));
    return direct<KQFileCheckUploadResult>(blockingSend(target, KQNetwork::makeRetryCounter(target->retryTimes())));
}
