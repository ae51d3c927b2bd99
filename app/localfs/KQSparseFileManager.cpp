#include "app/localfs/KQSparseFileManager.h"

#include "app/localfs/KQLaunchServiceXattr.h"
#include "app/localfs/KQFileTypeManager.h"
#include "app/localfs/OwnChangeRegistry.h"
#include "app/shared/localfs/KQFileExtraPropertyHelper.h"
#include "platform/foundation/Console.h"
#include "platform/fs/FileManager.h"

KQSparseFileManager& KQSparseFileManager::sharedInstance() {
    static KQSparseFileManager* manager = [] {
        auto* m = new KQSparseFileManager();
        m->setup();
        return m;
    }();
    return *manager;
}

void KQSparseFileManager::setup() {
    if (!cQueue_) cQueue_ = platform::Queue::create("queue.placeholder.kqdrive");
}

bool KQSparseFileManager::operateSparseFileWith(uint32_t flags, const std::string& path, uint64_t size) {
    bool ok;
    if (flags & kKQSparseFileOperationUpdate)
        ok = updateSparseFileWith(path, size) == kKQSparseFileCreated;
    else if (flags & kKQSparseFileOperationCreate)
        ok = createSparseFileWith(path, size) == kKQSparseFileCreated;
    else if (flags & kKQSparseFileOperationFree)
        ok = fileFreeSpaceWith(path);
    else
        return false;
    if (!ok) return false;
    if (flags & kKQSparseFileOperationSetOpenWith) return !path.empty() && KQLaunchServiceXattr::updateLaunchServiceXattr(path);
    if (flags & kKQSparseFileOperationRemoveOpenWith) return !path.empty() && KQLaunchServiceXattr::removeLaunchServiceXattr(path);
    return true;
}

int64_t KQSparseFileManager::createSparseFileWith(const std::string& path, uint64_t size,
                                                  const platform::SparseFile::Attributes& more,
                                                  std::optional<double> modified,
                                                  std::optional<bool> nodeReadOnly) {
    OwnChangeRegistry::markOwnChange(path);
    // A created placeholder carries its type mark from the start (it is made marked).
    auto task = KQCreateSparseFileTask::taskWithPath(path, size);
    task->setAttributes(more);
    task->setModified(modified);
    task->setNodeReadOnly(nodeReadOnly);
    return task->excute();
}

int64_t KQSparseFileManager::updateSparseFileWith(const std::string& path, uint64_t size) {
    if (auto error = removeFileIfExistWith(path)) {
        KQFileExtraPropertyHelper::console("remove sparse file did failure,reason:" + error->description());
        return kKQSparseFileFailed;
    }
    return createSparseFileWith(path, size);
}

std::optional<platform::Error> KQSparseFileManager::removeFileIfExistWith(const std::string& path) {
    if (!platform::FileManager::facts(path)) return std::nullopt;
    OwnChangeRegistry::markOwnChange(path);
    platform::Error error;
    if (platform::FileManager::removeItem(path, &error)) return std::nullopt;
    return error;
}

bool KQSparseFileManager::fileFreeSpaceWith(const std::string& path) {
    auto facts = platform::FileManager::facts(path);
    uint64_t size = facts ? facts->size : 0;
    if (facts) {
        OwnChangeRegistry::markOwnChange(path);
        if (!platform::FileManager::removeItem(path)) {
            KQFileExtraPropertyHelper::console("remove the original file error");
            return false;
        }
    } else {
        platform::consoleRepeated("can't find the local file, which path is:", path);
    }
    return createSparseFileWith(path, size) == kKQSparseFileCreated;
}

void KQSparseFileManager::asyncCreateSparseFileWith(const std::string& path, uint64_t size,
                                                    KQCreateSparseFileTask::Invoke invoke) {
    sharedInstance().enqueueTask(KQCreateSparseFileTask::taskWithPath(path, size, std::move(invoke)));
}

void KQSparseFileManager::enqueueTask(const std::shared_ptr<KQCreateSparseFileTask>& task) {
    if (!task) return;
    cQueue_->async([task] {
        OwnChangeRegistry::markOwnChange(task->path());
        int64_t code = task->excute();
        if (task->invoke()) task->invoke()(code != kKQSparseFileCreated);
        task->deInitial();
    });
}

bool KQSparseFileManager::isSparseFile(const std::string& path) { return KQFileTypeManager::isSparseFileOf(path); }

bool KQSparseFileManager::setFile(const std::string& path, int32_t type) { return KQFileTypeManager::setFile(path, type); }

int32_t KQSparseFileManager::getTypeOfFile(const std::string& path) { return KQFileTypeManager::getTypeOfFile(path); }

bool KQSparseFileManager::isPlaceholder(const std::string& path) { return KQFileTypeManager::isSparseFileOf(path); }
