// Item records.
#include <fmt/format.h>

#include "app/log/KQLog.h"
#include "app/store/KQDBManager.h"
#include "app/store/DBQuery.h"

using platform::db::Condition;
using R = KQFileInformationDB;

namespace {
// The failed-item file has a helper with the same name and parameters but another row type. The
// unnamed namespace keeps the two apart when the program is linked.
KQDBManager::List<R> select(const KQDBManager::DatabasePtr& db, const std::optional<Condition>& where = std::nullopt) {
    if (!db) return std::nullopt;
    return DBQuery::noneIfEmpty(db->getObjects(R::binding(), R::tableNewName(), where));
}

// Gives 0 for an empty table, a missing database and a failed query alike, so a caller cannot take
// 0 as proof that nothing is stored.
int64_t count(const KQDBManager::DatabasePtr& db, const std::optional<Condition>& where = std::nullopt) {
    if (!db) return 0;
    // A table name cannot be bound as a parameter, so it is quoted into the text. The values of
    // the condition stay out of the text and travel in args, in the order of their placeholders.
    std::string sql = "SELECT count(*) FROM " + platform::db::quoteIdentifier(R::tableNewName());
    std::vector<platform::db::SqlValue> args;
    if (where) {
        sql += " WHERE " + where->sql;
        args = where->args;
    }
    auto rows = db->query(sql, args);
    // count(*) normally gives one row with one column; these checks guard the indexing below when
    // the query failed.
    if (!rows || rows->empty() || rows->front().empty()) return 0;
    auto* n = std::get_if<int64_t>(&rows->front()[0]);
    return n ? *n : 0;
}

// Deletes a folder's subtree and then the folder's own row, all or nothing.
bool deleteSubtree(const KQDBManager::DatabasePtr& db, const std::string& path) {
    // The && skips the second delete when the first fails, and the false result makes the
    // transaction fail as a whole. For "/a" the rows below "/a/" go first, then the row of "/a"
    // itself.
    return db && db->runTransaction([&] {
        return db->deleteObjects(R::tableNewName(), DBQuery::pathUnder("relativePath", path)) &&
               db->deleteObjects(R::tableNewName(), DBQuery::pathEquals("relativePath", path));
    });
}
}  // namespace

KQDBManager::List<R> KQDBManager::getAllFileInformations() {
    auto rows = select(dataBase());
    if (!rows) KQLOG_LOCAL(kKQLogCategoryDB, "db can't find datas for KQFileInformationDB");
    return rows;
}

// Rows go to the callback one at a time without being collected first. When the result is false,
// the callback may already have received some of them, so the caller must not treat what it
// gathered as complete.
bool KQDBManager::forEachFileInformation(const std::function<void(R&&)>& onRow) {
    auto db = dataBase();
    size_t count = 0;
    const bool ok = db && db->forEachObject<R>(R::binding(), R::tableNewName(), [&](R&& row) {
        ++count;
        onRow(std::move(row));
    });
    // An empty table is logged like a failure but still returns true; only the return value tells
    // the two apart.
    if (!ok || count == 0) KQLOG_LOCAL(kKQLogCategoryDB, "db can't find datas for KQFileInformationDB");
    return ok;
}

KQDBManager::List<R> KQDBManager::getAllCacheStatusFileInfos() {
    // The number 2 is the stored value that the log text below calls kKQStoreCache; the two have
    // to stay in step.
    auto rows = select(dataBase(), Condition::eq("storeState", int64_t(2)));
    if (!rows) KQLOG_LOCAL(kKQLogCategoryDB, "db can't find datas for KQFileInformationDB by storeState 'kKQStoreCache'");
    return rows;
}

KQDBManager::List<R> KQDBManager::getFileInfosWithParentPath(const OptionalText& path) {
    if (DBQuery::isEmpty(path)) return std::nullopt;
    // Matches the parent path exactly, so this gives the direct children of a folder and not the
    // deeper levels. The check above also makes it valid to dereference the path in the log call.
    auto rows = select(dataBase(), DBQuery::pathEquals("parentPath", path));
    if (!rows) KQLOG_LOCAL(kKQLogCategoryDB, "db can't find datas for KQFileInformationDB by parentPath '{}'", *path);
    return rows;
}

KQDBManager::List<R> KQDBManager::getFileInfosLikeParentPath(const OptionalText& path) {
    if (DBQuery::isEmpty(path)) return std::nullopt;
    // Takes rows whose parent is the path or lies below it. For "/a" that covers "/a/b" and
    // "/a/b/c", but not the row of "/a" itself.
    auto rows = select(dataBase(), DBQuery::pathOrUnder("parentPath", *path));
    if (!rows)
        KQLOG_LOCAL(kKQLogCategoryDB, "db can't find datas for KQFileInformationDB by parentPath has prefix '{}'", *path);
    return rows;
}

KQDBManager::List<R> KQDBManager::getFileInfosLikeRelativePath(const OptionalText& path) {
    if (DBQuery::isEmpty(path)) return std::nullopt;
    // Tests the item's own path instead of its parent, so here the row of the folder itself is
    // included along with everything below it.
    auto rows = select(dataBase(), DBQuery::pathOrUnder("relativePath", *path));
    if (!rows)
        KQLOG_LOCAL(kKQLogCategoryDB, "db can't find datas for KQFileInformationDB by relativePath has prefix '{}'", *path);
    return rows;
}

KQDBManager::List<R> KQDBManager::getFileInfosWithRelativePath(const OptionalText& path) {
    if (DBQuery::isEmpty(path)) return std::nullopt;
    return select(dataBase(), DBQuery::pathEquals("relativePath", path));
}

std::optional<R> KQDBManager::getFileInfoByRelativePath(const OptionalText& path) {
    // Several rows may match one path; the first is returned, and an empty path gives null through
    // the call.
    return DBQuery::first(getFileInfosWithRelativePath(path));
}

std::optional<R> KQDBManager::getFileInfoByResKey(const OptionalText& resourceKey) {
    if (DBQuery::isEmpty(resourceKey)) return std::nullopt;
    return DBQuery::first(select(dataBase(), Condition::eq("resourceKey", *resourceKey)));
}

std::optional<R> KQDBManager::getFileInfoByFileNumber(int64_t fileNumber) {
    // Negative numbers are answered without a query, while 0 is looked up like any other. The
    // column is systemFileNumber here but fileNumber in the failed-item table.
    if (fileNumber < 0) return std::nullopt;
    return DBQuery::first(select(dataBase(), Condition::eq("systemFileNumber", fileNumber)));
}

int64_t KQDBManager::getAllFileCount() { return count(dataBase()); }

int64_t KQDBManager::getFileCount(int64_t target) { return count(dataBase(), Condition::eq("syncInfoType", target)); }

// Looks the item up and then replaces or inserts it within one transaction, so another writer
// cannot add the same item between the two steps. On a replacement the caller's object takes the
// stored row id.
bool KQDBManager::addOrUpdateFileInfomation(R* info) {
    if (!info) return false;
    auto db = dataBase();
    if (!db) return false;
    // Called before the transaction opens, because it may run the checkpoint, which should not
    // happen inside a write of our own. The write is counted here whether or not it succeeds
    // later.
    countItemWrite(db);
    // Only chooses the log message. It stays false when the lookup itself fails, so that case is
    // logged as a failed add.
    bool updated = false;
    bool ok = db->runTransaction([&] {
        // The key decides when there is one, and the path only without it. An item with a new key
        // is therefore inserted even if a row with the same path exists under another key.
        auto where = DBQuery::isEmpty(info->resourceKey()) ? DBQuery::pathEquals("relativePath", info->relativePath())
                                                             : Condition::eq("resourceKey", *info->resourceKey());
        auto found = db->getObjects(R::binding(), R::tableNewName(), where);
        // Stops on a failed lookup, since treating it as "not found" could insert a second row for
        // the item.
        if (!found) return false;
        if (!found->empty()) {
            updated = true;
            // The replacement finds its row by id; if several rows matched, only the first is
            // rewritten.
            info->setID(found->front().ID());
            return db->insertOrReplaceObject(R::binding(), R::tableNewName(), *info);
        }
        return db->insertObjects(R::binding(), R::tableNewName(), {*info});
    });
    if (!ok && updated)
        KQLOG_LOCAL(kKQLogCategoryDB, "db can't update data for KQFileInformationDB with info '{}'", info->description());
    if (!ok && !updated)
        KQLOG_LOCAL(kKQLogCategoryDB, "db can't add data for KQFileInformationDB with info '{}'", info->description());
    return ok;
}

bool KQDBManager::insertFileInfos(const std::optional<std::vector<R>>& infos) {
    // An empty list counts as false, not as a success with nothing to do, so a caller that may
    // have no rows has to allow for it.
    if (!infos || infos->empty()) return false;
    auto db = dataBase();
    // Inserts without looking for existing rows, unlike addOrUpdateFileInfomation, so the caller
    // must know that the items are new. These writes are not counted towards the checkpoint
    // either.
    bool ok = db && db->insertObjects(R::binding(), R::tableNewName(), *infos);
    if (!ok)
        KQLOG_LOCAL(kKQLogCategoryDB, "db can't insert datas for KQFileInformationDB with array '{}'",
                    R::description(*infos));
    return ok;
}

bool KQDBManager::deleteFileInfomation(const R* info) {
    if (!info) return false;
    KQLOG_LOCAL(kKQLogCategoryDB, "will delete file info {}", info->description());
    auto db = dataBase();
    // A folder is deleted by path even if it has a key, because its contents can only be found
    // through the path.
    if (info->isFolder() != 0) {
        // A folder without a path would make the prefix "/" and take every row with it.
        if (DBQuery::isEmpty(info->relativePath())) return false;
        const std::string path = *info->relativePath();
        bool ok = deleteSubtree(db, path);
        if (!ok)
            KQLOG_LOCAL(kKQLogCategoryDB,
                        "db can't delete folder data for KQFileInformationDB by relativePath has prefix '{}/' sql is ’{}‘",
                        path, fmt::format("{}/%", path));
        return ok;
    }
    // Reached for files only: one delete by key, or by path when the key is empty.
    auto where = DBQuery::isEmpty(info->resourceKey()) ? DBQuery::pathEquals("relativePath", info->relativePath())
                                                         : Condition::eq("resourceKey", *info->resourceKey());
    bool ok = db && db->deleteObjects(R::tableNewName(), where);
    if (!ok)
        KQLOG_LOCAL(kKQLogCategoryDB, "db can't delete file data for KQFileInformationDB by resourceKey '{}'",
                    info->description());
    return ok;
}

bool KQDBManager::deleteFileInfomationByPath(const OptionalText& relativePath, bool isFolder) {
    if (DBQuery::isEmpty(relativePath)) return false;
    const std::string& path = *relativePath;
    KQLOG_LOCAL(kKQLogCategoryDB, "will delete files by relativePath like {} isFolder {}", path, isFolder ? 1 : 0);
    auto db = dataBase();
    // The caller's flag decides, not the stored row. With false, only the row of exactly this path
    // is deleted, and rows below it would remain.
    if (isFolder) {
        bool ok = deleteSubtree(db, path);
        if (!ok)
            KQLOG_LOCAL(kKQLogCategoryDB,
                        "db can't delete folder data for KQFileInformationDB by relativePath has prefix '{}' sql is '{}'",
                        path, fmt::format("{}/%", path));
        return ok;
    }
    bool ok = db && db->deleteObjects(R::tableNewName(), DBQuery::pathEquals("relativePath", path));
    if (!ok) KQLOG_LOCAL(kKQLogCategoryDB, "db can't delete file data for KQFileInformationDB by relativePath '{}'", path);
    return ok;
}

bool KQDBManager::deleteFileInfoByResourceKey(const OptionalText& resourceKey) {
    if (DBQuery::isEmpty(resourceKey)) return false;
    auto db = dataBase();
    // Deletes by key alone. If the key belongs to a folder, the rows below that folder stay;
    // deleteFileInfomationByPath is the call that takes a subtree.
    bool ok = db && db->deleteObjects(R::tableNewName(), Condition::eq("resourceKey", *resourceKey));
    if (!ok) KQLOG_LOCAL(kKQLogCategoryDB, "db can't delete data for KQFileInformationDB by resourceKey '{}'", *resourceKey);
    return ok;
}

bool KQDBManager::replaceFileInfoResourceKey(const OptionalText& formerKey, const OptionalText& newKey) {
    // Equal keys must be stopped here: the lookup below would find the item's own row, take it for
    // one already written under the new key, and delete it.
    if (DBQuery::isEmpty(formerKey) || DBQuery::isEmpty(newKey) || *formerKey == *newKey) return false;
    auto db = dataBase();
    // The lookup and the change share one transaction, so no other writer can store a row under
    // the new key in between and leave two rows with the same key.
    bool ok = db && db->runTransaction([&] {
        // A row already written under the new key stands for the item: the former one goes.
        auto taken = db->getObjects(R::binding(), R::tableNewName(), Condition::eq("resourceKey", *newKey));
        if (!taken) return false;
        // Renaming K1 to K2 while a K2 row exists deletes the K1 row and leaves the K2 row
        // untouched; nothing is merged from the old one.
        if (!taken->empty()) return db->deleteObjects(R::tableNewName(), Condition::eq("resourceKey", *formerKey));
        // With no K2 row, only the key column of the K1 row changes; its row id, path and other
        // fields stay as they were.
        return db->updateColumn(R::tableNewName(), "resourceKey", *newKey, Condition::eq("resourceKey", *formerKey));
    });
    if (!ok)
        KQLOG_LOCAL(kKQLogCategoryDB, "db can't replace resourceKey '{}' by '{}' for KQFileInformationDB", *formerKey, *newKey);
    return ok;
}

bool KQDBManager::deleteAllFileInfos() {
    KQLOG_INFO(kKQLogCategoryDB, "will delete all file infos");
    auto db = dataBase();
    // No condition, so every item record goes. A failure is not logged here and shows only in the
    // return value.
    bool ok = db && db->deleteObjects(R::tableNewName());
    if (ok) KQLOG_LOCAL(kKQLogCategoryDB, "db finish delete all datas for class KQFileInformationDB");
    return ok;
}
