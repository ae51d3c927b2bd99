// The pass build: the tree of one pass from disk, database and the server's listings.
#include <chrono>
#include <cmath>

#include "app/core/KQPreferences.h"
#include "app/log/KQLog.h"
#include "app/store/KQDBMgr.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/sync/tree/KQTreeNodeManger.h"
#include "app/sync/tree/SyncRemote.h"
#include "app/sync/tree/SyncServices.h"
#include "app/transport/KQResourceConfig.h"
#include "app/transport/KQUserInfo.h"
#include "app/store/KQDBManager.h"
#include "app/store/KQFileInformationDB.h"
#include "app/store/KQLocalSyncInfo.h"
#include "app/nodes/TreePaths.h"
#include <fmt/format.h>
#include <set>

namespace {
// Measured on the steady clock, so a change of the system time during a build does not distort the
// logged duration.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
}  // namespace

// Runs one whole build and picks its kind: with a usable last sync time the smart build merges the
// server's changes since then, otherwise the full build lists the server's folders. Both return
// nothing, so what is reported at the end depends on running() and not on a result. isCompleted
// stays false from before the choice until after the delegate has been told.
void KQTreeNodeManger::buildCacheTree() {
    clean();
    KQLOG_INFO(kKQLogCategoryBuildTree, "start build cache tree");
    setIsCompleted(false);
    auto start = std::chrono::steady_clock::now();
    // 0 stands for "no last sync": no database, no stored date, or a date not after 1970. The
    // fraction is cut off, so 0.5 seconds also ends as 0 and leads to a full build. The test for >
    // 0 keeps a negative time out of the unsigned cast.
    uint64_t lastSync = 0;
    if (auto mgr = syncDatabase())
        if (auto date = mgr->getLastSyncTime(); date && date->timeIntervalSince1970() > 0)
            lastSync = static_cast<uint64_t>(date->timeIntervalSince1970());
    if (lastSync != 0) {
        KQLOG_INFO(kKQLogCategoryBuildTree, "start smart build cache tree");
        startSmartBuildTree();
        KQLOG_INFO(kKQLogCategoryBuildTree, "smart build tree spend {} second", secondsSince(start));
    } else {
        KQLOG_INFO(kKQLogCategoryBuildTree, "start full build cache tree");
        startBuildTree();
        KQLOG_INFO(kKQLogCategoryBuildTree, "full build tree spend {} second", secondsSince(start));
        KQPreferences::setBaseTimeSyncFlag();
    }
    KQLOG_INFO(kKQLogCategoryBuildTree, "build tree finished");
    // The manager holds its delegate weakly, so it may be gone by now, hence the null test. A
    // build that is no longer running skips the call but still sets isCompleted below.
    if (running())
        if (auto d = delegate()) d->buildTreeCompleted(getRootNode());
    setIsCompleted(true);
}

void KQTreeNodeManger::startBuildTree() {
    setup();
    buildSyncCacheTreeProccess();
}

// Loads the local tree first and then lays the server's listings over it, in the order personal,
// shared, group, public. The first stage that fails ends the build, so later stages are not
// attempted. The root folders are fetched at each stage, after the local load, because that load
// is what finds them.
void KQTreeNodeManger::buildSyncCacheTreeProccess() {
    KQLOG_INFO(kKQLogCategoryBuildTree, "start dbmgr update flag to 1 for allFailItems");
    // The full build does this before it loads anything; the smart build does it as its last step,
    // and only while still running.
    if (auto mgr = syncDatabase()) mgr->updateFlagToRead();
    KQLOG_INFO(kKQLogCategoryBuildTree, "start load local tree");
    if (!loadLocalAllSubItemsOld()) {
        KQLOG_ERROR(kKQLogCategoryBuildTree, "load local tree failed");
        return;
    }
    int status = 0;
    // Captures status by reference, so the line shows its value at the time of the call: 0 from
    // the early returns, 1 once all the listings have loaded. A failed local load returns without
    // it.
    auto finish = [&] { KQLOG_INFO(kKQLogCategoryBuildTree, "build tree complete, status: {}", status); };
    KQLOG_INFO(kKQLogCategoryBuildTree, "start load server-pensonal");
    // Without this flag only the personal listing is left out; the other three still load.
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

void KQTreeNodeManger::startSmartBuildTree() {
    setup();
    smartBuildSyncCacheTreeProccess();
}

// Collects the change lists of all four targets before the tree is touched, so a build given up
// for too many changes ends without a local load.
void KQTreeNodeManger::smartBuildSyncCacheTreeProccess() {
    eventsMgr().clear();
    struct Target {
        int64_t type;
        const char* will;
        const char* failed;
    };
    // The order is fixed: changes[i] belongs to kTargets[i], and the sum, the log line and the
    // merge call below address the lists by index. Each failure text needs exactly two
    // placeholders, for the row and the error.
    static constexpr Target kTargets[] = {
        {kKQSyncTargetPersonal, "will request server changes for personalTarget",
         "get personal folder changed file list failed!\nsyncInfo: {}\nerror: {}"},
        {kKQSyncTargetShare, "will request server changes for shareFolderTarget",
         "get shared folder changed file list failed!\nsyncInfo: {}\nerror: {}"},
        {kKQSyncTargetGroup, "will request server changes for groupFolderTarget",
         "get group folder changed file list failed!\nsyncInfo: {}\nerror: {}"},
        {kKQSyncTargetPublic, "will request server changes for publicFolderTarget",
         "get public folder changed file list failed!\nsyncInfo: {}\nerror: {}"},
    };
    Json changes[4];
    for (size_t i = 0; i < 4; ++i) {
        KQLOG_INFO(kKQLogCategoryBuildTree, "{}", kTargets[i].will);
        auto list = getServerChangedFolders(kTargets[i].type, [&](const std::optional<KQLocalSyncInfo>& row,
                                                                  const platform::Error* error) {
            KQLOG_ERROR(kKQLogCategoryBuildTree, fmt::runtime(kTargets[i].failed),
                        row ? row->description() : std::string("(null)"),
                        error ? error->description() : std::string("(null)"));
            failBuild(ChangeListFailed, rootPath(), error);
        });
        // A missing list becomes an empty array so that size() and the merge can use it. Whether
        // the loop goes on is decided by running() alone, which also covers a stop that reported
        // no failure.
        changes[i] = list.value_or(Json::array());
        if (!running()) return;
    }
    const size_t total = changes[0].size() + changes[1].size() + changes[2].size() + changes[3].size();
    // Counts entries over all targets together: 40 + 30 + 20 + 10 = 100 still merges, one more
    // fails the build.
    if (total > kSmartBuildChangeLimit) {
        KQLOG_ERROR(kKQLogCategoryBuildTree,
                    "server changed folders number greater than 100! personal changed: {}, shared changed: {}, group "
                    "changed: {}, public changed: {}",
                    changes[0].size(), changes[1].size(), changes[2].size(), changes[3].size());
        platform::Error error("too many files changed", 101);
        failBuild(TooManyChanges, rootPath(), &error);
        return;
    }
    KQLOG_INFO(kKQLogCategoryBuildTree, "start loadMergeCacheTreeWithPersonalChanges");
    loadMergeCacheTreeWithPersonalChanges(changes[0], changes[1], {}, changes[2], changes[3]);
}

// Gives the folders to ask the server about for one target. Folder rows pass unchanged, while a
// file row is replaced by a row for its parent folder, built from the database. File rows without
// a database, a file record or a parent record are dropped. After a stop the result holds only
// what was gathered so far.
std::vector<KQLocalSyncInfo> KQTreeNodeManger::filterSyncseting(int64_t target) {
    std::vector<KQLocalSyncInfo> out;
    auto list = syncSettingList();
    if (!list) return out;
    auto mgr = syncDatabase();
    std::set<std::string> parents;
    for (const auto& row : *list) {
        if (!running()) return out;
        if (row.syncInfoType() != target) continue;
        if (row.isDir()) {
            out.push_back(row);
            continue;
        }
        // A file synced on its own stands for its folder.
        if (!mgr) continue;
        auto fileRow = mgr->getFileInformationDBWithResourcekey(row.resourceKey());
        if (!fileRow || !fileRow->parentPath()) continue;
        const std::string parent = *fileRow->parentPath();
        // Three synced files in one folder yield a single row. Only parents derived from files are
        // remembered, so a folder that is also synced itself can appear a second time.
        if (parents.count(parent)) continue;
        auto parentRow = mgr->queryItemRelativePathFromFileInformationDB(parent);
        if (!parentRow) continue;
        parents.insert(parent);
        KQLocalSyncInfo folder;
        folder.setResourceKey(parentRow->resourceKey().value_or(""));
        folder.setLocalPath(parentRow->relativePath().value_or(parent));
        folder.setServerPath(parentRow->relativePath().value_or(parent));
        // Type and folder flag must be set, because getServerChangedFolders skips rows of another
        // type and rows that are not folders.
        folder.setSyncInfoType(row.syncInfoType());
        folder.setIsDir(parentRow->isFolder() ? 1 : 0);
        out.push_back(folder);
    }
    return out;
}

// An empty array means nothing changed or nothing is synced for the target; none means a failed
// request, no last sync time, or a stop. The failure handler is called for the first two of these,
// not for a stop.
std::optional<KQTreeNodeManger::Json> KQTreeNodeManger::getServerChangedFolders(int64_t target,
                                                                                const ChangeFailure& failure) {
    auto rows = filterSyncseting(target);
    auto mgr = syncDatabase();
    auto last = mgr ? mgr->getLastSyncTime() : std::nullopt;
    // A last sync time can only come from an existing database, so past this point mgr is set,
    // which the unguarded mgr->dbManager() below relies on.
    if (!last) {
        if (failure) failure(std::nullopt, nullptr);
        return std::nullopt;
    }
    Json result = Json::array();
    for (const auto& row : rows) {
        if (!running()) break;
        if (row.syncInfoType() != target || !row.isDir()) continue;
        KQLOG_INFO(kKQLogCategoryBuildTree, "request update list for fileName: {}, reskey: {}, syncType: {}",
                   row.localPath().value_or(""), row.resourceKey().value_or(""), row.syncInfoType());
        // The server call takes whole milliseconds: 1700000000.25 seconds become 1700000000250.
        int64_t base = static_cast<int64_t>(last->timeIntervalSince1970() * 1000.0);
        // Personal rows all ask with the key "root". For other targets the key is that of the
        // folder above the row's server path, and the row's own key is used when the database has
        // no such folder or its key is empty.
        std::string key = "root";
        if (target != kKQSyncTargetPersonal) {
            key = row.resourceKey().value_or("");
            std::string parent = TreePaths::withoutLastComponent(row.serverPath().value_or(""));
            if (auto dbm = mgr->dbManager())
                if (auto parentRow = dbm->getFileInfoByRelativePath(parent);
                    parentRow && parentRow->resourceKey() && !parentRow->resourceKey()->empty())
                    key = *parentRow->resourceKey();
        }
        const int64_t location = KQResourceConfig::resourceLocationForPath(row.serverPath().value_or(""));
        platform::Error error;
        auto list = syncRemote().getUpdateListV2(key, location, base, &error);
        if (!list) {
            if (failure) failure(row, &error);
            return std::nullopt;
        }
        for (const auto& entry : *list) result.push_back(entry);
        // Every personal row would send the same key, so one request is enough.
        if (target == kKQSyncTargetPersonal) break;
    }
    // A stop may have left the loop early with part of the rows asked, so the partial result is
    // discarded.
    if (!running()) return std::nullopt;
    return result;
}

// Merges the four change lists into a freshly loaded local tree. Cancelled shares are removed and
// the synced-folder list is refreshed before that load. If the load fails, no server data is
// merged.
void KQTreeNodeManger::loadMergeCacheTreeWithPersonalChanges(const Json& personal, const Json& shared,
                                                             const std::vector<KQLocalSyncInfo>& canceledShares,
                                                             const Json& group, const Json& pub) {
    if (!running()) return;
    if (!canceledShares.empty()) {
        KQLOG_INFO(kKQLogCategoryBuildTree, "start deleteCanceledShareFolder");
        deleteCanceledShareFolder(canceledShares);
        syncSettingListChanged();
    }
    KQLOG_INFO(kKQLogCategoryBuildTree, "start loadLocalAllSubItemsOld");
    if (!loadLocalAllSubItemsOld()) return;
    KQLOG_INFO(kKQLogCategoryBuildTree, "start loadServerRootFileChanges personalRoot");
    loadServerRootFileChanges(getPersonalRootNode());
    if (KQUserInfo::singleUserInfo().isUserivatefolder()) {
        KQLOG_INFO(kKQLogCategoryBuildTree, "start loadChangesFolderFileListFromServer personalRoot");
        loadChangesFolderFileListFromServer(getPersonalRootNode(), personal);
    }
    KQLOG_INFO(kKQLogCategoryBuildTree, "start loadChangesFolderFileListFromServer sharedRoot");
    loadChangesFolderFileListFromServer(getSharedRootNode(), shared);
    KQLOG_INFO(kKQLogCategoryBuildTree, "start checkSharedRootChanges sharedRoot");
    // Runs after the shared change list has been merged; no other root has this extra step.
    checkSharedRootChanges(getSharedRootNode());
    KQLOG_INFO(kKQLogCategoryBuildTree, "start loadChangesForRootGroupAndPublicFromServer groupRoot");
    loadChangesForRootGroupAndPublicFromServer(getGroupRootNode(), group);
    KQLOG_INFO(kKQLogCategoryBuildTree, "start loadChangesForRootGroupAndPublicFromServer publicRoot");
    loadChangesForRootGroupAndPublicFromServer(getPublicRootNode(), pub);
    if (running()) {
        KQLOG_INFO(kKQLogCategoryBuildTree, "start dbmgr update flag to 1 for allFailItems");
        if (auto mgr = syncDatabase()) mgr->updateFlagToRead();
    }
}
