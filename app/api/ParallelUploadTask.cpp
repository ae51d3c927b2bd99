#include "app/api/ParallelUploadTask.h"
#include "app/api/KQNetwork.h"

#include "app/api/StorageNetwork.h"
#include "platform/fs/FileError.h"
#include "platform/fs/FileManager.h"

using platform::Error;

namespace {

// Reads exactly `size` bytes at `offset`; a short read is an error.
std::optional<Error> readPart(const std::string& path, int64_t offset, int64_t size, std::string& out) {
    if (offset < 0 || size < 0)
        return Error(Error::kCocoaDomain, platform::CocoaError::FileReadCorruptFile,
                     {{Error::kDescriptionKey, "The part lies outside the file."}});
    platform::Error readError;
    auto data = platform::FileManager::contents(path, static_cast<uint64_t>(offset), static_cast<size_t>(size), &readError);
    if (!data) return Error::fromErrno(platform::FileError::posixCode(readError), path);
    if (data->size() < static_cast<size_t>(size))
        return Error(Error::kCocoaDomain, platform::CocoaError::FileReadCorruptFile,
                     {{Error::kDescriptionKey, "The file is shorter than the part."}, {Error::kFilePathKey, path}});
    out = std::move(*data);
    return std::nullopt;
}

}  // namespace

ParallelUploadTask::ParallelUploadTask(std::string uploadPath, std::string uploadUrl, std::string fileName,
                                       std::string parallelKey, KQFileSplitInfo spliteInfo)
    : uploadPath_(std::move(uploadPath)),
      uploadUrl_(std::move(uploadUrl)),
      fileName_(std::move(fileName)),
      parallelKey_(std::move(parallelKey)),
      spliteInfo_(std::move(spliteInfo)) {}

void ParallelUploadTask::upload() {
    int64_t status = 0;
    std::optional<Error> error;
    std::string bytes;
    if (abort_ && abort_->load()) {
        error = Error(Error::kURLDomain, platform::URLError::Cancelled, {{Error::kDescriptionKey, "cancelled"}});
    } else if (auto readError = readPart(uploadPath_, spliteInfo_.startOffSet(), spliteInfo_.partSize(), bytes)) {
        error = StorageNetwork::requestError(StorageNetwork::transport, readError, "The part could not be read.");
    } else {
        auto [answer, sendError] = KQNetwork::parallelUploadPart(
            uploadUrl_, fileName_, parallelKey_, spliteInfo_.partNo(), std::move(bytes), true, "100-continue");
        if (answer) {
            status = answer->status;
        } else {
            error = sendError;
            if (sendError) status = sendError->underlying() ? sendError->underlying()->code() : sendError->code();
        }
    }
    if (completionInvoke_) completionInvoke_(status, error);
}
