/*
 * Runs passes one at a time; the line is free once the queue is empty and the shared release flag
 * is set.
 */
#include "app/sync/engine/SyncPassLine.h"

#include "app/sync/engine/KQSyncEngineOperation.h"

SyncPassLine::SyncPassLine(TimerMaker timers) : timers_(std::move(timers)) { queue_.setMaxConcurrentOperationCount(1); }

void SyncPassLine::addPass(const std::shared_ptr<KQSyncEngineOperation>& pass) {
    // The handler holds the flag itself, so it can outlive this object.
    pass->setReleaseHandler([released = released_] { released->store(true); });
    // Cleared before queuing, or a quick release could be overwritten and the line stay busy.
    released_->store(false);
    queue_.addOperation(pass);
}

bool SyncPassLine::isFree() const { return queue_.operationCount() == 0 && released_->load(); }

std::shared_ptr<platform::TimerSource> SyncPassLine::makeTimer(Timer kind, const std::shared_ptr<platform::Queue>& queue) const {
    if (timers_) return timers_(kind, queue);
    return platform::TimerSource::create(queue);
}
