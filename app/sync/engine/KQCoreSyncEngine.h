#pragma once

#include <atomic>

#include "app/sync/engine/KQEngineStateSource.h"

// The sync engine's three state flags and the queries over them. Each flag is read and written
// atomically from any thread.
class KQCoreSyncEngine : public KQEngineStateSource {
public:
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
    }
    void markBuildFailed() {
        isReady_.store(false);
        isstop_.store(true);
    }
    void setPause(bool pause) { pause_.store(pause); }

private:
    std::atomic<bool> isstop_{true};
    std::atomic<bool> pause_{false};
    std::atomic<bool> isReady_{false};
};
