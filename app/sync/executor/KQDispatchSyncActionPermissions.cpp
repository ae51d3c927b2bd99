// Permissions, share properties, locks and read-only items.
#include <mutex>

#include "app/core/KQPreferences.h"
#include "app/localfs/KQCleanSparseFileHelper.h"
#include "app/localfs/KQSharePropertyHelper.h"
#include "app/localfs/KQSparseFileManager.h"
#include "app/localfs/OwnChangeRegistry.h"
#include "app/shared/localfs/KQFinderExtensionHelper.h"
#include "app/log/KQLog.h"
#include "app/sync/tree/SyncNodeRows.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/sync/executor/KQDispatchSyncAction.h"
#include "app/nodes/KQMergeFile.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/nodes/KQPermissionHelper.h"
#include "app/sync/tree/SyncRemote.h"
#include "app/transport/KQFileLockDetailInfo.h"
#include "platform/fs/FileManager.h"

namespace {
constexpr int32_t kStateSuccess = 1;
constexpr int32_t kStateFail = 2;
constexpr int32_t kStateSchedule = 3;
constexpr uint16_t kStatusSyncing = 64;
constexpr uint16_t kIconPlaceholder = 4;
constexpr int64_t kStoreStateOnline = 1;

std::mutex gHooksMutex;
KQDispatchSyncAction::ItemHooks gHooks;

KQDispatchSyncAction::ItemHooks hooks() {
    std::lock_guard lock(gHooksMutex);
    return gHooks;
}

bool deleteRow(const std::shared_ptr<KQMergeBase>& node) {
    return SyncNodeRows::remove(node);
}

void removeFromParent(const std::shared_ptr<KQMergeBase>& node) {
    if (auto parent = node->parent()) parent->removeSubItem(node);
}

void zeroServerAndDBSizes(const std::shared_ptr<KQMergeBase>& node) {
    if (auto file = std::dynamic_pointer_cast<KQMergeFile>(node)) {
        file->setSize(KQMergeBase::kPositionServer, 0);
        file->setSize(KQMergeBase::kPositionDB, 0);
    }
}

bool fileLocked(const std::shared_ptr<KQMergeBase>& node) {
    auto file = std::dynamic_pointer_cast<KQMergeFile>(node);
    return file && file->isLocked();
}

// The badge of a refreshed item by its sync state; other states send none.
void badgeBySyncState(const std::shared_ptr<KQMergeBase>& node, bool lockedFromNode) {
    auto path = node->getFullPath(KQMergeBase::kPathLocal);
    if (!path) return;
    const bool locked = lockedFromNode && fileLocked(node);
    switch (node->fileSyncState()) {
    case kStateSuccess:
        KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(*path, node->getFinderIconState(), locked, node->isLink());
        break;
    case kStateFail: KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(*path, FinderFileStatusFailed, false, false); break;
    case kStateSchedule:
        KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(*path, kStatusSyncing, locked, node->isLink());
        break;
    default: break;
    }
}
}  // namespace

void KQDispatchSyncAction::migrateDataAfterRenameFolder(const std::string& oldPath, const std::string& newPath) {
    if (auto migrate = hooks().migrateDataAfterRenameFolder) migrate(oldPath, newPath);
}

void KQDispatchSyncAction::setItemHooks(ItemHooks newHooks) {
    std::lock_guard lock(gHooksMutex);
    gHooks = std::move(newHooks);
}

KQDispatchSyncAction::ItemHooks KQDispatchSyncAction::itemHooks() { return hooks(); }

bool KQDispatchSyncAction::nodeisReadOnly(const std::shared_ptr<KQMergeBase>& node) {
    for (auto current = node; current; current = current->parent()) {
        auto property = current->sharePropery();
        if (property && property->memberShare()) return property->memberShare()->isReadOnly();
    }
    return false;
}

KQSyncFailCode KQDispatchSyncAction::handleNopermissionNode(const std::shared_ptr<KQMergeBase>& node) {
    if (!node) return kReasonNothingToReport;
    switch (node->syncJob()) {
    case kKQSyncJobUpload:
    case kKQSyncJobForceUpload:
    case kKQSyncJobCopyServer:
        return nodeisReadOnly(node) ? kReasonNoPermission : kReasonNothingToReport;
    case kKQSyncJobDeleteServer:
        if (!nodeisReadOnly(node)) return kReasonNothingToReport;
        if (deleteRow(node)) {
            node->setExistPos(KQMergeBase::kPositionDB, false);
            removeFromParent(node);
        }
        return kReasonNoPermission;
    case kKQSyncJobRenameServer:
        if (!nodeisReadOnly(node)) return kReasonNothingToReport;
        if (deleteRow(node)) clearDataAfterRenameReadonlyItem(node);
        return kReasonNoPermission;
    case kKQSyncJobMoveServer: {
        auto dest = node->destParent();
        if (dest && nodeisReadOnly(dest)) {
            if (deleteRow(node)) {
                node->setExistPos(KQMergeBase::kPositionDB, false);
                node->setExistPos(KQMergeBase::kPositionServer, false);
                removeFromParent(node);
            }
            if (auto destPath = dest->getFullPath(KQMergeBase::kPathLocal))
                KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(*destPath + "/" + node->name(),
                                                                       FinderFileStatusFailed, false, false);
            return kReasonNoPermission;
        }
        if (!nodeisReadOnly(node)) return kReasonNothingToReport;
        if (deleteRow(node)) {
            clearDataAfterRenameReadonlyItem(node);
            removeFromParent(node);
        }
        return kReasonNoPermission;
    }
    default: return kReasonNothingToReport;
    }
}

void KQDispatchSyncAction::clearDataAfterRenameReadonlyItem(const std::shared_ptr<KQMergeBase>& node) {
    if (!node) return;
    node->setExistPos(KQMergeBase::kPositionDB, false);
    node->setExistPos(KQMergeBase::kPositionServer, false);
    node->setResourceKey("");
    node->setSharePropery(nullptr);
    auto path = node->getFullPath(KQMergeBase::kPathLocal);
    if (path && KQCoreSyncController::isPathInSyncRoot(*path)) {
        OwnChangeRegistry::markOwnChange(*path);
        KQSharePropertyHelper::saveTreeNodeExtensionInfoToLocal(node);
    }
    auto folder = std::dynamic_pointer_cast<KQMergeFolder>(node);
    if (!folder) return;
    for (const auto& file : folder->subFiles()) clearDataAfterRenameReadonlyItem(file);
    for (const auto& sub : folder->subFolders()) clearDataAfterRenameReadonlyItem(sub);
}

void KQDispatchSyncAction::handleTaskAfterMoveLimit(const std::shared_ptr<KQMergeBase>& node) {
    if (!node) return;
    auto dest = node->destParent();
    if (!dest || !nodeisReadOnly(node) || nodeisReadOnly(dest)) return;
    if (auto folder = std::dynamic_pointer_cast<KQMergeFolder>(node)) {
        removeSubSparsefile(folder);
        addjobForLocalUpload(folder);
        return;
    }
    auto destFolder = dest->getFullPath(KQMergeBase::kPathLocal);
    if (node->getFinderIconState() == kIconPlaceholder && destFolder) {
        const std::string path = *destFolder + "/" + node->name();
        // Only a placeholder goes; content that appeared there meanwhile is a new local item.
        auto facts = platform::FileManager::facts(path);
        if (!facts) return;
        if (facts->type == platform::ItemType::File && KQCoreSyncController::isPathInSyncRoot(path) &&
            KQSparseFileManager::isPlaceholder(path)) {
            OwnChangeRegistry::markOwnChange(path);
            platform::FileManager::removeItem(path);
            return;
        }
    }
    addjobForLocalUpload(node);
}

std::string KQDispatchSyncAction::setMemberShareProperties(const std::shared_ptr<KQMergeBase>& node) {
    if (!node) return {};
    auto parent = node->parent();
    auto parentProperty = parent ? parent->sharePropery() : nullptr;
    auto own = node->sharePropery();
    KQFileSharedProperty changed = own ? *own : KQFileSharedProperty();
    if (parentProperty && parentProperty->memberShare()) {
        if (changed.memberShare()) {
            const KQFileMemberShare& from = *parentProperty->memberShare();
            KQFileMemberShare share = *changed.memberShare();
            share.setIsRoot(false);
            share.setCommentCount(from.commentCount());
            share.setOwnership(from.ownership());
            share.setOwnerId(from.ownerId());
            share.setPermissionId(from.permissionId());
            share.setPermissionFolderNo(from.permissionFolderNo());
            changed.setMemberShare(share);
            node->setSharePropery(std::make_shared<const KQFileSharedProperty>(changed));
        }
    } else if (changed.memberShare()) {
        changed.setMemberShare(std::nullopt);
        node->setSharePropery(std::make_shared<const KQFileSharedProperty>(changed));
    }
    std::string base = parent ? parent->getFullPath(KQMergeBase::kPathLocal).value_or("") : "";
    return base + "/" + node->name();
}

void KQDispatchSyncAction::recursiveSetFolderPermission(const std::shared_ptr<KQMergeFolder>& folder) {
    if (!folder) return;
    const std::string path = setMemberShareProperties(folder);
    auto h = hooks();
    if (folder->isReadOnly()) {
        if (h.setReadOnlyIcon) h.setReadOnlyIcon(folder);
    } else if (h.clearFolderIcon) {
        h.clearFolderIcon(path);
    }
    for (const auto& sub : folder->subFolders()) recursiveSetFolderPermission(sub);
}

void KQDispatchSyncAction::refreshFinderSubFolderIcon(const std::shared_ptr<KQMergeFolder>& folder) {
    if (!folder) return;
    auto h = hooks();
    for (const auto& file : folder->subFiles()) {
        badgeBySyncState(file, true);
        if (file->storeState() != kStoreStateOnline) continue;
        auto path = file->getFullPath(KQMergeBase::kPathLocal);
        if (!path || !KQCoreSyncController::isPathInSyncRoot(*path)) continue;
        OwnChangeRegistry::markOwnChange(*path);
        if (h.pendingOpenWithAttribute) h.pendingOpenWithAttribute(*path);
        KQSharePropertyHelper::saveResourcekey(file->resourceKey(), path);
    }
    for (const auto& sub : folder->subFolders()) {
        badgeBySyncState(sub, false);
        refreshFinderSubFolderIcon(sub);
    }
}

void KQDispatchSyncAction::removeSubSparsefile(const std::shared_ptr<KQMergeBase>& node) {
    if (!node) return;
    auto path = node->getFullPath(KQMergeBase::kPathLocal);
    if (path && KQCoreSyncController::isPathInSyncRoot(*path))
        KQCleanSparseFileHelper::shareInstance().deleteAllSubSparseFile(*path);
}

void KQDispatchSyncAction::sendUnmonitorToAgent(const std::shared_ptr<KQMergeBase>& node) {
    if (!node) return;
    auto path = node->getFullPath(KQMergeBase::kPathLocal);
    if (!path || !KQCoreSyncController::isPathInSyncRoot(*path)) return;
    auto h = hooks();
    if (node->isDir()) {
        if (h.removeAllChildrenOpenWithAttribute) h.removeAllChildrenOpenWithAttribute(*path);
    } else if (h.removeOpenWithAttribute) {
        h.removeOpenWithAttribute(*path);
    }
}

void KQDispatchSyncAction::duringErrorUpdateDataBase(const std::shared_ptr<KQMergeBase>& node) {
    if (!node) return;
    const int64_t job = node->syncJob();
    if (job != kKQSyncJobRenameServer && job != kKQSyncJobRenameLocal) return;
    deleteRow(node);
    node->setExistPos(KQMergeBase::kPositionServer, false);
    node->setExistPos(KQMergeBase::kPositionDB, false);
    zeroServerAndDBSizes(node);
}

void KQDispatchSyncAction::deleteVirusFileFromDB(const std::shared_ptr<KQMergeFile>& node) {
    if (!node) return;
    deleteRow(node);
    zeroServerAndDBSizes(node);
}

bool KQDispatchSyncAction::isNeedDownloadServer(const std::shared_ptr<KQMergeFile>& node) {
    if (!node) return false;
    auto path = node->getFullPath(KQMergeBase::kPathLocal);
    if (path && KQSparseFileManager::isPlaceholder(*path)) return true;
    if (node->getSize(KQMergeBase::kPositionLocal) != node->getSize(KQMergeBase::kPositionServer)) return true;
    return !node->isSame(KQMergeBase::kPositionLocal, KQMergeBase::kPositionServer);
}

void KQDispatchSyncAction::updateLockDetailInfo(const std::shared_ptr<KQMergeFile>& node) {
    if (!node || !node->isLocked()) return;
    node->setFileLockInfo(syncRemote().getFileLockInfo(node));
}

void KQDispatchSyncAction::updateLockFileReadonlyProperty(const std::shared_ptr<KQMergeFile>& node) {
    if (!node || !node->isLocked()) return;
    auto info = node->fileLockInfo();
    if (!info || !info->isLocked) return;
    if (info->lockUserId.value_or("") == KQPreferences::getUserIDNum().value_or("")) return;
    auto path = node->getFullPath(KQMergeBase::kPathLocal);
    if (!path || !KQCoreSyncController::isPathInSyncRoot(*path)) return;
    OwnChangeRegistry::markOwnChange(*path);
    KQPermissionHelper::setReadOnlyPermissionForLockedFile(node);
}
