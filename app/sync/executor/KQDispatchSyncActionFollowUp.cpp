// Follow-up jobs the executor leaves to the engine, and the personal-folder warning.
#include <memory>

#include "app/core/AlertQueue.h"
#include "app/core/KQDevice.h"
#include "app/core/KQJobInfo.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/log/KQLog.h"
#include "app/sync/executor/FileJobSteps.h"
#include "app/sync/executor/KQDispatchSyncAction.h"
#include "app/nodes/KQMergeBase.h"
#include "app/nodes/KQMergeFolder.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Localization.h"

namespace {

std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::shared_ptr<KQJobInfo> jobFor(const KQMergeBase& node, KQChangeEvent event) {
    auto job = std::make_shared<KQJobInfo>();
    job->setEventType(event);
    job->setSyncType(node.syncType());
    job->setIsFolder(node.isDir());
    job->setResourceKey(node.resourceKey());
    return job;
}

// The controller takes the job later, from a global queue.
void handOver(std::shared_ptr<KQJobInfo> job) {
    platform::Queue::global(platform::Queue::Priority::Default)->async(
        [job = std::move(job)] { KQCoreSyncController::sharedInstance().addJobToSyncEngine(job); });
}

void serverAddFor(const std::shared_ptr<KQMergeBase>& node) {
    if (!node) return;
    auto job = jobFor(*node, kKQChangeEventServerAdd);
    job->setServerPath(node->getFullPath(KQMergeBase::kPathServer));
    handOver(std::move(job));
}

}  // namespace

void KQDispatchSyncAction::addJobForDownload(const std::shared_ptr<KQMergeBase>& node) { serverAddFor(node); }

void KQDispatchSyncAction::addJobForRenameLocalLogout(const std::shared_ptr<KQMergeBase>& node) { serverAddFor(node); }

void KQDispatchSyncAction::addJobForResync(const std::shared_ptr<KQMergeBase>& node) {
    if (!node) return;
    auto job = jobFor(*node, kKQChangeEventLocalResync);
    if (auto local = node->getFullPath(KQMergeBase::kPathLocal)) job->setLocalPath(withoutTrailingSlash(*local));
    handOver(std::move(job));
}

void KQDispatchSyncAction::addjobForLocalUpload(const std::shared_ptr<KQMergeBase>& node) {
    if (!node) return;
    auto dest = node->destParent();
    auto destPath = dest ? dest->getFullPath(KQMergeBase::kPathLocal) : std::nullopt;
    if (!destPath) return;  // no destination: nothing to upload to
    auto job = std::make_shared<KQJobInfo>();
    job->setEventType(kKQChangeEventLocalAdd);
    job->setSyncType(dest->syncType());
    job->setIsFolder(node->isDir());
    job->setLocalPath(withoutTrailingSlash(*destPath) + "/" + node->name());
    job->setServerPath(node->getFullPath(KQMergeBase::kPathLocal));
    handOver(std::move(job));
}

void KQDispatchSyncAction::addJobForStore(const std::shared_ptr<KQMergeBase>& node) {
    if (!node) return;
    auto local = node->getFullPath(KQMergeBase::kPathLocal);
    if (!local) return;
    std::string path = withoutTrailingSlash(*local);
    if (node->isDir()) path += "/";
    platform::Queue::global(platform::Queue::Priority::Default)->async(
        [path] { KQCoreSyncController::finderMenuTask(path, 0); });
}

void KQDispatchSyncAction::addJobForReplacement(const std::shared_ptr<KQMergeFolder>& parent, const std::string& name,
                                                bool goneIsFolder, int32_t side) {
    auto waiting = FileJobSteps::waitingForName(parent, name, goneIsFolder, side);
    if (!waiting) return;
    KQLOG_INFO(kKQLogCategorySyncAction, "the name is free now for the {} waiting for it: {}",
               waiting->isDir() ? "folder" : "file", FileJobSteps::localPath(waiting));
    if (side == KQMergeBase::kPositionLocal) {
        serverAddFor(waiting);
        return;
    }
    // Taken up again as an item moved in: a folder with everything below it.
    auto job = jobFor(*waiting, kKQChangeEventLocalMoveIn);
    job->setResourceKey(std::nullopt);
    const std::string path = withoutTrailingSlash(FileJobSteps::localPath(waiting));
    job->setLocalPath(path);
    job->setDestPath(path);
    handOver(std::move(job));
}

void KQDispatchSyncAction::showPersonalFolderOffWarningAlert() {
    auto& texts = platform::Localization::main();
    AlertQueue::showAlertWithTitle(KQDevice::sharedDevice().productName(),
                                   texts.localizedString(kPersonalFolderOffMessageKey), texts.localizedString("OK"), [] {
                                       // The removal waits for server answers: never on the main queue.
                                       platform::Queue::global(platform::Queue::Priority::Default)->async(
                                           [] { KQCoreSyncController::sharedInstance().removePrivateFolder(); });
                                   });
}
