// Local moves and copies applied to the tree, and the helpers of the local change jobs.
#include "app/sync/tree/KQTreeNodeDetermine.h"

#include <mutex>

#include "app/core/KQCommonTool.h"
#include "app/core/KQJobInfo.h"
#include "app/shared/core/KQSyncDefines.h"
#include "app/shared/localfs/KQFinderExtensionHelper.h"
#include "app/localfs/LocalDeletionCheck.h"
#include "app/log/KQLog.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/sync/tree/KQTreeNodeDetermineApplyLocalShared.h"
#include "app/sync/tree/KQTreeNodeManger.h"
#include "app/nodes/TreePaths.h"
#include "app/sync/tree/SyncServices.h"

using namespace ApplyLocal;

namespace {
constexpr int32_t L = KQMergeBase::kPositionLocal;
constexpr int32_t S = KQMergeBase::kPositionServer;

std::mutex gAlertMutex;
std::function<void()> gOnlineCopyOutAlert;

int64_t targetOf(const std::shared_ptr<KQDetermineDelegate>& d, const std::string& path) {
    return KQCommonTool::judgeTypeFolder(path, d ? d->determinWithSyncRootPath() : std::string());
}
}  // namespace

// ---- helpers ----

namespace ApplyLocal {
std::optional<platform::ItemFacts> factsAt(const std::string& path) {
    if (path.empty()) return std::nullopt;
    return platform::FileManager::facts(path, nullptr, platform::LinkMode::NoFollow);
}
bool itemExists(const std::string& path) { return factsAt(path).has_value(); }
bool isFileAt(const std::string& path) {
    auto facts = factsAt(path);
    return facts && facts->type != platform::ItemType::Directory;
}
bool isFolderAt(const std::string& path) {
    auto facts = factsAt(path);
    return facts && facts->type == platform::ItemType::Directory;
}
bool isGoneAsKind(const std::string& path, bool folder) {
    switch (LocalDeletionCheck::presenceOf(path)) {
        case LocalDeletionCheck::Presence::Absent:
            return true;
        case LocalDeletionCheck::Presence::Unknown:
            return false;
        case LocalDeletionCheck::Presence::Present:
            break;
    }
    auto facts = factsAt(path);
    return facts && (facts->type == platform::ItemType::Directory) != folder;
}
int64_t fileNumberAt(const std::string& path) {
    auto facts = factsAt(path);
    return facts ? static_cast<int64_t>(facts->fileNumber) : 0;
}

void mark(const std::shared_ptr<KQMergeBase>& node, int64_t job, int32_t state) {
    node->setSyncJob(job);
    node->setFileSyncState(state);
}

void badge(const std::string& path, uint16_t status, bool locked, bool link) {
    if (!path.empty()) KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(path, status, locked, link);
}
void badge(const std::shared_ptr<KQMergeBase>& node, const std::string& path, uint16_t status) {
    auto file = std::dynamic_pointer_cast<KQMergeFile>(node);
    badge(path, status, file && file->isLocked(), node->isLink());
}
void badgeIcon(const std::shared_ptr<KQMergeBase>& node, const std::string& path) {
    badge(node, path, node->getFinderIconState());
}

void renameChild(const std::shared_ptr<KQMergeFolder>& parent, const std::shared_ptr<KQMergeBase>& node,
                 const std::string& newName) {
    const std::string oldName = node->name();
    if (parent && node->parent() == parent && parent->getSubFolderByNameHash(oldName) != node &&
        parent->getFileByNameHash(oldName) != node) {
        node->setName(newName);  // not held under its name: only the name changes
        return;
    }
    if (parent && node->parent() == parent) parent->updateSubNodeName(oldName, newName, node->isDir());
    node->setName(newName);
}

void setOnlineCopyOutAlert(std::function<void()> alert) {
    std::lock_guard lock(gAlertMutex);
    gOnlineCopyOutAlert = std::move(alert);
}
void showOnlineCopyOutAlert() {
    std::function<void()> alert;
    {
        std::lock_guard lock(gAlertMutex);
        alert = gOnlineCopyOutAlert;
    }
    if (alert) alert();
}
}  // namespace ApplyLocal

bool KQTreeNodeDetermine::updateLocalFileNode(const std::shared_ptr<KQMergeFile>& file,
                                              const std::optional<std::string>& localPath) {
    if (!file || !localPath || localPath->empty()) return false;
    auto facts = factsAt(*localPath);
    if (!facts) return false;
    file->setFileNO(static_cast<int64_t>(facts->fileNumber));
    file->setFileInfo(TreePaths::lastComponent(*localPath), facts->size, platform::Date(facts->modificationDate), L);
    return true;
}

// ---- moves ----

std::shared_ptr<KQMergeFile> KQTreeNodeDetermine::handleMoveFile(const std::shared_ptr<KQJobInfo>& job,
                                                                 std::shared_ptr<KQMergeFolder> parent,
                                                                 const std::string& name) {
    if (!job) return nullptr;
    badge(job->localPath().value_or(""), kBadgeNone, false, false);
    std::shared_ptr<KQMergeFile> file = parent ? parent->getFileByNameHash(name) : nullptr;
    if (!file) {
        // A file whose last job failed is found again through the server path of its record.
        auto mgr = syncDatabase();
        auto item = mgr ? mgr->getFailItemByPath(job->localPath()) : std::nullopt;
        if (!item || !item->serverPath() || item->serverPath()->empty()) return std::dynamic_pointer_cast<KQMergeFile>(arrivalOfDestination(job, item));
        // The root the tree's paths start from (the location's sync root).
        const std::string root = KQTreeNodeManger::shareManager().rootPath();
        // The recorded path must name a place inside the sync root.
        auto formerPath = TreePaths::pathUnderRoot(TreePaths::join(root, *item->serverPath()), root);
        if (!formerPath) return nullptr;
        if (parent) badge(TreePaths::join(root, parent->getRelativePath()), kBadgeSyncing, false, parent->isLink());
        parent = KQTreeNodeManger::getParent(item->serverPath(), true, job->syncType());
        file = parent ? parent->getFileByNameHash(name) : nullptr;
        job->setLocalPath(*formerPath);
        mgr->removeFailItemObj(&*item);
    }
    if (!file || !parent) return nullptr;
    const std::string destPath = job->destPath().value_or("");
    const std::string newName = TreePaths::lastComponent(destPath);
    auto destParent = destPath.empty() ? nullptr : KQTreeNodeManger::getParent(destPath, false, targetOf(delegate(), destPath));
    if (!TreePaths::isValidNodeName(newName)) return nullptr;
    if (!destParent) {
        // The new place lies outside the tree.
        file->setSyncJob(kKQSyncJobDeleteServer);
        KQLOG_INFO(kKQLogCategoryDetermine, "set sync job delete server file: {}", file->getRelativePath());
        file->setFileSyncState(kKQFileSyncStateSchedule);
        return file;
    }
    if (!file->orgName() || file->orgName()->empty()) file->setOrgName(name);
    if (!file->isExist(S) || file->syncJob() == kKQSyncJobConflict) {
        parent->removeSubItem(file);
        file->setName(newName);
        mark(file, kKQSyncJobUpload, kKQFileSyncStateSchedule);
        updateLocalFileNode(file, destPath);
        badge(file, destPath, kBadgeSyncing);
        destParent->addSubItem(file);
        return file;
    }
    // Stays under its old folder until the server has moved it.
    renameChild(parent, file, newName);
    mark(file, kKQSyncJobMoveServer, kKQFileSyncStateSchedule);
    badge(file, destPath, kBadgeSyncing);
    file->setDestParent(destParent);
    return file;
}

std::shared_ptr<KQMergeFolder> KQTreeNodeDetermine::handleMoveFolder(const std::shared_ptr<KQJobInfo>& job,
                                                                     const std::shared_ptr<KQMergeFolder>& parent,
                                                                     const std::string& name) {
    if (!job) return nullptr;
    badge(job->localPath().value_or(""), kBadgeNone, false, false);
    auto folder = parent ? parent->getSubFolderByNameHash(name) : nullptr;
    if (!folder) return nullptr;
    const std::string destPath = job->destPath().value_or("");
    const std::string newName = TreePaths::lastComponent(destPath);
    // A folder keeps the target it came from.
    auto destParent = destPath.empty() ? nullptr : KQTreeNodeManger::getParent(destPath, false, job->syncType());
    if (!TreePaths::isValidNodeName(newName)) return nullptr;
    if (!destParent) {
        folder->setSyncJob(kKQSyncJobDeleteServer);
        KQLOG_INFO(kKQLogCategoryDetermine, "set sync job delete server folder: {}", folder->getRelativePath());
        folder->setFileSyncState(kKQFileSyncStateSchedule);
        return folder;
    }
    if (!folder->orgName() || folder->orgName()->empty()) folder->setOrgName(name);
    if (folder->isExist(S)) {
        renameChild(parent, folder, newName);
        mark(folder, kKQSyncJobMoveServer, kKQFileSyncStateSchedule);
        folder->setDestParent(destParent);
        badge(destPath, kBadgeSyncing, false, folder->isLink());
        return folder;
    }
    parent->removeSubItem(folder);
    folder->setName(newName);
    mark(folder, kKQSyncJobUpload, kKQFileSyncStateSchedule);
    badge(destPath, kBadgeSyncing, false, folder->isLink());
    destParent->addSubItem(folder);
    return folder;
}

// ---- copies ----

std::shared_ptr<KQMergeFolder> KQTreeNodeDetermine::handleCopyFolder(const std::shared_ptr<KQJobInfo>& job,
                                                                     const std::shared_ptr<KQMergeFolder>& parent,
                                                                     const std::string& name) {
    if (!job) return nullptr;
    const std::string destPath = job->destPath().value_or("");
    const std::string newName = TreePaths::lastComponent(destPath);
    if (destPath.empty() || !TreePaths::isValidNodeName(newName)) return nullptr;
    auto destParent = KQTreeNodeManger::getParent(destPath, false, targetOf(delegate(), destPath));
    auto current = parent ? parent->getSubFolderByNameHash(name) : nullptr;
    if (parent && current) {
        if (!destParent) return nullptr;
        return makeFolderWithInfo(job, destParent, newName, current, name);
    }
    if (parent && (parent->isRoot() || parent->isNotMyFolder())) {
        auto there = destParent ? destParent->getSubFolderByNameHash(newName) : nullptr;
        badge(destPath, kBadgeSynced, false, there && there->isLink());
    }
    return nullptr;
}

std::shared_ptr<KQMergeFolder> KQTreeNodeDetermine::makeFolderWithInfo(const std::shared_ptr<KQJobInfo>& job,
                                                                       const std::shared_ptr<KQMergeFolder>& destParent,
                                                                       const std::string& destName,
                                                                       const std::shared_ptr<KQMergeFolder>& currentFolder,
                                                                       const std::string& name) {
    if (!job || !destParent || !currentFolder) return nullptr;
    const std::string destPath = job->destPath().value_or("");
    auto& manager = KQTreeNodeManger::shareManager();
    if (!currentFolder->orgName() || currentFolder->orgName()->empty()) currentFolder->setOrgName(name);
    auto copy = std::make_shared<KQMergeFolder>();
    copy->setName(destName);
    // The source keeps its rows: it is still where it was, only the copy is new.
    if (currentFolder->isExist(S) && destParent->isExist(S)) {
        mark(copy, kKQSyncJobCopyServer, kKQFileSyncStateSchedule);
        copy->setExistPos(L, true);
        copy->setExistPos(S, false);
        copy->setSyncType(destParent->syncType());
        copy->setResourceKey(currentFolder->resourceKey());
        copy->setOrgNode(currentFolder);
        copy->setStoreState(currentFolder->storeState());
        destParent->addSubItem(copy);
        manager.mapTreeNode(copy, destPath);
        badge(destPath, kBadgeSyncing, false, copy->isLink());
        return copy;
    }
    if (currentFolder->isExist(S) && (destParent->isRoot() || destParent->isNotMyFolder())) {
        // Folders are not synced directly there: the copy stays out of the tree.
        badge(destPath, kBadgeNone, false, copy->isLink());
        return copy;
    }
    copy->setStoreState(currentFolder->storeState());
    copy->setExistPos(S, false);
    copy->setExistPos(L, true);
    copy->setSyncType(destParent->syncType());
    destParent->addSubItem(copy);
    mark(copy, kKQSyncJobUpload, kKQFileSyncStateSchedule);
    badge(destPath, kBadgeSyncing, false, copy->isLink());
    manager.mapTreeNode(copy, destPath);
    return copy;
}
