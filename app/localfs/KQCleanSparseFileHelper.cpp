#include "app/localfs/KQCleanSparseFileHelper.h"

#include <dirent.h>
#include <sys/stat.h>

#include "app/localfs/KQLaunchServiceXattr.h"
#include "app/localfs/KQFileTypeManager.h"
#include "app/localfs/KQOwnChangeRegistry.h"
#include "app/localfs/shared/KQFileExtraPropertyHelper.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "platform/fs/FileManager.h"

KQCleanSparseFileHelper& KQCleanSparseFileHelper::shareInstance() {
    static KQCleanSparseFileHelper* helper = [] {
        auto* h = new KQCleanSparseFileHelper();
        h->initParameters();
        return h;
    }();
    return *helper;
}

void KQCleanSparseFileHelper::initParameters() {
    semaphore_ = std::make_shared<platform::Semaphore>(5);
    queue_ = platform::Queue::create("drive.sparsefileremoveQueue.com", platform::Queue::Kind::Concurrent);
}

void KQCleanSparseFileHelper::deleteSparseFile(const std::string& path) {
    if (path.empty()) return;
    // A caller that waited too long goes ahead without a slot, and so gives none back: the
    // limit of five stays.
    bool slot = semaphore_->wait(slotWait_.load());
    if (!slot) KQFileExtraPropertyHelper::console("placeholder removal slot wait timed out");
    auto semaphore = semaphore_;
    queue_->async([this, path, semaphore, slot] {
        KQLaunchServiceXattr::removeLaunchServiceXattr(path);
        removeSparseFile(path);
        if (slot) semaphore->signal();
    });
}

void KQCleanSparseFileHelper::removeSparseFile(const std::string& path) {
    if (!platform::FileManager::facts(path)) return;
    KQOwnChangeRegistry::markOwnChange(path);
    platform::FileManager::removeItem(path);
}

void KQCleanSparseFileHelper::deleteAllSubSparseFile(const std::string& folder) {
    if (folder.empty()) return;
    auto& controller = KQCoreSyncController::sharedInstance();
    if (controller.isSyncEngineStoped()) return;
    std::function<bool(const std::string&)> walk = [&](const std::string& dirPath) {
        DIR* dir = opendir(dirPath.c_str());
        if (!dir) return true;
        bool goOn = true;
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            if (controller.isSyncEngineStoped()) {
                goOn = false;
                break;
            }
            std::string path = dirPath + "/" + name;
            struct stat st;
            if (lstat(path.c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                if (!walk(path)) {
                    goOn = false;
                    break;
                }
            } else if (S_ISREG(st.st_mode) && KQFileTypeManager::isSparseFileOf(path)) {
                KQLaunchServiceXattr::removeLaunchServiceXattr(path);
                deleteSparseFile(path);
            }
        }
        closedir(dir);
        return goOn;
    };
    walk(folder);
}

bool KQCleanSparseFileHelper::waitUntilIdle(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int taken = 0;
    bool ok = true;
    for (; taken < 5; ++taken) {
        auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero() || !semaphore_->wait(left)) {
            ok = false;
            break;
        }
    }
    for (int i = 0; i < taken; ++i) semaphore_->signal();
    if (!ok) return false;
    // Removals of callers that stopped waiting for a slot hold none: a barrier waits for them.
    auto drained = std::make_shared<platform::Semaphore>(0);
    queue_->barrierAsync([drained] { drained->signal(); });
    auto left = deadline - std::chrono::steady_clock::now();
    return left > std::chrono::steady_clock::duration::zero() && drained->wait(left);
}
