/*
 * Forwards a failure to KQSyncDataBaseMgr with the database looked up at the moment of the call,
 * so the calling thread decides where it is stored.
 */
#include "app/sync/tree/SyncFailedItems.h"

#include "app/store/KQSyncDataBaseMgr.h"
#include "app/sync/tree/SyncServices.h"

namespace SyncFailedItems {
void add(const std::shared_ptr<KQMergeBase>& node, int64_t job, int64_t reasonCode) {
    KQSyncDataBaseMgr::addFailDetail(syncDatabase(), node, job, reasonCode);
}

void addPath(const std::string& path, int64_t job, int64_t reasonCode) {
    KQSyncDataBaseMgr::addFailedPath(syncDatabase(), path, job, reasonCode);
}
}  // namespace SyncFailedItems
