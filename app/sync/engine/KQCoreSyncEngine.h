#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/sync/engine/SyncEnvironment.h"
#include "app/sync/tree/EngineStateSource.h"

class ConflictPrompt;
class KQCoreSyncManager;
class KQCoreSyncOperation;
class KQJobInfo;
class KQMergeBase;
class KQMergeFolder;
class SyncPass;
class KQTreeNodeDetermine;
class KQTreeNodeManger;

// The sync engine: one object for the life of the process (the controller makes it). Its pass
// (SyncPass, which it owns) builds the tree, runs the first decision and then loops over the
// queued change jobs until the engine is stopped; the intake (addJob) fills the two job queues
// from any thread.
//
// Where the code lives: the flags, the queues, the job loop's sleep and the root path here and
// in KQCoreSyncEngine.cpp; the calls into the pass and the stop in KQCoreSyncEngineRun.cpp, the
// intake in KQCoreSyncEngineIntake.cpp, the queue checks in KQCoreSyncEngineQueueChecks.cpp,
// the system extension's messages in KQCoreSyncEngineSystemExtension.cpp.
//
// Threads: the pass and the job loop run on the pass operation's thread; addJob and the
// controls on their callers' threads. The flags are atomics; each queue has its own lock and
// no operation holds two of them.
class KQCoreSyncEngine : public EngineStateSource {
public:
    // Sync-state values of "progressstate".
    static constexpr const char* kSyncStateChangedNotification = "KQSyncStateChangedNotification";
    static constexpr const char* kProgressStateKey = "progressstate";
    static constexpr const char* kTaskNumberChangeNotification = "KQSyncTaskNumberChangeNotification";
    static constexpr int64_t kSyncStateSyncing = 0;
    static constexpr int64_t kSyncStateStarted = 1;
    static constexpr int64_t kSyncStateResync = 3;
    static constexpr int64_t kSyncStateFinished = 5;
    // The job loop's sleep after a turn that applied nothing; the delay of its first
    // task-number post.
    static constexpr auto kLoopIdleSleep = std::chrono::milliseconds(100);
    // With both queues empty the loop sleeps until a job is queued or the engine stops, at
    // most this long (an idle client does not wake ten times a second).
    static constexpr auto kLoopEmptyWait = std::chrono::seconds(300);
    static constexpr auto kFirstTaskNumberDelay = std::chrono::seconds(1);

    // The tree, the decision and the job manager the engine works with; each must outlive it
    // (none: the process's).
    struct Parts {
        KQTreeNodeManger* tree = nullptr;
        KQTreeNodeDetermine* decision = nullptr;
        KQCoreSyncManager* jobs = nullptr;
        // Each empty member filled with the process's.
        Parts orProcess() const;
    };

    // The environment is what the engine's jobs reach outside it (none: an empty one).
    explicit KQCoreSyncEngine(std::shared_ptr<const SyncEnvironment> environment = nullptr);
    KQCoreSyncEngine(std::shared_ptr<const SyncEnvironment> environment, Parts parts);
    ~KQCoreSyncEngine() override;
    KQCoreSyncEngine(const KQCoreSyncEngine&) = delete;
    KQCoreSyncEngine& operator=(const KQCoreSyncEngine&) = delete;

    KQTreeNodeManger& tree() const { return *parts_.tree; }
    KQTreeNodeDetermine& decision() const { return *parts_.decision; }
    KQCoreSyncManager& jobs() const { return *parts_.jobs; }

    // ---- the pass (SyncPass) and what it answers ----
    SyncPass& pass();
    // One pass; returns when the engine is stopped.
    void proccessSync();
    // One turn of the job loop; YES when a job was applied.
    bool applyJobs();
    void stopSyncEngine();
    // YES pauses, NO resumes.
    void pauseSyncTask(bool pause);
    void reloadSyncSettingConfig();
    void resetConflictConfig();
    // The remembered conflict answer (kept by the conflict prompt).
    bool isRememberConflictAction() const;
    bool isCoverAllFilesWithRecently() const;
    bool isIgnoreAllFiles() const;
    ConflictPrompt& conflictPrompt();
    // Operations parked while paused (a copy).
    std::vector<std::shared_ptr<KQCoreSyncOperation>> syncPauseTaskAry() const;
    void addOperationSyncTask(const std::shared_ptr<KQMergeBase>& node);

    // The environment the pass, the job loop and the job operations use from now on (never none).
    std::shared_ptr<const SyncEnvironment> environment() const;
    void setEnvironment(std::shared_ptr<const SyncEnvironment> environment);

    // ---- job intake (the queue operations: KQCoreSyncEngine.cpp) ----
    void addJob(const std::shared_ptr<KQJobInfo>& job);
    void enqueueForSyncJob(const std::shared_ptr<KQJobInfo>& job);
    std::shared_ptr<KQJobInfo> getJobFromQueue() const;
    void removeObjectFromJobQueue(const std::shared_ptr<KQJobInfo>& job);
    void addJobQueueTail(const std::shared_ptr<KQJobInfo>& job);
    const std::shared_ptr<KQJobInfo>& preProcessingJobInfo(const std::shared_ptr<KQJobInfo>& job) const;
    std::optional<std::string> refactorPathByOwnerid(const std::optional<std::string>& ownerid,
                                                     const std::optional<std::string>& serverPath, int64_t type) const;
    bool shouldFilterJobEvent(const KQJobInfo& job) const;
    static bool isHiddenPath(const std::optional<std::string>& path);
    bool isNeedSplitEvents(const KQJobInfo& job) const;
    std::string getPrefixHeaderByType(int64_t type) const;
    void nextLoginWillRetrySync(const KQJobInfo& job) const;
    void handleLocalDelSyncList(const std::shared_ptr<KQJobInfo>& job);

    std::string rootPath() const;
    // None is ignored.
    void setRootPath(const std::optional<std::string>& path);

    bool isSyncEngineRunning() const override { return !isstop_.load(); }
    bool isSyncEngineStoped() const { return isstop_.load(); }
    bool isSyncStoped() const { return isstop_.load(); }
    bool isSyncPaused() const { return pause_.load(); }
    bool isReadyForSync() const { return isReady_.load(); }
    bool isFinishCacheTreeForSync() const { return isReady_.load(); }

    // Writers used by the pass: a start clears stop and pause together; the first decision's
    // end marks the tree ready; a stop (also a failed build) clears pause and ready.
    void markPassStarted() {
        pause_.store(false);
        isstop_.store(false);
    }
    void markReady() { isReady_.store(true); }
    void markStopped() {
        isReady_.store(false);
        pause_.store(false);
        isstop_.store(true);
        wakeLoop();
    }
    void markBuildFailed() {
        isReady_.store(false);
        isstop_.store(true);
        wakeLoop();
    }
    void setPause(bool pause) { pause_.store(pause); }

    // ---- queue checks and subtree marking (pass thread; built with the job manager) ----
    bool isParentNodeEixst(const KQJobInfo& job) const;
    bool isInSyncTaskQueue(const KQJobInfo& job, bool isServerEvent) const;
    bool checkMoveItemIsInQueue(const KQJobInfo& job) const;
    bool checkCopyItemIsInQueue(const KQJobInfo& job, bool isServer) const;
    bool isExistTaskInQueueUnderNode(const std::shared_ptr<KQMergeFolder>& folder) const;
    bool isSubFilesInQueue(const std::shared_ptr<KQMergeBase>& node) const;
    bool isExistSubTaskInQueue(const KQJobInfo& job) const;
    void handleSubSprsefileCountProperty(const KQJobInfo& job) const;
    void addSubItemInTaskInQueue(const std::shared_ptr<KQMergeFolder>& folder, int64_t action);
    static int64_t getShouldbeState(int64_t action);
    // The job loop's sleep while both queues are empty: a queued job or a stop ends it.
    bool hasQueuedJob() const;
    void waitForJob();
    // Message 100 to the system extension. The sync-info form (after a completed build) does
    // nothing without a sync path or a user name; the stop form goes at every stop, without
    // connecting first.
    static constexpr uint64_t kSystemExtensionMessageId = 100;
    void sendSyncInfoToSystenExtension(const std::optional<std::string>& syncPath,
                                       const std::optional<std::string>& groupPath,
                                       const std::optional<std::string>& userName);
    void sendStopSyncToSystemExtension();
    // After a completed build: sends the sync info for the root with the signed-in user's id, on
    // a global queue of default priority.
    void postSyncInfoToSystemExtension(const std::string& syncPath);
    // The two texts.
    static std::string syncInfoText(const std::string& syncPath, const std::optional<std::string>& groupPath,
                                    const std::string& userName);
    static std::string stopSyncText();

private:
    void wakeLoop();
    std::mutex loopMutex_;
    std::condition_variable loopWake_;
    bool jobQueued_ = false;

    const Parts parts_;
    std::atomic<bool> isstop_{true};
    std::atomic<bool> pause_{false};
    std::atomic<bool> isReady_{false};

    mutable std::mutex jobQueueLock_;
    std::deque<std::shared_ptr<KQJobInfo>> mJobQueue_;
    mutable std::mutex highPriorityMonitor_;
    std::deque<std::shared_ptr<KQJobInfo>> mHighPriorityJobQueue_;
    mutable std::mutex fieldsMutex_;  // rootPath_, environment_, pass_
    std::string rootPath_;
    std::shared_ptr<const SyncEnvironment> environment_;
    std::shared_ptr<SyncPass> pass_;
};
