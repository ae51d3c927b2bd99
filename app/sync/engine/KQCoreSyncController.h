#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/core/shared/KQSyncDefines.h"
#include "app/sync/engine/KQCoreSyncEngine.h"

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
    // The entry for local changes: queues the job and returns at once.
    void onLocalUpdateWithPath(const std::string& path, const std::optional<std::string>& destPath,
                               KQChangeEvent eventType, KQSyncTarget syncTarget, bool isFolder);
    // Queued local jobs, oldest first; taking them empties the cache.
    std::vector<LocalUpdate> takeLocalUpdates();
    // Waits until at least count jobs are queued; false at the time-out.
    bool waitForLocalUpdates(size_t count, std::chrono::milliseconds timeout);
    // Called for every job as it is queued, on the caller's thread (none: no call).
    void setLocalUpdateObserver(std::function<void(const LocalUpdate&)> observer);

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
    std::condition_variable localUpdatesCv_;
    std::vector<LocalUpdate> localUpdates_;
    std::function<void(const LocalUpdate&)> localUpdateObserver_;
    std::atomic<KQCoreSyncEngine*> engine_{nullptr};
    mutable std::mutex mutex_;
    std::optional<std::vector<std::string>> adminFilterList_;
};
