/*
 * Runs one engine pass as an operation: main enters proccessSync with the environment's services
 * installed, cancel reports the end early, and the destructor tells the release handler.
 */
#include "app/sync/engine/KQSyncEngineOperation.h"

#include "app/log/KQLog.h"
#include "app/sync/engine/KQCoreSyncEngine.h"
#include "app/sync/engine/SyncEnvironment.h"

KQSyncEngineOperation::KQSyncEngineOperation(const std::string& name) : threadName_(name) {
    setName(name);
    KQLogInfo(kKQLogCategorySyncControl, "init sync engine operation: " + description());
}

KQSyncEngineOperation::~KQSyncEngineOperation() {
    // Runs on whichever thread drops the last reference, with the object already being destroyed,
    // so the handler must not keep a pointer to it.
    if (releaseHandler_) releaseHandler_();
    KQLogInfo(kKQLogCategorySyncControl, "dealloc sync engine operation: " + description());
}

void KQSyncEngineOperation::main() {
    // A pass cancelled before its main begins does no work here.
    if (isCancelled() || !syncEngine_) return;
    SyncServices::Scope scope(servicesOf(syncEngine_->environment()));
    syncEngine_->proccessSync();
}

void KQSyncEngineOperation::cancel() {
    KQLogInfo(kKQLogCategorySyncControl, "cancel sync engine operation: " + description());
    platform::Operation::cancel();
    // A running pass counts as over for its queue at once; it ends by itself at the stop flag.
    if (isExecuting()) {
        setIsExecuting(false);
        setIsFinished(true);
    }
}

std::string KQSyncEngineOperation::description() const {
    return threadName_ + ": isFinished: " + std::to_string(isFinished() ? 1 : 0) +
           ", isExecuting: " + std::to_string(isExecuting() ? 1 : 0);
}
