/*
 * Clears away the local copy of a cancelled share while keeping what has not reached the server.
 * Both entry points first collect the spared paths, then walk down from the top: a path with
 * nothing spared at or below it goes to the Trash whole, otherwise its children are judged one by
 * one. One walk follows the tree's nodes, the other the folders on disk. The notices at the end go
 * through a delivery function that is installed separately.
 */
#include "app/sync/tree/KQSyncFileHandleHelper.h"

#include <mutex>

#include "app/core/KQPreferences.h"
#include "app/core/SyncEngineIntake.h"
#include "app/log/KQLog.h"
#include "app/store/KQDBMgr.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/sync/tree/KQTreeNodeManger.h"
#include "app/sync/tree/SyncServices.h"
#include "platform/fs/FileManager.h"
#include "platform/fs/Trash.h"
#include "platform/text/Normalization.h"

namespace {
std::mutex gNoticeMutex;
KQSyncFileHandleHelper::NoticeDelivery gDelivery;

void deliver(const KQSyncFileHandleHelper::Notice& notice) {
    KQSyncFileHandleHelper::NoticeDelivery delivery;
    {
        // The function is copied under the lock and called outside it, so a delivery that installs
        // another one does not deadlock.
        std::lock_guard lock(gNoticeMutex);
        delivery = gDelivery;
    }
    if (delivery) delivery(notice);
}

bool engineStopped() { return SyncEngineIntake::current().isSyncEngineStoped(); }

std::string syncRoot() {
    auto root = KQTreeNodeManger::shareManager().rootPath();
    // The preference stands in while the tree has no root path yet.
    return root.empty() ? KQPreferences::getLocationSyncRootPath() : root;
}

// Moves the item to the Trash when it lies under the sync root and is not reached through a link.
void trash(const std::string& path, int32_t category) {
    platform::Error error;
    auto safe = KQTreeNodeManger::pathUnderRoot(path, syncRoot());
    bool ok = false;
    // The root itself is refused too, as trashing it would take the whole sync folder along. A
    // refusal is logged like any other failure, with EPERM as its error.
    if (!safe || *safe == syncRoot()) {
        error = platform::Error(platform::Error::kPOSIXDomain, EPERM);
    } else {
        ok = platform::Trash::trashItem(*safe, &error).has_value();
    }
    if (!ok)
        KQLOG_ERROR(static_cast<KQLogCategory>(category), "deleteSharedFolder failed\npath: {}\nerror :{}", path,
                    error.description());
}

bool pendingUpload(const std::shared_ptr<KQMergeBase>& node) {
    auto job = node->syncJob();
    // A file also counts when it is merely queued; a folder needs an upload job of its own.
    return job == kKQSyncJobUpload || job == kKQSyncJobForceUpload || (!node->isDir() && node->isAddIntoQueue());
}

// Descends below a pending folder as well, because its children are later judged by their own
// paths. A null node adds nothing.
void collectPending(const std::shared_ptr<KQMergeBase>& node, std::vector<std::string>& out) {
    if (!node) return;
    if (pendingUpload(node))
        if (auto path = node->getFullPath(KQMergeBase::kPathLocal)) out.push_back(*path);
    if (!node->isDir()) return;
    auto folder = std::static_pointer_cast<KQMergeFolder>(node);
    for (auto& file : folder->subFiles()) collectPending(file, out);
    for (auto& sub : folder->subFolders()) collectPending(sub, out);
}

// The tree's node of a local path, without the readiness gate of the lookups.
std::shared_ptr<KQMergeBase> treeNodeAt(const std::string& path) {
    auto parent = KQTreeNodeManger::getParent(path, false, kKQSyncTargetShare);
    if (!parent) return nullptr;
    std::string name = path;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    // With the trailing slashes gone, "/r/Docs/" gives "Docs". A folder of that name is preferred
    // to a file.
    name = name.substr(name.rfind('/') + 1);
    if (auto folder = parent->getSubFolderByNameHash(name)) return folder;
    return parent->getFileByNameHash(name);
}
}  // namespace

void KQSyncFileHandleHelper::setNoticeDelivery(NoticeDelivery delivery) {
    std::lock_guard lock(gNoticeMutex);
    gDelivery = std::move(delivery);
}

std::vector<KQFailItemInfo> KQSyncFileHandleHelper::filterExistLocalFailedItemsWithType(int64_t type) {
    std::vector<KQFailItemInfo> kept;
    auto mgr = syncDatabase();
    auto items = mgr ? mgr->getFailItems() : std::nullopt;
    if (!items) return kept;
    for (const auto& item : *items) {
        if (item.syncType() != type || !item.localPath() || item.localPath()->empty()) continue;
        // A record whose local item no longer exists protects nothing and is dropped.
        if (!platform::FileManager::facts(*item.localPath())) continue;
        kept.push_back(item);
    }
    return kept;
}

// The list is built once, before anything is moved, and handed down unchanged through the
// recursion.
std::vector<std::string> KQSyncFileHandleHelper::sparedPaths(int64_t type, const std::shared_ptr<KQMergeBase>& top) {
    std::vector<std::string> spared;
    for (const auto& item : filterExistLocalFailedItemsWithType(type)) spared.push_back(*item.localPath());
    collectPending(top, spared);
    return spared;
}

bool KQSyncFileHandleHelper::checkUnderPath(const std::optional<std::string>& path, const std::vector<std::string>& spared) {
    std::string base = path.value_or("");
    // An empty path, or "/" which becomes empty here, matches any spared path that starts with
    // "/".
    if (!base.empty() && base.back() == '/') base.pop_back();
    base = platform::Normalization::nfd(base);
    for (const auto& item : spared) {
        std::string p = platform::Normalization::nfd(item);
        if (p.compare(0, base.size(), base) != 0) continue;
        // The character after the prefix must end a path component: for "/r/a", the spared
        // "/r/a/x" matches but "/r/ab" does not.
        if (p.size() == base.size() || p[base.size()] == '/') return true;
    }
    return false;
}

void KQSyncFileHandleHelper::handleCancelSharedFolder(const std::shared_ptr<KQMergeBase>& node) {
    if (!node) return;
    // The node's own target selects the failed items, whereas the path variant below uses the
    // share target.
    deleteSharedFolder(node, sparedPaths(node->syncType(), node));
}

void KQSyncFileHandleHelper::deleteSharedFolder(const std::shared_ptr<KQMergeBase>& node,
                                                const std::vector<std::string>& spared) {
    if (!node) return;
    auto path = node->getFullPath(KQMergeBase::kPathLocal);
    if (!path) return;
    // Nothing spared lies in this item, so it moves in one piece and its children need no visit.
    if (!checkUnderPath(path, spared)) {
        trash(*path, kKQLogCategorySyncAction);
        return;
    }
    // A file that gets here is itself spared and stays.
    if (!node->isDir()) return;
    auto folder = std::static_pointer_cast<KQMergeFolder>(node);
    for (auto& file : folder->subFiles()) deleteSharedFolder(file, spared);
    for (auto& sub : folder->subFolders()) deleteSharedFolder(sub, spared);
}

void KQSyncFileHandleHelper::handleCancelSharedFolderPath(const std::optional<std::string>& path) {
    if (!path || path->empty()) return;
    // When the tree has no node for the path, only the failed items are spared.
    deleteSharedFolderPath(*path, sparedPaths(kKQSyncTargetShare, treeNodeAt(*path)));
}

void KQSyncFileHandleHelper::deleteSharedFolderPath(const std::string& path, const std::vector<std::string>& spared) {
    // Tested on each entry and again between children, so a stopping engine ends the removal early
    // and leaves the rest in place.
    if (engineStopped()) return;
    if (!checkUnderPath(path, spared)) {
        if (platform::FileManager::facts(path)) trash(path, kKQLogCategoryBuildTree);
        return;
    }
    // NoFollow makes a link to a folder fail the directory test, so the walk does not enter its
    // target.
    auto facts = platform::FileManager::facts(path, nullptr, platform::LinkMode::NoFollow);
    if (!facts || facts->type != platform::ItemType::Directory) return;
    std::vector<std::string> names;
    platform::Error error;
    bool listed = platform::FileManager::walk(
        path,
        [&](const std::string& child, const platform::ItemFacts&, int depth) {
            if (depth == 0) names.push_back(child);
            // Skipping children limits the listing to the direct entries; the recursion below
            // decides whether to go deeper.
            return platform::WalkAction::SkipChildren;
        },
        [&](const std::string&, const platform::Error& e) {
            error = e;
            return false;
        });
    // Names gathered before an error are still handled, and the error is logged only when there
    // are none.
    if (!listed && names.empty())
        KQLOG_ERROR(kKQLogCategoryBuildTree, "deleteSharedFolderPath getsubfiles failed\npath: {}\nerror :{}", path,
                    error.description());
    // Removal starts after the listing has ended, so the folder does not change while it is being
    // read.
    for (const auto& child : names) {
        if (engineStopped()) return;
        deleteSharedFolderPath(child, spared);
    }
}

void KQSyncFileHandleHelper::deliverNotificationForCancelSharedFolder(const std::string& folderName) {
    deliver({std::string("kqdrive_shared_cancel_title"), {folderName}, "kqdrive_shared_cancel_message", {}, true});
}

void KQSyncFileHandleHelper::deliverNotificationForAddSharedFolder(const std::string& folderName,
                                                                   const std::string& userName) {
    // The user name comes before the folder name, and the localised text must take its values in
    // that order.
    deliver({std::nullopt, {}, "IDS_SHARE_TOOLTIP_SHARED_PROPOSAL", {userName, folderName}, true});
}

void KQSyncFileHandleHelper::deliverNotification(const std::string& folderName, int8_t kind) {
    // Any kind other than 1 gives the permission notice.
    deliver({std::nullopt, {}, kind == 1 ? "IDS_FOLDER_CHANGE_TIPE" : "IDS_Folder_Permission_Change", {folderName}, true});
}
