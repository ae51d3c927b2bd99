/*
 * Moves file content between the local disk and the storage service and turns the outcome into one
 * numeric fail code. An upload asks for an upload URL, then sends the file in one request or
 * through parallelUpload. A download asks for current file information, then startDownload or
 * resumeDownload fills a temporary file that is renamed over the destination. The temporary path
 * has two roles: it holds the resume record while a download is unfinished, and the content once
 * it has finished. KQPreferences remembers open upload URLs and resumable downloads between calls,
 * so its entries must change in step with those files and uploads.
 */
#include "app/api/FileStorageRequest.h"

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "app/shared/core/BlockingCall.h"
#include "app/api/KQNetwork.h"
#include "app/api/KQParallelInitResult.h"
#include "app/api/SyncApi.h"
#include "app/transport/KQAPIFactory.h"
#include "app/transport/KQErrorCodeInfo.h"
#include "app/transport/KQResourceConfig.h"
#include "app/transport/KQUserInfo.h"
#include "app/api/StorageNetwork.h"
#include "app/api/ParallelUploadManager.h"
#include "app/core/KQPreferences.h"
#include "app/log/KQLog.h"
#include "app/nodes/KQMergeFile.h"
#include "app/nodes/KQMergeFolder.h"
#include "platform/fs/FileError.h"
#include "platform/fs/FileManager.h"
#include "platform/fs/FileSystem.h"
#include "platform/net/ResumeData.h"
#include "platform/text/Normalization.h"

namespace fs = std::filesystem;
using platform::Error;

namespace {

int64_t locationFor(const std::string& path) { return KQResourceConfig::resourceLocationForPath(path); }

struct FileStamp {
    int64_t size = 0;
    int64_t mtimeNs = 0;
    int64_t inode = 0;
    // Only size and modification time decide equality; the inode is carried along for
    // downloadMergeFileWithFile, which stores it as the file number of the placed file.
    bool operator==(const FileStamp& o) const { return size == o.size && mtimeNs == o.mtimeNs; }
};

std::optional<FileStamp> stampOf(const std::string& path, Error* error = nullptr) {
    Error failure;
    auto facts = platform::FileManager::facts(path, &failure, platform::LinkMode::Follow);
    if (!facts) {
        if (error) *error = Error::fromErrno(platform::FileError::posixCode(failure), path);
        return std::nullopt;
    }
    return FileStamp{static_cast<int64_t>(facts->size), facts->modificationNanoseconds,
                     static_cast<int64_t>(facts->fileNumber)};
}

bool exists(const std::string& path) { return platform::FileManager::exists(path); }

// The error a fail code is read from: a request error's cause when it has one.
std::optional<Error> causeOf(const std::optional<Error>& error) {
    if (error && error->domain() == StorageNetwork::kRequestErrorDomain && error->underlying())
        return *error->underlying();
    return error;
}

}  // namespace

// A failed move in finishDownload gives 37, because its CannotMoveFile error carries no underlying
// cause; the same code with an ENOSPC or EDQUOT cause gives 35. A timeout falls out at the first
// test, and downloadMergeFileWithFile then uses failCode instead.
std::optional<int64_t> FileStorageRequest::localWriteFailure(const Error& error) {
    const int64_t code = error.code();
    if (error.domain() != Error::kURLDomain ||
        (code != platform::URLError::CannotWriteToFile && code != platform::URLError::CannotCreateFile &&
         code != platform::URLError::CannotMoveFile))
        return std::nullopt;
    const Error* cause = error.underlying();
    if (cause && (cause->code() == ENOSPC || cause->code() == EDQUOT)) return 35;
    return 37;
}

namespace {

// Write errors of a move: an invalid or too long name is the Cocoa "invalid file name" error.
Error moveError(int err, const std::string& path) {
    // The domain matters to moveFailure in downloadMergeFileWithFile: the Cocoa code becomes
    // reason 18, while ENOSPC and EDQUOT must stay POSIX errors to become 35.
    if (err == ENAMETOOLONG || err == EINVAL || err == EILSEQ)
        return Error(Error::kCocoaDomain, platform::CocoaError::FileWriteInvalidFileName,
                     {{Error::kDescriptionKey, "The file name is invalid."}, {Error::kFilePathKey, path}});
    return Error::fromErrno(err, path);
}

// Puts `from` at `to` with one rename over the destination; across file systems the content is
// first copied next to the destination, then renamed over it.
std::optional<Error> replaceFile(const std::string& from, const std::string& to) {
    Error failure;
    if (platform::FileManager::moveReplacing(from, to, &failure)) return std::nullopt;
    return moveError(platform::FileError::posixCode(failure), to);
}

std::optional<std::string> readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes the text as the whole content of path, replacing it in one rename.
bool writeWhole(const std::string& path, const std::string& text) { return platform::FileManager::writeAtomically(path, text); }

// The upload limit in GiB from a refused check's "description": the number after its last ":".
std::optional<int64_t> uploadLimitFrom(const Error& error) {
    auto description = error.info("description");
    if (!description) return std::nullopt;
    std::string piece = *description;
    // Worked example: "limit: 5368709120" leaves " 5368709120" after the last colon, the blanks
    // are trimmed, and 5368709120 / 1073741824 gives 5. The division drops fractions, so
    // 1610612736 bytes become 1. Without a colon the whole description is tried as a number.
    if (auto colon = piece.rfind(':'); colon != std::string::npos) piece = piece.substr(colon + 1);
    auto b = piece.find_first_not_of(" \t\r\n");
    auto e = piece.find_last_not_of(" \t\r\n");
    if (b == std::string::npos) return std::nullopt;
    piece = piece.substr(b, e - b + 1);
    int64_t value = 0;
    const char* first = piece.data() + (piece[0] == '+' ? 1 : 0);
    auto [end, ec] = std::from_chars(first, piece.data() + piece.size(), value);
    // The number has to fill the whole piece: "5 GB" stops at the blank and gives no limit, as
    // does a value beyond 64 bits.
    if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    return value / FileStorageRequest::kBytesPerGiB;
}

// Carries the outcome from the completion handler to awaitDownload. Handler and waiter share
// ownership, so the box outlives a wait that gives up before the handler has run.
struct DownloadBox {
    std::shared_ptr<BlockingCall<bool>> done = BlockingCall<bool>::make(false);
    std::optional<Error> error;
    std::optional<std::string> resumeData;
};

// The content of a finished download: a 2xx answer (for a resume 206, or 200 when the server
// sent the whole content again) is moved to tempPath; anything else is a transfer failure.
void finishDownload(const platform::HTTPResponse& r, const std::string& tempPath, bool resumed, DownloadBox& box) {
    // A transport error is looked at first, and this is the only branch that can yield resume
    // data. An answer with a wrong status leaves none, so downloadMergeFileWithFile then drops the
    // temporary file and its resume entry.
    if (r.error) {
        box.error = StorageNetwork::requestError(StorageNetwork::transport, r.error,
                                                   "The download failed: " + r.error->localizedDescription());
        if (r.resumeData) box.resumeData = r.resumeData->serialize();
        return;
    }
    // A resumed transfer takes 206 and 200 alone, so a 204 counts as a failure there, while a
    // fresh one takes the whole 2xx range.
    bool content = resumed ? (r.status == 206 || r.status == 200) : (r.status >= 200 && r.status <= 299);
    if (!content) {
        std::string body;
        if (!r.file.empty()) {
            std::error_code ec;
            if (fs::file_size(r.file, ec) <= 65536 && !ec) body = readWhole(r.file.string()).value_or("");
        }
        box.error = StorageNetwork::requestError(StorageNetwork::httpStatus,
                                                   StorageNetwork::httpStatusError(r.status, body),
                                                   "The storage server answered status " + std::to_string(r.status) + ".");
        return;
    }
    platform::FileManager::createDirectory(fs::path(tempPath).parent_path().string(), true);
    if (auto moveFailure = replaceFile(r.file.string(), tempPath)) {
        box.error = StorageNetwork::requestError(
            StorageNetwork::transport,
            Error(Error::kURLDomain, platform::URLError::CannotMoveFile, {{Error::kFilePathKey, tempPath}}),
            "The download could not be stored.");
    }
}

constexpr int64_t kResumeRecordFloor = 1 << 20;

FileStorageRequest::TransferResult awaitDownload(const std::shared_ptr<platform::HTTPTask>& task,
                                                 const std::shared_ptr<DownloadBox>& box,
                                                 const FileStorageRequest::RecordKeeper& keepRecord) {
    if (keepRecord) {
        // Progress calls come before the completion on one thread: the last record is written
        // before the content takes its place. Below a mebibyte received there is nothing worth
        // resuming, so small files write no record and see no progress call at all.
        auto last = std::make_shared<std::chrono::steady_clock::time_point>();
        // The handler belongs to the task, so a strong pointer inside it would form a cycle and
        // keep the task alive.
        std::weak_ptr<platform::HTTPTask> weak = task;
        task->setProgressHandler([weak, keepRecord, last](const platform::TransferProgress&) {
            auto now = std::chrono::steady_clock::now();
            if (now - *last < std::chrono::seconds(1)) return;
            auto running = weak.lock();
            auto resume = running ? running->currentResumeData() : std::nullopt;
            if (!resume) return;
            *last = now;
            keepRecord(resume->serialize());
        }, kResumeRecordFloor);
    }
    StorageNetwork::track(task);
    // Progress calls and the completion run on this thread, in that order.
    task->startAwaited();
    bool ended = StorageNetwork::awaitTask(task, [&](std::chrono::milliseconds limit) { return task->await(limit); });
    task->stopAwaiting();
    StorageNetwork::untrack(task);
    // The box is left unread when the wait gave up, as the completion may not have filled it. The
    // result has no resume data, so the caller cannot continue this transfer later.
    if (!ended)
        return {StorageNetwork::requestError(StorageNetwork::transport,
                                               Error(Error::kURLDomain, platform::URLError::TimedOut),
                                               "The download did not end."),
                std::nullopt};
    return {box->error, box->resumeData};
}

// The service's result code of an item that does not exist.
constexpr int64_t kResultNotFound = 1001;

}  // namespace

// A missing item is recognised by result code 1001 on the unwrapped cause, not on the request
// error around it. Callers can thus tell an item that is gone from a request that failed for
// another reason.
FileStorageRequest::CurrentFile FileStorageRequest::currentFileInfo(const std::string& resourceKey, int64_t location) {
    auto target = SyncApi::fileInfo(resourceKey, location, 0);
    auto [info, error] = KQNetwork::wrapped<KQFileInfo>(KQNetwork::blockingSend(target, KQNetwork::makeRetryCounter(0)));
    CurrentFile current{std::move(info), std::move(error)};
    if (!current.info) {
        const auto cause = causeOf(current.error);
        current.notFound = cause && cause->code() == kResultNotFound;
        current.failCode = failCode(cause, false);
    }
    return current;
}

int64_t FileStorageRequest::failCode(const std::optional<Error>& error, bool isRestApi) {
    return KQErrorCodeInfo::returnSyncFailCodeBasedError(error ? &*error : nullptr, isRestApi);
}

// Looks for the file, has the service check the upload, then transfers. Each exit goes through
// report once; the retry after a reset returns the inner call's result without reporting again. A
// missing local file is 2, success is 0, and a failure without an underlying cause is 1.
int64_t FileStorageRequest::uploadMergeFileWithFile(const std::shared_ptr<KQMergeFile>& file,
                                                    const std::string& parentResKey, const std::string& filePath,
                                                    const std::string& resourceName, int64_t resourceSize,
                                                    const std::string& modifyTime,
                                                    CallSyncAPIFinishedDelegate* finishDelegate, bool resetable,
                                                    std::optional<bool> fileFound) {
    auto report = [&](int64_t code, const std::string& operation) {
        if (finishDelegate) finishDelegate->callAPIFinishedReturnStatus(code, file, operation);
        return code;
    };
    if (!(fileFound ? *fileFound : exists(filePath))) {
        KQLogError(kKQLogCategoryFileUpload, "upload file: " + filePath + " not exists");
        return report(2, KQAPIFactory::putCommandPath());
    }
    // The service gets the composed form of the name, in which e followed by a combining accent
    // becomes one character. The local path keeps its own spelling, since it has to open the file
    // on disk.
    std::string name = platform::Normalization::nfc(resourceName);
    int64_t location = locationFor(filePath);
    auto [check, checkError] = KQNetwork::checkUpload(parentResKey, location, name, resourceSize, modifyTime, true);
    if (!check) {
        // A URL still recorded for this path belongs to a parallel upload that was not brought to
        // an end. It is reset with an empty key, because only the URL was stored, then forgotten,
        // and the whole upload starts over. Passing false for resetable limits this to one retry.
        // When the reset fails, the record stays and the failed check is reported below.
        if (resetable) {
            if (auto recorded = KQPreferences::uploadUrlForFile(filePath)) {
                KQLogLocal(kKQLogCategoryFileUpload, "try to remove temp file " + filePath + " with uploadUrl " +
                                                         *recorded + " after checkUpload failed");
                auto resetError = KQNetwork::parallelReset(*recorded, "");
                if (!resetError) {
                    KQPreferences::deleteUploadUrlForFile(filePath);
                    return uploadMergeFileWithFile(file, parentResKey, filePath, resourceName, resourceSize, modifyTime,
                                                   finishDelegate, false);
                }
                KQLogError(kKQLogCategoryFileUpload, "Parallel Reset failed with error: " +
                                                         resetError->localizedDescription() + ", for path: " + filePath);
            }
        }
        std::string text = checkError ? checkError->localizedDescription() : "";
        KQLogError(kKQLogCategoryFileUpload, "checkUpload failed with error: " + text + ", filePath: " + filePath);
        int64_t code = 1;
        if (checkError && checkError->underlying()) {
            const Error& cause = *checkError->underlying();
            code = failCode(cause, true);
            if (auto limit = uploadLimitFrom(cause)) {
                KQUserInfo::singleUserInfo().setFileUploadLimitSize(*limit);
            }
        }
        return report(code, KQAPIFactory::getCheckUploadPath());
    }

    // The size on disk now, not resourceSize, chooses the way of sending and is what
    // parallelUpload announces. A file that disappeared since the first look ends here with 1.
    auto stamp = stampOf(filePath);
    if (!stamp) return report(1, KQAPIFactory::putCommandPath());
    std::optional<Error> error;
    // The same as size >= kParallelThreshold: a file of 52428800 bytes, five times kPartSize, goes
    // up in parts, and one of 52428799 bytes in a single request.
    if (stamp->size > kParallelThreshold - 1) {
        error = parallelUpload(check->uploadUrl(), filePath, name, stamp->size, kPartSize, check->fileId()).second;
    } else {
        error = KQNetwork::uploadFile(check->uploadUrl(), filePath, name, std::string("overwrite")).second;
    }
    if (!error) {
        // Set before the report, so the delegate already finds the new key on the file.
        if (file) file->setResourceKey(check->fileId());
        return report(0, KQAPIFactory::putCommandPath());
    }
    // Errors without an underlying cause keep code 1; the changed-file error built in
    // parallelUpload is one of them.
    int64_t code = 1;
    if (error->underlying()) {
        code = failCode(*error->underlying(), true);
        if (code != 1)
            KQLogError(kKQLogCategoryFileUpload,
                       "file upload failed with error: " + error->localizedDescription() + ", filePath: " + filePath);
    }
    return report(code, KQAPIFactory::putCommandPath());
}

// The recorded URL follows the state of the upload: written once init has succeeded and before the
// first part, deleted after a successful complete or reset, and kept when either of these fails or
// the process dies, so that uploadMergeFileWithFile can still find the open upload. The returned
// id is empty only when init failed.
std::pair<std::string, std::optional<Error>> FileStorageRequest::parallelUpload(const std::string& uploadUrl,
                                                                               const std::string& filePath,
                                                                               const std::string& fileName,
                                                                               int64_t fileSize, int64_t partSize,
                                                                               const std::string& fileId) {
    // Taken before init, so a later change shows up in the comparison after the last part. If it
    // cannot be taken, the upload is reset in the end, not completed.
    auto before = stampOf(filePath);
    auto [init, initError] = StorageNetwork::decodedWait<KQParallelInitResult>(
        StorageApi::parallelInit(uploadUrl, std::to_string(fileSize), partSize, true));
    if (!init) {
        KQLogError(kKQLogCategoryFileUpload,
                   "Parallel init failed with errorCode: " + (initError ? initError->description() : std::string()));
        return {"", initError};
    }
    KQLogLocal(kKQLogCategoryFileUpload, "save uploadUrl:" + uploadUrl + " for file:" + filePath);
    KQPreferences::saveUploadUrl(uploadUrl, filePath);

    auto [status, partError] =
        ParallelUploadManager::upload(uploadUrl, init->parallelKey(), filePath, fileName, init->partInfo());

    std::optional<Error> failure = partError;
    if (status == 200) {
        // The parts were read from the file as it was at the start; a file changed since then
        // would complete as a mixture of two versions.
        auto after = stampOf(filePath);
        // fileSize is compared as well because init announced it, and the caller measured it
        // before the first stamp here. Example: 60000000 announced, then both stamps read
        // 60000100; they agree with each other, yet the upload is reset.
        if (before && after && *before == *after && after->size == fileSize) {
            auto completeError = KQNetwork::parallelComplete(uploadUrl, init->parallelKey(), true);
            if (completeError) {
                KQLogError(kKQLogCategoryFileUpload,
                           "Parallel Complete failed with errorCode: " + completeError->localizedDescription());
                return {fileId, completeError};
            }
            KQLogLocal(kKQLogCategoryFileUpload,
                       "delete uploadUrl:" + uploadUrl + " for file:" + filePath + " after file upload completed");
            KQPreferences::deleteUploadUrlForFile(filePath);
            return {fileId, std::nullopt};
        }
        KQLogError(kKQLogCategoryFileUpload, "Parallel Upload failed: the file changed during the upload, filePath: " +
                                                 filePath);
        failure = Error(Error::kCocoaDomain, platform::CocoaError::FileReadCorruptFile,
                        {{Error::kDescriptionKey, "The file changed while it was uploaded."}, {Error::kFilePathKey, filePath}});
    } else if (partError) {
        KQLogError(kKQLogCategoryFileUpload, "Parallel Upload failed with error: " + partError->localizedDescription());
    } else {
        KQLogError(kKQLogCategoryFileUpload, "Parallel Upload failed with errorCode: " + std::to_string(status));
    }
    // Reached by the failures after init, except a failed complete. If the reset fails too, its
    // error replaces the first one, which is then found only in the log.
    auto resetError = KQNetwork::parallelReset(uploadUrl, init->parallelKey());
    if (resetError) {
        KQLogError(kKQLogCategoryFileUpload, "Parallel Reset failed with error: " + resetError->localizedDescription());
        return {fileId, resetError};
    }
    KQLogLocal(kKQLogCategoryFileUpload,
               "delete uploadUrl:" + uploadUrl + " for file:" + filePath + " after file reset completed");
    KQPreferences::deleteUploadUrlForFile(filePath);
    // A status other than 200 can come without an error. An empty result would read as success in
    // uploadMergeFileWithFile, so a general write error is returned.
    if (!failure)
        failure = Error(Error::kCocoaDomain, platform::CocoaError::FileWriteUnknown,
                        {{Error::kDescriptionKey, "The parallel upload did not complete."}});
    return {fileId, failure};
}

FileStorageRequest::TransferResult FileStorageRequest::startDownload(const std::string& downloadUrl,
                                                                     const std::string& tempPath,
                                                                     RecordKeeper keepRecord) {
    Error urlError;
    auto request = StorageApi::downloadFile(downloadUrl, tempPath).makeRequest(&urlError);
    if (!request)
        return {StorageNetwork::requestError(StorageNetwork::transport, urlError, "The download address is not valid."),
                std::nullopt};
    StorageNetwork::applyCookies(*request);
    request->idleTimeout = StorageApi::timeout();
    request->timeout = std::chrono::milliseconds(0);
    auto box = std::make_shared<DownloadBox>();
    auto task = StorageNetwork::session()->downloadTask(std::move(*request), [box, tempPath](const platform::HTTPResponse& r) {
        // The box is filled before done is finished; in the other order a waiter could read it
        // half written.
        finishDownload(r, tempPath, false, *box);
        box->done->finish(true);
    });
    return awaitDownload(task, box, keepRecord);
}

FileStorageRequest::TransferResult FileStorageRequest::resumeDownload(const std::string& resumeData,
                                                                      const std::string& tempPath,
                                                                      const std::string& downloadUrl,
                                                                      RecordKeeper keepRecord) {
    // In downloadMergeFileWithFile, resumeData was read from this very path. It is in memory now,
    // so the path is cleared for newer records and for the finished content.
    platform::FileManager::removeItem(tempPath);  // a failure is ignored
    auto resume = platform::ResumeData::deserialize(resumeData);
    Error urlError;
    auto request = StorageApi::downloadFile(downloadUrl, tempPath).makeRequest(&urlError);
    // An unreadable record fails without new resume data, so downloadMergeFileWithFile removes it,
    // and the next attempt begins a fresh download instead of failing on the same record again.
    if (!resume || !request) {
        Error cause = request ? Error(Error::kURLDomain, platform::URLError::CannotDecodeContentData,
                                      {{Error::kDescriptionKey, "The resume data cannot be used."}})
                              : urlError;
        return {StorageNetwork::requestError(StorageNetwork::transport, cause, "The download cannot resume."),
                std::nullopt};
    }
    // Only the offset, the validators and our own partial file are taken from the record; the
    // address is always the current one.
    resume->url = downloadUrl;
    platform::HTTPRequest fresh;
    fresh.url = downloadUrl;
    fresh.useCookies = false;
    fresh.idleTimeout = StorageApi::timeout();
    auto box = std::make_shared<DownloadBox>();
    auto session = StorageNetwork::defaultSession();
    auto task = session->downloadTask(
        *resume, [box, tempPath](const platform::HTTPResponse& r) {
            finishDownload(r, tempPath, true, *box);
            box->done->finish(true);
        },
        fresh);
    return awaitDownload(task, box, keepRecord);
}

void FileStorageRequest::cancleAllRequests() { StorageNetwork::cancelTransfers(); }

// Goes through file information, transfer, size check, placement and date. Failures before the
// rename leave destPath as it was; failures after it still report 0, because the new content is in
// place.
int64_t FileStorageRequest::downloadMergeFileWithFile(const std::shared_ptr<KQMergeFile>& file,
                                                      const std::string& tempPath, const std::string& destPath,
                                                      const std::string& resourceKey,
                                                      const std::optional<platform::Date>& modifyTime,
                                                      CallSyncAPIFinishedDelegate* finishDelegate) {
    auto report = [&](int64_t code) {
        if (finishDelegate) finishDelegate->callAPIFinishedReturnStatus(code, file, KQAPIFactory::getCommandPath());
        return code;
    };
    int64_t location = locationFor(file ? file->getRelativePath() : std::string("/"));
    auto current = currentFileInfo(resourceKey, location);
    auto& info = current.info;
    auto& infoError = current.error;
    if (!info) {
        int64_t code = current.failCode;
        KQLogError(kKQLogCategoryFileDownload, "get downloadUrl failed with error: " +
                                                   (infoError ? infoError->description() : std::string()) +
                                                   ", filePath: " + destPath);
        return report(code);
    }
    if (!info->downloadUrl() || info->downloadUrl()->empty()) {
        KQLogError(kKQLogCategoryFileDownload, "can't get fileInfo for file: " + destPath);
        return report(1);
    }
    const std::string& downloadUrl = *info->downloadUrl();

    // The record is kept while the transfer runs, so a crash leaves a download that resumes.
    RecordKeeper keepRecord = [tempPath, resourceKey](const std::string& resume) {
        // The entry is added only after the record is on disk, so a failed write does not announce
        // a download that could resume.
        if (writeWhole(tempPath, resume)) KQPreferences::addResumeInfo(tempPath, resourceKey);
    };
    TransferResult transfer;
    if (exists(tempPath)) {
        transfer = resumeDownload(readWhole(tempPath).value_or(""), tempPath, downloadUrl, keepRecord);
    } else {
        transfer = startDownload(downloadUrl, tempPath, keepRecord);
    }
    auto& [error, newResume] = transfer;
    if (error) {
        const auto cause = causeOf(error);
        // A local write failure takes precedence, so a full disk is reported as 35 and not as
        // whatever failCode makes of the URL error.
        int64_t code = (cause ? localWriteFailure(*cause) : std::nullopt).value_or(failCode(cause, false));
        // With resume data from the stopped transfer, tempPath becomes the record for the next
        // call. If there is none, or it cannot be written, file and entry go together, since an
        // entry without its file has nothing to resume.
        if (newResume && writeWhole(tempPath, *newResume)) {
            KQPreferences::addResumeInfo(tempPath, resourceKey);
        } else {
            if (newResume) {
                if (auto data = platform::ResumeData::deserialize(*newResume))
                    StorageNetwork::session()->discardResumeData(*data);
            }
            // No record keeps the partial file (gone with the task): nor its former record.
            platform::FileManager::removeItem(tempPath);
            KQPreferences::removeResumeInfo(resourceKey);
        }
        KQLogError(kKQLogCategoryFileDownload,
                   "file download failed, filePath: " + destPath + ", error: " + error->localizedDescription());
        return report(code);
    }

    auto moveFailure = [&](const Error& e) {
        const bool full = e.domain() == Error::kPOSIXDomain && (e.code() == ENOSPC || e.code() == EDQUOT);
        int64_t code = e.code() == platform::CocoaError::FileWriteInvalidFileName ? 18 : full ? 35 : 20;
        KQLogError(kKQLogCategoryFileDownload, "move download temp file to dest path failed with errorCode:" +
                                                   std::to_string(code) + ", filePath:" + destPath);
        return report(code);
    };
    if (!exists(tempPath)) {
        KQLogError(kKQLogCategoryFileDownload, "download temp file not exists, errorCode: 20");
        return report(20);
    }
    // From here on tempPath holds finished content and no longer a record, so the resume entry has
    // to go.
    KQPreferences::removeResumeInfo(resourceKey);
    Error statError;
    auto stamp = stampOf(tempPath, &statError);
    if (!stamp) return moveFailure(statError);
    // Example: the service states 1000 bytes and 900 arrived. The short file is deleted, as the
    // next call would otherwise take it for a resume record, and the Cocoa error with code 0
    // matches neither special case in moveFailure, giving 20.
    if (stamp->size != info->resourceSize()) {
        if (platform::FileSystem::current().unlink(tempPath) != 0) return moveFailure(Error::fromErrno(errno, tempPath));
        return moveFailure(Error(Error::kCocoaDomain, 0));
    }
    const std::string parent = fs::path(destPath).parent_path().string();
    if (!parent.empty() && !platform::FileManager::exists(parent)) {
        Error made;
        if (!platform::FileManager::createDirectory(parent, true, &made)) return moveFailure(made);
    }
    // Asked right before the rename, because the local file may have changed during a long
    // transfer. On refusal the downloaded content is deleted and the local file stays.
    if (finishDelegate && !finishDelegate->mayReplaceLocalFile(destPath)) {
        KQLogInfo(kKQLogCategoryFileDownload, "the local file changed during its download, left as it is: " + destPath);
        platform::FileSystem::current().unlink(tempPath);
        return report(CallSyncAPIFinishedDelegate::kStatusLocalFileChanged);
    }
    // One rename puts the new content in place over the old file: the destination never
    // disappears, and a failed move leaves the old file as it was.
    if (auto e = replaceFile(tempPath, destPath)) return moveFailure(*e);

    // The creation date cannot be set on this system; the modification date takes modifyTime.
    if (modifyTime) {
        Error dateError;
        // The content is already in place, so a date that cannot be set is logged and still counts
        // as success. The return skips the update of `file`, whose local values stay as they were.
        if (!platform::FileManager::setModificationDate(destPath, modifyTime->timeIntervalSince1970(), &dateError)) {
            KQLogError(kKQLogCategoryFileDownload,
                       "update file info failed with error:" +
                           Error::fromErrno(platform::FileError::posixCode(dateError), destPath).localizedDescription());
            return report(0);
        }
    }
    // Measured at the destination after the rename and the date change: a copy across file systems
    // gives the file another inode than the temporary one had.
    auto placed = stampOf(destPath, &statError);
    if (!placed) {
        KQLogError(kKQLogCategoryFileDownload, "update file info failed with error:" + statError.localizedDescription());
        return report(0);
    }
    if (file) {
        // The local position now holds this size and date.
        file->setSize(KQMergeBase::kPositionLocal, placed->size);
        file->setDate(KQMergeBase::kPositionLocal, modifyTime);
        file->setExistPos(KQMergeBase::kPositionLocal, true);
        file->setFileNO(static_cast<int64_t>(placed->inode));
    }
    return report(0);
}
