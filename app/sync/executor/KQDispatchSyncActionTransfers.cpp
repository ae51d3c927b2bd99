// Uploads, downloads and their completion.
#include <unistd.h>

#include <cmath>
#include <cinttypes>
#include <cstdio>
#include <random>

#include "app/api/StorageNetwork.h"
#include "app/core/AlertQueue.h"
#include "app/core/KQDevice.h"
#include "app/core/KQFilePath.h"
#include "app/core/KQPreferences.h"
#include "app/localfs/LocalDeletionCheck.h"
#include "app/localfs/KQFileTypeManager.h"
#include "app/localfs/KQSharePropertyHelper.h"
#include "app/localfs/OwnChangeRegistry.h"
#include "app/log/KQLog.h"
#include "app/store/KQDBMgr.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/sync/executor/FileJobSteps.h"
#include "app/sync/executor/KQDispatchSyncAction.h"
#include "app/nodes/KQMergeFile.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/nodes/KQPermissionHelper.h"
#include "app/sync/tree/SyncRemote.h"
#include "app/sync/tree/SyncServices.h"
#include "app/transport/KQAPIFactory.h"
#include "app/transport/KQResourceConfig.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Localization.h"
#include "platform/fs/FileManager.h"
#include "platform/system/VolumeList.h"

namespace {
constexpr int64_t kVirusDetected = 1;

// Free bytes of the sync root's file system.
std::optional<uint64_t> freeSpaceOfSyncRoot() {
    if (auto hook = FileJobSteps::hooks().freeSpace) return hook();
    return platform::VolumeList::freeBytesForPath(KQPreferences::getLocationSyncRootPath());
}

std::string uniqueName() {
    // Seeded once per thread: opening the system's random source per file costs more than the name.
    thread_local std::mt19937_64 random = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    char text[40];
    std::snprintf(text, sizeof text, "%016" PRIx64 "%016" PRIx64, random(), random());
    return text;
}

// The per-user private folder of temporary downloads: owned by this user, mode 0700, a real
// folder (never a link). None when it cannot be made so.
std::optional<std::string> privateDownloadFolder() {
    std::string base = KQPreferences::newPersonalLogDirectory();
    std::string folder = base.empty() ? (StorageNetwork::downloadDirectory() / "temp").string() : base + "/Downloads";
    platform::Error error;
    if (!platform::FileManager::facts(folder) && !platform::FileManager::createDirectory(folder, true, &error, 0700)) {
        KQLOG_ERROR(kKQLogCategoryFileDownload, "cannot make the download folder {}: {}", folder, error.description());
        return std::nullopt;
    }
    auto facts = platform::FileManager::facts(folder);
    if (!facts || facts->type != platform::ItemType::Directory || facts->owner != ::getuid()) {
        KQLOG_ERROR(kKQLogCategoryFileDownload, "the download folder is not a private folder: {}", folder);
        return std::nullopt;
    }
    if ((facts->mode & 0077) != 0 && !platform::FileManager::setPermissions(folder, 0700)) return std::nullopt;
    return folder;
}

// The file-launch helper hears of the download, and the badge follows the node as it stands then.
void announceDownload(const std::shared_ptr<KQMergeFile>& file, const std::string& path) {
    std::weak_ptr<KQMergeFile> weak = file;
    auto delay = FileJobSteps::hooks().downloadReadyDelay;
    if (delay.count() <= 0) delay = KQDispatchSyncAction::kDownloadReadyDelay;
    platform::Queue::main()->after(delay, [weak, path] {
        if (auto hook = FileJobSteps::hooks().fileDownLoadSuccess) hook(path);
        if (auto node = weak.lock()) FileJobSteps::ownBadge(node, path);
    });
}
}  // namespace

int64_t KQDispatchSyncAction::uploadFileSession(const std::shared_ptr<KQMergeFile>& node,
                                                const std::optional<platform::ItemFacts>& found) {
    if (!node) return kReasonItemMissing;
    const std::string path = FileJobSteps::localPath(node);
    auto parent = node->parent();
    std::optional<std::string> parentKey;
    if (parent && !parent->resourceKey().empty()) parentKey = parent->resourceKey();
    // What the upload starts from: the completion records this, not what the file holds later.
    uploadSnapshot_.reset();
    if (auto facts = found ? found : platform::FileManager::facts(path); facts && facts->type == platform::ItemType::File)
        uploadSnapshot_ = UploadSnapshot{facts->size, facts->modificationNanoseconds, facts->fileNumber,
                                         facts->modificationDate};
    const int64_t size = uploadSnapshot_ ? static_cast<int64_t>(uploadSnapshot_->size) : 0;
    KQLOG_INFO(kKQLogCategoryFileUpload, "upload file: {}, size: {}", path, size);
    startTransfer(node);
    const int64_t status =
        endTransfer(node, syncRemote().uploadFileMergeFile(node, parentKey, path, node->name(), size, this));
    uploadSnapshot_.reset();
    return status;
}

int64_t KQDispatchSyncAction::downloadFileSession(const std::shared_ptr<KQMergeFile>& node) {
    if (!node) return kReasonItemMissing;
    if (node->virusType() == kVirusDetected) return kReasonMalware;
    const uint64_t need = node->getSize(KQMergeBase::kPositionServer) + kDownloadSpaceMargin;
    const auto free = freeSpaceOfSyncRoot();
    if (free && need > *free) {
        KQLOG_ERROR(kKQLogCategoryFileDownload, "not enough space for {}: {} bytes needed, {} free", node->name(), need,
                    free.value_or(0));
        platform::Queue::main()->async([] {
            const auto& text = platform::Localization::main();
            AlertQueue::showAlertWithTitle(KQDevice::sharedDevice().productName(),
                                           text.localizedString("alt_filedl_notenoughspace"),
                                           text.localizedString("OK"), nullptr);
        });
        return kReasonNoSpace;
    }
    const std::string path = FileJobSteps::localPath(node);
    if (!FileJobSteps::isInsideSyncRoot(path)) {
        KQLOG_ERROR(kKQLogCategoryFileDownload, "download refused outside the sync root: {}", path);
        return kReasonReadOnlyDisk;
    }
    auto folder = privateDownloadFolder();
    if (!folder) return kReasonNothingToReport;
    const std::string tempPath = *folder + "/" + uniqueName();
    std::optional<std::string> key;
    if (!node->resourceKey().empty()) key = node->resourceKey();
    // What the decision saw stands there still: nothing where it saw nothing, a file of the
    // size it recorded where it saw one.
    const auto found = localSnapshotOf(path);
    if (!found && LocalDeletionCheck::cannotRead(path)) {
        // Not readable is not empty: nothing is put in its place.
        KQLOG_ERROR(kKQLogCategoryFileDownload, "the local item cannot be read, not replaced: {}", path);
        return kReasonBuildTree;
    }
    const bool seenLocally = node->isExist(KQMergeBase::kPositionLocal);
    if (found && (!seenLocally || (!found->placeholder &&
                                   found->size != node->getSize(KQMergeBase::kPositionLocal)))) {
        KQLOG_INFO(kKQLogCategoryFileDownload, "the local file changed since the download was decided: {}", path);
        return kStatusLocalFileChanged;
    }
    downloadSnapshot_ = found;
    OwnChangeRegistry::markOwnChange(path);
    startTransfer(node);
    const int64_t status = endTransfer(node, syncRemote().downloadFileMergeFile(
                                                 node, tempPath, path, key, this,
                                                 node->getDate(KQMergeBase::kPositionServer)));
    downloadSnapshot_.reset();
    // A download that was not put in place (a failed final rename) leaves no temporary file.
    if (platform::FileManager::exists(tempPath)) {
        platform::Error error;
        if (!platform::FileManager::removeItem(tempPath, &error))
            KQLOG_ERROR(kKQLogCategoryFileDownload, "temporary download not removed: {}: {}", tempPath,
                        error.description());
    }
    return status;
}

void KQDispatchSyncAction::updateParentFolderForSparseFileDownload(const std::string&) {}

bool KQDispatchSyncAction::isSeenVersion(uint64_t size, const std::optional<platform::Date>& seen,
                                         const KQFileInfo& info) {
    // The date to the millisecond, as the file information carries it (a version uploaded from
    // here is dated by the whole-second modification time the upload sent).
    return seen && info.resourceSize() == static_cast<int64_t>(size) &&
           KQMergeFile::isSameDate(seen, platform::Date(static_cast<double>(info.updateDate()) / 1000.0));
}

KQDispatchSyncAction::ServerVersion KQDispatchSyncAction::readServerVersion(const std::shared_ptr<KQMergeFile>& node) {
    ServerVersion version;
    // What the decision saw, before the answer: a server change that reaches the tree meanwhile
    // is not the version the job was decided for.
    const uint64_t size = node->getSize(KQMergeBase::kPositionServer);
    const auto date = node->getDate(KQMergeBase::kPositionServer);
    auto current = syncRemote().currentFileInfo(
        node->resourceKey(), KQResourceConfig::resourceLocationForPath(node->getRelativePath()));
    if (!current.info) {
        version.kind = current.notFound ? ServerVersion::Kind::Gone : ServerVersion::Kind::Unread;
        version.failCode = current.failCode;
        return version;
    }
    version.kind = isSeenVersion(size, date, *current.info) ? ServerVersion::Kind::Seen : ServerVersion::Kind::Other;
    version.info = std::move(current.info);
    return version;
}

std::optional<int64_t> KQDispatchSyncAction::checkServerVersion(const std::shared_ptr<KQMergeFile>& node,
                                                                const std::string& path) {
    if (!node->isExist(KQMergeBase::kPositionServer) || node->resourceKey().empty()) return std::nullopt;
    const auto current = readServerVersion(node);
    if (current.kind == ServerVersion::Kind::Gone) {
        // Deleted on the server meanwhile: the local edit goes up as a new item.
        KQLOG_INFO(kKQLogCategoryFileUpload, "the server file was deleted, uploaded as a new file: {}", path);
        node->setResourceKey("");
        node->setExistPos(KQMergeBase::kPositionServer, false);
        return std::nullopt;
    }
    if (current.kind == ServerVersion::Kind::Unread) {
        KQLOG_ERROR(kKQLogCategoryFileUpload, "the server file could not be read before its upload ({}): {}",
                    current.failCode, path);
        completeTransfer(current.failCode, node, KQAPIFactory::getCheckUploadPath());
        return current.failCode;
    }
    if (current.kind == ServerVersion::Kind::Seen) return std::nullopt;
    const auto& info = *current.info;
    const auto serverDate = platform::Date(static_cast<double>(info.updateDate()) / 1000.0);
    // Another version came first: never uploaded over; the two are a conflict.
    KQLOG_INFO(kKQLogCategoryFileUpload, "the server file changed since the upload was decided: {}", path);
    node->setFileInfo(node->name(), static_cast<uint64_t>(info.resourceSize()), serverDate,
                      KQMergeBase::kPositionServer);
    node->setSyncInfo(kKQSyncJobConflict, kKQFileSyncStateSchedule);
    node->setIsAddIntoQueue(false);
    FileJobSteps::reportLocalChange(path);
    return kReasonNothingToReport;
}

bool KQDispatchSyncAction::isUnsyncedEdit(const std::shared_ptr<KQMergeFile>& node, const std::string& path) {
    auto facts = platform::FileManager::facts(path);
    if (!facts || facts->type != platform::ItemType::File || FileJobSteps::isPlaceholderFile(path)) return false;
    if (!node->isExist(KQMergeBase::kPositionDB)) return true;
    // A downloaded file's date is set from the server's and may land a hair off it.
    const auto synced = node->getDate(KQMergeBase::kPositionDB);
    return facts->size != node->getSize(KQMergeBase::kPositionDB) || !synced ||
           std::abs(facts->modificationDate - synced->timeIntervalSince1970()) >= 1.0;
}

std::optional<KQDispatchSyncAction::LocalSnapshot> KQDispatchSyncAction::localSnapshotOf(const std::string& path) {
    auto facts = platform::FileManager::facts(path);
    if (!facts) return std::nullopt;
    LocalSnapshot snapshot{facts->size, facts->modificationNanoseconds, facts->fileNumber, facts->changeDate, false};
    if (facts->type != platform::ItemType::File) {
        snapshot.mtimeNs = -1;  // a folder or a link never passes for a file
        return snapshot;
    }
    snapshot.placeholder = FileJobSteps::isPlaceholderFile(path);
    return snapshot;
}

bool KQDispatchSyncAction::mayReplaceLocalFile(const std::string& localPath) {
    if (!downloadSnapshot_) return true;
    // Removed meanwhile: the server's copy takes the place, as it does after a deletion that
    // meets a server edit.
    const auto now = localSnapshotOf(localPath);
    if (!now) return !LocalDeletionCheck::cannotRead(localPath);
    const bool same = now == *downloadSnapshot_;
    if (!same) KQLOG_INFO(kKQLogCategoryFileDownload, "the local file changed during its download: {}", localPath);
    return same;
}

void KQDispatchSyncAction::callAPIFinishedReturnStatus(int64_t, const std::shared_ptr<KQMergeBase>& fileInfo,
                                                       const std::string& callMethod) {
    std::lock_guard guard(transferReport_->lock);
    if (fileInfo && fileInfo == transferReport_->node) transferReport_->operation = callMethod;
}

void KQDispatchSyncAction::startTransfer(const std::shared_ptr<KQMergeFile>& node) {
    std::lock_guard guard(transferReport_->lock);
    transferReport_->node = node;
    transferReport_->operation.reset();
}

int64_t KQDispatchSyncAction::endTransfer(const std::shared_ptr<KQMergeFile>& node, int64_t status) {
    std::optional<std::string> operation;
    {
        std::lock_guard guard(transferReport_->lock);
        operation = std::move(transferReport_->operation);
        transferReport_->operation.reset();
        transferReport_->node.reset();
    }
    if (operation) completeTransfer(status, node, *operation);
    return status;
}

void KQDispatchSyncAction::completeTransfer(int64_t status, const std::shared_ptr<KQMergeFile>& file,
                                            const std::string& callMethod) {
    if (!file) return;
    const std::string path = FileJobSteps::localPath(file);
    const bool upload = callMethod == KQAPIFactory::putCommandPath() || callMethod == KQAPIFactory::getCheckUploadPath();
    if (upload) {
        if (status == kReasonPathTooLong && !platform::FileManager::facts(path)) {
            if (auto db = syncDatabase()) db->removeFailItemWithFileNumber(file->fileNO());
            FileJobSteps::markDone(file);
            FileJobSteps::ownBadge(file, path);
        } else if (status == 0) {
            auto now = platform::FileManager::facts(path, nullptr, platform::LinkMode::Follow);
            uint64_t size = now ? now->size : 0;
            std::optional<platform::Date> date;
            if (now) date = platform::Date(now->modificationDate);
            bool changed = false;
            if (uploadSnapshot_) {
                // The server holds what the upload read; a file written to since then is
                // left for a new upload.
                size = uploadSnapshot_->size;
                date = platform::Date(uploadSnapshot_->date);
                changed = !now || now->size != uploadSnapshot_->size ||
                          now->modificationNanoseconds != uploadSnapshot_->mtimeNs ||
                          now->fileNumber != uploadSnapshot_->inode;
                file->setSize(KQMergeBase::kPositionLocal, size);
                file->setDate(KQMergeBase::kPositionLocal, date);
            }
            FileJobSteps::markDone(file);
            file->setFileInfo(file->name(), size, date, KQMergeBase::kPositionServer);
            file->setFileInfo(file->name(), size, date, KQMergeBase::kPositionDB);
            file->setOrgName(std::nullopt);
            if (callMethod == KQAPIFactory::putCommandPath()) {
                file->setUploadCount(file->uploadCount() + 1);
                file->setPriority(3);
            }
            FileJobSteps::saveRow(file);
            checkFilePathIsNeedChange(file, path);
            KQPermissionHelper::setPermissionWithNode(file);
            if (auto db = syncDatabase()) db->removeFailItem(path);
            FileJobSteps::ownBadge(file, path);
            if (changed) {
                KQLOG_INFO(kKQLogCategoryFileUpload, "file changed during its upload, uploaded again: {}", path);
                FileJobSteps::reportLocalChange(path);
            }
        } else {
            addFailDetail(file, file->syncJob(), status);
            FileJobSteps::markFailed(file);
        }
        file->setIsAddIntoQueue(false);
        return;
    }
    if (callMethod == KQAPIFactory::getCommandPath()) {
        if (status == kStatusLocalFileChanged) return;  // nothing replaced: the job decides what follows
        if (status == kReasonItemMissing) {
            FileJobSteps::markDone(file);
        } else if (status == 0) {
            const uint64_t size = file->getSize(KQMergeBase::kPositionServer);
            const auto date = file->getDate(KQMergeBase::kPositionServer);
            FileJobSteps::markDone(file);
            file->setFileInfo(file->name(), size, date, KQMergeBase::kPositionLocal);
            file->setFileInfo(file->name(), size, date, KQMergeBase::kPositionDB);
            file->setFileNO(KQFilePath::fileSystemFileNumber(path));
            if (FileJobSteps::isInsideSyncRoot(path)) {
                OwnChangeRegistry::markOwnChange(path);
                if (auto share = file->sharePropery()) KQSharePropertyHelper::saveSharePropertyToPath(path, share.get());
                if (auto extension = file->extension())
                    KQSharePropertyHelper::saveGroupExtensionToPath(path, extension.get());
                if (file->isReadOnly()) KQFileTypeManager::setPath(path, true);
                KQPermissionHelper::setPermissionWithNode(file);
                updateLockFileReadonlyProperty(file);
            }
            if (auto db = syncDatabase()) db->removeFailItem(path);
            {
                // The file was just put in place: only attributes with a value are written.
                KQSharePropertyHelper::NewFileScope placed(path);
                FileJobSteps::saveRow(file);
            }
            announceDownload(file, path);
        } else {
            addFailDetail(file, file->syncJob(), status);
            FileJobSteps::markFailed(file);
        }
        return;
    }
    if (status == 0) FileJobSteps::ownBadge(file, path);
    if (file->fileSyncState() == kKQFileSyncStateFail) addFailDetail(file, file->syncJob(), status);
}
