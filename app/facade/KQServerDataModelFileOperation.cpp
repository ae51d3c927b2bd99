// The blocking facade: transfers, server-side copy and move, lock details, unlock and
// permission relief.
#include <cerrno>
#include <filesystem>

#include "app/core/CallSyncAPIFinishedDelegate.h"
#include "app/api/FileStorageRequest.h"
#include "app/api/KQNetwork.h"
#include "app/api/SyncApi.h"
#include "app/core/KQDateHelper.h"
#include "app/core/KQPreferences.h"
#include "app/core/KQSyncFailReasons.h"
#include "app/log/KQLog.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/nodes/KQMergeFile.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/transport/KQAPIConnector.h"
#include "app/transport/KQAPIFactory.h"
#include "app/shared/core/BlockingCall.h"
#include "app/transport/KQDomainConfig.h"
#include "app/transport/KQErrorCodeInfo.h"
#include "app/transport/KQFileLockDetailInfo.h"
#include "app/transport/KQHTTPNetWorkMannager.h"
#include "app/transport/HostTable.h"
#include "app/transport/KQResourceConfig.h"
#include "app/facade/KQServerDataModel.h"
#include "app/transport/KQUserInfo.h"
#include "platform/fs/FileError.h"
#include "platform/fs/FileManager.h"
#include "platform/fs/FileSystem.h"

using Json = KQServerDataModel::Json;

// Runs requests that answer through blocks as calls that wait for an answer, a failure or a time
// limit, and reduces the outcome to a reason code, a JSON answer or a lock description. The
// request's blocks and the waiting caller share a BlockingCall: a block finishes it, the caller
// reads the result. A classic download has the longest path: content lands at a temporary path, is
// checked for size and with the delegate, then replaces the local file, after which the node and
// its database row follow. Uploads and cloud storage downloads are handed on to
// FileStorageRequest. The resource location worked out from a path goes into the connector or the
// request.
bool KQServerDataModelIsPlaceholder(const std::string& path);  // KQServerDataModelLists.cpp
using platform::Error;
namespace fs = std::filesystem;

namespace {

// The node's "/"-rooted path below the sync root, from its own and its ancestors' names.
std::string relativePath(const std::shared_ptr<KQMergeBase>& node) {
    std::string path;
    // Names are put in front while walking up, so a node "b" inside "a" gives "/b" first and then
    // "/a/b". The root's own name is left out, and a chain without a root ends at the null parent.
    for (std::shared_ptr<const KQMergeBase> at = node; at && !at->isRoot(); at = at->parent())
        path = "/" + at->name() + path;
    // A root or null node adds no name, so the bare "/" keeps the result rooted for the location
    // lookup.
    return path.empty() ? "/" : path;
}

// Builds a new connector per call, so a host set on one by fileConnector is not set on another
// call's connector.
std::shared_ptr<KQAPIConnector> connector(int64_t location) {
    return std::make_shared<KQAPIConnector>(std::nullopt, std::nullopt, std::nullopt, location);
}

// A connector pointed at the classic file host.
std::shared_ptr<KQAPIConnector> fileConnector(int64_t location) {
    auto api = connector(location);
    api->setCMSServerInfo(KQDomainConfig::replaceHost(HostTable::host(HostTable::kClassicFile)));
    return api;
}

// Gives transport errors and service codes one common form, the reason code that callers and
// delegates receive.
int64_t mapped(const Error& error) { return static_cast<int64_t>(KQErrorCodeInfo::returnSyncFailCodeBasedError(&error)); }

// The delegate is optional; without one the outcome reaches the caller through the return value
// alone.
void report(CallSyncAPIFinishedDelegate* delegate, int64_t code, const std::shared_ptr<KQMergeFile>& file,
            const std::string& operation) {
    if (delegate) delegate->callAPIFinishedReturnStatus(code, file, operation);
}

// Puts the downloaded file in place of the local one in one step: a rename replaces the old
// file atomically, so the local copy never disappears while the new one is not yet there.
// Across file systems the content is first copied next to the destination.
std::optional<Error> replaceAtomically(const std::string& tempPath, const std::string& localPath) {
    // Returns nothing on success. A failure is rebuilt from its POSIX code, because moveErrorCode
    // compares against errno values such as ENAMETOOLONG.
    Error failure;
    if (platform::FileManager::moveReplacing(tempPath, localPath, &failure)) return std::nullopt;
    return Error::fromErrno(platform::FileError::posixCode(failure), localPath);
}

// The Cocoa code of a failed move: an invalid or too long name is 514, anything else 513.
int64_t moveErrorCode(const Error& error) {
    const int64_t code = error.code();
    // These three blame the name itself; EILSEQ is for bytes that are no valid character sequence.
    // ENAMETOOLONG thus ends as kReasonNameTooLongLocally in the download, while ENOSPC falls
    // through to 513 and ends as kReasonNoSpace.
    if (code == ENAMETOOLONG || code == EINVAL || code == EILSEQ) return platform::CocoaError::FileWriteInvalidFileName;
    return platform::CocoaError::FileWriteNoPermission;
}

}  // namespace

// ---- Download ----

int64_t KQServerDataModel::downloadFileMergeFile(const std::shared_ptr<KQMergeFile>& file, const std::string& tempPath,
                                                 const std::string& localPath,
                                                 const std::optional<std::string>& resourceKey,
                                                 CallSyncAPIFinishedDelegate* delegate,
                                                 const std::optional<platform::Date>& modifyTime) {
    // A null node is answered by the return code alone, without a delegate call. Past this point
    // the node can be used unchecked.
    if (!file) {
        KQLOG_ERROR(kKQLogCategoryFileDownload, "file not exist with localPath:{}", localPath);
        return kReasonItemMissing;
    }
    const int64_t location = KQResourceConfig::resourceLocationForPath(relativePath(file));
    auto api = fileConnector(location);
    // An empty destination also returns without telling the delegate, so callers have to read the
    // return value and not wait for the callback.
    if (localPath.empty()) {
        KQLOG_ERROR(kKQLogCategoryFileDownload,
                    "file not exist with fileName: {}, resouceKey: {}, localPath: {}, tempPath: {}", file->name(),
                    file->resourceKey(), localPath, tempPath);
        return kReasonItemMissing;
    }
    // The test looks at the local path, while the location above came from the node's path. For
    // cloud storage the whole transfer, including the delegate, passes to FileStorageRequest.
    if (KQResourceConfig::isCloudStorageForPath(localPath)) {
        std::string temp = tempPath;
        // A temporary path kept in the preferences for this key takes precedence over the one the
        // caller passed.
        if (resourceKey && KQPreferences::isResourceKeyExist(*resourceKey)) temp = KQPreferences::getTempPath(*resourceKey);
        return FileStorageRequest::downloadMergeFileWithFile(file, temp, localPath, resourceKey.value_or(""),
                                                             modifyTime, delegate);
    }

    // Fetched once, so that the success block, the failure block and the expired wait all report
    // under the same operation.
    const std::string operation = KQAPIFactory::getCommandPath();
    auto call = BlockingCall<int64_t>::make(kReasonUnknownFailure);
    // The blocks run on the request layer's thread, against the caller's file system.
    platform::FileSystem* files = &platform::FileSystem::current();
    // Both blocks can still run after this method has returned on an expired wait. They therefore
    // hold copies of the strings and shared ownership of the node, the call and the connector. The
    // delegate is a plain pointer, so the blocks touch it only after the abandoned check.
    api->downloadFileFromServerResourceKey(
        resourceKey, tempPath,
        [api, call, file, tempPath, localPath, modifyTime, delegate, operation, files] {
            if (call->abandoned()) return;  // the caller has already answered; the file stays where it is
            platform::ThreadFileSystem callersFiles(files);
            // The move needs an existing parent folder, which may be missing when this is the
            // first item placed there.
            platform::FileManager::createDirectory(fs::path(localPath).parent_path().string(), true);
            // Asked before the move, because afterwards the path holds the downloaded content and
            // the earlier state can no longer be seen.
            const bool wasPlaceholder = KQServerDataModelIsPlaceholder(localPath);
            int64_t result = kReasonUnknownFailure;
            // Content whose length is not the item's known size is not the item: the local
            // file stays as it is.
            const auto downloaded = platform::FileManager::facts(tempPath, nullptr, platform::LinkMode::Follow);
            // Without a server side on the node there is no size to compare with, and the content
            // is then accepted as it came.
            const bool sizeKnown = file->isExist(KQMergeBase::kPositionServer);
            // With a known size of 1000 and 640 bytes on disk, the temporary file is removed and
            // the download ends as an unknown failure. Equal sizes go on to the delegate's
            // question.
            if (downloaded && sizeKnown &&
                downloaded->size != file->getSize(KQMergeBase::kPositionServer)) {
                KQLOG_ERROR(kKQLogCategoryFileDownload, "downloaded size {} is not the item's size {}: {}",
                            static_cast<int64_t>(downloaded->size), file->getSize(KQMergeBase::kPositionServer),
                            localPath);
                platform::FileManager::removeItem(tempPath, nullptr);
                result = kReasonUnknownFailure;
            } else if (downloaded && delegate && !delegate->mayReplaceLocalFile(localPath)) {
                KQLOG_INFO(kKQLogCategoryFileDownload, "the local file changed during its download, left as it is: {}",
                           localPath);
                // The new content is dropped in favour of the local file. The question is put only
                // after the size check has passed, and without a delegate the replacement goes
                // ahead unasked.
                platform::FileManager::removeItem(tempPath, nullptr);
                // A status of its own lets the caller tell a local file that was kept from a
                // transfer that failed.
                result = CallSyncAPIFinishedDelegate::kStatusLocalFileChanged;
            } else if (downloaded) {
                // Holds unless the move below fails and overwrites it.
                result = kReasonDone;
                if (modifyTime) {
                    // The date is set while the file is still at its temporary path, so the rename
                    // brings it into view with the date already in place. Setting it afterwards
                    // would show the download time for a moment.
                    platform::FileManager::setModificationDate(tempPath, modifyTime->timeIntervalSince1970());
                }
                // A returned error means the move failed; the node and the database are then left
                // untouched.
                if (auto moveError = replaceAtomically(tempPath, localPath)) {
                    result = moveErrorCode(*moveError) == platform::CocoaError::FileWriteInvalidFileName
                                 ? kReasonNameTooLongLocally
                                 : kReasonNoSpace;
                    KQLOG_ERROR(kKQLogCategoryFileDownload,
                                "move file failed after success download!\ntempPath: {}\nlocalPath: {}\nerror: {}",
                                tempPath, localPath, moveError->description());
                } else {
                    // Read again from the final path, since a copy across file systems gets a new
                    // file number. If the file cannot be read, default facts stand in.
                    auto placed = platform::FileManager::facts(localPath, nullptr, platform::LinkMode::Follow)
                                      .value_or(platform::ItemFacts{});
                    // The node's local side is filled in before the save below, which is given
                    // nothing but the node.
                    file->setSize(KQMergeBase::kPositionLocal, static_cast<int64_t>(placed.size));
                    file->setDate(KQMergeBase::kPositionLocal, modifyTime);
                    file->setFileNO(static_cast<int64_t>(placed.fileNumber));
                    KQLOG_INFO(kKQLogCategoryFileDownload, "file downloaded: {}, size: {}", localPath,
                               static_cast<int64_t>(placed.size));
                    // A delegate that saves the row itself takes over this step, so the row is not
                    // written twice. Without a delegate it is saved here.
                    if (!(delegate && delegate->savesRowOfDownload()))
                        KQSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(file);
                    // Only a file that took the place of a placeholder needs its parent folder
                    // updated.
                    if (wasPlaceholder && delegate) delegate->updateParentFolderForSparseFileDownload(localPath);
                }
            } else {
                // The request succeeded but nothing can be found at the temporary path, which is
                // reported as missing room.
                result = kReasonNoSpace;
            }
            // Reporting comes before finish, because finish releases the waiting caller, who may
            // then return and let go of the delegate. In the other order the delegate could be
            // called too late.
            report(delegate, result, file, operation);
            call->finish(result);
        },
        [api, call, file, delegate, operation, files](const Error& error) {
            if (call->abandoned()) return;
            platform::ThreadFileSystem callersFiles(files);
            int64_t result = kReasonUnknownFailure;
            // The order of these tests decides the reason. An error that carries a service result
            // code is mapped by that code, even if its number would also match one of the later
            // branches.
            if (error.info(KQHTTPNetWorkMannager::kResultCodeKey)) {
                result = mapped(error);  // the service answered with a result code instead of content
            } else if (error.code() == platform::URLError::BadServerResponse) {
                result = kReasonItemMissing;
                loadUsePrivateFolder();  // waits on the typed layer's queue, not on this one
                // Starts from a missing item and changes to denied access when the flag is false.
                // The flag has to be read after the load in the line before.
                if (!KQUserInfo::singleUserInfo().isUserivatefolder()) result = kReasonAccessDenied;
            } else if (error.code() == 28) {
                result = kReasonNoSpace;
            } else if (auto local = FileStorageRequest::localWriteFailure(error)) {
                // Holds a value only for errors that localWriteFailure recognises; others go on to
                // the time-out test and otherwise stay an unknown failure.
                result = *local;
            } else if (error.code() == platform::URLError::TimedOut) {
                result = kReasonTimedOut;
            }
            report(delegate, result, file, operation);
            call->finish(result);
        });
    // On expiry the caller reports the time-out itself. A block that arrives later sees the
    // abandoned call and returns, so the delegate does not get a second report.
    if (!call->wait(transferWaitLimit(), waitExpiredError())) {
        KQLOG_ERROR(kKQLogCategoryFileDownload, "download did not end in time: {}", localPath);
        report(delegate, kReasonTimedOut, file, operation);
        return kReasonTimedOut;
    }
    return call->result();
}

// ---- Upload ----

int64_t KQServerDataModel::uploadFileMergeFile(const std::shared_ptr<KQMergeFile>& file,
                                               const std::optional<std::string>& parentKey,
                                               const std::string& originalPath, const std::string& reourceName,
                                               int64_t /*resourceSize*/, CallSyncAPIFinishedDelegate* delegate) {
    if (!file) {
        KQLOG_ERROR(kKQLogCategoryFileUpload, "file not exist with localPath:{}", originalPath);
        return kReasonItemMissing;
    }
    // An empty key counts as missing. Unlike the null node above, this case is also reported to
    // the delegate, since there is a node to name.
    if (!parentKey || parentKey->empty()) {
        KQLOG_ERROR(kKQLogCategoryFileUpload, "upload file failed because parent folder not exist:{}", originalPath);
        report(delegate, kReasonNoParentKey, file, KQAPIFactory::putCommandPath());
        return kReasonNoParentKey;
    }
    // A node without a local date sends an empty time string.
    const auto date = file->getDate(KQMergeBase::kPositionLocal);
    const std::string modifyTime = date ? KQDateHelper::ISO8601CapticalString(*date) : std::string();
    // One look at the file gives its size now and tells the upload whether it is there.
    const auto facts = platform::FileManager::facts(originalPath, nullptr, platform::LinkMode::Follow);
    // Links are followed, so the target decides. A folder or a missing item is given size 0.
    const bool regular = facts && facts->type == platform::ItemType::File;
    // The last argument separates the two meanings of size 0: an empty file passes 0 and true, a
    // missing one 0 and false. The size parameter of this method is ignored in favour of the size
    // just read.
    return FileStorageRequest::uploadMergeFileWithFile(file, *parentKey, originalPath, reourceName,
                                                       regular ? static_cast<int64_t>(facts->size) : 0, modifyTime,
                                                       delegate, true, facts.has_value());
}

// ---- Locks and permissions ----

std::shared_ptr<KQFileLockDetailInfo> KQServerDataModel::getFileLockInfo(const std::shared_ptr<KQMergeBase>& node) {
    // Without a resource key there is nothing to ask the server for, so no request is sent.
    if (!node || node->resourceKey().empty()) return nullptr;
    const std::string path = relativePath(node);
    auto call = BlockingCall<std::optional<Json>>::make(std::nullopt);
    KQNetwork::send(SyncApi::fileLockInfo(KQResourceConfig::resourceLocationForPath(path), node->resourceKey()),
                    KQNetwork::makeRetryCounter(0), [call, path](const RequestResult& r) {
                        auto m = KQNetwork::mapJSONDictionary(r);
                        // Returning here matters, because the lines below read the error, which a
                        // successful mapping does not have.
                        if (m.ok()) return call->finish(std::move(m.value));
                        Error e = KQNetwork::toError(*m.error);
                        KQLOG_ERROR(kKQLogCategoryApiResult, "get lock info failed!\npath: {}\nerror: {}", path,
                                    e.description());
                        call->finish(std::nullopt, e);
                    });
    // The outcome of the wait is not tested: an expired wait leaves no answer, which gives null
    // just as a failed request does. Callers cannot tell the two apart.
    call->wait(typedWaitLimit(), waitExpiredError());
    auto answer = call->result();
    if (!answer) return nullptr;
    auto info = std::make_shared<KQFileLockDetailInfo>(&*answer);
    // Taken from the node and not from the answer.
    info->resourceName = node->name();
    return info;
}

int64_t KQServerDataModel::unlockServerFile(const std::optional<std::string>& resourceKey, const std::string& path) {
    if (!resourceKey) return kReasonUnknownFailure;
    auto api = connector(KQResourceConfig::resourceLocationForPath(path));
    auto call = BlockingCall<int64_t>::make(kReasonUnknownFailure);
    // An answer alone does not mean success. Its code has to be zero, and an answer without a code
    // counts as a failure, because isCodeZero is false for it.
    api->sendUnlockFile(
        resourceKey,
        [api, call](const Json& answer) { call->finish(isCodeZero(answer) ? kReasonDone : kReasonUnknownFailure); },
        [api, call, path](const Error& e) {
            KQLOG_ERROR(kKQLogCategoryApiResult, "unlock file failed!\npath: {}\nerror :{}", path, e.description());
            call->finish(mapped(e), e);
        });
    // Mapped through the same function as a transport error, so an expired wait yields the same
    // kind of code as a request that failed.
    if (!call->wait(classicWaitLimit(), waitExpiredError())) return mapped(waitExpiredError());
    return call->result();
}

bool KQServerDataModel::relievePermissionWithPermissionId(const std::string& permissionId, const std::string& groupId,
                                                          const std::string& path) {
    auto api = connector(KQResourceConfig::resourceLocationForPath(path));
    // False covers a refusal by the service, a transport failure and an expired wait alike; the
    // reason is not passed on.
    auto call = BlockingCall<bool>::make(false);
    api->relievePermissionWithPermissionId(
        permissionId, groupId, [api, call](const Json& answer) { call->finish(isCodeZero(answer)); },
        [api, call](const Error& e) { call->finish(false, e); });
    call->wait(classicWaitLimit(), waitExpiredError());
    return call->result();
}

// ---- Server-side copy and move ----

int64_t KQServerDataModel::copyServerItem(const std::optional<std::string>& fromKey,
                                          const std::optional<std::string>& toParentKey, const std::string& name,
                                          const std::string& destPath, bool overWrite,
                                          const std::function<void(const std::optional<std::string>&)>& success) {
    // Both keys must be present and not empty. The failure block relies on this when it
    // dereferences them for the log.
    if (!fromKey || fromKey->empty() || !toParentKey || toParentKey->empty()) return kReasonUnknownFailure;
    auto api = fileConnector(KQResourceConfig::resourceLocationForPath(destPath));
    // Bundles the code with the new key, as the call carries a single value from the block to the
    // caller.
    struct Outcome {
        int64_t code = kReasonUnknownFailure;
        std::optional<std::string> newKey;
    };
    auto call = BlockingCall<Outcome>::make(Outcome{});
    api->sendFileCopy(
        fromKey, toParentKey, name, overWrite,
        [api, call](const Json& answer) {
            Outcome o{kReasonDone, std::nullopt};
            // The type tests come first because reading a string from another JSON type throws. An
            // answer without a usable key still counts as done, with newKey left empty.
            auto r = answer.find("result");
            if (r != answer.end() && r->is_object() && r->contains("resourceKey") && (*r)["resourceKey"].is_string())
                o.newKey = (*r)["resourceKey"].get<std::string>();
            call->finish(o);
        },
        [api, call, fromKey, toParentKey, name](const Error& e) {
            KQLOG_ERROR(kKQLogCategoryApiResult,
                        "copyServerItem parameter, fromPathKey: {}, toPathKey: {}, newName: {}, error: {}", *fromKey,
                        *toParentKey, name, e.description());
            call->finish(Outcome{mapped(e), std::nullopt}, e);
        });
    if (!call->wait(classicWaitLimit(), waitExpiredError())) return mapped(waitExpiredError());
    Outcome o = call->result();
    // Runs on the calling thread once the wait is over, not inside the request's block. It may
    // receive no key, so the callback has to handle that.
    if (o.code == 0 && success) success(o.newKey);
    return o.code;
}

KQServerResult KQServerDataModel::moveItemAtPath(const std::optional<std::string>& fromKey,
                                                 const std::optional<std::string>& toParentKey,
                                                 const std::string& newName, const std::string& destPath,
                                                 bool isOverWrite) {
    KQServerResult out;
    // Set first, so that the early return for missing keys already carries a failure.
    out.resultCode = kReasonUnknownFailure;
    if (!fromKey || fromKey->empty() || !toParentKey || toParentKey->empty()) return out;
    auto api = fileConnector(KQResourceConfig::resourceLocationForPath(destPath));
    auto call = BlockingCall<std::pair<int64_t, std::optional<Json>>>::make({kReasonUnknownFailure, std::nullopt});
    api->sendFileMove(
        fromKey, toParentKey, newName, isOverWrite,
        [api, call](const Json& answer) {
            // Only an object is passed on as the answer. Another JSON type still reports done, but
            // leaves the result unset.
            call->finish({kReasonDone, answer.is_object() ? std::optional<Json>(answer) : std::nullopt});
        },
        [api, call, fromKey, toParentKey, newName](const Error& e) {
            KQLOG_ERROR(kKQLogCategoryApiResult, "moveItem from path: {} to path: {}, newName: {}, error: {}", *fromKey,
                        *toParentKey, newName, e.description());
            call->finish({mapped(e), std::nullopt}, e);
        });
    if (!call->wait(classicWaitLimit(), waitExpiredError())) {
        out.resultCode = mapped(waitExpiredError());
        return out;
    }
    auto [code, answer] = call->result();
    out.resultCode = code;
    // Shared as const, so holders of the result cannot change it for each other.
    if (answer) out.result = std::make_shared<const Json>(*answer);
    return out;
}

int64_t KQServerDataModel::getSyncFailCodeFromResponseResult(const Json& answer) {
    if (!answer.is_object()) return kReasonUnknownFailure;
    if (isCodeZero(answer)) return kReasonDone;
    // For {"code": 9, "message": "x"} this builds an error with domain "x" and code 9 and maps it.
    // An object without a code also gets here, with code 0, since isCodeZero wants the field to be
    // present.
    Error e(messageOf(answer), codeOf(answer));
    return mapped(e);
}

std::optional<Json> KQServerDataModel::syncLegacyInfoWithResouceKey(const std::string& resourceKey) {
    // Passes the connector's answer through as it is, using location 0 and none of the wait limits
    // of this class.
    return connector(0)->legacyInfoWithResouceKey(resourceKey);
}
