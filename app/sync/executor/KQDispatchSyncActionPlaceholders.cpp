// Placeholders and cloud folders.
#include "app/core/KQCommonTool.h"
#include "app/core/KQFilePath.h"
#include "app/localfs/KQFileTypeManager.h"
#include "app/localfs/KQLaunchServiceXattr.h"
#include "app/localfs/KQSharePropertyHelper.h"
#include "app/localfs/OwnChangeRegistry.h"
#include "app/shared/localfs/KQXattrNames.h"
#include "app/shared/localfs/KQFinderExtensionHelper.h"
#include "app/log/KQLog.h"
#include "app/sync/tree/SyncFailedItems.h"
#include "app/sync/executor/FileJobSteps.h"
#include "app/sync/executor/KQDispatchSyncAction.h"
#include "app/nodes/KQMergeFile.h"
#include "app/nodes/KQMergeFolder.h"
#include "platform/foundation/Console.h"
#include "platform/fs/FileManager.h"

using Steps = FileJobSteps;

namespace {
// The size test comes first because text.size() - tail.size() is unsigned and would wrap for a
// short text. For "a.rtfd" and ".rtfd" the compare starts at index 1. Letter case counts, so
// "a.RTFD" does not match.
bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The database layer's record of a failed placeholder or cloud folder.
void recordFailure(const std::shared_ptr<KQMergeBase>& node, const platform::Error& error, const std::string& path) {
    node->setFileSyncState(kKQFileSyncStateFail);
    const int64_t reason = KQCommonTool::getFailCodeByError(&error, path);
    // The job the node holds at this moment goes into the record, so both callers set
    // kKQSyncJobNoJob after this call, not before it.
    SyncFailedItems::add(node, node->syncJob(), reason);
}
}  // namespace

bool KQDispatchSyncAction::handleSparseFile(const std::shared_ptr<KQMergeFile>& node) {
    if (!node) return false;
    return createAndUpdateSparseFile(node);
}

// Writes the placeholder, then brings the node, its badge and its row in line with what is on
// disk. False does not mean that the disk is unchanged: without a server date the placeholder is
// written and the node is marked as successful, yet the method returns false before the badge and
// the row.
bool KQDispatchSyncAction::createAndUpdateSparseFile(const std::shared_ptr<KQMergeFile>& node) {
    if (!node) return false;
    const std::string path = Steps::localPath(node);
    const uint64_t size = node->getSize(KQMergeBase::kPositionServer);
    const auto date = node->getDate(KQMergeBase::kPositionServer);

    // What the placeholder ends with is set before it appears: its open-with attribute and,
    // when the row follows (a known date), its key, share and group attributes and its date.
    platform::SparseFile::Attributes attributes;
    std::optional<double> modified;
    if (date) {
        attributes = KQSharePropertyHelper::newItemAttributes(*node);
        modified = date->timeIntervalSince1970();
    }
    // Appended after the date branch, because the assignment there replaces the whole list and
    // would drop an entry added earlier. It also applies to a placeholder without a date.
    if (auto openWith = KQLaunchServiceXattr::plistData()) attributes.emplace_back(kq_xattr::kOpenWith, *openWith);

    // Asked once: the new file and the recorded placeholder both take this answer.
    const bool readOnly = node->isReadOnly();
    Steps::PlaceholderResult written;
    // The path is tested before anything is written, and a refusal carries EACCES, the same code
    // handleCloudFolder uses for a folder outside the root.
    if (Steps::isInsideSyncRoot(path)) {
        written = Steps::writePlaceholder(path, size, attributes, modified, readOnly);
    } else {
        KQLOG_ERROR(kKQLogCategorySyncAction, "placeholder refused outside the sync root: {}", path);
        written.error = EACCES;
    }
    if (written.outcome == Steps::PlaceholderWrite::ForeignItem) {
        // An item of the user's took the place: it is a local change and stays as it is.
        node->setSyncJob(kKQSyncJobNoJob);
        Steps::reportLocalChange(path);
        return false;
    }
    if (written.outcome == Steps::PlaceholderWrite::Failed) {
        Steps::badge(node, path, FinderFileStatusFailed);
        // errno becomes a platform error so that recordFailure can derive the fail code from it.
        // The job is cleared on the next line, after the record has taken it.
        recordFailure(node, platform::Error::fromErrno(written.error, path), path);
        node->setSyncJob(kKQSyncJobNoJob);
        return false;
    }

    // The number belongs to the item now on disk, so it can be read only once the placeholder has
    // been written.
    node->setFileNO(KQFilePath::fileSystemFileNumber(path));
    OwnChangeRegistry::markOwnChange(path);
    if (auto icon = itemHooks().setFileIconWithNode) icon(node);
    node->setFileSyncState(kKQFileSyncStateSuccess);
    // The local side takes the server's size and date, although the file is a placeholder, so the
    // two sides compare as equal.
    node->setFileInfo(node->name(), size, date, KQMergeBase::kPositionLocal);
    if (!date) {
        KQLOG_ERROR(kKQLogCategorySyncAction, "date not found for: {}, rsk: {}", node->name(), node->resourceKey());
        return false;
    }
    Steps::ownBadge(node, path);
    Steps::saveBareRow(node);
    // The database side is filled in after the row is saved, and an undated placeholder never gets
    // this far, so that side stands for a row that was written.
    node->setFileInfo(node->name(), size, date, KQMergeBase::kPositionDB);
    if (readOnly) KQFileTypeManager::setPath(path, true);
    node->setSyncJob(kKQSyncJobNoJob);
    return true;
}

// Creates the folder on disk, then updates the node, the Finder icon and the row. A failed
// creation, or a path outside the sync root, is recorded with its error and ends with a failed
// icon and no job.
bool KQDispatchSyncAction::handleCloudFolder(const std::shared_ptr<KQMergeFolder>& node) {
    if (!node) return false;
    const std::string path = Steps::localPath(node);
    platform::Error error;
    bool made = false;
    if (Steps::isInsideSyncRoot(path)) {
        // The mark is set before the folder is made, so it is already registered when the creation
        // shows up on disk.
        OwnChangeRegistry::markOwnChange(path);
        made = KQFilePath::createFolder(path, &error);
    } else {
        error = platform::Error::fromErrno(EACCES, path);
    }
    if (!made) {
        recordFailure(node, error, path);
        KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(path, FinderFileStatusFailed, false, node->isLink());
        node->setSyncJob(kKQSyncJobNoJob);
        return false;
    }

    // Applies to a direct child of the group, public or shared root, and at most one branch runs.
    // A failed .localized file is written to the console and does not fail the folder.
    if (auto parent = node->parent()) {
        auto note = [](const char* kind, bool ok) {
            platform::consoleLine(std::string(kind) + " .localized create " + (ok ? "success" : "failed"));
        };
        if (parent->isGroupRoot())
            note("group", KQCommonTool::createGroupLocalConfigFile(path));
        else if (parent->isPublicRoot())
            note("public", KQCommonTool::createPublicLocalConfigFile(path));
        else if (parent->isSharedRoot())
            note("shared", KQCommonTool::createShareLocalConfigFile(path));
    }
    node->setFileNO(KQFilePath::fileSystemFileNumber(path));
    node->setFileSyncState(kKQFileSyncStateSuccess);
    // Both sides get the same name: the local one because the folder now exists, the database one
    // for the row saved below.
    node->setFolderInfo(node->name(), KQMergeBase::kPositionLocal);
    node->setFolderInfo(node->name(), KQMergeBase::kPositionDB);
    KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(path, node->getFinderIconState(), false, node->isLink());
    Steps::saveRow(node);
    // Folder icons: no file manager here shows them.
    if (endsWith(node->name(), ".rtfd")) KQLaunchServiceXattr::updateLaunchServiceXattr(path);
    KQSharePropertyHelper::addSubSparsefileOwnerFlagKeyForFolder(path);
    if (node->isReadOnly()) KQFileTypeManager::setPath(path, true);
    node->setSyncJob(kKQSyncJobNoJob);
    return true;
}
