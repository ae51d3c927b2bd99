// Synced folder pairs and the last sync time.
#include "app/log/KQLog.h"
#include "app/store/KQDBManager.h"
#include "app/store/DBQuery.h"

using platform::db::Condition;
using R = KQLocalSyncInfo;

std::optional<platform::Date> KQDBManager::getLastSyncTime() {
    auto db = dataBase();
    auto rows = db ? db->getObjects(R::binding(), R::tableNewName(), std::nullopt, 1) : std::nullopt;
    if (!rows || rows->empty()) {
        KQLOG_LOCAL(kKQLogCategoryDB, "db can't find data for KQLocalSyncInfo");
        return std::nullopt;
    }
    return platform::Date(rows->front().lastTime());
}

bool KQDBManager::setLastSyncTime(const std::optional<platform::Date>& date) {
    auto db = dataBase();
    double seconds = date ? date->timeIntervalSince1970() : 0;
    bool ok = db && db->updateColumn(R::tableNewName(), "lastTime", seconds);
    dropLocalSyncInfoRows();
    if (!ok) KQLOG_LOCAL(kKQLogCategoryDB, "db can't set last sync time for KQLocalSyncInfo");
    return ok;
}

KQDBManager::List<R> KQDBManager::getAllLocalSyncInfos() {
    auto db = dataBase();
    auto rows = DBQuery::noneIfEmpty(db ? db->getObjects(R::binding(), R::tableNewName()) : std::nullopt);
    if (!rows) KQLOG_LOCAL(kKQLogCategoryDB, "db can't find datas for KQLocalSyncInfo");
    return rows;
}

std::shared_ptr<const std::vector<R>> KQDBManager::localSyncInfoRows() {
    uint64_t generation = 0;
    {
        std::lock_guard lock(pairRowsMutex_);
        if (pairRows_) return pairRows_;
        generation = pairRowsGeneration_;
    }
    auto db = dataBase();
    auto rows = db ? db->getObjects(R::binding(), R::tableNewName()) : std::nullopt;
    if (!rows) return nullptr;
    auto shared = std::make_shared<const std::vector<R>>(std::move(*rows));
    std::lock_guard lock(pairRowsMutex_);
    if (generation == pairRowsGeneration_) pairRows_ = shared;
    return shared;
}

void KQDBManager::dropLocalSyncInfoRows() {
    std::lock_guard lock(pairRowsMutex_);
    ++pairRowsGeneration_;
    pairRows_.reset();
}

KQDBManager::List<R> KQDBManager::getLocalSyncInfosByTarget(int64_t target) {
    auto db = dataBase();
    auto where = Condition::like("syncInfoType", platform::db::escapeLike(std::to_string(target)));
    auto rows = DBQuery::noneIfEmpty(db ? db->getObjects(R::binding(), R::tableNewName(), where) : std::nullopt);
    if (!rows) KQLOG_LOCAL(kKQLogCategoryDB, "db can't find datas for KQLocalSyncInfo by syncInfoType '{}'", target);
    return rows;
}

KQDBManager::List<R> KQDBManager::getLocalSyncInfosLikeServerPath(const OptionalText& serverPath) {
    if (DBQuery::isEmpty(serverPath)) return std::nullopt;
    auto db = dataBase();
    if (!db) return std::nullopt;
    return DBQuery::noneIfEmpty(
        db->getObjects(R::binding(), R::tableNewName(), DBQuery::pathOrUnder("serverPath", *serverPath)));
}

std::optional<R> KQDBManager::getLocalSyncInfo(const OptionalText& serverPath) {
    if (DBQuery::isEmpty(serverPath)) return std::nullopt;
    auto db = dataBase();
    auto rows = db ? db->getObjects(R::binding(), R::tableNewName(), DBQuery::pathEquals("serverPath", serverPath))
                   : std::nullopt;
    auto first = DBQuery::first(rows);
    if (!first) KQLOG_LOCAL(kKQLogCategoryDB, "db can't find datas for KQLocalSyncInfo by serverPath '{}'", *serverPath);
    return first;
}

bool KQDBManager::addOrUpdateSyncInfo(R* info) {
    if (!info) return false;
    auto db = dataBase();
    bool inserted = false;
    // The lookup runs inside the write's transaction, so two writers of one pair cannot both insert.
    bool ok = db && db->runTransaction([&] {
        auto where = DBQuery::isEmpty(info->resourceKey())
                         ? DBQuery::pathEquals("serverPath", info->serverPath())
                         : Condition::eq("resourceKey", *info->resourceKey());
        auto found = db->getObjects(R::binding(), R::tableNewName(), where);
        if (!found) return false;
        if (!found->empty()) {
            info->setID(found->front().ID());
            return db->insertOrReplaceObject(R::binding(), R::tableNewName(), *info);
        }
        inserted = true;
        return db->insertObjects(R::binding(), R::tableNewName(), {*info});
    });
    dropLocalSyncInfoRows();
    if (ok && inserted) KQLOG_LOCAL(kKQLogCategoryDB, "local syncinfo has been insert {}", info->description());
    if (!ok)
        KQLOG_INFO(kKQLogCategoryDB, "db can't insert or update data for KQLocalSyncInfo with info '{}'", info->description());
    return ok;
}

bool KQDBManager::updateSyncInfoAtPaths(R* info, const OptionalText& oldLocalPath, const OptionalText& oldServerPath) {
    if (!info || DBQuery::isEmpty(oldLocalPath) || DBQuery::isEmpty(oldServerPath)) return false;
    auto db = dataBase();
    bool ok = db && db->runTransaction([&] {
        auto where = Condition::andOf(DBQuery::pathEquals("localPath", oldLocalPath),
                                      DBQuery::pathEquals("serverPath", oldServerPath));
        auto found = db->getObjects(R::binding(), R::tableNewName(), where);
        if (!found || found->empty()) return false;
        info->setID(found->front().ID());
        return db->insertOrReplaceObject(R::binding(), R::tableNewName(), *info);
    });
    dropLocalSyncInfoRows();
    if (!ok) KQLOG_INFO(kKQLogCategoryDB, "db can't update data for KQLocalSyncInfo with info '{}'", info->description());
    return ok;
}

bool KQDBManager::deleteSyncInfo(const R* info) {
    if (!info) return false;
    KQLOG_LOCAL(kKQLogCategoryDB, "will delete sync: {}", info->description());
    auto db = dataBase();
    auto where = DBQuery::isEmpty(info->resourceKey()) ? DBQuery::pathEquals("localPath", info->localPath())
                                                         : Condition::eq("resourceKey", *info->resourceKey());
    bool ok = db && db->deleteObjects(R::tableNewName(), where);
    dropLocalSyncInfoRows();
    if (ok) KQLOG_LOCAL(kKQLogCategoryDB, "local syncinfo has been delete {}", info->description());
    return ok;
}

bool KQDBManager::deleteSyncInfoBySyncNo(int32_t syncNo) {
    KQLOG_LOCAL(kKQLogCategoryDB, "will delete local sync: {}", syncNo);
    auto db = dataBase();
    bool ok = db && db->deleteObjects(R::tableNewName(), Condition::eq("id", int64_t(syncNo)));
    dropLocalSyncInfoRows();
    if (ok) KQLOG_LOCAL(kKQLogCategoryDB, "local syncinfo has been delete with syncNo {}", syncNo);
    return ok;
}

bool KQDBManager::deleteAllLocalSyncInfos() {
    KQLOG_INFO(kKQLogCategoryDB, "will delete all local sync infos");
    auto db = dataBase();
    bool ok = db && db->deleteObjects(R::tableNewName());
    dropLocalSyncInfoRows();
    if (ok) KQLOG_INFO(kKQLogCategoryDB, "all local sync infos has been deleted");
    return ok;
}
