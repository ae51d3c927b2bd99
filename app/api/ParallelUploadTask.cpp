#include "app/api/ParallelUploadTask.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "app/api/KQStorageNetwork.h"

using platform::Error;

namespace {

// Reads exactly `size` bytes at `offset`; a short read is an error.
std::optional<Error> readPart(const std::string& path, int64_t offset, int64_t size, std::string& out) {
    if (offset < 0 || size < 0)
        return Error(Error::kCocoaDomain, platform::CocoaError::FileReadCorruptFile,
                     {{Error::kDescriptionKey, "The part lies outside the file."}});
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error::fromErrno(errno, path);
    out.resize(static_cast<size_t>(size));
    size_t got = 0;
    std::optional<Error> error;
    while (got < out.size()) {
        ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(offset + static_cast<int64_t>(got)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = Error::fromErrno(errno, path);
            break;
        }
        if (n == 0) {
            error = Error(Error::kCocoaDomain, platform::CocoaError::FileReadCorruptFile,
                          {{Error::kDescriptionKey, "The file is shorter than the part."}, {Error::kFilePathKey, path}});
            break;
        }
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    return error;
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
        error = KQStorageNetwork::requestError(KQStorageNetwork::transport, readError, "The part could not be read.");
    } else {
        auto [answer, sendError] = KQStorageNetwork::parallelUploadPart(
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
