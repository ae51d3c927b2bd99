#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/shared/core/KQSyncDefines.h"
#include "app/shared/core/KQThreadSafeArray.h"
#include "app/sync/engine/KQCoreSyncEngine.h"
#include "app/sync/engine/SyncPassLine.h"
#include "nlohmann/json.hpp"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/OperationQueue.h"

class KQJobInfo;
struct KQServerUpdateInfo;
class KQLocalSyncInfo;
class KQMergeBase;
class KQWatchFileSystemMgr;
class KQCacheManager;

// The process-wide owner of synchronisation: the engine, the watcher of the sync root, the
// pass line (the one-wide pass queue and the timers that drive it) and the job cache. A pass is added only once the previous one has really
// ended, through a restart timer that checks once a tick and gives up after a number of ticks.
//
// Threads: the state queries and the intake run on any thread; a launch and a new folder
// selection run on background queues under the controller's recursive lock (held across
// blocking server requests, so never taken on the main thread); the restart timer ticks on
// "com.syncop.queue"; the sync-state notifications are posted on the main thread.
class KQCoreSyncController {
public:
    // The process's controller: the one makeShared made (the composition root), else one made on
    // first use around the process's tree, decision and job manager and a pass line of its own.
    static KQCoreSyncController& sharedInstance();
    // Makes the process's controller around the given parts (an empty member: the process's),
    // which must live for the process, and the pass line (none: one of its own); once, every
    // later call answers the one made.
    static KQCoreSyncController& makeShared(KQCoreSyncEngine::Parts parts, std::shared_ptr<SyncPassLine> passLine = nullptr);
    // The job manager the controller and its engine work with.
    KQCoreSyncManager& jobManager() const { return *parts_.jobs; }

    // ---- the pass lifecycle (KQCoreSyncControllerPass.cpp) ----
    static constexpr const char* kSyncStateChangedNotification = "KQSyncStateChangedNotification";
    static constexpr const char* kProgressStateKey = "progressstate";
    static constexpr const char* kSyncStopOperationFailedNotification = "KQSyncStopOperationFailedNotification";
    static constexpr const char* kSyncConfigDataNeedReloadNotification = "KQSyncConfigDataNeedReloadNotification";
    static constexpr const char* kSyncTaskNumberChangeNotification = "KQSyncTaskNumberChangeNotification";
    static constexpr const char* kSyncOpQueueLabel = "com.syncop.queue";
    // Menu states the controller posts.
    static constexpr int kSyncStateSyncing = 3;
    static constexpr int kSyncStateInvalidRoot = 4;
    static constexpr int kSyncStateFinished = 5;
    // The login status that counts as signed in.
    static constexpr int kLoginStatusLoggedIn = 2;
    // The database writer's idle re-check while synchronisation runs, and after it.
    static constexpr double kSyncingDBTimeInterval = 2.0;
    static constexpr double kIdleDBTimeInterval = 5.0;

    // Intervals and bounds. Each is read where it is used, from the standard defaults under its
    // key below (a whole number above 0: milliseconds, ticks for the limit); else the value here.
    struct Timing {
        std::chrono::milliseconds restartTick{1000};       // the restart timer
        int64_t restartTickLimit = 300;                     // ticks before the restart timer gives up
        std::chrono::milliseconds taskTick{1000};           // the task-count timer
        std::chrono::milliseconds loginStatusWait{10000};   // isUserLogin's wait for the main queue
        std::chrono::milliseconds lockWait{120000};         // a launch or selection waiting for the lock
        std::chrono::milliseconds passEndWait{15000};       // logout waiting for the pass to end
        std::chrono::milliseconds rootRecheck{5000};        // looks for the synchronised root's file system again
    };
    static constexpr const char* kRestartTickKey = "SyncRestartTickMilliseconds";
    static constexpr const char* kRestartTickLimitKey = "SyncRestartTickLimit";
    static constexpr const char* kTaskTickKey = "SyncTaskTickMilliseconds";
    static constexpr const char* kLoginStatusWaitKey = "SyncLoginStatusWaitMilliseconds";
    static constexpr const char* kLockWaitKey = "SyncLockWaitMilliseconds";
    static constexpr const char* kPassEndWaitKey = "SyncPassEndWaitMilliseconds";
    static constexpr const char* kRootRecheckKey = "SyncRootRecheckMilliseconds";
    // The sync root is another file system or folder than the one synchronised: sync waits.
    static constexpr const char* kSyncRootNotSyncedNotification = "SyncRootNotSyncedNotification";

    // Builds what lives for the process: the engine, the watcher, the observers of the task
    // counters and of the synced-folder rows. Once; every later call does nothing.
    void init();
    void processAfterLoginFinish();
    void startSync();
    void checkBaseTime();
    void checkPersonalFolderOff();
    void launchSyncEngine();
    // Selection entries as the preferences window hands them (see SelectionEntry below).
    void startSyncWithSelectedPaths(const std::vector<nlohmann::json>& selectedPaths,
                                    const std::vector<std::string>& canceled);
    void stopOperationQueueAndaddNewOp(bool addNew, int64_t opNum, const std::optional<std::string>& syncPath);
    void stopSyncTask();
    // Stops synchronisation and waits, bounded, until no pass runs and no job operation is in
    // flight (the sync root is about to move); false when they did not end in time.
    bool quietForRootMove();
    // The sync root is gone (the watcher's notice): stops synchronisation and clears the file
    // rows and the last sync time, so that nothing of the old root becomes a deletion.
    void syncRootLost();
    void pauseSyncTask(bool pause);
    bool isExistSyncTask() const;
    bool isUserLogin() const;
    void timerLaunch();
    void taskNumberUpdate();
    void syncTaskNumberChanged(const platform::Notification* notification);
    void syncTaskAllCompleted();
    void updateAppMainMenuState(int state);
    void updateAppMenuSyncState();
    void reloadSyncConfig(const platform::Notification* notification);
    void logout();
    // Empties the delivered and pending user notices at logout (the notices install it).
    static void setUserNotificationClearer(std::function<void()> clearer);

    // Fields and accessors.
    KQThreadSafeArray<std::shared_ptr<KQMergeBase>>& syncingFiles() { return syncingFiles_; }
    KQCacheManager& cacheManager();
    std::optional<platform::Date> startSyncBasetime() const;
    void setStartSyncBasetime(const std::optional<platform::Date>& date);
    // How far the server's clock is ahead of this machine's (seconds; negative: behind), as
    // measured with the server time at the last launch; 0 until one succeeded.
    double serverClockOffset() const { return serverClockOffset_.load(); }
    void setServerClockOffset(double seconds) { serverClockOffset_.store(seconds); }
    // The watcher, once init() made it (none before).
    std::shared_ptr<KQWatchFileSystemMgr> fileWatchMgr() const;
    // The server's shared folders (key "resourcePath"), as removePrivateFolder fetched them.
    std::optional<std::vector<nlohmann::json>> sharedList() const;
    void setSharedList(const std::optional<std::vector<nlohmann::json>>& list);
    // The controller's recursive lock: a launch, a new selection and the conversion of the
    // selection into synced-folder rows hold it. Never taken on the main thread.
    std::recursive_timed_mutex& syncLock() { return syncLock_; }

    // The entry for local changes (the watcher's, through the engine intake): queues the job in
    // the job cache and returns at once.
    void onLocalUpdateWithPath(const std::string& path, const std::optional<std::string>& destPath,
                               KQChangeEvent eventType, KQSyncTarget syncTarget, bool isFolder);

    // Change intake (KQCoreSyncControllerIntake.cpp). Watcher changes and
    // server notices go through the job cache, user commands straight to the engine.
    void onServerUpdate(const KQServerUpdateInfo* info, const void* serverChange);
    // Decides on a desktop notice for a server change (the notices install it); none: no notice.
    using ServerNoticeSink = std::function<void(const KQServerUpdateInfo& info, const void* serverChange)>;
    static void setServerNoticeSink(ServerNoticeSink sink);
    void observeValueForKeyPath(const std::string& keyPath);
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

    // The engine's job intake; none is ignored. Every job goes to the job sink, on the caller's
    // thread; with no sink (before init()) it is dropped.
    void addJobToSyncEngine(const std::shared_ptr<KQJobInfo>& job);
    // Where the taken-in jobs go; init() makes it the engine's addJob. Answers the sink it replaces.
    using JobSink = std::function<void(const std::shared_ptr<KQJobInfo>&)>;
    JobSink setJobSink(JobSink sink);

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
    // The same, for the root folders alone (personal, group and shared-drive roots) when
    // rootFoldersOnly: a launch never takes a missing root folder for deleted items.
    bool checkRootFolderMissing(const std::function<void(int64_t target, bool missing)>& completion,
                                bool rootFoldersOnly);
    // File-name extensions (without the dot) the administrator forbids; asks the server while
    // none is known (none when the answer fails; a failed answer is asked for again only once
    // the next pass has started).
    std::optional<std::vector<std::string>> adminFilterList();
    void setAdminFilterList(const std::optional<std::vector<std::string>>& list);
    void noteSyncPassStarted();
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

    // The one engine, made on first use with the environment.
    KQCoreSyncEngine& syncEngine();
    // What the engine's jobs reach outside it; built by the composition root. Handed to the
    // engine at once if it exists, else when it is made.
    void setEnvironment(std::shared_ptr<const SyncEnvironment> environment);
    std::shared_ptr<const SyncEnvironment> environment() const;
    // Whether the sync engine is stopped; NO while no engine exists.
    bool isSyncEngineStoped() const;
    // The engine's pause flag; NO while no engine exists.
    bool isSyncEnginePaused() const;
    // The engine's ready flag (first decision of the pass finished); NO while no engine exists.
    bool isReadyForSync() const;

private:
    KQCoreSyncController(KQCoreSyncEngine::Parts parts, std::shared_ptr<SyncPassLine> passLine);
    // The intervals and bounds as the standard defaults set them now.
    static Timing timing();
    // The restart timer's one tick.
    void restartTick(const std::shared_ptr<platform::TimerSource>& timer, bool addNew, int64_t opNum,
                     const std::optional<std::string>& syncPath);
    // Cancels the timer and forgets it unless a newer one replaced it.
    void dropSyncOpTimer(const std::shared_ptr<platform::TimerSource>& timer);
    bool isPreviousPassOver() const;
    // The watcher's start and stop, one at a time.
    void startWatching(const std::string& root);
    void stopWatching();
    void cancelTaskRefreshTimer();
    void cancelSyncOpTimer();
    // Waits, bounded, until the pass queue is empty and its operation is gone; true when it is.
    bool waitForPassEnd(std::chrono::milliseconds bound);
    // Whether the sync root is the one synchronised (or may become it); when it is another file
    // system or folder, sync stops, the user is told once, and it starts again by itself once
    // the recorded one is back.
    bool isRootTheSynced(const std::string& root);
    void armRootRecheck();

    const KQCoreSyncEngine::Parts parts_;
    const std::shared_ptr<SyncPassLine> passLine_;
    std::shared_ptr<platform::Queue> syncOpQueue_;
    KQThreadSafeArray<std::shared_ptr<KQMergeBase>> syncingFiles_;
    std::atomic<double> serverClockOffset_{0};
    std::recursive_timed_mutex syncLock_;
    std::mutex watchMutex_;
    mutable std::mutex stateMutex_;  // the timers, the base time, the watcher, the shared list
    std::optional<platform::Date> startSyncBasetime_;
    std::shared_ptr<platform::TimerSource> taskRefreshTimer_;
    std::shared_ptr<platform::TimerSource> syncOpTimer_;
    std::shared_ptr<KQWatchFileSystemMgr> fileWatchMgr_;
    std::optional<std::vector<nlohmann::json>> sharedList_;
    std::once_flag initOnce_;
    JobSink jobSink_;
    std::shared_ptr<const SyncEnvironment> environment_;
    std::atomic<KQCoreSyncEngine*> engine_{nullptr};
    std::atomic<bool> rootRecheckArmed_{false};
    std::atomic<bool> rootNoticeShown_{false};
    mutable std::mutex mutex_;
};
