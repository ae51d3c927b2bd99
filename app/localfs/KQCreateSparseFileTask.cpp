#include "app/localfs/KQCreateSparseFileTask.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/localfs/KQFileTypeManager.h"
#include "app/logging/KQLog.h"
#include "app/sync/tree/KQMergeBase.h"
#include "app/sync/tree/TreeNodeLookup.h"

namespace {
std::string parentOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool somethingAt(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}
}  // namespace

int64_t createSparseFileUseFTruncate(const char* path, uint64_t size) {
    int fd = -1;
    for (int attempt = 1; attempt <= 4; ++attempt) {
        fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) break;
        int err = errno;
        if (attempt == 1) {
            KQLOG_ERROR(kKQLogCategorySyncAction, "create sparse file open failed: {} with error\xEF\xBC\x9A{}", path,
                        std::strerror(err));
            if (err != EPERM) return err;
        } else if (attempt < 4) {
            KQFileTypeManager::setPath(parentOf(path), false);
        } else {
            KQLOG_ERROR(kKQLogCategorySyncAction, "create sparse file open failed after retry: {}", path);
            return kKQSparseFileFailed;
        }
    }
    bool sized = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    ::close(fd);
    if (!sized) {
        KQLOG_ERROR(kKQLogCategorySyncAction, "ftruncate failed: {}", path);
        return kKQSparseFileFailed;
    }
    return kKQSparseFileCreated;
}

std::shared_ptr<KQCreateSparseFileTask> KQCreateSparseFileTask::taskWithPath(const std::string& path, uint64_t size,
                                                                             Invoke invoke) {
    auto task = std::make_shared<KQCreateSparseFileTask>();
    task->path_ = path;
    task->size_ = size;
    task->invoke_ = std::move(invoke);
    return task;
}

int64_t KQCreateSparseFileTask::excute() {
    if (somethingAt(path_)) return kKQSparseFileAlreadyExists;
    int64_t code = createSparseFileUseFTruncate(path_.c_str(), size_);
    if (code == EEXIST) return kKQSparseFileAlreadyExists;  // appeared meanwhile; left as it is
    auto node = TreeNodeLookup::nodeWithPath(path_);
    if (node && node->isReadOnly()) KQFileTypeManager::setPath(path_, true);
    return code;
}

void KQCreateSparseFileTask::deInitial() {
    invoke_ = nullptr;
    queue_.reset();
}
