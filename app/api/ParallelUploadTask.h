#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/api/KQFileSplitInfo.h"
#include "platform/foundation/Error.h"

// One part of a parallel upload: streams its bytes from the file while sending them and reports
// (status, error) once through its completion.
class ParallelUploadTask {
public:
    using Completion = std::function<void(int64_t status, const std::optional<platform::Error>& error)>;

    ParallelUploadTask(std::string uploadPath, std::string uploadUrl, std::string fileName, std::string parallelKey,
                       KQFileSplitInfo spliteInfo);

    const std::string& uploadPath() const { return uploadPath_; }
    const std::string& uploadUrl() const { return uploadUrl_; }
    const std::string& fileName() const { return fileName_; }
    const std::string& parallelKey() const { return parallelKey_; }
    const KQFileSplitInfo& spliteInfo() const { return spliteInfo_; }
    void setCompletionInvoke(Completion completion) { completionInvoke_ = std::move(completion); }
    // When set and true at the time the part would be sent, it is not sent and fails as
    // cancelled.
    void setAbortFlag(std::shared_ptr<std::atomic<bool>> flag) { abort_ = std::move(flag); }

    // Sends the part and calls the completion once. A file that cannot be opened, or that
    // holds fewer bytes than the part asks for, fails the part without sending it.
    void upload();

private:
    std::string uploadPath_;
    std::string uploadUrl_;
    std::string fileName_;
    std::string parallelKey_;
    KQFileSplitInfo spliteInfo_;
    Completion completionInvoke_;
    std::shared_ptr<std::atomic<bool>> abort_;
};
