#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/sync/engine/ConflictPrompt.h"
#include "app/sync/tree/EngineStateSource.h"
#include "app/sync/tree/KQBuildTreeNodeDelegate.h"
#include "app/sync/tree/KQDetermineDelegate.h"

class KQCoreSyncEngine;
class KQCoreSyncOperation;
class KQMergeBase;
class KQMergeFolder;
class KQMergeRootFolder;
namespace platform {
class Error;
}

// One engine's pass: the tree build, the first decision, then the job loop over the engine's
// queues until the engine stops; the routing of decided nodes to the job manager (parked while
// paused, conflicts through the prompt); pause and resume. It is the tree manager's, the
// decision's and the conflict prompt's delegate; they hold it weakly, the engine owns it.
//
// Threads: the pass and the loop run on the pass operation's thread; pause and resume on their
// callers'. The parked list has its own lock.
class SyncPass final : public KQBuildTreeNodeDelegate,
                       public KQDetermineDelegate,
                       public EngineStateSource,
                       public ConflictPrompt::Engine,
                       public std::enable_shared_from_this<SyncPass> {
public:
    explicit SyncPass(KQCoreSyncEngine& engine);
    ~SyncPass() override;
    SyncPass(const SyncPass&) = delete;
    SyncPass& operator=(const SyncPass&) = delete;

    // One pass; returns when the engine is stopped.
    void run();
    void startSyncLoop();
    // One turn; YES when a job was applied.
    bool applyJobs();
    void applySubFiles(const std::shared_ptr<KQMergeBase>& node, bool isNeedLoadLocal);
    // Wraps the node in a job operation and offers it to the job manager (parks it while
    // paused); nothing for no node or a stopped engine; a file conflict waits for the conflict
    // prompt's answer instead.
    void addOperationSyncTask(const std::shared_ptr<KQMergeBase>& node) override;
    void onSyncStateChanage(int64_t state);

    // YES pauses, NO resumes.
    void pauseSyncTask(bool pause);
    void processPauseSync();
    void recoverSync();
    void addPauseAryInSyncQueue();
    // Operations parked while paused (a copy); the stop drops them.
    std::vector<std::shared_ptr<KQCoreSyncOperation>> syncPauseTaskAry() const;
    void dropParkedOperations();

    ConflictPrompt& conflictPrompt();

    // Resends the Finder statuses of the folder's subtree (main thread).
    void forceRefreshChildrenIcons(const std::shared_ptr<KQMergeFolder>& folder);

    // What the tree manager and the decision ask.
    bool isSyncEngineRunning() const override;
    bool isSyncEngineStoped() const override;
    void buildTreeCompleted(const std::shared_ptr<KQMergeRootFolder>& root) override;
    void buildTreeFailed(KQBuildTreeFailReason reason, const std::optional<std::string>& path,
                         const platform::Error* error) override;
    std::string buildTreeWithRootPath() override;
    bool isFinishCacheTreeForSync() override;
    void determineTask(const std::shared_ptr<KQMergeBase>& node) override;
    void placeHolderDetermineTask(const std::shared_ptr<KQMergeBase>& node) override;
    void determinTaskCompleted() override;
    std::string determinWithSyncRootPath() override;

private:
    KQCoreSyncEngine& engine_;
    // A build failure of reasons 4, 5 and 7 asks for a new, full pass; the failed build then
    // ends at its next running test, as it would find the engine after a nested pass.
    std::atomic<bool> rerunPass_{false};

    mutable std::mutex pauseMonitor_;
    std::vector<std::shared_ptr<KQCoreSyncOperation>> syncPauseTaskAry_;

    std::mutex promptMutex_;
    std::shared_ptr<ConflictPrompt> conflictPrompt_;
};
