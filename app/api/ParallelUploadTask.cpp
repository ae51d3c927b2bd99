/*
 * Performs one part's upload on the calling thread: it tests the abort flag, checks that the file
 * covers the part's range, sends through KQNetwork and then reports. A stage that fails skips the
 * later ones, yet each path reaches the single completion call. An HTTP answer is passed on with
 * its status whatever that is, so judging it is left to the completion.
 */
#include "app/api/ParallelUploadTask.h"
#include "app/api/KQNetwork.h"

#include "app/api/StorageNetwork.h"
#include "platform/fs/FileError.h"
#include "platform/fs/FileManager.h"

using platform::Error;

namespace {

// The part's range of the file, once the file is known to hold all of it; its bytes are read
// while they are sent.
std::optional<Error> checkPart(const std::string& path, int64_t offset, int64_t size) {
    // Has to precede the casts to unsigned here and in upload, where a negative value would become
    // a huge one.
    if (offset < 0 || size < 0)
        return Error(Error::kCocoaDomain, platform::CocoaError::FileReadCorruptFile,
                     {{Error::kDescriptionKey, "The part lies outside the file."}});
    platform::Error factsError;
    auto facts = platform::FileManager::facts(path, &factsError, platform::LinkMode::Follow);
    if (!facts) return Error::fromErrno(platform::FileError::posixCode(factsError), path);
    // Offset 10 with size 5 needs 15 bytes: a file of 15 passes, one of 14 is refused.
    if (facts->size < static_cast<uint64_t>(offset + size))
        return Error(Error::kCocoaDomain, platform::CocoaError::FileReadCorruptFile,
                     {{Error::kDescriptionKey, "The file is shorter than the part."}, {Error::kFilePathKey, path}});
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
    // The flag is optional; without one the part goes ahead. A cancelled part reports status 0, as
    // does one whose range check failed.
    if (abort_ && abort_->load()) {
        error = Error(Error::kURLDomain, platform::URLError::Cancelled, {{Error::kDescriptionKey, "cancelled"}});
    } else if (auto readError = checkPart(uploadPath_, spliteInfo_.startOffSet(), spliteInfo_.partSize())) {
        error = StorageNetwork::requestError(StorageNetwork::transport, readError, "The part could not be read.");
    } else {
        StorageApi::FileRange part{uploadPath_, static_cast<uint64_t>(spliteInfo_.startOffSet()),
                                   static_cast<uint64_t>(spliteInfo_.partSize())};
        auto [answer, sendError] = KQNetwork::parallelUploadPart(uploadUrl_, fileName_, parallelKey_,
                                                                 spliteInfo_.partNo(), std::move(part), true,
                                                                 "100-continue");
        if (answer) {
            status = answer->status;
        } else {
            error = sendError;
            // With no HTTP answer the status carries an error code, the underlying error's when
            // there is one, so the completion cannot take it for an HTTP status without looking at
            // the error.
            if (sendError) status = sendError->underlying() ? sendError->underlying()->code() : sendError->code();
        }
    }
    if (completionInvoke_) completionInvoke_(status, error);
}
