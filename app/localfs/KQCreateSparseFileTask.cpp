#include "app/localfs/KQCreateSparseFileTask.h"

#include <cerrno>
#include <cstring>

#include "app/localfs/KQFileTypeManager.h"
#include "app/shared/localfs/KQXattrNames.h"
#include "app/log/KQLog.h"
#include "app/nodes/KQMergeBase.h"
#include "app/nodes/TreeNodeLookup.h"
#include "platform/fs/FileError.h"
#include "platform/fs/FileManager.h"
#include "platform/fs/PathName.h"
#include "platform/fs/SparseFile.h"

namespace {
bool somethingAt(const std::string& path) { return platform::FileManager::exists(path); }
}  // namespace

int64_t createSparseFileUseFTruncate(const char* path, uint64_t size, const platform::SparseFile::Attributes& more,
                                     std::optional<double> modified) {
    platform::SparseFile::Attributes attributes;
    bool marked = false;
    for (const auto& a : more) marked = marked || a.first == kq_xattr::kPlaceholder;
    if (!marked) attributes.emplace_back(kq_xattr::kPlaceholder, KQFileTypeManager::int32Bytes(0));
    attributes.insert(attributes.end(), more.begin(), more.end());
    for (int attempt = 1; attempt <= 4; ++attempt) {
        platform::Error error;
        bool sizingFailed = false;
        // Sized and marked before it appears: a stop half way never leaves a plain file there.
        if (platform::SparseFile::createMarked(path, size, attributes, &error, 0666, &sizingFailed, modified))
            return kKQSparseFileCreated;
        if (sizingFailed) {
            KQLOG_ERROR(kKQLogCategorySyncAction, "ftruncate failed: {}", path);
            return kKQSparseFileFailed;
        }
        int err = platform::FileError::posixCode(error);
        if (attempt == 1) {
            KQLOG_ERROR(kKQLogCategorySyncAction, "create sparse file open failed: {} with error\xEF\xBC\x9A{}", path,
                        std::strerror(err));
            if (err != EPERM) return err;
        } else if (attempt < 4) {
            KQFileTypeManager::setPath(platform::parentPath(path), false);
        } else {
            KQLOG_ERROR(kKQLogCategorySyncAction, "create sparse file open failed after retry: {}", path);
            return kKQSparseFileFailed;
        }
    }
    return kKQSparseFileFailed;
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
    int64_t code = createSparseFileUseFTruncate(path_.c_str(), size_, attributes_, modified_);
    if (code == EEXIST) return kKQSparseFileAlreadyExists;  // appeared meanwhile; left as it is
    bool readOnly = false;
    if (nodeReadOnly_) {
        readOnly = *nodeReadOnly_;
    } else {
        auto node = TreeNodeLookup::nodeWithPath(path_);
        readOnly = node && node->isReadOnly();
    }
    if (readOnly) KQFileTypeManager::setPath(path_, true);
    return code;
}

void KQCreateSparseFileTask::deInitial() {
    invoke_ = nullptr;
    queue_.reset();
}
