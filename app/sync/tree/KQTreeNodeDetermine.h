#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/log/KQLog.h"
#include "app/store/KQFailItemInfo.h"
#include "app/sync/tree/KQDetermineDelegate.h"
#include "app/nodes/KQFileLinkShare.h"

class KQJobInfo;
class KQMergeBase;
class KQMergeFile;
class KQMergeFolder;
class ServerItem;

// Turns the three views of every tree node (Local, Server, DB) into one job: sets the node's
// job, sync state and store state, keeps database rows, attributes and badges in step, and
// hands nodes that need work to its delegate.
//
// Runs on the pass thread; the mass-delete guard's answer re-enters the analysis on the main
// thread. Nodes guard their own fields (see KQMergeBase).
class KQTreeNodeDetermine {
public:
    // What the decision asks of the layers above the tree; installed by the composition root.
    struct Hooks {
        std::function<void(const std::shared_ptr<KQMergeBase>&)> setIconWithNode;  // folder icon
        // The fixed folder icons: shared, read-only and read-and-write.
        std::function<void(const std::shared_ptr<KQMergeBase>&)> shareFolderWithNode;
        std::function<void(const std::shared_ptr<KQMergeBase>&)> setReadOnlyIcon;
        std::function<void(const std::shared_ptr<KQMergeBase>&)> setReadAndWriteIcon;
        std::function<bool(const std::string&)> pendingOpenWithAttribute;
        std::function<bool(const std::string&)> removeOpenWithAttribute;
        // The mass-delete guard: path, file number, folder flag, logout flag, completion.
        std::function<void(const std::string&, int64_t, bool, bool, std::function<void(bool)>)> deleteAlert;
    };
    static void setHooks(Hooks hooks);

    static KQTreeNodeDetermine& shareManager();

    std::shared_ptr<KQDetermineDelegate> delegate() const;
    void setDelegate(const std::shared_ptr<KQDetermineDelegate>& delegate);

    void startDetermineNode(const std::shared_ptr<KQMergeFolder>& root);
    void determineNode(const std::shared_ptr<KQMergeFolder>& folder);
    void determineNodeForChildren(const std::shared_ptr<KQMergeFolder>& folder);
    void confirmSyncState(const std::shared_ptr<KQMergeFolder>& folder);
    void confirmFolderSyncJob(const std::shared_ptr<KQMergeFolder>& folder);
    void confirmFileSyncJob(const std::shared_ptr<KQMergeFile>& file);
    void handleNodeOccuredAction(const std::shared_ptr<KQMergeBase>& node, const std::string& path);
    using PairBlock = std::function<void(const std::shared_ptr<KQMergeBase>& former,
                                         const std::shared_ptr<KQMergeBase>& current)>;
    int64_t getSyncJobNode(const std::shared_ptr<KQMergeBase>& node, const std::string& path, const PairBlock& block);
    // A synced item gone from the disk while the server still holds it: its server deletion is
    // reported to the mass-delete guard, and only the guard's YES lets it go on. Gives the job
    // to set now (none: the answer decides).
    int64_t deletionThroughGuard(const std::shared_ptr<KQMergeBase>& node, const std::string& path);
    // The guard's YES: DeleteServer (a file changed on the server since is brought back).
    void applyServerDeletion(const std::shared_ptr<KQMergeBase>& node, const std::string& path);
    static bool checkDownloadNecessity(const std::shared_ptr<KQMergeBase>& node);
    static void sendLockStateToFinder(const std::shared_ptr<KQMergeBase>& node);

    // ---- re-decision of a reloaded folder's children ----
    void confirmFolderForChildren(const std::shared_ptr<KQMergeFolder>& folder);
    void compareAndConfirmNode(const std::shared_ptr<KQMergeFolder>& folder);
    void compareAndConfirmFile(const std::shared_ptr<KQMergeFile>& file);
    void downloadIfNeeded(const std::shared_ptr<KQMergeBase>& node);

    // ---- local change jobs (pass thread; each returns the node it marked, or none) ----
    std::shared_ptr<KQMergeBase> applyJob_Local(const std::shared_ptr<KQJobInfo>& job);
    std::shared_ptr<KQMergeBase> applyJob_LocalFile(const std::shared_ptr<KQJobInfo>& job);
    std::shared_ptr<KQMergeBase> applyJob_LocalFolder(const std::shared_ptr<KQJobInfo>& job);
    // The file rules (its server namesake, with the same arguments, is the server folder rules).
    std::shared_ptr<KQMergeBase> composeNodeByInfoParentFolder(const std::shared_ptr<KQJobInfo>& job,
                                                               const std::shared_ptr<KQMergeFolder>& parent,
                                                               const std::string& fileName);
    std::shared_ptr<KQMergeBase> composeFolderWithInfo(const std::shared_ptr<KQJobInfo>& job,
                                                       const std::shared_ptr<KQMergeFolder>& folder,
                                                       const std::string& lastName,
                                                       const std::shared_ptr<KQMergeFolder>& parent);
    // Deletes the synced-folder rows at or below a removed item (full local path).
    void updateLocalSyncInfoListByDelete(const std::optional<std::string>& path, bool isFile);
    // The node's local date (whole seconds) and size are those of the file at the path.
    static bool isSameFile(const std::shared_ptr<KQMergeFile>& file, const std::optional<std::string>& path);
    // Local moves and copies.
    std::shared_ptr<KQMergeFile> handleMoveFile(const std::shared_ptr<KQJobInfo>& job,
                                                std::shared_ptr<KQMergeFolder> parent, const std::string& name);
    std::shared_ptr<KQMergeFolder> handleMoveFolder(const std::shared_ptr<KQJobInfo>& job,
                                                    const std::shared_ptr<KQMergeFolder>& parent,
                                                    const std::string& name);
    std::shared_ptr<KQMergeFolder> handleCopyFolder(const std::shared_ptr<KQJobInfo>& job,
                                                    const std::shared_ptr<KQMergeFolder>& parent,
                                                    const std::string& name);
    std::shared_ptr<KQMergeFolder> makeFolderWithInfo(const std::shared_ptr<KQJobInfo>& job,
                                                      const std::shared_ptr<KQMergeFolder>& destParent,
                                                      const std::string& destName,
                                                      const std::shared_ptr<KQMergeFolder>& currentFolder,
                                                      const std::string& name);
    // Reads the file at the path into the node's Local position; NO when it cannot be read.
    static bool updateLocalFileNode(const std::shared_ptr<KQMergeFile>& file, const std::optional<std::string>& localPath);
    // Shows the alert about copying an online-only file out of the sync root; installed above.
    static void setOnlineFileCopyOutAlert(std::function<void()> alert);

    // ---- applying server change jobs (pass thread) ----
    // The node the engine continues with: a folder marked for reloading (job 23), a node that now
    // carries a job, or none.
    std::shared_ptr<KQMergeBase> applyJob_Server(const std::shared_ptr<KQJobInfo>& job);
    std::shared_ptr<KQMergeBase> applyJob_ServerFolder(const std::shared_ptr<KQJobInfo>& job);
    std::shared_ptr<KQMergeBase> applyJob_ServerFile(const std::shared_ptr<KQJobInfo>& job);
    std::shared_ptr<KQMergeBase> applyJob_restoreServerFolder(const std::shared_ptr<KQJobInfo>& job);
    std::shared_ptr<KQMergeBase> findItemWithServerPath(const std::optional<std::string>& serverPath, int64_t syncType);
    static std::shared_ptr<KQMergeFile> findItemFile(const std::shared_ptr<KQMergeFolder>& folder,
                                                     const std::optional<std::string>& resourceKey);
    std::shared_ptr<KQMergeFolder> getNodeIfHappenedRename(const std::shared_ptr<KQMergeBase>& node,
                                                           const std::shared_ptr<KQJobInfo>& job);
    // A null `data` does nothing.
    void refreshNode(const std::shared_ptr<KQMergeBase>& node, const ServerItem& data);
    void getShareLinkInfo(const std::shared_ptr<KQMergeBase>& node,
                          std::function<void(const KQFileLinkShare&)> success);
    // One folder or file node of a server change.
    std::shared_ptr<KQMergeFolder> composeNodeByInfo(const std::shared_ptr<KQJobInfo>& job,
                                                     const std::shared_ptr<KQMergeFolder>& parent,
                                                     const std::string& lastName);
    std::shared_ptr<KQMergeFile> composeFileByInfo(const std::shared_ptr<KQJobInfo>& job,
                                                   const std::shared_ptr<KQMergeFolder>& parent,
                                                   const std::string& fileName);
    bool setAttributesByServer(const std::shared_ptr<KQMergeFile>& file, const std::string& name);
    // Permission and lock changes.
    std::shared_ptr<KQMergeFolder> handleServerPermissionChanage(const std::shared_ptr<KQJobInfo>& job);
    // A null `data` answers NO.
    bool updatePermission(const std::shared_ptr<KQMergeBase>& node, const std::optional<ServerItem>& data);
    void updateSubItemPermission(const std::shared_ptr<KQMergeFolder>& folder);
    void handleLockedFileReadonlyProperty(const std::shared_ptr<KQMergeBase>& node, bool originLockStatus);
    // Posts on the main queue with this object as sender; returns at once.
    void sendNotification(const std::string& name);
    static int64_t getFinderStatusByParent(const std::shared_ptr<KQMergeFolder>& parent, int64_t action);

private:
    KQTreeNodeDetermine() = default;
    bool isEngineRunning() const;
    void handOver(const std::shared_ptr<KQMergeBase>& node);
    void handOverPlaceholder(const std::shared_ptr<KQMergeBase>& node);
    void handOverByContentNeed(const std::shared_ptr<KQMergeBase>& node);
    void sendFileBadge(const std::shared_ptr<KQMergeFile>& file, bool clearShareData);
    // One file table for both decisions; the re-decision of a reloaded folder's children resumes
    // no download, leaves the read-only state, uploads a local-only file and hands a locally gone
    // one to the guard (or downloads it when changed on the server) without asking the change
    // register, and queues the rows of new pairs.
    struct FileRules {
        KQLogCategory category;
        bool resume;      // an interrupted download resumes
        bool permission;  // the read-only state is applied to the file
        bool analysis;    // local-only and locally gone files go to the local-change analysis
        bool queuedRows;  // a new pair's row goes through the batched writer
    };
    static const FileRules kFirstDecision;
    static const FileRules kFolderUpdate;
    void decideFile(const std::shared_ptr<KQMergeFile>& file, const FileRules& rules);
    static Hooks hooks();
    std::shared_ptr<KQMergeBase> refreshGroupParent(const std::shared_ptr<KQJobInfo>& job);
    // Local change jobs.
    std::shared_ptr<KQMergeBase> renameFile(const std::shared_ptr<KQJobInfo>& job,
                                            const std::shared_ptr<KQMergeFolder>& parent,
                                            const std::shared_ptr<KQMergeFile>& node, const std::string& oldName);
    // A rename or move whose source the tree does not know becomes the arrival of its destination.
    std::shared_ptr<KQMergeBase> arrivalOfDestination(const std::shared_ptr<KQJobInfo>& job,
                                                      const std::optional<KQFailItemInfo>& sourceItem);
    std::shared_ptr<KQMergeBase> copyFile(const std::shared_ptr<KQJobInfo>& job, std::shared_ptr<KQMergeFolder> parent,
                                          const std::string& sourceName);
    std::shared_ptr<KQMergeBase> renameFolder(const std::shared_ptr<KQJobInfo>& job, std::shared_ptr<KQMergeFolder> folder,
                                              const std::string& oldName, const std::shared_ptr<KQMergeFolder>& parent);

    mutable std::mutex mutex_;
    std::weak_ptr<KQDetermineDelegate> delegate_;
};
