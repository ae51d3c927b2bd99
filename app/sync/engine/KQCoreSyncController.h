// Stand-in: the least form of the sync controller (filter list, stop flag, local job intake); the sync engine replaces it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/core/shared/KQSyncDefines.h"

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

    // Whether the sync engine is stopped; NO while no engine exists.
    bool isSyncEngineStoped() const;
    void setIsSyncEngineStoped(bool stopped);

private:
    KQCoreSyncController() = default;
    std::function<void(const LocalUpdate&)> localUpdateObserver_;
    bool isSyncEngineStoped_ = false;
    mutable std::mutex mutex_;
    std::optional<std::vector<std::string>> adminFilterList_;
};
