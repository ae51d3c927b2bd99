/*
 * A null source covers both a missing delegate and one that isn't an EngineStateSource, because
 * the header's dynamic_cast yields null for either.
 */
#include "app/sync/tree/KQAdditions.h"

#include "app/log/KQLog.h"

bool KQAdditions::isEngineRunningSource(const EngineStateSource* source, bool) {
    if (!source) {
        KQLOG_INFO(kKQLogCategorySyncLoop, "delegate is null");
        return false;
    }
    bool running = source->isSyncEngineRunning();
    if (!running) KQLOG_INFO(kKQLogCategorySyncLoop, "engine is not running");
    return running;
}
