#include "app/localfs/KQCleanSparseFileHelper.h"

#include "app/localfs/KQFileTypeManager.h"
#include "app/localfs/KQLaunchServiceXattr.h"
#include "app/localfs/OwnChangeRegistry.h"
#include "app/shared/localfs/KQFileExtraPropertyHelper.h"
#include "app/core/SyncEngineIntake.h"
#include "platform/fs/FileManager.h"

KQCleanSparseFileHelper& KQCleanSparseFileHelper::shareInstance() {
    static auto* helper = new KQCleanSparseFileHelper();  // lives until the process ends
    return *helper;
}

KQCleanSparseFileHelper::KQCleanSparseFileHelper(std::shared_ptr<platform::Queue> queue,
                                                 std::chrono::milliseconds slotWait)
    : queue_(std::move(queue)), slotWait_(slotWait) {
    initParameters();
}

void KQCleanSparseFileHelper::initParameters() {
    semaphore_ = std::make_shared<platform::Semaphore>(5);
    if (!queue_) queue_ = platform::Queue::create("drive.sparsefileremoveQueue.com", platform::Queue::Kind::Concurrent);
}

void KQCleanSparseFileHelper::deleteSparseFile(const std::string& path) {
    if (path.empty()) return;
    // A caller that waited too long goes ahead without a slot, and so gives none back: the
    // limit of five stays.
    bool slot = semaphore_->wait(slotWait_);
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
