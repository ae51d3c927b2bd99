// Synced-folder rows, tree and item rows after renames, moves, deletions and creations.
#include <mutex>

#include "app/core/KQCommonTool.h"
#include "app/core/KQJobInfo.h"
#include "app/core/KQPreferences.h"
#include "app/shared/core/AppHooks.h"
#include "app/shared/localfs/KQFileExtraTool.h"
#include "app/shared/localfs/KQFinderExtensionHelper.h"
#include "app/log/KQLog.h"
#include "app/sync/tree/SyncNodeRows.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/sync/executor/KQDispatchSyncAction.h"
#include "app/nodes/KQMergeFile.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/sync/tree/SyncServices.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/fs/FileManager.h"

namespace {
// Stands as an extra path part between a file and its folder in sync rows, which sets a row for a
// single file apart from one for a folder.
constexpr const char* kNotInFolderFilesName = "<not in folder's files>";
constexpr int64_t kStoreStateLocal = 3;
constexpr int32_t kFileSyncStateFail = 2;

// Guards gRootFolderNameWriter, which is set, tested and copied in different functions.
std::mutex gWriterMutex;
KQDispatchSyncAction::RootFolderNameWriter gRootFolderNameWriter;
// Registered while static objects are set up, because the constant needs its value. The lambda
// runs later and tells whether a writer has been set by then.
const bool gWriterHook = AppHooks::add("root folder name writer", [] {
    std::lock_guard lock(gWriterMutex);
    return static_cast<bool>(gRootFolderNameWriter);
});

bool engineStopped() { return KQCoreSyncController::sharedInstance().isSyncEngineStoped(); }
void postReload() {
    platform::NotificationCenter::defaultCenter().post(KQDispatchSyncAction::kSyncConfigDataNeedReloadNotification);
}

// "/a/b" gives "/a" and "b". There is no result for a path without a slash, with a slash at its
// end, or directly under "/", where the parent would be empty.
std::optional<std::pair<std::string, std::string>> splitLast(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 >= path.size()) return std::nullopt;
    auto parent = path.substr(0, slash);
    if (parent.empty()) return std::nullopt;
    return std::make_pair(parent, path.substr(slash + 1));
}

// text with a leading `from` replaced by `to`; unchanged when it does not begin with it.
std::string replacePrefix(const std::string& text, const std::string& from, const std::string& to) {
    // With from "/a/b" and to "/a/x", "/a/b/c" becomes "/a/x/c". This compares text, not path
    // parts, so the caller first establishes with comparePath that the row lies under the renamed
    // item.
    if (from.empty() || text.compare(0, from.size(), from) != 0) return text;
    return to + text.substr(from.size());
}

}  // namespace

// Replaces any earlier writer. An empty one switches the step off, since handleLocalFolder tests
// the writer before calling it.
void KQDispatchSyncAction::setRootFolderNameWriter(RootFolderNameWriter writer) {
    std::lock_guard lock(gWriterMutex);
    gRootFolderNameWriter = std::move(writer);
}

// Turns a file path into the form used in rows: "/r/a/f" becomes "/r/a", the marker name, then
// "f". Pass a plain path, because a converted one would get the marker a second time.
std::optional<std::string> KQDispatchSyncAction::switchNotInFolderFilesPath(const std::optional<std::string>& path) {
    if (!path || path->empty()) return std::nullopt;
    auto parts = splitLast(*path);
    if (!parts) return std::nullopt;
    return parts->first + "/" + kNotInFolderFilesName + "/" + parts->second;
}

// Tells how the path stands to the synced rows. The first row that equals it or holds it ends the
// search. Without a database or rows the answer is Unrelated, which the two check methods below
// take as leave to add a row.
KQPathRelation KQDispatchSyncAction::getRelativeWithSyncConfig(const std::optional<std::string>& path, bool isFile) {
    auto probe = isFile ? switchNotInFolderFilesPath(path) : path;
    auto db = syncDatabase();
    auto rows = db ? db->configInfoRows() : nullptr;
    KQPathRelation relation = kKQPathRelationUnrelated;
    if (!rows) return relation;
    for (const auto& row : *rows) {
        relation = KQCommonDef::comparePath(probe, row.localPath());
        if (relation == kKQPathRelationSame || relation == kKQPathRelationInside) return relation;
        // Contains means that the row lies somewhere below the asked path, the opposite direction
        // to Inside.
        if (relation == kKQPathRelationContains)
            KQLOG_ERROR(kKQLogCategorySyncAction, "check config error, real_path: {}, config_path: {}",
                        probe.value_or(""), row.localPath().value_or(""));
    }
    return relation;
}

// Adds a row for a folder that no synced row relates to yet, tells listeners to reload, and then
// reports the folder to the controller as if the server had added it.
void KQDispatchSyncAction::checkFolderPathIsNeedChange(const std::shared_ptr<KQMergeFolder>& node,
                                                       const std::string& path) {
    if (!node || getRelativeWithSyncConfig(path, false) != kKQPathRelationUnrelated) return;
    KQLocalSyncInfo row;
    row.setLocalPath(node->getFullPath(KQMergeBase::kPathLocal));
    row.setServerPath(node->getFullPath(KQMergeBase::kPathServer));
    row.setIsDir(1);
    row.setResourceKey(node->resourceKey());
    row.setSyncInfoType(KQCommonTool::judgeTypeFolder(path, KQPreferences::getLocationSyncRootPath()));
    if (auto db = syncDatabase()) db->addConfigInfo(&row);
    postReload();

    // Shared ownership, because the block below runs on another queue after this method has
    // returned and hands out the raw pointer from its own copy.
    auto info = std::make_shared<KQServerUpdateInfo>();
    info->isFolder = true;
    info->syncType = row.syncInfoType();
    info->dest = row.serverPath();
    info->act = kKQServerUpdateAct_Add;
    info->resourceKey = row.resourceKey();
    if (auto parent = node->parent()) info->parentResourceKey = parent->resourceKey();
    platform::Queue::global()->async(
        [info] { KQCoreSyncController::sharedInstance().onServerUpdate(info.get(), nullptr); });
}

// The counterpart for single files: both paths are stored with the marker, and no server update is
// raised. If either path cannot take the marker, no row is added.
void KQDispatchSyncAction::checkFilePathIsNeedChange(const std::shared_ptr<KQMergeBase>& node, const std::string& path) {
    if (!node || getRelativeWithSyncConfig(path, true) != kKQPathRelationUnrelated) return;
    auto serverPath = node->getFullPath(KQMergeBase::kPathServer);
    auto local = switchNotInFolderFilesPath(path);
    auto server = switchNotInFolderFilesPath(serverPath);
    if (!local || !server) return;
    KQLocalSyncInfo row;
    row.setLocalPath(local);
    row.setServerPath(server);
    row.setIsDir(0);
    row.setResourceKey(node->resourceKey());
    // The type is judged from the plain path, not from the marker form stored in the row.
    row.setSyncInfoType(KQCommonTool::judgeTypeFolder(path, KQPreferences::getLocationSyncRootPath()));
    if (auto db = syncDatabase()) db->addConfigInfo(&row);
    KQLOG_INFO(kKQLogCategorySyncAction, "sync config changed: {}", *local);
    postReload();
}

// Rows are looked up again by their old paths when written: a row id does not outlive a close
// of the database, and a row without resource key cannot be found by its new paths.
void KQDispatchSyncAction::updateLocalSyncInfoListByRename(const std::string& oldPath, const std::string& destPath,
                                                           const std::string& serverSrcPath,
                                                           const std::string& serverDstPath, bool isFile) {
    std::string oldLocal = oldPath, newLocal = destPath, oldServer = serverSrcPath, newServer = serverDstPath;
    if (isFile) {
        // Where a path cannot take the marker, for example directly under "/", the plain path is
        // used instead.
        oldLocal = switchNotInFolderFilesPath(oldPath).value_or(oldPath);
        newLocal = switchNotInFolderFilesPath(destPath).value_or(destPath);
        oldServer = switchNotInFolderFilesPath(serverSrcPath).value_or(serverSrcPath);
        newServer = switchNotInFolderFilesPath(serverDstPath).value_or(serverDstPath);
    }
    auto db = syncDatabase();
    auto rows = db ? db->getConfigInfoList() : std::nullopt;
    // Rows are taken by value, because their paths are changed below. Without a database the list
    // is empty, so db is not used in the body.
    for (auto row : rows.value_or(std::vector<KQLocalSyncInfo>{})) {
        // Asked before each row, so a stopping engine ends the work early; rows already written
        // keep their new paths.
        if (engineStopped()) return;
        // Both old paths are copied before the row is changed, since updateConfigInfo needs them
        // to find the stored row.
        auto rowLocal = row.localPath().value_or("");
        auto rowServer = row.serverPath().value_or("");
        auto relation = KQCommonDef::comparePath(oldLocal, row.localPath());
        // A row for the renamed item itself takes the new paths whole. For a rename of "/r/a" to
        // "/r/b", a row at "/r/a/c" goes to the next branch and becomes "/r/b/c".
        if (relation == kKQPathRelationSame) {
            row.setLocalPath(newLocal);
            row.setServerPath(newServer);
        } else if (relation == kKQPathRelationContains) {
            // Only the leading part names the renamed item; the same text further on is a name.
            row.setLocalPath(replacePrefix(rowLocal, oldLocal, newLocal));
            row.setServerPath(replacePrefix(rowServer, oldServer, newServer));
        } else {
            continue;
        }
        if (db->updateConfigInfo(&row, rowLocal, rowServer)) postReload();
    }
}

// Removes the row of a deleted item and the rows of anything below it. Rows for folders above it
// stay, as they still cover other items.
void KQDispatchSyncAction::updateLocalSyncInfoListByDelete(const std::optional<std::string>& path, bool isFile) {
    if (!path) return;
    auto probe = isFile ? switchNotInFolderFilesPath(path).value_or(*path) : *path;
    auto db = syncDatabase();
    auto rows = db ? db->getConfigInfoList() : std::nullopt;
    for (const auto& row : rows.value_or(std::vector<KQLocalSyncInfo>{})) {
        if (engineStopped()) return;
        auto relation = KQCommonDef::comparePath(probe, row.localPath());
        if (relation != kKQPathRelationSame && relation != kKQPathRelationContains) continue;
        // By the row itself (resource key, else local path), not by a row id kept from the read.
        db->removeConfigInfo(&row);
        // Recorded failures under the row's path go with it, or they would outlast the synced
        // folder they belong to.
        db->removeFailItemUnderFolder(row.localPath());
        postReload();
    }
}

// Rebuilds the paths from before a rename, for a node that already has its new name. With local
// path "/r/b" and former name "a", the old one is "/r/a". The parent is taken as unchanged, so
// this does not cover moves.
void KQDispatchSyncAction::updateRenameLocalSyncList(const std::shared_ptr<KQMergeBase>& node) {
    if (!node) return;
    auto newLocal = node->getFullPath(KQMergeBase::kPathLocal);
    auto newServer = node->getFullPath(KQMergeBase::kPathServer);
    auto parent = node->parent();
    if (!newLocal || !newServer || !parent) return;
    auto name = node->orgName().value_or("");
    auto slash = newLocal->rfind('/');
    std::string oldLocal = (slash == std::string::npos ? std::string() : newLocal->substr(0, slash)) + "/" + name;
    std::string oldServer = parent->getFullPath(KQMergeBase::kPathServer).value_or("") + "/" + name;
    updateLocalSyncInfoListByRename(oldLocal, *newLocal, oldServer, *newServer, !node->isDir());
}

// Moves the folder on disk and keeps the root-folder flag with it. The result and the error speak
// for the move alone; the flag and the name file do not affect them.
bool KQDispatchSyncAction::handleLocalFolder(const std::shared_ptr<KQMergeFolder>& node, const std::string& oldPath,
                                             const std::string& newPath, platform::Error* error) {
    if (error) *error = platform::Error();
    // Checked before the flag is removed or anything is moved, so a refused name leaves the disk
    // as it was.
    if (hasOverlongComponent(newPath)) {
        if (error) *error = platform::Error(platform::Error::kPOSIXDomain, platform::POSIXError::NameTooLong);
        return false;
    }
    auto parent = node ? node->parent() : nullptr;
    bool rootFolder = parent && (parent->isGroupRoot() || parent->isPublicRoot() || parent->isSharedRoot());
    // Taken off before the move and put back afterwards on whichever path holds the folder, so a
    // failed move gives the old place its flag again.
    if (rootFolder) KQFileExtraTool::removePlacefolderRootfolderFlag(oldPath);
    platform::Error moveError;
    bool moved = moveItemInSyncRoot(oldPath, newPath, &moveError);
    if (!moved && error) *error = moveError;
    if (!rootFolder) return moved;
    KQFileExtraTool::addPlacefolderRootfolderFlag(moved ? newPath : oldPath);
    // The display-name file goes only into a folder that really is at the new place.
    if (moved) {
        RootFolderNameWriter writer;
        {
            std::lock_guard lock(gWriterMutex);
            // Copied under the lock and called outside it. A writer that itself called
            // setRootFolderNameWriter would otherwise block on a mutex its own thread holds.
            writer = gRootFolderNameWriter;
        }
        // node cannot be null here, because rootFolder is true only if a parent was read from it.
        int64_t type = node->syncType();
        if (writer && (type == kKQSyncTargetShare || type == kKQSyncTargetGroup || type == kKQSyncTargetPublic))
            writer(newPath, type);
    }
    return moved;
}

// Takes the key from the rename answer if it holds a non-empty string "fileId"; otherwise the node
// keeps the key it had.
void KQDispatchSyncAction::changeNodeAfterRename(const std::shared_ptr<KQMergeBase>& node, const nlohmann::json& answer) {
    if (!node || !answer.is_object()) return;
    auto it = answer.find("fileId");
    if (it != answer.end() && it->is_string() && !it->get<std::string>().empty())
        node->setResourceKey(it->get<std::string>());
}

// Moves the node within the tree to its destParent. It is returned unchanged if there is no target
// or if the target has the same relative path as the present parent.
std::shared_ptr<KQMergeBase> KQDispatchSyncAction::moveNode(const std::shared_ptr<KQMergeBase>& node) {
    if (!node) return node;
    auto dest = node->destParent();
    auto parent = node->parent();
    if (!dest || (parent && parent->getRelativePath() == dest->getRelativePath())) return node;
    dest->setIsAddIntoQueue(false);
    if (node->isDir()) {
        // An item of the same name and kind in the target is taken out first, so the moved one
        // replaces it instead of standing beside it.
        if (auto same = dest->getSubFolderByNameHash(node->name())) dest->removeSubItem(same);
    } else if (auto same = dest->getFileByNameHash(node->name())) {
        // The moved file takes over the lock state of the file it replaces, read before that one
        // leaves the folder.
        if (auto file = std::dynamic_pointer_cast<KQMergeFile>(node)) file->setIsLocked(same->isLocked());
        dest->removeSubItem(same);
    }
    if (parent) parent->removeSubItem(node);
    dest->addSubItem(node);
    // Marks the move as done: a second call finds no target and returns at once.
    node->setDestParent(nullptr);
    // A target that is stored locally passes that state on to the moved node; other store states
    // are not passed on.
    if (dest->storeState() == kStoreStateLocal) node->setStoreState(kStoreStateLocal);
    return node;
}

// Saves rows and refreshes icons for everything below the folder. The folder's own row is left to
// the caller.
void KQDispatchSyncAction::saveAllChildrenToDB(const std::shared_ptr<KQMergeFolder>& folder) {
    if (!folder) return;
    auto save = [](const std::shared_ptr<KQMergeBase>& item, bool isLocked) {
        auto path = item->getFullPath(KQMergeBase::kPathLocal);
        if (!path) return;
        // An item that failed to sync gets the failed icon and no row, so the database does not
        // list it as synced.
        if (item->fileSyncState() == kFileSyncStateFail) {
            KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(*path, FinderFileStatusFailed, false, false);
            return;
        }
        SyncNodeRows::save(item);
        KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(*path, item->getFinderIconState(), isLocked,
                                                               item->isLink());
    };
    for (const auto& file : folder->subFiles()) save(file, file->isLocked());
    for (const auto& sub : folder->subFolders()) {
        save(sub, false);
        // Runs whatever became of the subfolder's own row, so children of a failed folder are
        // still judged by their own state.
        saveAllChildrenToDB(sub);
    }
}
