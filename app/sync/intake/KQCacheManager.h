#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/core/KQJobInfo.h"

// Hand-off buffer between the change doors and the engine. Server deletes and renames are merged
// with the server jobs still buffered; every append is announced to the observer, which drains
// the buffer (on the appending thread, after the append has let go of the lock).
class KQCacheManager {
public:
    static constexpr const char* kServerCacheKey = "serverCache";
    using StopTest = std::function<bool()>;
    using Observer = std::function<void(const std::string& keyPath)>;

    explicit KQCacheManager(StopTest isSyncEngineStoped = nullptr);

    void addJobToCache(const JobInfoRef& job);
    // Told "serverCache" after every append (none: no call).
    void setObserver(Observer observer);
    // Hands every buffered job, oldest first, to sink and empties the buffer, holding the lock.
    void drain(const std::function<void(const JobInfoRef&)>& sink);

private:
    bool isStopped() const { return isSyncEngineStoped_ && isSyncEngineStoped_(); }
    void mergeDelete(const JobInfoRef& job);
    void mergeRename(const JobInfoRef& job);

    const StopTest isSyncEngineStoped_;
    mutable std::recursive_mutex lock_;
    std::vector<JobInfoRef> serverCache_;
    std::mutex observerMutex_;
    Observer observer_;
};
