#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/api/KQFileInfo.h"
#include "app/core/CallSyncAPIFinishedDelegate.h"
#include "app/core/KQCommonDef.h"
#include "app/core/KQJobInfo.h"
#include "app/core/KQSyncFailReasons.h"
#include "nlohmann/json.hpp"
#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"
#include "platform/fs/FileManager.h"

class KQMergeBase;
class KQMergeFile;
class KQMergeFolder;

// The action executor. Here: the synced-folder rows, the tree and the item rows following the
// renames, moves, deletions and creations the executor carries out; run on a job-queue thread.
// It also receives the completions of the transfers it starts.
class KQDispatchSyncAction : public CallSyncAPIFinishedDelegate {
public:
    static constexpr const char* kSyncConfigDataNeedReloadNotification = "KQSyncConfigDataNeedReloadNotification";
    static constexpr size_t kMaxNameBytes = 255;  // one path component

    // The single-file form: parent, "<not in folder's files>", name; none without both parts.
    static std::optional<std::string> switchNotInFolderFilesPath(const std::optional<std::string>& path);
    KQPathRelation getRelativeWithSyncConfig(const std::optional<std::string>& path, bool isFile);
    void checkFolderPathIsNeedChange(const std::shared_ptr<KQMergeFolder>& node, const std::string& path);
    void checkFilePathIsNeedChange(const std::shared_ptr<KQMergeBase>& node, const std::string& path);
    void updateLocalSyncInfoListByRename(const std::string& oldPath, const std::string& destPath,
                                         const std::string& serverSrcPath, const std::string& serverDstPath,
                                         bool isFile);
    void updateLocalSyncInfoListByDelete(const std::optional<std::string>& path, bool isFile);
    void updateRenameLocalSyncList(const std::shared_ptr<KQMergeBase>& node);
    // Moves the folder on disk (a first-layer folder of the shared, group or public root keeps
    // its root-folder flag and display-name file). The error is the move's own; none on success.
    bool handleLocalFolder(const std::shared_ptr<KQMergeFolder>& node, const std::string& oldPath,
                           const std::string& newPath, platform::Error* error);
    void changeNodeAfterRename(const std::shared_ptr<KQMergeBase>& node, const nlohmann::json& answer);
    std::shared_ptr<KQMergeBase> moveNode(const std::shared_ptr<KQMergeBase>& node);
    void saveAllChildrenToDB(const std::shared_ptr<KQMergeFolder>& folder);

    // Rewrites a first-layer folder's display-name file by its target (1 shared, 2 group,
    // 3 public); installed where those files are made. None: no file is written.
    using RootFolderNameWriter = std::function<bool(const std::string& folderPath, int64_t syncType)>;
    static void setRootFolderNameWriter(RootFolderNameWriter writer);

    // ---- File jobs, transfers and placeholders ----

    // Runs the file node's job synchronously (Upload, ForceUpload, Download, Store, Cache, Free,
    // DeleteServer, DeleteLocal, CreatePlacheHolder; other jobs as their own code says).
    void syncFileTask(const std::shared_ptr<KQMergeFile>& node);
    // The transfers; each blocks until the transfer ended, completes it and answers its fail code.
    // The upload starts from `found` when the job just read the file's facts, else reads them.
    int64_t uploadFileSession(const std::shared_ptr<KQMergeFile>& node,
                              const std::optional<platform::ItemFacts>& found = std::nullopt);
    int64_t downloadFileSession(const std::shared_ptr<KQMergeFile>& node);
    // The transfer's report: notes the operation it ended with; the session that started the
    // transfer completes it with the code the transfer returns.
    void callAPIFinishedReturnStatus(int64_t status, const std::shared_ptr<KQMergeBase>& fileInfo,
                                     const std::string& callMethod) override;
    void updateParentFolderForSparseFileDownload(const std::string& path) override;
    // A download replaces only what stood at the local path when it started.
    bool mayReplaceLocalFile(const std::string& localPath) override;
    bool savesRowOfDownload() const override { return true; }
    // Placeholders and cloud folders: write the item and record the outcome.
    bool handleSparseFile(const std::shared_ptr<KQMergeFile>& node);
    bool createAndUpdateSparseFile(const std::shared_ptr<KQMergeFile>& node);
    bool handleCloudFolder(const std::shared_ptr<KQMergeFolder>& node);

    // Free-space margin of a download on top of the file's size.
    static constexpr uint64_t kDownloadSpaceMargin = 104857600;
    // The delay after a download before the file-launch helper hears of it.
    static constexpr std::chrono::milliseconds kDownloadReadyDelay{200};

    // What the file jobs ask of the layers above them (installed by the composition root; none:
    // nothing is done): the file-launch helper's "file downloaded" message for a path; the free
    // bytes of the sync root's file system (none: statvfs of the sync root); how long after a
    // download that message waits (not above zero: kDownloadReadyDelay).
    struct FileJobHooks {
        std::function<void(const std::string& path)> fileDownLoadSuccess;
        std::function<std::optional<uint64_t>()> freeSpace;
        std::chrono::milliseconds downloadReadyDelay = kDownloadReadyDelay;
    };
    static void setFileJobHooks(FileJobHooks hooks);

    // What one job ends with: its reason (kReasonDone, kReasonNothingToReport or why it failed)
    // and the state it leaves the node in. finishJob applies the state, then records the failure.
    struct JobResult {
        enum class State {
            Kept,    // as the job itself left it
            Done,    // job 0 with state 1
            Failed,  // job 0 with state 2
            Ended,   // the job recorded its own end
        };
        JobResult(KQSyncFailCode r = kReasonNothingToReport, State s = State::Kept) : reason(r), state(s) {}
        static JobResult done(KQSyncFailCode r) { return {r, State::Done}; }
        static JobResult failed(KQSyncFailCode r) { return {r, State::Failed}; }
        KQSyncFailCode reason;
        State state;
    };

private:
    // The common end of every file and folder job: the state, the failed item (a node left in
    // state 2, by the rules of its kind), the personal-folder warning.
    void finishJob(const std::shared_ptr<KQMergeBase>& node, int64_t job, const JobResult& result);
    // The end of a transfer: the node's positions, row, failed item and badge after its status.
    void completeTransfer(int64_t status, const std::shared_ptr<KQMergeFile>& file, const std::string& callMethod);
    // A transfer of the node starts: its report is awaited. The transfer just returned is
    // completed with its status and the operation it reported (none reported: nothing is done).
    void startTransfer(const std::shared_ptr<KQMergeFile>& node);
    int64_t endTransfer(const std::shared_ptr<KQMergeFile>& node, int64_t status);
    struct TransferReport {
        std::mutex lock;
        std::shared_ptr<KQMergeBase> node;
        std::optional<std::string> operation;
    };
    std::shared_ptr<TransferReport> transferReport_ = std::make_shared<TransferReport>();

    // The file as an upload found it when it started (size, modification date, file number).
    struct UploadSnapshot {
        uint64_t size = 0;
        int64_t mtimeNs = 0;
        uint64_t inode = 0;
        double date = 0;
    };
    std::optional<UploadSnapshot> uploadSnapshot_;
    // The item at the local path as a download found it when it started (none: nothing there);
    // the status change time counts for files with their content on disk.
    struct LocalSnapshot {
        uint64_t size = 0;
        int64_t mtimeNs = 0;
        uint64_t inode = 0;
        double changeDate = 0;
        bool placeholder = false;
        bool operator==(const LocalSnapshot& o) const {
            return size == o.size && mtimeNs == o.mtimeNs && inode == o.inode && placeholder == o.placeholder &&
                   (placeholder || changeDate == o.changeDate);
        }
    };
    static std::optional<LocalSnapshot> localSnapshotOf(const std::string& path);
    std::optional<std::optional<LocalSnapshot>> downloadSnapshot_;
    // The download's local file changed while it ran: both copies stay, as a conflict.
    void keepBothAfterDownload(const std::shared_ptr<KQMergeFile>& node, int64_t startedAs);
    // An upload over a server file replaces only the version the decision saw: the result that
    // ends the job instead (another version came first: a conflict), none to go on.
    std::optional<int64_t> checkServerVersion(const std::shared_ptr<KQMergeFile>& node, const std::string& path);
    // What the server holds now of a file the decision saw there: the version it saw, another
    // one (its information), none (deleted meanwhile), or unread (the fail code).
    struct ServerVersion {
        enum class Kind { Seen, Other, Gone, Unread } kind = Kind::Unread;
        std::optional<KQFileInfo> info;
        int64_t failCode = 0;
    };
    ServerVersion readServerVersion(const std::shared_ptr<KQMergeFile>& node);
    // The server's information names the version of that size and date.
    static bool isSeenVersion(uint64_t size, const std::optional<platform::Date>& seen, const KQFileInfo& info);
    // The file differs from what was last synced (or was never synced): a server deletion
    // does not take it.
    static bool isUnsyncedEdit(const std::shared_ptr<KQMergeFile>& node, const std::string& path);
    // A file changed on both sides while a folder of the user's took its name locally (or the
    // server's): each stays, the file under a copy name beside the folder. The server's edit
    // is renamed on the server before it comes down (the result of a failed rename; none to go
    // on with the download); the user's edit is renamed on the disk and goes up as a new item.
    std::optional<int64_t> keepServerEditBesideFolder(const std::shared_ptr<KQMergeFile>& node);
    bool keepLocalEditBesideFolder(const std::shared_ptr<KQMergeFile>& node, const std::string& path);
    // The branches of syncFileTask; each answers the job's result.
    JobResult uploadFileJob(const std::shared_ptr<KQMergeFile>& node);
    JobResult uploadPlaceholderCopy(const std::shared_ptr<KQMergeFile>& node, const std::string& path);
    JobResult downloadFileJob(const std::shared_ptr<KQMergeFile>& node);
    // A version the decision did not see is downloaded instead (ranAs: the download's job).
    JobResult deleteServerFileJob(const std::shared_ptr<KQMergeFile>& node, int64_t* ranAs);
    JobResult deleteLocalFileJob(const std::shared_ptr<KQMergeFile>& node);
    JobResult freeFileJob(const std::shared_ptr<KQMergeFile>& node);
    JobResult cacheFileJob(const std::shared_ptr<KQMergeFile>& node);

public:
    // Follow-up jobs (KQDispatchSyncActionFollowUp.cpp). Each builds its job from the node's
    // place in the tree now and returns at once; the job reaches the controller later, from a
    // global queue, never on the caller's thread.
    void addJobForDownload(const std::shared_ptr<KQMergeBase>& node);
    void addJobForRenameLocalLogout(const std::shared_ptr<KQMergeBase>& node);
    void addJobForResync(const std::shared_ptr<KQMergeBase>& node);
    // An upload as a new item at the node's destination (its destParent joined with its name).
    void addjobForLocalUpload(const std::shared_ptr<KQMergeBase>& node);
    void addJobForStore(const std::shared_ptr<KQMergeBase>& node);
    // After an item left `side` (deleted there): the item of the other kind that waited for its
    // name is made there now (an upload of the local item, or the server item brought down).
    void addJobForReplacement(const std::shared_ptr<KQMergeFolder>& parent, const std::string& name, bool goneIsFolder,
                              int32_t side);
    // Queues the one-button warning that the personal folder is switched off; its button
    // removes the personal folder's setting, rows and local folder.
    void showPersonalFolderOffWarningAlert();
    static constexpr const char* kPersonalFolderOffMessageKey = "exp.history.share.nonexistdelete";

    // ---- server item operations, permissions and locks, failed items ----
    // Each server operation sends one request and blocks until it ends; the answer is 0 for
    // success or the reason to record with the failed item.
    static constexpr size_t kMaxFolderNameUnits = 255;  // UTF-16 units
    // Bound of the wait for one server request (the request layers end each one well before).
    static constexpr std::chrono::minutes kServerRequestWait{10};

    static KQSyncFailCode createFolderSession(const std::shared_ptr<KQMergeFolder>& node);
    KQSyncFailCode copyItemSession(const std::shared_ptr<KQMergeBase>& node);
    KQSyncFailCode moveItemSeesion(const std::shared_ptr<KQMergeBase>& node);
    KQServerResult renameItemSession(const std::shared_ptr<KQMergeBase>& node);
    KQSyncFailCode removeServerFileSession(const std::shared_ptr<KQMergeBase>& node);
    KQSyncFailCode removeFolderAndSubItemSession(const std::shared_ptr<KQMergeFolder>& node);
    KQSyncFailCode removeFileAtPath(const std::shared_ptr<KQMergeBase>& node);
    void setServerRemoveStatus(const std::shared_ptr<KQMergeFolder>& node);
    // The answer of a renameItemSession as JSON (none when it carries none).
    static std::optional<nlohmann::json> resultJSON(const KQServerResult& result);

    bool nodeisReadOnly(const std::shared_ptr<KQMergeBase>& node);
    KQSyncFailCode handleNopermissionNode(const std::shared_ptr<KQMergeBase>& node);
    void clearDataAfterRenameReadonlyItem(const std::shared_ptr<KQMergeBase>& node);
    void handleTaskAfterMoveLimit(const std::shared_ptr<KQMergeBase>& node);
    std::string setMemberShareProperties(const std::shared_ptr<KQMergeBase>& node);
    void recursiveSetFolderPermission(const std::shared_ptr<KQMergeFolder>& folder);
    void refreshFinderSubFolderIcon(const std::shared_ptr<KQMergeFolder>& folder);
    void removeSubSparsefile(const std::shared_ptr<KQMergeBase>& node);
    void sendUnmonitorToAgent(const std::shared_ptr<KQMergeBase>& node);
    void duringErrorUpdateDataBase(const std::shared_ptr<KQMergeBase>& node);
    void deleteVirusFileFromDB(const std::shared_ptr<KQMergeFile>& node);
    bool isNeedDownloadServer(const std::shared_ptr<KQMergeFile>& node);
    void updateLockDetailInfo(const std::shared_ptr<KQMergeFile>& node);
    void updateLockFileReadonlyProperty(const std::shared_ptr<KQMergeFile>& node);

    KQSyncFailCode syncFailCodeWithTask(const std::shared_ptr<KQMergeBase>& node);
    void addFailDetail(const std::shared_ptr<KQMergeBase>& node, int64_t job, KQSyncFailCode reasonCode);
    // A record for the item at a path other than the node's own (no keys, no badge; the server
    // path only for kReasonPathTooLong).
    static void addFailDetailAtPath(const std::shared_ptr<KQMergeBase>& node, const std::string& localPath, int64_t job,
                                    KQSyncFailCode reasonCode);

    // What these operations ask of the layers above the sync tree (icons, open-with
    // attributes); installed by the composition root. An empty hook does nothing.
    struct ItemHooks {
        std::function<void(const std::shared_ptr<KQMergeFolder>&)> setReadOnlyIcon;
        std::function<void(const std::string& path)> clearFolderIcon;
        // A malware file's warning icon.
        std::function<void(const std::shared_ptr<KQMergeFile>&)> setFileIconWithNode;
        std::function<bool(const std::string& path)> pendingOpenWithAttribute;
        std::function<bool(const std::string& path)> removeOpenWithAttribute;
        std::function<bool(const std::string& folderPath)> removeAllChildrenOpenWithAttribute;
        // Tells the file manager's status relay that a folder has a new path.
        std::function<void(const std::string& oldPath, const std::string& newPath)> migrateDataAfterRenameFolder;
    };
    static void setItemHooks(ItemHooks hooks);
    static ItemHooks itemHooks();
    static void migrateDataAfterRenameFolder(const std::string& oldPath, const std::string& newPath);

    // ---- Folder jobs, folder and file renames, moves and copies ----
    // Runs the folder node's job synchronously (a node not scheduled is left alone).
    void syncFolderTask(const std::shared_ptr<KQMergeFolder>& node);
    // The one local move of a rename or move: a single rename that never replaces what is at
    // the destination; a destination with a component over kMaxNameBytes, a move that is no
    // rename (another file system) or one leaving the sync root fails without changing anything.
    // The error is the move's own; none on success.
    static bool moveItemInSyncRoot(const std::string& from, const std::string& to, platform::Error* error);
    static bool hasOverlongComponent(const std::string& path);

private:
    // The rename, move and copy jobs of a file (a failed server move ends itself).
    JobResult fileMoveJob(const std::shared_ptr<KQMergeFile>& node, int64_t job);
    JobResult renameLocalFileJob(const std::shared_ptr<KQMergeFile>& node);
    JobResult renameServerFileJob(const std::shared_ptr<KQMergeFile>& node);
    JobResult moveServerFileJob(const std::shared_ptr<KQMergeFile>& node);
    JobResult moveLocalFileJob(const std::shared_ptr<KQMergeFile>& node);
    JobResult copyAndDeleteServerJob(const std::shared_ptr<KQMergeBase>& node);
    // The branches of syncFolderTask; each answers the job's reason code.
    JobResult uploadFolderJob(const std::shared_ptr<KQMergeFolder>& node, const std::string& path);
    JobResult downloadFolderJob(const std::shared_ptr<KQMergeFolder>& node, const std::string& path);
    JobResult deleteServerFolderJob(const std::shared_ptr<KQMergeFolder>& node, const std::string& path);
    JobResult deleteLocalFolderJob(const std::shared_ptr<KQMergeFolder>& node, const std::string& path);
    // Below a folder the server deleted: whether anything here is the user's own (an item the
    // server never had, or an edit not yet uploaded), or could not be read. With removeRest,
    // what the server had unchanged goes (placeholders removed, the rest to the Trash).
    enum class UserContent { None, Kept, Unread };
    UserContent userContentBelow(const std::shared_ptr<KQMergeFolder>& folder, const std::string& path, bool removeRest);
    JobResult storeStateFolderJob(const std::shared_ptr<KQMergeFolder>& node, const std::string& path, int64_t job);
    // The rename, move and copy jobs of a folder.
    JobResult folderMoveJob(const std::shared_ptr<KQMergeFolder>& node, const std::string& path, int64_t job);
    JobResult renameLocalFolderJob(const std::shared_ptr<KQMergeFolder>& node, const std::string& path);
    JobResult renameServerFolderJob(const std::shared_ptr<KQMergeFolder>& node, const std::string& path);
    JobResult moveServerFolderJob(const std::shared_ptr<KQMergeFolder>& node, const std::string& path);
    JobResult moveLocalFolderJob(const std::shared_ptr<KQMergeFolder>& node, const std::string& path);
    JobResult copyAndDeleteServerFolderJob(const std::shared_ptr<KQMergeFolder>& node);
};
