#pragma once

#include <functional>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/core/CallSyncAPIFinishedDelegate.h"
#include "app/api/KQFileInfo.h"
#include "app/api/KQFileSplitInfo.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"

class KQMergeFile;

// File transfers of the typed client: the upload (check, then one request or a parallel
// upload in parts), the download with resume into a temporary file, and cancelling transfers
// when synchronisation stops. Every transfer ends in one fail code, returned and handed once
// to the finish delegate.
class FileStorageRequest {
public:
    // Files of this size and more go up in parts.
    // A download that could not be written on this disk: a full disk (or quota) is reason 35,
    // any other local write failure 37; none for failures of the transfer itself.
    static std::optional<int64_t> localWriteFailure(const platform::Error& error);

    static constexpr int64_t kParallelThreshold = 52428800;
    static constexpr int64_t kPartSize = 10485760;
    static constexpr int64_t kBytesPerGiB = 1073741824;

    // The delegate gets the operation name of the classic endpoint table with every outcome:
    // KQAPIFactory::getCheckUploadPath for a failed check, putCommandPath for uploads and
    // getCommandPath for downloads.

    // fileFound: whether a file stands at filePath, when the caller has just looked; else the
    // upload looks itself.
    static int64_t uploadMergeFileWithFile(const std::shared_ptr<KQMergeFile>& file, const std::string& parentResKey,
                                           const std::string& filePath, const std::string& resourceName,
                                           int64_t resourceSize, const std::string& modifyTime,
                                           CallSyncAPIFinishedDelegate* finishDelegate, bool resetable,
                                           std::optional<bool> fileFound = std::nullopt);

    // Init, parts, then complete or reset; the upload URL is recorded while the upload is open.
    // Before completing, the file's size and modification time are checked against those at
    // the start: a changed file resets the upload and fails it.
    static std::pair<std::string, std::optional<platform::Error>> parallelUpload(
        const std::string& uploadUrl, const std::string& filePath, const std::string& fileName, int64_t fileSize,
        int64_t partSize, const std::string& fileId);

    static int64_t downloadMergeFileWithFile(const std::shared_ptr<KQMergeFile>& file, const std::string& tempPath,
                                             const std::string& destPath, const std::string& resourceKey,
                                             const std::optional<platform::Date>& modifyTime,
                                             CallSyncAPIFinishedDelegate* finishDelegate);

    // (error, resume data). The fresh transfer writes the content to tempPath. The resumed
    // transfer reads our own resume record, but always fetches from `downloadUrl` (the address
    // of the current file information), never from an address found in the record.
    // While the transfer runs, `keepRecord` (when given) receives the resume record of what
    // arrived so far, at most once a second, so a stop at any moment can resume.
    using TransferResult = std::pair<std::optional<platform::Error>, std::optional<std::string>>;
    using RecordKeeper = std::function<void(const std::string& resumeData)>;
    static TransferResult startDownload(const std::string& downloadUrl, const std::string& tempPath,
                                        RecordKeeper keepRecord = {});
    static TransferResult resumeDownload(const std::string& resumeData, const std::string& tempPath,
                                         const std::string& downloadUrl, RecordKeeper keepRecord = {});

    // Cancels the running uploads and downloads (downloads keep their resume data); returns at once.
    static void cancleAllRequests();

    // The fail reason of an error (KQErrorCodeInfo; 1 without an error).
    static int64_t failCode(const std::optional<platform::Error>& error, bool isRestApi);

    // The item's file information as the service has it now: one send, no re-send. With no
    // answer, the error, and whether the service said the item does not exist.
    struct CurrentFile {
        std::optional<KQFileInfo> info;
        std::optional<platform::Error> error;
        bool notFound = false;
        int64_t failCode = 1;  // of the error
    };
    static CurrentFile currentFileInfo(const std::string& resourceKey, int64_t location);
};
