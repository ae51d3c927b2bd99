// The pre-check every job passes before it runs, and failed-item recording.
#include "app/core/KQCommonTool.h"
#include "app/shared/localfs/KQFinderExtensionHelper.h"
#include "app/store/KQFailItemInfo.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/sync/tree/KQCommonToolTree.h"
#include "app/sync/executor/FileJobSteps.h"
#include "app/sync/executor/KQDispatchSyncAction.h"
#include "app/nodes/KQMergeFile.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/sync/tree/SyncServices.h"
#include "app/transport/KQUserInfo.h"

namespace {
constexpr int64_t kVirusDetected = 1;

bool isTransferJob(int64_t job) {
    return job == kKQSyncJobUpload || job == kKQSyncJobForceUpload || job == kKQSyncJobDownload ||
           job == kKQSyncJobStore;
}

std::optional<std::string> rooted(const std::optional<std::string>& path) {
    if (path && !path->empty() && path->front() != '/') return "/" + *path;
    return path;
}

// The one writer of the executor's failed-item rows.
void storeFailItem(KQFailItemInfo& item) {
    if (auto db = syncDatabase()) db->addFailItem(&item);
}

void badgeAt(const std::optional<std::string>& path, uint16_t status, const std::shared_ptr<KQMergeBase>& node) {
    if (path) KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(*path, status, false, node->isLink());
}
}  // namespace

KQSyncFailCode KQDispatchSyncAction::syncFailCodeWithTask(const std::shared_ptr<KQMergeBase>& node) {
    if (!node) return kReasonNothingToReport;
    const std::string name = node->name();
    if (KQCommonTool::hasSpecialLetters(name)) return kReasonSpecialLetters;
    if (KQCommonTool::isSpecialName(name)) return kReasonIgnoredName;
    if (node->isDir()) return handleNopermissionNode(node);
    const int64_t job = node->syncJob();
    if (isTransferJob(job) && KQCommonToolTree::isFileForbidByServer(name)) return kReasonForbiddenExtension;
    auto file = std::dynamic_pointer_cast<KQMergeFile>(node);
    if (file && file->virusType() == kVirusDetected && job != kKQSyncJobDeleteLocal && job != kKQSyncJobDeleteServer)
        return kReasonMalware;
    return handleNopermissionNode(node);
}

void KQDispatchSyncAction::addFailDetail(const std::shared_ptr<KQMergeBase>& node, int64_t job,
                                         KQSyncFailCode reasonCode) {
    if (!node) return;
    auto parent = node->parent();
    if (!parent) return;

    KQFailItemInfo item;
    item.setErrCode(reasonCode);
    item.setSyncType(node->syncType());
    item.setSyncNo(job);
    item.setIsDir(node->isDir() ? 1 : 0);
    std::optional<std::string> localPath = node->getFullPath(KQMergeBase::kPathLocal);
    std::optional<std::string> serverPath = node->getFullPath(KQMergeBase::kPathServer);
    item.setFileNumber(node->fileNO());
    if (job == kKQSyncJobRenameLocal) {
        // The disk still carries the former name; the parent keys the node by it again.
        auto former = node->orgName();
        if (former && *former != node->name()) {
            const bool taken = node->isDir() ? parent->getSubFolderByNameHash(*former) != nullptr
                                             : parent->getFileByNameHash(*former) != nullptr;
            if (!taken) parent->updateSubNodeName(node->name(), *former, node->isDir());
            node->setName(*former);
        }
    } else if (job == kKQSyncJobRenameServer) {
        localPath = node->getFullPath(KQMergeBase::kPathLocal);
    }
    item.setLocalPath(rooted(localPath));
    item.setServerPath(rooted(serverPath));
    item.setLastTime(syncNow());
    item.setResourceKey(node->resourceKey());
    item.setParentResourceKey(parent->resourceKey());

    if (reasonCode == 0) {
        badgeAt(item.localPath(), node->getFinderIconState(), node);
        return;
    }
    if (reasonCode == kReasonRootFolder) {
        auto folder = std::dynamic_pointer_cast<KQMergeFolder>(node);
        if (folder && folder->getSubFolderCount() > 0) return;
        badgeAt(item.localPath(), 0, node);
        return;
    }
    storeFailItem(item);
    if (reasonCode == kReasonHidden) return;
    badgeAt(item.localPath(), FinderFileStatusFailed, node);
}

void KQDispatchSyncAction::addFailDetailAtPath(const std::shared_ptr<KQMergeBase>& node, const std::string& localPath,
                                               int64_t job, KQSyncFailCode reasonCode) {
    KQFailItemInfo item;
    item.setErrCode(reasonCode);
    item.setSyncType(node->syncType());
    item.setSyncNo(job);
    item.setIsDir(node->isDir() ? 1 : 0);
    item.setLocalPath(localPath);
    item.setFileNumber(node->fileNO());
    if (reasonCode == kReasonPathTooLong) item.setServerPath(node->getRelativePath());
    item.setLastTime(syncNow());
    storeFailItem(item);
}

void KQDispatchSyncAction::finishJob(const std::shared_ptr<KQMergeBase>& node, int64_t job, const JobResult& result) {
    if (result.state == JobResult::State::Done) FileJobSteps::markDone(node);
    if (result.state == JobResult::State::Failed) FileJobSteps::markFailed(node);
    if (!node->isDir()) FileJobSteps::removeRunning(node);
    if (result.state == JobResult::State::Ended) return;
    const KQSyncFailCode reason = result.reason;
    if (node->fileSyncState() == kKQFileSyncStateFail) {
        if (node->isDir()) {
            addFailDetail(node, job, reason);
        } else if (job != kKQSyncJobUpload) {
            // An upload's failure is recorded by its transfer; a server copy's failure of no
            // known kind only with a personal folder.
            const bool privateFolder = KQUserInfo::singleUserInfo().isUserivatefolder();
            if (privateFolder || (job != kKQSyncJobCopyServer && reason != kReasonNothingToReport))
                addFailDetail(node, job, reason);
        }
    }
    if (!KQUserInfo::singleUserInfo().isUserivatefolder() && reason == kReasonAccessDenied)
        showPersonalFolderOffWarningAlert();
}
