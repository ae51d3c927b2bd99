/*
 * Looks up the calling thread's database anew on each call and hands it with the node to
 * KQSyncDataBaseMgr; removeAt alone speaks to the database directly.
 */
#include "app/sync/tree/SyncNodeRows.h"

#include "app/store/KQSyncDataBaseMgr.h"
#include "app/sync/tree/SyncServices.h"

namespace SyncNodeRows {
bool save(const std::shared_ptr<KQMergeBase>& node) { return KQSyncDataBaseMgr::saveNodeInfo(syncDatabase(), node); }

bool saveRow(const std::shared_ptr<KQMergeBase>& node) { return KQSyncDataBaseMgr::saveNodeRow(syncDatabase(), node); }

bool saveFolder(const std::shared_ptr<KQMergeBase>& node, const OptionalText& originPath) {
    return KQSyncDataBaseMgr::saveFolderRow(syncDatabase(), node, originPath);
}

bool remove(const std::shared_ptr<KQMergeBase>& node) { return KQSyncDataBaseMgr::deleteNodeRow(syncDatabase(), node); }

bool removeAt(const OptionalText& relativePath, bool isFolder) {
    auto db = syncDatabase();
    // The database is tested first because this call goes through the pointer itself; without one
    // the answer is false.
    return db && db->deleteItemFromFileInfoWithPath(relativePath, isFolder);
}

void queue(const std::shared_ptr<KQMergeBase>& node) { KQSyncDataBaseMgr::shareManager().addNodeInfoToSqlite(syncDatabase(), node); }
}  // namespace SyncNodeRows
