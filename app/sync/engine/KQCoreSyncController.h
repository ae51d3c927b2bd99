// Stand-in: the least form of the sync controller (filter list, stop flag, local job intake); the sync engine replaces it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/core/shared/KQSyncDefines.h"
#include "app/sync/engine/KQCoreSyncEngine.h"
#include "nlohmann/json.hpp"

class KQJobInfo;
struct KQServerUpdateInfo;
class KQLocalSyncInfo;

// The process-wide sync controller.
class KQCoreSyncController {
public:
    static KQCoreSyncController& sharedInstance();


    // One local change handed over by the watcher, as the job cache keeps it.
    struct LocalUpdate {
        std::string path;
        std::optional<std::string> destPath;
        KQChangeEvent eventType = kKQChangeEventUnknown;
        KQSyncTarget syncTarget = kKQSyncTargetUnknown;
        bool isFolder = false;
    };
    // The entry for local changes: hands the job to the observer and returns at once.
    void onLocalUpdateWithPath(const std::string& path, const std::optional<std::string>& destPath,
                               KQChangeEvent eventType, KQSyncTarget syncTarget, bool isFolder);
    // Called for every job as it comes in, on the caller's thread (none: no call).
    void setLocalUpdateObserver(std::function<void(const LocalUpdate&)> observer);

    // Change intake (defined in app/sync/intake: link app_sync_intake). Watcher changes and
    // server notices go through the job cache, user commands straight to the engine.
    void onServerUpdate(const KQServerUpdateInfo* info, const void* serverChange);
    void observeValueForKeyPath(const std::string& keyPath);
    // The buffered jobs of the job cache (empty after every drain).
    std::vector<std::shared_ptr<KQJobInfo>> jobCache() const;
    // User commands on a path below the sync root (a trailing "/" names a folder); a path
    // outside the sync root, or with "." or ".." components, is refused before anything changes.
    static bool addTaskToJobQueue(const std::string& path, KQChangeEvent event);
    static void createDownLoadTaskByOpenWith(const std::optional<std::string>& path);
    static void finderMenuTask(const std::optional<std::string>& path, int64_t action);
    // Whether the path lies strictly below the sync root, without "." or ".." components.
    static bool isPathInSyncRoot(const std::string& path);
    static bool isCopyingFileEvent(const KQJobInfo& job);
    // The copy-in-progress rule on an item's facts: a type code above 0 and a creation date on
    // the day of the HFS epoch (1904-01-01, UTC); no creation date gives NO.
    static bool isFinderCopyInProgress(uint32_t typeCode, std::optional<double> creationDate);

    // The engine's job intake for server changes; none is ignored. Jobs wait here, oldest first,
    // until the engine takes them.
    void addJobToSyncEngine(const std::shared_ptr<KQJobInfo>& job);
    std::vector<std::shared_ptr<KQJobInfo>> takeServerJobs();
    bool waitForServerJobs(size_t count, std::chrono::milliseconds timeout);
    // Called for every job as it is taken in, on the caller's thread.
    void setServerJobObserver(std::function<void(const std::shared_ptr<KQJobInfo>&)> observer);

    // ---- Synced-folder list, root folders and push topics (KQCoreSyncControllerSyncList.cpp) ----
    using SyncRows = std::shared_ptr<const std::vector<KQLocalSyncInfo>>;
    // Selection entries of the preferences window ("fullPath", "syncType", "resourceKey", ...).
    using SelectionEntry = nlohmann::json;
    std::optional<std::vector<SelectionEntry>> filterValidSyncList(const std::optional<std::vector<SelectionEntry>>& list);
    std::optional<std::string> getChangedResourcePath(const SelectionEntry& entry, const std::optional<std::string>& originPath,
                                                      int64_t tagert);
    static std::optional<std::string> getTopic(const nlohmann::json& attributes, int64_t target);
    std::vector<KQLocalSyncInfo> getLocalSyncPathListBy(const std::vector<SelectionEntry>& list);
    // Each row gets its new syncNo.
    void updateLocalSyncPathListInDB(std::vector<KQLocalSyncInfo>& rows);
    void clearDatabaseData();
    // Paths relative to the sync root.
    void deleteCanceledSyncFiles(const std::optional<std::vector<std::string>>& paths,
                                 const std::optional<std::string>& rootPath);
    void checkAndDeleteRootFolder();
    void createFolderWithSyncList(const std::vector<KQLocalSyncInfo>& rows);
    // Derives the rows' missing topics (written back) and hands the folder topics to the push
    // channel, which unsubscribes the ones no longer named and subscribes the list.
    void commitTopicsBy(const SyncRows& rows);
    std::optional<std::string> getTopicFromAttributes(KQLocalSyncInfo& row);
    // Drops the personal drive and cancelled shares; does nothing unless signed in and the user
    // really has no personal folder.
    void removePrivateFolder();
    bool checkRootFolderMissing(const std::function<void(int64_t target, bool missing)>& completion);
    // File-name extensions (without the dot) the administrator forbids; asks the server while
    // none is known (none when the answer fails).
    std::optional<std::vector<std::string>> adminFilterList();
    void setAdminFilterList(const std::optional<std::vector<std::string>>& list);
    std::vector<std::string> getUnsyncedFiles();

    // What these operations need of higher layers, installed by the composition root.
    struct FolderTopic {
        std::string topic;
        std::string tpath;
        int64_t syncType = 0;
    };
    // The push channel: unsubscribe the folder topics the list does not name, then subscribe it.
    using TopicCommitter = std::function<void(const std::vector<FolderTopic>& topics)>;
    void setTopicCommitter(TopicCommitter committer);
    bool hasTopicCommitter() const;
    // The job manager's queued, parked and running items.
    void setUnsyncedFilesSource(std::function<std::vector<std::string>()> source);
    // ---- end of the synced-folder list ----

    // The one engine, made on first use.
    KQCoreSyncEngine& syncEngine();
    // Whether the sync engine is stopped; NO while no engine exists.
    bool isSyncEngineStoped() const;
    // Stops (or starts) the engine's state as a pass would; makes the engine when needed.
    void setIsSyncEngineStoped(bool stopped);
    // The engine's pause flag; NO while no engine exists.
    bool isSyncEnginePaused() const;
    // The engine's ready flag (first decision of the pass finished); NO while no engine exists.
    bool isReadyForSync() const;

private:
    KQCoreSyncController() = default;
    std::function<void(const LocalUpdate&)> localUpdateObserver_;
    std::condition_variable serverJobsCv_;
    std::vector<std::shared_ptr<KQJobInfo>> serverJobs_;
    std::function<void(const std::shared_ptr<KQJobInfo>&)> serverJobObserver_;
    std::atomic<KQCoreSyncEngine*> engine_{nullptr};
    mutable std::mutex mutex_;
};
