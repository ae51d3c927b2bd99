// Server permission and lock changes: a folder's member share refreshed from the server and
// handed down, read-only marking, lost access, and files locked by another user.
#include "app/core/KQJobInfo.h"
#include "app/core/KQPreferences.h"
#include "app/shared/core/KQSyncDefines.h"
#include "app/localfs/KQFileTypeManager.h"
#include "app/log/KQLog.h"
#include "app/sync/tree/SyncNodeRows.h"
#include "app/sync/tree/ApplyServerSupport.h"
#include "app/nodes/KQMergeFile.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/nodes/KQPermissionHelper.h"
#include "app/sync/tree/KQTreeNodeDetermine.h"
#include "app/sync/tree/KQTreeNodeManger.h"
#include "app/sync/tree/SyncRemote.h"
#include "app/transport/KQFileLockDetailInfo.h"
#include "platform/foundation/NotificationCenter.h"

using namespace apply_server;

namespace {
void schedule(const std::shared_ptr<KQMergeBase>& node, int64_t job) {
    node->setSyncJob(job);
    node->setFileSyncState(kKQFileSyncStateSchedule);
}

// The node's property object is replaced, never edited in place: the share is set on a local
// value, which is then wrapped in a new const object. Whoever still holds the previous pointer
// goes on reading the previous share.
void setMemberShare(const std::shared_ptr<KQMergeBase>& node, const std::optional<KQFileMemberShare>& share) {
    KQFileSharedProperty property = shareCopy(node);
    property.setMemberShare(share);
    node->setSharePropery(std::make_shared<const KQFileSharedProperty>(std::move(property)));
}

// The disk modes of the items below follow the member shares just handed down.
void applyPermissionBelow(const std::shared_ptr<KQMergeFolder>& folder) {
    // The folder passed in is not touched here; its caller sets that one. For each subfolder the
    // mode is set first and then the walk goes into it.
    for (auto& file : folder->subFiles()) KQPermissionHelper::setPermissionWithNode(file);
    for (auto& sub : folder->subFolders()) {
        KQPermissionHelper::setPermissionWithNode(sub);
        applyPermissionBelow(sub);
    }
}

// Each item gets its own duplicate, so a later change to one item's share does not reach its
// siblings. No share in gives no share out, which setMemberShare then uses to clear the item's old
// one.
std::optional<KQFileMemberShare> duplicateOf(const std::optional<KQFileMemberShare>& share) {
    if (!share) return std::nullopt;
    return share->duplicate();
}
}  // namespace

// A returned folder carries a job set by schedule: the parent to be reloaded, or the folder itself
// to be deleted locally. Null means that nothing is left to schedule, either because the change
// was applied here or because it was ignored.
std::shared_ptr<KQMergeFolder> KQTreeNodeDetermine::handleServerPermissionChanage(const std::shared_ptr<KQJobInfo>& job) {
    if (!job) return nullptr;
    auto folder = std::dynamic_pointer_cast<KQMergeFolder>(findItemWithServerPath(job->serverPath(), job->syncType()));
    // The cast also gives null when the path belongs to an item that is not a folder. In both
    // cases the parent is scheduled instead, and if even the parent is not in the tree there is
    // nothing to refresh.
    if (!folder) {
        KQLOG_INFO(kKQLogCategoryDetermineMqtt, "handleServerPermissionChanage: {}", job->description());
        auto parent = KQTreeNodeManger::getParent(job->serverPath(), true, job->syncType());
        if (!parent) {
            KQLOG_INFO(kKQLogCategoryDetermineMqtt, "parent not exist in local, ignore: {}", job->description());
            return nullptr;
        }
        schedule(parent, kKQSyncJobServerFolderChange);
        return parent;
    }
    platform::Error error;
    auto data = fetchServerData(folder, &error);
    // Only the no-access code leads to a local delete. With any other failure data stays empty,
    // updatePermission returns false below, and the folder keeps the share it had.
    if (!data && error.code() == kNoAccessCode) {
        KQLOG_WARN(kKQLogCategoryDetermineMqtt, "cancel share for: {}", folder->getRelativePath());
        schedule(folder, kKQSyncJobDeleteLocal);
        return folder;
    }
    if (!updatePermission(folder, data)) return nullptr;
    // The property has to be read after updatePermission, which puts a new object on the node.
    auto property = folder->sharePropery();
    auto share = property ? property->memberShare() : std::nullopt;
    // An absent ownership does not equal "N", so a share without that value goes on to the normal
    // path.
    if (share && share->ownership() == std::optional<std::string>("N")) {
        schedule(folder, kKQSyncJobDeleteLocal);
        return folder;
    }
    // Without a share the second argument is false, so a folder that was read-only before loses
    // the marking.
    KQFileTypeManager::setFolderReadOnly(folder, share && share->isReadOnly());
    // The extension is changed on a copy, or on a fresh one if the folder had none, and then set
    // as a whole. Its other values survive, and the origin share number stays as it was when there
    // is no share.
    auto extension = folder->extension() ? std::make_shared<KQMergeExtension>(*folder->extension())
                                         : std::make_shared<KQMergeExtension>();
    if (share) extension->setOriginShareNo(share->shareNo());
    extension->loadShareTypeWithProperty(property.get());
    folder->setExtension(extension);
    // Shares go down the whole subtree first and disk modes second; the other way round, the modes
    // would be worked out from the old shares.
    updateSubItemPermission(folder);
    applyPermissionBelow(folder);
    SyncNodeRows::save(folder);
    if (auto h = hooks(); h.setIconWithNode) h.setIconWithNode(folder);
    return nullptr;
}

// True means that a new member share is on the node. False covers several cases: no data or a JSON
// null leaves the node as it is, while a value that is neither null nor an object clears its whole
// share property.
bool KQTreeNodeDetermine::updatePermission(const std::shared_ptr<KQMergeBase>& node,
                                           const std::optional<ServerItem>& data) {
    if (!node || !node->isDir() || !data) return false;
    if (data->memberShare.is_null()) return false;
    if (!data->memberShare.is_object()) {
        node->setSharePropery(nullptr);
        return false;
    }
    KQFileMemberShare share = KQFileMemberShare::initWithDictionary(data->memberShare);
    const auto& folderNo = data->sharePermissionFolderNo;
    share.setPermissionFolderNo(folderNo);
    if (const auto& resourceNo = data->resourceNo) {
        node->setResourceNo(*resourceNo);
        const auto& number = data->resourceNumber;
        // The folder is a share root when the permission comes from the folder itself. With
        // permission folder 40 and resource number 40 it is marked as root; with 40 and 57 the
        // mark stays as the dictionary left it. Without a resourceNo this comparison is not made.
        if (folderNo && number && *folderNo == *number) share.setIsRoot(true);
    }
    setMemberShare(node, share);
    return true;
}

// Works down the tree from the folder's present share, so that share must be set before the call.
// A folder without a share clears the member shares below it, except where a nested root keeps its
// own.
void KQTreeNodeDetermine::updateSubItemPermission(const std::shared_ptr<KQMergeFolder>& folder) {
    if (!folder) return;
    auto property = folder->sharePropery();
    const std::optional<KQFileMemberShare> share = property ? property->memberShare() : std::nullopt;
    for (auto& file : folder->subFiles()) {
        // With no property to clear and no share to hand down, the file is left without a property
        // object.
        if (!file->sharePropery() && !share) continue;
        setMemberShare(file, duplicateOf(share));
    }
    for (auto& sub : folder->subFolders()) {
        auto own = sub->sharePropery();
        // This test has to come before the general case, or the nested root would be overwritten
        // with the outer share. Each nested root costs one server request; if that brings no data,
        // the root keeps the share it already has.
        if (own && own->memberShare() && own->memberShare()->isRoot()) {
            // A nested share root keeps its own member share, as the server gives it.
            updatePermission(sub, fetchServerData(sub, nullptr));
            if (auto h = hooks(); h.setIconWithNode) h.setIconWithNode(sub);
        } else if (own || share) {
            setMemberShare(sub, duplicateOf(share));
        }
        // The recursion reads the share from sub again, so items below a nested root receive that
        // root's share and not the outer one.
        updateSubItemPermission(sub);
    }
}

void KQTreeNodeDetermine::handleLockedFileReadonlyProperty(const std::shared_ptr<KQMergeBase>& node,
                                                           bool originLockStatus) {
    auto file = std::dynamic_pointer_cast<KQMergeFile>(node);
    if (!file) return;
    // The file was locked before and is free now, so its mode goes back to what its own permission
    // gives.
    if (originLockStatus && !file->isLocked()) {
        KQPermissionHelper::setPermissionWithNode(file);
        return;
    }
    // An online file is not asked about, which saves the server request.
    if (!file->isLocked() || file->storeState() == kKQStoreOnline) return;
    auto info = syncRemote().getFileLockInfo(file);
    file->setFileLockInfo(info);
    // Without lock details the mode stays as it is, and a file locked by the current user stays
    // writable for them.
    if (info && info->lockUserId != KQPreferences::getUserIDNum())
        KQPermissionHelper::setReadOnlyPermissionForLockedFile(file);
}

void KQTreeNodeDetermine::sendNotification(const std::string& name) {
    platform::NotificationCenter::defaultCenter().postOnMainThread(name, this);
}

// A local parent decides first, whatever the action. Under any other parent, or none, an item
// added or restored on the server starts as online, and every other action gives cache.
int64_t KQTreeNodeDetermine::getFinderStatusByParent(const std::shared_ptr<KQMergeFolder>& parent, int64_t action) {
    if (parent && parent->storeState() == kKQStoreLocal) return kKQStoreLocal;
    return action == kKQChangeEventServerAdd || action == kKQChangeEventServerRestore ? kKQStoreOnline : kKQStoreCache;
}
