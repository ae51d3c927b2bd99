#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/shared/core/KQSyncDefines.h"
#include "app/localfs/FileEventReceiver.h"
#include "app/localfs/KQWatchFileSystemOperation.h"
#include "app/localfs/LocalDeletionCheck.h"
#include "app/store/KQLocalSyncInfo.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/OperationQueue.h"

// The watcher of the sync root: runs an event stream over it and turns every translated
// change into local change jobs for the sync controller. Lost root folders, synced sub-roots
// and the loss of the sync root itself are recognised first and announced instead; local
// deletions of items the server knows pass the mass-delete guard first.
class KQWatchFileSystemMgr : public FileEventReceiver {
public:
    static constexpr const char* kFirstLayerRootFolderChange = "KQFirstLayerRootFolderChange";
    static constexpr const char* kDissmissSyncLocationNotification = "KQDissmissSyncLocationNotification";
    // Attempts at deleting the file rows of a lost synced folder before its setting is kept
    // for a later retry.
    static constexpr int kDeleteFileRowsAttempts = 3;

    KQWatchFileSystemMgr();
    ~KQWatchFileSystemMgr() override;
    KQWatchFileSystemMgr(const KQWatchFileSystemMgr&) = delete;
    KQWatchFileSystemMgr& operator=(const KQWatchFileSystemMgr&) = delete;

    void startWatchPaths(const std::vector<std::string>& paths);
    void stopWatch();

    // Batches.
    void notifyFolderChange(const std::vector<KQFileSystemEventObject>& events) override;
    static bool isReplaceChooseBothExistAction(const KQFileSystemEventObject& event,
                                               const KQFileSystemEventObject& nextEvent);
    static std::vector<KQFileSystemEventObject> filterDuplicateEvent(const std::vector<KQFileSystemEventObject>& events);
    void checkFileEvents(const std::vector<KQFileSystemEventObject>& events);
    void processCloneFileEvent(const KQFileSystemEventObject& event);
    void processMoveFileEvent(const KQFileSystemEventObject& event);
    void processMoveInFileEvent(const KQFileSystemEventObject& event);
    // A rename from or to an ignored name, or over a synced file (safe saves and editor
    // backups); answers whether it was handled so.
    bool processSaveRename(const std::string& org, const std::string& dest, KQSyncTarget target, bool isFolder);
    bool isIgnoreRoot(const std::string& path) const;
    bool checkDestIsRoot(const std::string& path) const;
    // Names that never become jobs: the ignored names of the path rules and the temporary
    // names of editors and safe saves.
    static bool isIgnoredName(const std::string& path);

    // Lost roots. A sync root that is gone (deleted, moved, replaced, unmounted) is announced
    // once; until watching starts again no change of it is taken, deletions least of all.
    void notifyRootFolderChanged();
    bool isSyncRootLost() const { return rootLost_.load(); }
    bool rollbackDriveFolder(const std::string& path);
    bool checkShareAndGroupByDeleted(const std::optional<std::string>& path);
    bool checkIsRootPathChanged(const std::optional<std::string>& path, const std::optional<std::string>& newPath);
    KQSyncTarget getChangedTarget(const std::string& path) const;
    std::optional<std::string> getMyDriveRootPath() const;
    void checkIsSubrootChanged(const std::string& path,
                               const std::function<void(const std::optional<KQLocalSyncInfo>&, bool)>& callback);
    std::vector<KQLocalSyncInfo> findChangedFoldersInConfigPaths(const std::vector<KQLocalSyncInfo>& rows,
                                                                 KQSyncTarget syncType) const;
    void dealWithArrayDeleteSyncSetting(const std::vector<KQLocalSyncInfo>& rows);
    // Settings whose file rows could not be deleted yet are kept until they are: tries those
    // deletions again (also done at every batch and start).
    void retryPendingRowDeletions();

    // File-reference map of the root folders and synced folders (kept for diagnostics).
    void setupSyncSettingURLIDs();
    void setupRootFileUrlIDs(const std::string& syncRoot);
    void cacheChildRootFileUrlId(const std::string& localPath, KQSyncTarget syncType);
    void updateSyncSetting(const std::optional<std::string>& path, const std::optional<std::string>& fileURLID);
    std::map<std::string, std::string> syncSettingURLIDs() const;

    platform::OperationQueue& fileWatchQueue() { return *fileWatchQueue_; }
    const std::string& rootPath() const { return mRootPath_; }
    // The running stream operation, none when idle.
    std::shared_ptr<KQWatchFileSystemOperation> currentOperation() const;

private:
    // Hands a deletion to the guard when it is on and the server knows the item; the deletion
    // goes on only while the sync root stays intact (checked again when the guard answers).
    void deleteThroughGuard(const std::string& path, const std::optional<std::string>& destPath, bool isFolder,
                            bool isTemp, bool checkTemp, KQSyncTarget target,
                            KQChangeEvent event = kKQChangeEventLocalMoveOut);
    LocalDeletionCheck::RootIdentity rootIdentity() const;
    void job(const std::string& path, const std::optional<std::string>& destPath, KQChangeEvent event,
             KQSyncTarget target, bool isFolder);
    // Deletes the rows' file rows, then their settings; rows whose file rows cannot be deleted
    // keep their settings and wait for a retry. Reloads the settings when any was removed. A
    // deleted synced sub-root logs a failure with its own text.
    void removeSyncRows(const std::vector<KQLocalSyncInfo>& rows, bool deletedSubRoot = false);
    void postOnMain(const std::string& name, const platform::UserInfo& userInfo);

    std::string mRootPath_;
    std::vector<std::string> mWatchRootPaths_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> syncSettingURLIDHash_;
    std::vector<KQLocalSyncInfo> pendingRowDeletions_;
    std::shared_ptr<KQWatchFileSystemOperation> operation_;
    LocalDeletionCheck::RootIdentity rootIdentity_;
    std::atomic<bool> rootLost_{false};
    std::unique_ptr<platform::OperationQueue> fileWatchQueue_;
};
