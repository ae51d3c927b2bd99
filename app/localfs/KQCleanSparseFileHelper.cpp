#include "app/localfs/KQCleanSparseFileHelper.h"

#include "app/localfs/KQFileTypeManager.h"
#include "app/localfs/KQLaunchServiceXattr.h"
#include "app/localfs/OwnChangeRegistry.h"
#include "app/localfs/shared/KQFileExtraPropertyHelper.h"
#include "app/core/SyncEngineIntake.h"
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
    OwnChangeRegistry::markOwnChange(path);
    platform::FileManager::removeItem(path);
}

void KQCleanSparseFileHelper::deleteAllSubSparseFile(const std::string& folder) {
    if (folder.empty()) return;
    auto& controller = SyncEngineIntake::current();
    if (controller.isSyncEngineStoped()) return;
    platform::FileManager::walk(
        folder,
        [&](const std::string& path, const platform::ItemFacts& facts, int) {
            if (controller.isSyncEngineStoped()) return platform::WalkAction::Stop;
            if (facts.type == platform::ItemType::File && KQFileTypeManager::isSparseFileOf(path)) {
                KQLaunchServiceXattr::removeLaunchServiceXattr(path);
                deleteSparseFile(path);
            }
            return platform::WalkAction::Continue;
        },
        [](const std::string&, const platform::Error&) { return true; });  // an unreadable folder is passed over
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
