// The file jobs that change a file's name or place: RenameLocal, RenameServer, MoveServer,
// MoveLocal, CopyServer and Copy&DeleteServer; and the one local move every rename and move
// of the executor goes through.
#include <cerrno>
#include <ctime>

#include "app/core/KQCommonTool.h"
#include "app/localfs/KQFileTypeManager.h"
#include "app/localfs/KQLaunchServiceXattr.h"
#include "app/localfs/KQSharePropertyHelper.h"
#include "app/localfs/OwnChangeRegistry.h"
#include "app/shared/localfs/KQFinderExtensionHelper.h"
#include "app/log/KQLog.h"
#include "app/store/KQDBMgr.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/sync/tree/KQCommonToolTree.h"
#include "app/sync/executor/FileJobSteps.h"
#include "app/sync/executor/KQDispatchSyncAction.h"
#include "app/nodes/KQMergeFile.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/sync/tree/SyncServices.h"
#include "app/transport/KQUserInfo.h"
#include "platform/fs/FileError.h"
#include "platform/fs/FileManager.h"
#include "platform/fs/FileSystem.h"

using Steps = FileJobSteps;
using JobResult = KQDispatchSyncAction::JobResult;

namespace {

// Gives the text before the last slash, so "/r/a.txt" gives "/r". A bare name gives an empty
// string.
std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// A dot counts only when it stands behind the last slash: "/a.b/c" gives an empty string, not
// "b/c", and "/a/x.tar.gz" gives "gz". The case is kept as it is.
std::string extensionOf(const std::string& path) {
    auto slash = path.rfind('/');
    auto dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return path.substr(dot + 1);
}

// The DB flag is raised only once the row is really written; a failed save leaves it as it was.
bool saveFileRow(const std::shared_ptr<KQMergeBase>& node) {
    const bool saved = Steps::saveRow(node);
    if (saved) node->setExistPos(KQMergeBase::kPositionDB, true);
    return saved;
}

// Applies to online items inside the sync root and silently passes over the rest. An empty
// resource key is handed on as no value at all, not as an empty string. The path is registered as
// an own change before the write, so the entry is there by the time the change can be noticed.
void storeKeyInPlaceholder(const std::shared_ptr<KQMergeFile>& node, const std::string& path) {
    if (node->storeState() != kKQStoreOnline || !Steps::isInsideSyncRoot(path)) return;
    std::optional<std::string> key;
    if (!node->resourceKey().empty()) key = node->resourceKey();
    OwnChangeRegistry::markOwnChange(path);
    KQSharePropertyHelper::saveResourcekey(key, path);
}

void dropServerPathRow(const std::string& oldServerPath) {
    if (auto db = syncDatabase()) db->deleteItemFromFileInfoWithPath(oldServerPath, false);
}

// The parent finds its children by name, so its entry must go from the old name to the new one
// before orgName is overwritten. With orgName "a.txt" and name "b.txt", the entry changes from
// a.txt to b.txt and orgName ends as "b.txt". Without an orgName the parent is left alone.
void rekeyInParent(const std::shared_ptr<KQMergeBase>& node, bool isDir) {
    auto orgName = node->orgName();
    if (auto parent = node->parent(); parent && orgName) parent->updateSubNodeName(*orgName, node->name(), isDir);
    node->setOrgName(node->name());
}
}  // namespace

// The error argument is optional. It is blanked first, then filled on every false return, so
// callers can turn it straight into a fail code. Both refusals come before the disk or the change
// registry is touched.
bool KQDispatchSyncAction::moveItemInSyncRoot(const std::string& from, const std::string& to, platform::Error* error) {
    if (error) *error = platform::Error();
    if (hasOverlongComponent(to)) {
        if (error) *error = platform::Error(platform::Error::kPOSIXDomain, platform::POSIXError::NameTooLong);
        return false;
    }
    if (!Steps::isInsideSyncRoot(from, true) || !Steps::isInsideSyncRoot(to, true)) {
        if (error) *error = platform::Error(platform::Error::kCocoaDomain, platform::CocoaError::FileWriteNoPermission);
        return false;
    }
    // A rename changes both paths, so both are registered, and that happens before the rename
    // itself.
    OwnChangeRegistry::markOwnChange(from);
    OwnChangeRegistry::markOwnChange(to);
    // One rename, never a copy: a move that cannot be a rename (another file system) fails whole.
    if (platform::FileSystem::current().rename(from, to, /*noReplace=*/true) == 0) return true;
    // errno is copied at once because a later call could overwrite it. An existing target is never
    // replaced; that case (EEXIST) names the destination in the error, and other failures name the
    // source.
    const int err = errno;
    if (error) *error = platform::FileError::fromErrno(err, platform::FileAccess::Write, err == EEXIST ? to : from);
    return false;
}

// Some component of the path is longer than a file name may be.
bool KQDispatchSyncAction::hasOverlongComponent(const std::string& path) {
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        // The length is counted in bytes, not characters, so a name in a multi-byte script reaches
        // the limit with fewer letters. A component of exactly kMaxNameBytes still passes. "/ab/c"
        // is measured as 0, 2 and 1 bytes, the leading slash giving an empty first component.
        if (end - start > kMaxNameBytes) return true;
        start = end + 1;
    }
    return false;
}

JobResult KQDispatchSyncAction::fileMoveJob(const std::shared_ptr<KQMergeFile>& node, int64_t job) {
    switch (job) {
        case kKQSyncJobRenameLocal: return renameLocalFileJob(node);
        case kKQSyncJobRenameServer: return renameServerFileJob(node);
        case kKQSyncJobMoveServer: return moveServerFileJob(node);
        case kKQSyncJobMoveLocal: return moveLocalFileJob(node);
        case kKQSyncJobCopyServer: {
            const int64_t code = copyItemSession(node);
            // A move between roots queues the source's deletion beside the copy; when the source
            // went first the copy fails, and the local file, whole on disk, goes up instead.
            const std::string path = Steps::localPath(node);
            // Any one of these conditions keeps the copy's own result. The upload takes over only
            // when the copy failed, the node is marked failed, and a regular file with its real
            // contents lies at the path; a placeholder or an online item has none to send.
            if (code == 0 || node->fileSyncState() != kKQFileSyncStateFail || node->storeState() == kKQStoreOnline ||
                !platform::FileManager::exists(path) || platform::FileManager::isDirectory(path) || Steps::isPlaceholderFile(path))
                return code;
            // The node still carries the failed copy, so it is relabelled as a scheduled upload
            // before the upload job runs on it directly.
            node->setSyncInfo(kKQSyncJobUpload, kKQFileSyncStateSchedule);
            return uploadFileJob(node);
        }
        case kKQSyncJobCopyAndDeleteServer: return copyAndDeleteServerJob(node);
        default: return kReasonNothingToReport;
    }
}

// The node already bears the new name while the disk still has the old one, so the old path is the
// same folder plus orgName: name "b.txt" and orgName "a.txt" turn "/r/b.txt" into "/r/a.txt". The
// disk is renamed first; flags, parent entry and rows follow only when that worked.
JobResult KQDispatchSyncAction::renameLocalFileJob(const std::shared_ptr<KQMergeFile>& node) {
    const std::string newPath = Steps::localPath(node);
    const std::string orgName = node->orgName().value_or(node->name());
    const std::string oldPath = folderOf(newPath) + "/" + orgName;
    if (!platform::FileManager::facts(oldPath)) {
        return JobResult::failed(kReasonNothingToReport);
    }
    // The badge is taken off while the item still lies at the old path; after the rename nothing
    // is left there to carry it.
    Steps::bareBadge(oldPath, FinderFileStatusNone);
    // moveItemInSyncRoot makes the same test, but asking here gives the exact reason instead of a
    // code derived from a general file error.
    if (hasOverlongComponent(newPath)) {
        return JobResult::failed(kReasonNameTooLongLocally);
    }
    platform::Error error;
    if (!moveItemInSyncRoot(oldPath, newPath, &error)) {
        return JobResult::failed(KQCommonTool::getFailCodeByError(&error, std::nullopt));
    }
    node->setExistPos(KQMergeBase::kPositionServer, true);
    node->setExistPos(KQMergeBase::kPositionLocal, true);
    if (auto parent = node->parent()) parent->updateSubNodeName(orgName, node->name(), false);
    storeKeyInPlaceholder(node, newPath);
    const std::string newServerPath = node->getFullPath(KQMergeBase::kPathServer).value_or("");
    const std::string oldServerPath = folderOf(newServerPath) + "/" + orgName;
    // The row under the old server path goes before the new one is saved, so that the item does
    // not remain listed under both names.
    dropServerPathRow(oldServerPath);
    saveFileRow(node);
    KQLOG_INFO(kKQLogCategorySyncAction, "local move success\nfrom: {}\nto:{}", oldPath, newPath);
    updateLocalSyncInfoListByRename(oldPath, newPath, oldServerPath, newServerPath, true);
    node->setOrgName(node->name());
    Steps::markDone(node);
    // Whether the server forbids a file depends on its name, so the answer is worked out again for
    // the new one.
    node->setIsRestirctedFile(KQCommonToolTree::isFileForbidByServer(node->name()));
    Steps::ownBadge(node, newPath);
    return kReasonNothingToReport;
}

// Sends a rename that has already happened on disk; no local move takes place here. Success brings
// the tree, the rows and the placeholder key over to the new name. Failure drops the row and marks
// the node failed.
JobResult KQDispatchSyncAction::renameServerFileJob(const std::shared_ptr<KQMergeFile>& node) {
    const KQServerResult answer = renameItemSession(node);
    const int64_t result = answer.resultCode;
    // The node linked as orgNode leaves the tree and the link is cleared whatever the server
    // answered, so neither outcome below has to deal with it.
    if (auto org = node->orgNode()) {
        if (auto orgParent = org->parent()) orgParent->removeSubItem(org);
        node->setOrgNode(nullptr);
    }
    // The old name is copied, and the old paths are built from it, before either branch calls
    // rekeyInParent, which overwrites the node's orgName.
    const std::string orgName = node->orgName().value_or(node->name());
    const std::string newPath = Steps::localPath(node);
    const std::string oldPath = folderOf(newPath) + "/" + orgName;
    const std::string newServerPath = node->getFullPath(KQMergeBase::kPathServer).value_or("");
    const std::string oldServerPath = folderOf(newServerPath) + "/" + orgName;
    if (result == kReasonDone) {
        if (auto json = resultJSON(answer)) changeNodeAfterRename(node, *json);
        updateLocalSyncInfoListByRename(oldPath, newPath, oldServerPath, newServerPath, true);
        Steps::markDone(node);
        node->setExistPos(KQMergeBase::kPositionServer, true);
        node->setExistPos(KQMergeBase::kPositionLocal, true);
        rekeyInParent(node, false);
        storeKeyInPlaceholder(node, newPath);
        dropServerPathRow(oldServerPath);
        // The DB-side size and date are taken from the local ones only after the row is saved, so
        // they describe a row that exists.
        if (saveFileRow(node))
            node->setFileInfo(node->name(), node->getSize(KQMergeBase::kPositionLocal),
                              node->getDate(KQMergeBase::kPositionLocal), KQMergeBase::kPositionDB);
        // A rename request carries a name and no contents, so this pair of extensions also queues
        // an upload, which needs a destination parent. "x.$$$" becoming "x.hwp" qualifies; "x.$$$"
        // becoming "x.HWP" does not, because case counts. The badge is not set here in that case.
        if (extensionOf(newServerPath) == "hwp" && extensionOf(oldServerPath) == "$$$") {
            node->setDestParent(node->parent());
            addjobForLocalUpload(node);
        } else {
            Steps::ownBadge(node, newPath);
        }
        return result;
    }
    sendUnmonitorToAgent(node);
    Steps::dropRow(node);
    node->setIsLocked(false);
    if (Steps::isInsideSyncRoot(newPath)) KQSharePropertyHelper::deleteExtrShareProperty(newPath);
    // A name that is too long leaves the item counted as present on both sides. After any other
    // refusal it no longer counts as known to the server or the database. The sizes for both are
    // zeroed either way.
    if (result == kReasonNameTooLongLocally) {
        node->setExistPos(KQMergeBase::kPositionLocal, true);
        node->setExistPos(KQMergeBase::kPositionServer, true);
    } else {
        node->setExistPos(KQMergeBase::kPositionServer, false);
        node->setExistPos(KQMergeBase::kPositionDB, false);
    }
    node->setSize(KQMergeBase::kPositionServer, 0);
    node->setSize(KQMergeBase::kPositionDB, 0);
    // The node keeps its new name even though the server refused it, so the parent must still find
    // it under that name.
    rekeyInParent(node, false);
    Steps::markFailed(node);
    return result;
}

// The file already lies in the destination folder on disk; this job brings the server, the tree
// and the rows after it. The order matters: free the name at the destination, ask the server, and
// only then move the node in the tree. Without a destination parent the job fails at once.
JobResult KQDispatchSyncAction::moveServerFileJob(const std::shared_ptr<KQMergeFile>& node) {
    auto dest = node->destParent();
    auto parent = node->parent();
    if (!dest) return JobResult::failed(kReasonNothingToReport);
    const std::string destRelative = dest->getRelativePath() + "/" + node->name();
    // Folders are compared by relative path, not by pointer. When both are the same, no request is
    // sent and only the bookkeeping below runs. A node without a parent counts as coming from
    // another folder.
    const bool otherFolder = !parent || parent->getRelativePath() != dest->getRelativePath();
    auto sameNamed = dest->getFileByNameHash(node->name());
    if (otherFolder && sameNamed && sameNamed != node) {
        auto db = syncDatabase();
        // Another node of that name gives way only when the database has a row for the destination
        // path. Its deletion is handed over here, ahead of the move request, because the moved
        // file needs the name.
        if (db && db->queryItemRelativePathFromFileInformationDB(destRelative)) {
            sameNamed->setSyncJob(kKQSyncJobDeleteServer);
            KQDispatchSyncAction().syncFileTask(sameNamed);
        }
    }
    if (otherFolder) {
        const KQSyncFailCode code = moveItemSeesion(node);
        if (code != kReasonDone) {
            sendUnmonitorToAgent(node);
            Steps::dropRow(node);
            node->setExistPos(KQMergeBase::kPositionLocal, false);
            node->setExistPos(KQMergeBase::kPositionDB, false);
            Steps::markFailed(node);
            if (!node->name().empty()) {
                const std::string destPath = Steps::localPath(dest) + "/" + node->name();
                Steps::bareBadge(destPath, FinderFileStatusFailed);
                auto holder = dest->getFileByNameHash(node->name());
                // When no other node holds the name at the destination, the failure is reported
                // for the bare path. Otherwise the holder takes it: it is marked failed and loses
                // its resource key.
                if (!holder || holder == node) {
                    if (Steps::isInsideSyncRoot(destPath)) KQSharePropertyHelper::deleteExtrShareProperty(destPath);
                    addFailDetailAtPath(node, destPath, kKQSyncJobMoveServer, code);
                } else {
                    holder->setFileSyncState(kKQFileSyncStateFail);
                    holder->setResourceKey("");
                    addFailDetail(holder, kKQSyncJobMoveServer, code);
                }
            }
            if (code == kReasonAccessDenied && !KQUserInfo::singleUserInfo().isUserivatefolder())
                showPersonalFolderOffWarningAlert();
            else
                addFailDetail(node, kKQSyncJobMoveServer, kReasonHidden);
            return {code, JobResult::State::Ended};
        }
    }
    // A file moved into a folder that is kept locally must be local too. With its contents already
    // here a change of state is enough; an online one has to be fetched, and that job waits until
    // the node and its row are in their new place.
    bool storeAfter = false;
    if (dest->storeState() == kKQStoreLocal) {
        if (node->storeState() == kKQStoreOnline)
            storeAfter = true;
        else
            node->setStoreState(kKQStoreLocal);
    }
    // The local path follows the node's place in the tree, so it has to be read before moveNode;
    // the same call afterwards gives the new one, for example "/r/A/x.txt" and then "/r/B/x.txt".
    const std::string oldPath = Steps::localPath(node);
    moveNode(node);
    Steps::markDone(node);
    node->setExistPos(KQMergeBase::kPositionServer, true);
    node->setExistPos(KQMergeBase::kPositionLocal, true);
    node->setOrgName(node->name());
    const std::string newPath = Steps::localPath(node);
    updateLocalSyncInfoListByDelete(oldPath, true);
    checkFilePathIsNeedChange(node, newPath);
    if (node->storeState() == kKQStoreOnline && Steps::isInsideSyncRoot(newPath)) {
        OwnChangeRegistry::markOwnChange(newPath);
        KQLaunchServiceXattr::updateLaunchServiceXattr(newPath);
        storeKeyInPlaceholder(node, newPath);
    }
    saveFileRow(node);
    // Within the same folder the two paths are equal and there is no old place to clear.
    if (oldPath != newPath) Steps::bareBadge(oldPath, FinderFileStatusNone);
    Steps::ownBadge(node, newPath);
    if (storeAfter) addJobForStore(node);
    return kReasonDone;
}

// Repeats on disk a move already known elsewhere, the reverse of moveServerFileJob. The disk goes
// first: if it refuses, the node stays under its old parent.
JobResult KQDispatchSyncAction::moveLocalFileJob(const std::shared_ptr<KQMergeFile>& node) {
    const std::string path = Steps::localPath(node);
    auto dest = node->destParent();
    if (!dest || !platform::FileManager::facts(path)) return kReasonNothingToReport;
    const std::string destPath = Steps::localPath(dest) + "/" + node->name();
    platform::Error error;
    if (!moveItemInSyncRoot(path, destPath, &error)) {
        KQLOG_ERROR(kKQLogCategorySyncAction, "local move failed ({}): {} -> {}", error.localizedDescription(), path,
                    destPath);
        // The planned destination is forgotten along with the job, so the failed node stands where
        // its file still lies. The result is the same whatever went wrong; the real error goes to
        // the log only.
        node->setDestParent(nullptr);
        node->setSyncJob(kKQSyncJobNoJob);
        node->setFileSyncState(kKQFileSyncStateFail);
        Steps::badge(node, path, FinderFileStatusFailed);
        return kReasonItemMissing;
    }
    const bool storeAfter = dest->storeState() == kKQStoreLocal && node->storeState() == kKQStoreOnline;
    node->setSyncJob(kKQSyncJobNoJob);
    node->setFileSyncState(kKQFileSyncStateSuccess);
    Steps::badge(node, path, FinderFileStatusNone);
    // The row is dropped while the node still stands at its old place, and written again once
    // moveNode has given it the new one.
    Steps::dropRow(node);
    moveNode(node);
    Steps::ownBadge(node, destPath);
    saveFileRow(node);
    KQFileTypeManager::setPath(destPath, node->isReadOnly());
    if (storeAfter) addJobForStore(node);
    return kReasonDone;
}

// The source is deleted only after the copy has succeeded, so a failed copy leaves it on the
// server. The result is that of the last step run: a good copy followed by a refused deletion
// returns the deletion's code.
JobResult KQDispatchSyncAction::copyAndDeleteServerJob(const std::shared_ptr<KQMergeBase>& node) {
    auto source = node->orgNode();
    int64_t code = copyItemSession(node);
    if (code == kReasonDone && source) {
        checkFilePathIsNeedChange(node, Steps::localPath(node));
        code = removeServerFileSession(source);
        const std::string sourcePath = Steps::localPath(source);
        auto sourceFile = std::dynamic_pointer_cast<KQMergeFile>(source);
        if (code == kReasonDone) {
            Steps::badge(source, sourcePath, FinderFileStatusNone);
            updateLocalSyncInfoListByDelete(sourcePath, !source->isDir());
            Steps::markDone(source);
            source->setExistPos(KQMergeBase::kPositionServer, false);
            source->setExistPos(KQMergeBase::kPositionLocal, false);
            Steps::dropRow(source);
            Steps::detach(source);
        } else {
            // A locked file leaves the tree and the database even though its deletion was refused;
            // any other source stays in the tree. Both are marked failed. A folder never gets in
            // here, because the cast to a file gives null.
            if (sourceFile && sourceFile->isLocked()) {
                Steps::dropRow(source);
                Steps::detach(source);
            }
            Steps::markFailed(source);
        }
    }
    // Cleared on success and failure alike, so that the source can be queued again.
    if (source) source->setIsAddIntoQueue(false);
    return code;
}
