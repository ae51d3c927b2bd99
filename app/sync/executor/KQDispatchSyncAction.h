#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core/CallSyncAPIFinishedDelegate.h"
#include "app/core/KQCommonDef.h"
#include "nlohmann/json.hpp"
#include "platform/foundation/Error.h"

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
    // The transfers; each blocks until the transfer ended and answers its fail code.
    int64_t uploadFileSession(const std::shared_ptr<KQMergeFile>& node);
    int64_t downloadFileSession(const std::shared_ptr<KQMergeFile>& node);
    // The completion of a transfer (also called after the server copy of a placeholder).
    void callAPIFinishedReturnStatus(int64_t status, const std::shared_ptr<KQMergeBase>& fileInfo,
                                     const std::string& callMethod) override;
    void updateParentFolderForSparseFileDownload(const std::string& path) override;
    // Placeholders and cloud folders: write the item and record the outcome.
    bool handleSparseFile(const std::shared_ptr<KQMergeFile>& node);
    bool createAndUpdateSparseFile(const std::shared_ptr<KQMergeFile>& node);
    bool handleCloudFolder(const std::shared_ptr<KQMergeFolder>& node);

    // Free-space margin of a download on top of the file's size.
    static constexpr uint64_t kDownloadSpaceMargin = 104857600;
    // The delay after a download before the file-launch helper hears of it.
    static constexpr std::chrono::milliseconds kDownloadReadyDelay{200};
    static void setDownloadReadyDelayForTesting(std::chrono::milliseconds delay);

    // What the executor asks of the layers above it (installed by the composition root; none:
    // nothing is done). The free-space alert (title, message); the file-launch helper's "file
    // downloaded" message for a path; a local change found where a placeholder was to be written.
    struct FileJobHooks {
        std::function<void(const std::string& title, const std::string& message)> showAlert;
        std::function<void(const std::string& path)> fileDownLoadSuccess;
        std::function<void(const std::string& path)> localChangeFound;
        // Free bytes of the sync root's file system (default: statvfs of the sync root).
        std::function<std::optional<uint64_t>()> freeSpace;
    };
    static void setFileJobHooks(FileJobHooks hooks);
};
