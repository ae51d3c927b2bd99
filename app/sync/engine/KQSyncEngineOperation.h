#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/Operation.h"

class KQCoreSyncEngine;

// One pass of the sync engine, run on the controller's one-wide pass queue.
class KQSyncEngineOperation : public platform::Operation {
public:
    // Logs "init sync engine operation: %@".
    explicit KQSyncEngineOperation(const std::string& name);
    // Logs "dealloc sync engine operation: %@" and calls the release handler.
    ~KQSyncEngineOperation() override;

    void main() override;
    void cancel() override;

    KQCoreSyncEngine* syncEngine() const { return syncEngine_; }
    void setSyncEngine(KQCoreSyncEngine* engine) { syncEngine_ = engine; }
    const std::string& threadName() const { return threadName_; }
    // Called once when the operation is released (the controller learns that a new pass may
    // start).
    void setReleaseHandler(std::function<void()> handler) { releaseHandler_ = std::move(handler); }
    // "%@: isFinished: %d, isExecuting: %d".
    std::string description() const;

private:
    KQCoreSyncEngine* syncEngine_ = nullptr;  // the process's one engine outlives every pass
    std::string threadName_;
    std::function<void()> releaseHandler_;
};
