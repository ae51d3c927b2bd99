#include "app/sync/intake/KQCacheManager.h"

#include <algorithm>

#include "app/core/KQCommonDef.h"
#include "platform/text/Normalization.h"

namespace {
bool samePath(const OptionalText& a, const OptionalText& b) {
    return a && b && platform::Normalization::nfd(*a) == platform::Normalization::nfd(*b);
}
}  // namespace

KQCacheManager::KQCacheManager(StopTest isSyncEngineStoped) : isSyncEngineStoped_(std::move(isSyncEngineStoped)) {}

void KQCacheManager::addJobToCache(const JobInfoRef& job) {
    if (!job) return;
    {
        std::lock_guard lock(lock_);
        switch (job->eventType()) {
        case kKQChangeEventServerDelete: mergeDelete(job); break;
        case kKQChangeEventServerRename:
            if (serverCache_.empty())
                serverCache_.push_back(job);
            else
                mergeRename(job);
            break;
        default: serverCache_.push_back(job); break;
        }
    }
    Observer observer;
    {
        std::lock_guard lock(observerMutex_);
        observer = observer_;
    }
    if (observer) observer(kServerCacheKey);
}

// Buffered adds at or below the deleted path are dropped. The delete itself always goes on: a
// delete of an item that is not there is harmless, a dropped one can leave a stale local copy.
void KQCacheManager::mergeDelete(const JobInfoRef& job) {
    std::vector<JobInfoRef> marked;
    for (auto it = serverCache_.rbegin(); it != serverCache_.rend(); ++it) {
        if (isStopped()) break;
        const auto& buffered = *it;
        if (buffered->eventType() != kKQChangeEventServerAdd) continue;
        auto relation = KQCommonDef::comparePath(buffered->serverPath(), job->serverPath());
        if (relation == kKQPathRelationSame || relation == kKQPathRelationInside) marked.push_back(buffered);
    }
    std::erase_if(serverCache_, [&](const JobInfoRef& j) {
        return std::find(marked.begin(), marked.end(), j) != marked.end();
    });
    serverCache_.push_back(job);
}

// A buffered add of the renamed path takes the new path; a buffered rename onto the renamed path
// now ends at the new path (A→B then B→C becomes A→C). A rename that rewrote a buffered job is
// not appended.
void KQCacheManager::mergeRename(const JobInfoRef& job) {
    bool rewritten = false;
    for (const auto& buffered : serverCache_) {
        if (isStopped()) break;
        if (buffered->eventType() == kKQChangeEventServerAdd && samePath(buffered->serverPath(), job->serverPath())) {
            buffered->setServerPath(job->destPath());
            rewritten = true;
        } else if (buffered->eventType() == kKQChangeEventServerRename &&
                   samePath(buffered->destPath(), job->serverPath())) {
            buffered->setDestPath(job->destPath());
            rewritten = true;
        }
    }
    if (!rewritten) serverCache_.push_back(job);
}

void KQCacheManager::setObserver(Observer observer) {
    std::lock_guard lock(observerMutex_);
    observer_ = std::move(observer);
}

void KQCacheManager::drain(const std::function<void(const JobInfoRef&)>& sink) {
    std::lock_guard lock(lock_);
    for (const auto& job : serverCache_)
        if (sink) sink(job);
    serverCache_.clear();
}
