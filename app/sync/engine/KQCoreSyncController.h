// Stand-in: the least form of the sync controller (filter list, stop flag, local job intake); the sync engine replaces it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/core/shared/KQSyncDefines.h"
#include "app/sync/engine/KQCoreSyncEngine.h"

class KQJobInfo;
class KQLocalSyncInfo;

// The process-wide sync controller.
class KQCoreSyncController {
public:
    static KQCoreSyncController& sharedInstance();

    // File-name extensions (without the dot) the administrator forbids to synchronise; none
    // while the list has not been loaded.
    std::optional<std::vector<std::string>> adminFilterList() const;
    void setAdminFilterList(const std::optional<std::vector<std::string>>& list);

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

    // The engine's job intake for server changes; none is ignored. Jobs wait here, oldest first,
    // until the engine takes them.
    void addJobToSyncEngine(const std::shared_ptr<KQJobInfo>& job);
    std::vector<std::shared_ptr<KQJobInfo>> takeServerJobs();
    bool waitForServerJobs(size_t count, std::chrono::milliseconds timeout);
    // Called for every job as it is taken in, on the caller's thread.
    void setServerJobObserver(std::function<void(const std::shared_ptr<KQJobInfo>&)> observer);

    // Makes the synced folders' push topics current (the push channel installs the committer).
    using SyncRows = std::shared_ptr<const std::vector<KQLocalSyncInfo>>;
    using TopicCommitter = std::function<void(const SyncRows& rows)>;
    void commitTopicsBy(const SyncRows& rows);
    void setTopicCommitter(TopicCommitter committer);
    bool hasTopicCommitter() const;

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
    TopicCommitter topicCommitter_;
    std::atomic<KQCoreSyncEngine*> engine_{nullptr};
    mutable std::mutex mutex_;
    std::optional<std::vector<std::string>> adminFilterList_;
};
