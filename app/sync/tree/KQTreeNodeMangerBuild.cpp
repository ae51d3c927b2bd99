// The pass build: the tree of one pass from disk, database and the server's listings.
#include <chrono>
#include <cmath>

#include "app/core/KQPreferences.h"
#include "app/logging/KQLog.h"
#include "app/store/KQDBMgr.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/sync/tree/KQTreeNodeManger.h"
#include "app/transport/KQUserInfo.h"

namespace {
std::shared_ptr<KQDBMgr> db() { return KQSyncDataBaseMgr::shareManager().getDBMgr(); }

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
}  // namespace

void KQTreeNodeManger::buildCacheTree() {
    clean();
    KQLOG_INFO(kKQLogCategoryBuildTree, "start build cache tree");
    setIsCompleted(false);
    auto start = std::chrono::steady_clock::now();
    uint64_t lastSync = 0;
    if (auto mgr = db())
        if (auto date = mgr->getLastSyncTime(); date && date->timeIntervalSince1970() > 0)
            lastSync = static_cast<uint64_t>(date->timeIntervalSince1970());
    // Only the full build is built so far: a recorded last-sync time still gets a full build,
    // which merges every server change the change lists would report.
    (void)lastSync;
    KQLOG_INFO(kKQLogCategoryBuildTree, "start full build cache tree");
    startBuildTree();
    KQLOG_INFO(kKQLogCategoryBuildTree, "full build tree spend {} second", secondsSince(start));
    KQPreferences::setBaseTimeSyncFlag();
    KQLOG_INFO(kKQLogCategoryBuildTree, "build tree finished");
    if (running())
        if (auto d = delegate()) d->buildTreeCompleted(getRootNode());
    setIsCompleted(true);
}

void KQTreeNodeManger::startBuildTree() {
    setup();
    buildSyncCacheTreeProccess();
}

void KQTreeNodeManger::buildSyncCacheTreeProccess() {
    KQLOG_INFO(kKQLogCategoryBuildTree, "start dbmgr update flag to 1 for allFailItems");
    if (auto mgr = db()) mgr->updateFlagToRead();
    KQLOG_INFO(kKQLogCategoryBuildTree, "start load local tree");
    if (!loadLocalAllSubItemsOld()) {
        KQLOG_ERROR(kKQLogCategoryBuildTree, "load local tree failed");
        return;
    }
    int status = 0;
    auto finish = [&] { KQLOG_INFO(kKQLogCategoryBuildTree, "build tree complete, status: {}", status); };
    KQLOG_INFO(kKQLogCategoryBuildTree, "start load server-pensonal");
    if (KQUserInfo::singleUserInfo().isUserivatefolder()) {
        if (!loadServerListForNode(getPersonalRootNode())) {
            KQLOG_ERROR(kKQLogCategoryBuildTree, "load server-pensonal failed");
            KQLOG_ERROR(kKQLogCategoryBuildTree, "load server-shared failed");
            KQLOG_ERROR(kKQLogCategoryBuildTree, "load server-group failed");
            return finish();
        }
    }
    KQLOG_INFO(kKQLogCategoryBuildTree, "start load server-shared");
    if (!loadServerListForNode(getSharedRootNode())) {
        KQLOG_ERROR(kKQLogCategoryBuildTree, "load server-shared failed");
        KQLOG_ERROR(kKQLogCategoryBuildTree, "load server-group failed");
        return finish();
    }
    KQLOG_INFO(kKQLogCategoryBuildTree, "start load server-group");
    if (!loadServerGroupListForNode(getGroupRootNode())) {
        KQLOG_ERROR(kKQLogCategoryBuildTree, "load server-group failed");
        return finish();
    }
    KQLOG_INFO(kKQLogCategoryBuildTree, "start load server-public");
    if (!loadServerGroupListForNode(getPublicRootNode())) {
        KQLOG_ERROR(kKQLogCategoryBuildTree, "load server-public failed");
        return finish();
    }
    status = 1;
    finish();
}
