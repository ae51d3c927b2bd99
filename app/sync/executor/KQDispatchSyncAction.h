#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core/KQCommonDef.h"
#include "app/core/KQJobInfo.h"
#include "nlohmann/json.hpp"
#include "platform/foundation/Error.h"

class KQMergeBase;
class KQMergeFile;
class KQMergeFolder;

// The action executor. Here: the synced-folder rows, the tree and the item rows following the
// renames, moves, deletions and creations the executor carries out; run on a job-queue thread.
class KQDispatchSyncAction {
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

    // Follow-up jobs (KQDispatchSyncActionFollowUp.cpp). Each builds its job from the node's
    // place in the tree now and returns at once; the job reaches the controller later, from a
    // global queue, never on the caller's thread.
    void addJobForDownload(const std::shared_ptr<KQMergeBase>& node);
    void addJobForRenameLocalLogout(const std::shared_ptr<KQMergeBase>& node);
    void addJobForResync(const std::shared_ptr<KQMergeBase>& node);
    // An upload as a new item at the node's destination (its destParent joined with its name).
    void addjobForLocalUpload(const std::shared_ptr<KQMergeBase>& node);
    void addJobForStore(const std::shared_ptr<KQMergeBase>& node);
    // Queues the one-button warning that the personal folder is switched off; its button
    // removes the personal folder's setting, rows and local folder.
    void showPersonalFolderOffWarningAlert();
    static constexpr const char* kPersonalFolderOffMessageKey = "exp.history.share.nonexistdelete";

    // ---- server item operations, permissions and locks, failed items ----
    // Each server operation sends one request and blocks until it ends; the answer is 0 for
    // success or the reason to record with the failed item.
    static constexpr KQSyncFailCode kReasonNothingToReport = 1;
    static constexpr KQSyncFailCode kReasonNameTooLong = 22;
    static constexpr KQSyncFailCode kReasonNoParentKey = 21;
    static constexpr KQSyncFailCode kReasonNoPermission = 32;
    static constexpr KQSyncFailCode kReasonMalware = 30;
    static constexpr KQSyncFailCode kReasonSpecialLetters = 34;
    static constexpr KQSyncFailCode kReasonRootFolder = 40;
    static constexpr KQSyncFailCode kReasonForbiddenExtension = 41;
    static constexpr KQSyncFailCode kReasonIgnoredName = 44;
    static constexpr KQSyncFailCode kReasonHidden = 100;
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

    // What these operations ask of the layers above the sync tree (icons, open-with
    // attributes); installed by the composition root. An empty hook does nothing.
    struct ItemHooks {
        std::function<void(const std::shared_ptr<KQMergeFolder>&)> setReadOnlyIcon;
        std::function<void(const std::string& path)> clearFolderIcon;
        std::function<bool(const std::string& path)> pendingOpenWithAttribute;
        std::function<bool(const std::string& path)> removeOpenWithAttribute;
        std::function<bool(const std::string& folderPath)> removeAllChildrenOpenWithAttribute;
    };
    static void setItemHooks(ItemHooks hooks);
};
