#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/OperationQueue.h"

class KQSyncEngineOperation;

// Where the sync passes run one after another: the one-wide pass queue, the numbering of the
// launches, whether the last pass operation is gone, the restart ticks spent waiting for it,
// and the timers that drive the passes (the restart timer and the task-count timer).
//
// Threads: every member may be called on any thread.
class SyncPassLine {
public:
    enum class Timer { Restart, TaskCount };
    // Makes a timer of the kind on the queue.
    using TimerMaker = std::function<std::shared_ptr<platform::TimerSource>(Timer kind,
                                                                            const std::shared_ptr<platform::Queue>& queue)>;

    // No maker: plain timers on the queue.
    explicit SyncPassLine(TimerMaker timers = {});
    SyncPassLine(const SyncPassLine&) = delete;
    SyncPassLine& operator=(const SyncPassLine&) = delete;

    platform::OperationQueue& queue() { return queue_; }
    // The number of the next launch; the first is 1.
    int64_t takeLaunchNumber() { return ++launches_; }
    // Queues the pass; the line stays busy until the operation is released.
    void addPass(const std::shared_ptr<KQSyncEngineOperation>& pass);
    // No operation queued and the last pass released.
    bool isFree() const;

    // The restart ticks that found the line busy since the count was last reset.
    int64_t waitTicks() const { return waitTicks_.load(); }
    // Counts one more busy tick; answers the count.
    int64_t countWaitTick() { return ++waitTicks_; }
    void resetWaitTicks() { waitTicks_.store(0); }

    std::shared_ptr<platform::TimerSource> makeTimer(Timer kind, const std::shared_ptr<platform::Queue>& queue) const;

private:
    platform::OperationQueue queue_{"sync thread queue"};
    // Shared with the release handler of the pass in the queue.
    const std::shared_ptr<std::atomic<bool>> released_ = std::make_shared<std::atomic<bool>>(true);
    std::atomic<int64_t> launches_{0};
    std::atomic<int64_t> waitTicks_{0};
    const TimerMaker timers_;
};
