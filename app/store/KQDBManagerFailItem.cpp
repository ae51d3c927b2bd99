// Failed items.
#include <limits>

#include "app/log/KQLog.h"
#include "app/store/KQDBManager.h"
#include "app/store/DBQuery.h"
#include "app/shared/core/KQSyncDefines.h"
#include "platform/text/Normalization.h"

using platform::db::Condition;
using R = KQFailItemInfo;

namespace {
// A name left out because another spelling of it stands in the same folder (codes 3 and 4 of
// the tree build): only its own spelling names it.
Condition notLeftOutSpelling() {
    // (Columns of rows from older versions may be null.)
    auto differs = [](const char* column, int64_t value) {
        // Comparing a null with <> in SQL gives null, not true, so a plain "not equal" would drop
        // such a row. The null test keeps it: a row whose syncNo is null counts as differing from
        // the tree build.
        return Condition::orOf(Condition::isNull(column), Condition::ne(column, value));
    };
    // This is the negation of "tree build and code 3 or 4", spread over its parts. A tree-build
    // row with errCode 3 fails both sides and is left out. A tree-build row with errCode 5 passes
    // by the right side, and a row of another job with errCode 3 passes by the left.
    return Condition::orOf(differs("syncNo", kKQSyncJobBuildTree), Condition::andOf(differs("errCode", 3), differs("errCode", 4)));
}

// Rows of a local path: its own spelling, or its form D (rows of older versions stored form D),
// except the record of a left-out spelling.
Condition localPathIs(const OptionalText& path) {
    // removeFailItem can hand over a null path. Equality with null matches nothing in SQL, so
    // those rows need the null test.
    if (!path) return Condition::isNull("localPath");
    const std::string decomposed = platform::Normalization::nfd(*path);
    // A path already in form D has no second spelling to look for, and its equality also finds the
    // record of a left-out spelling, since that is the row's own spelling.
    if (decomposed == *path) return Condition::eq("localPath", *path);
    return Condition::orOf(Condition::eq("localPath", *path),
                           Condition::andOf(Condition::eq("localPath", decomposed), notLeftOutSpelling()));
}

// The added "/" ends the prefix at a folder boundary: "/a/b" matches "/a/b/c" but not "/a/bc". The
// folder's own row does not match either, so a caller that wants it gone must ask for it with
// localPathIs. The spelling rule is the same as there.
Condition localPathUnder(const std::string& folder) {
    const std::string decomposed = platform::Normalization::nfd(folder);
    if (decomposed == folder) return Condition::hasPrefix("localPath", folder + "/");
    return Condition::orOf(Condition::hasPrefix("localPath", folder + "/"),
                           Condition::andOf(Condition::hasPrefix("localPath", decomposed + "/"), notLeftOutSpelling()));
}

// A missing database gives null, so the getters below can pass on dataBase() without checking it.
KQDBManager::List<R> select(const KQDBManager::DatabasePtr& db, const std::optional<Condition>& where = std::nullopt) {
    if (!db) return std::nullopt;
    return DBQuery::noneIfEmpty(db->getObjects(R::binding(), R::tableNewName(), where));
}

}  // namespace

// The removals of this file that need a single delete go through here, so that failRows_ cannot
// keep an outdated Some. After a failed delete the rows are still there and the state stays as it
// is.
bool KQDBManager::removeFailRows(const std::optional<Condition>& where) {
    auto db = dataBase();
    bool ok = db && db->deleteObjects(R::tableNewName(), where);
    if (ok) failRowsMayHaveGone();
    return ok;
}

KQDBManager::List<R> KQDBManager::getAllFailItems() { return select(dataBase()); }

// Answers from failRows_ when it is known and otherwise reads one row and tries to record the
// result. The order of the loads matters: the change counter first, then the adds under way, then
// the read, then both counters again.
bool KQDBManager::hasFailItems() {
    const FailRows known = failRows_.load();
    if (known != FailRows::Unknown) return known == FailRows::Some;
    // Taken before the read. An add that begins later raises the counter, say from 5 to 6, and the
    // comparison below then refuses to record None, even if that add has already finished.
    const uint64_t changes = failRowChanges_.load();
    // The row of a running add may not be visible to the read yet, so the answer is yes without
    // reading.
    if (failRowAdds_.load() > 0) return true;
    auto db = dataBase();
    if (!db) return false;
    auto first = db->getObjects(R::binding(), R::tableNewName(), std::nullopt, int64_t(1));
    if (!first) return true;  // a failed read answers "maybe"
    // Each exchange succeeds only while the state is still Unknown, so a Some stored by an add in
    // the meantime is not overwritten.
    FailRows expected = FailRows::Unknown;
    if (!first->empty()) {
        failRows_.compare_exchange_strong(expected, FailRows::Some);
        return true;
    }
    // None makes later lookups skip the table, so it is recorded only if no add ran across the
    // read. An add beginning just after this check stores Some itself. When the check fails, the
    // state stays unrecorded and the next call reads again.
    if (failRowAdds_.load() == 0 && failRowChanges_.load() == changes)
        failRows_.compare_exchange_strong(expected, FailRows::None);
    return false;
}

KQDBManager::List<R> KQDBManager::getFailItemsBySyncNo(int32_t syncNo) {
    return select(dataBase(), Condition::eq("syncNo", int64_t(syncNo)));
}

KQDBManager::List<R> KQDBManager::getFialItemBySyncNo(int32_t syncNo) { return getFailItemsBySyncNo(syncNo); }

KQDBManager::List<R> KQDBManager::getFailItemsByFileNumber(int64_t fileNumber) {
    // The largest int64 is treated as "no file number" and is answered without a query.
    if (fileNumber == std::numeric_limits<int64_t>::max()) return std::nullopt;
    return select(dataBase(), Condition::eq("fileNumber", fileNumber));
}

KQDBManager::List<R> KQDBManager::getFailItemsByErrCode(int32_t code) {
    return select(dataBase(), Condition::eq("errCode", int64_t(code)));
}

KQDBManager::List<R> KQDBManager::getFailItemsByErrCodeExcept(int32_t code) {
    return select(dataBase(), Condition::ne("errCode", int64_t(code)));
}

KQDBManager::List<R> KQDBManager::getFailItemsByResourceKey(const OptionalText& resourceKey) {
    // Without this check, an empty key would select rows by an empty resourceKey, which identifies
    // no item.
    if (DBQuery::isEmpty(resourceKey)) return std::nullopt;
    return select(dataBase(), Condition::eq("resourceKey", *resourceKey));
}

std::optional<R> KQDBManager::getFailItemByPath(const OptionalText& localPath) {
    // The cheap argument check comes first. With the table known to be empty, the path is neither
    // normalised nor queried.
    if (DBQuery::isEmpty(localPath) || !hasFailItems()) return std::nullopt;
    // Both the own spelling and the form D row can match; one of them is returned, with no order
    // asked for.
    return DBQuery::first(select(dataBase(), localPathIs(localPath)));
}

bool KQDBManager::hasFailItemFor(int64_t fileNumber, const OptionalText& resourceKey, const OptionalText& localPath) {
    std::optional<Condition> where;
    // Joins each usable criterion to those before it with OR. File number 42 and path "/a/b"
    // without a key give "fileNumber is 42, or the path matches"; the first criterion stands
    // alone.
    auto either = [&](Condition c) { where = where ? Condition::orOf(*where, c) : std::move(c); };
    // Zero or less means the caller has no number, as when removeFailItemByPath passes 0. Such a
    // value must not become a criterion, or it would match unrelated rows that hold it.
    if (fileNumber > 0 && fileNumber != std::numeric_limits<int64_t>::max()) either(Condition::eq("fileNumber", fileNumber));
    if (!DBQuery::isEmpty(resourceKey)) either(Condition::eq("resourceKey", *resourceKey));
    if (!DBQuery::isEmpty(localPath)) either(localPathIs(localPath));
    // Must come before the query: a read without a condition would match any row of the table and
    // answer yes.
    if (!where) return false;
    if (!hasFailItems()) return false;
    // A failed read answers "maybe", so the caller's own lookups still run.
    auto db = dataBase();
    // One row is enough to answer yes, so the read stops there.
    auto rows = db ? db->getObjects(R::binding(), R::tableNewName(), where, int64_t(1)) : std::nullopt;
    return !rows || !rows->empty();
}

// Replaces the row found by key, or by path when the item has no key, and otherwise inserts a new
// one. On a replacement the caller's item is changed: it takes the id of the stored row.
bool KQDBManager::addOrUpdateFailItem(R* item) {
    if (!item) return false;
    auto db = dataBase();
    // Has to precede the write, so that a concurrent hasFailItems cannot record None while the row
    // is on its way. From here to failRowsAdded there must be no return, or the count of running
    // adds would stay above zero and None could not be recorded again.
    failRowsAdding();
    bool ok = db && db->runTransaction([&] {
        std::optional<Condition> where;
        // The key decides when there is one. The path fallback compares the exact spelling, not
        // localPathIs, so recording one spelling does not overwrite the row of another.
        if (!DBQuery::isEmpty(item->resourceKey())) where = Condition::eq("resourceKey", *item->resourceKey());
        else if (!DBQuery::isEmpty(item->localPath())) where = Condition::eq("localPath", *item->localPath());
        if (where) {
            auto found = db->getObjects(R::binding(), R::tableNewName(), where);
            // A failed lookup is not the same as "no row": going on to insert could leave two rows
            // for one item.
            if (!found) return false;
            if (!found->empty()) {
                // The replacement goes by row id, so the stored id makes it hit the existing row
                // instead of adding a second one.
                item->setID(found->front().ID());
                return db->insertOrReplaceObject(R::binding(), R::tableNewName(), *item);
            }
        }
        // An item with neither key nor path arrives here without a lookup, so adding it twice
        // gives two rows.
        return db->insertObjects(R::binding(), R::tableNewName(), {*item});
    });
    failRowsAdded();
    if (!ok)
        KQLOG_LOCAL(kKQLogCategoryDB, "db can't add or update data for KQFailItemInfot with info '{}'", item->description());
    return ok;
}

bool KQDBManager::updateItemsErrCode(int32_t newCode, int32_t oldCode) {
    auto db = dataBase();
    // Rows change but none come or go, so failRows_ needs no update.
    bool ok = db && db->updateColumn(R::tableNewName(), "errCode", int64_t(newCode), Condition::eq("errCode", int64_t(oldCode)));
    if (!ok)
        KQLOG_LOCAL(kKQLogCategoryDB, "db can't update datas for KQFailItemInfo by new errCode '{}' where errCode is '{}'",
                    newCode, oldCode);
    return ok;
}

bool KQDBManager::updateFlagToRead() {
    auto db = dataBase();
    // Without a condition this marks every row, and flag 1 is what removeReadFailItems later
    // selects.
    bool ok = db && db->updateColumn(R::tableNewName(), "flag", int64_t(1));
    if (!ok) KQLOG_LOCAL(kKQLogCategoryDB, "db can't update flag to read value for KQFailItemInfo");
    return ok;
}

bool KQDBManager::removeFailItem(const R* item) {
    if (!item) return false;
    // With a key present the path is not consulted, so a row of the same path under another key
    // stays.
    auto where = DBQuery::isEmpty(item->resourceKey()) ? localPathIs(item->localPath())
                                                         : Condition::eq("resourceKey", *item->resourceKey());
    bool ok = removeFailRows(where);
    if (!ok)
        KQLOG_LOCAL(kKQLogCategoryDB, "db can't delete data for KQFailItemInfo by resourceKey '{}'",
                    item->resourceKey().value_or("(null)"));
    return ok;
}

bool KQDBManager::removeFailItemByPath(const OptionalText& localPath) {
    if (DBQuery::isEmpty(localPath)) return false;
    // Most paths have no record: a read says so without taking the write lock.
    if (!hasFailItemFor(0, std::nullopt, localPath)) return true;
    // The check above and this delete are separate steps. A row added between them is deleted too
    // if it matches.
    bool ok = removeFailRows(localPathIs(localPath));
    if (!ok) KQLOG_LOCAL(kKQLogCategoryDB, "db can't delete data for KQFailItemInfo by localPath '{}'", *localPath);
    return ok;
}

bool KQDBManager::removeFailItemByFolderPath(const OptionalText& folderPath) {
    if (DBQuery::isEmpty(folderPath)) return false;
    auto db = dataBase();
    // Two deletes have to succeed together, so this does not use removeFailRows: if either fails,
    // neither the contents nor the folder's own row should be gone.
    bool ok = db && db->runTransaction([&] {
        return db->deleteObjects(R::tableNewName(), localPathUnder(*folderPath)) &&
               db->deleteObjects(R::tableNewName(), localPathIs(folderPath));
    });
    if (!ok) KQLOG_LOCAL(kKQLogCategoryDB, "db can't delete data for KQFailItemInfo by folderPath '{}'", *folderPath);
    // Repeats what removeFailRows does after a deletion, once the transaction has succeeded.
    if (ok) failRowsMayHaveGone();
    return ok;
}

bool KQDBManager::removeFailItemBySyncNo(int32_t syncNo) {
    // By the job number only: a row id that happens to equal it belongs to an unrelated item.
    bool ok = removeFailRows(Condition::eq("syncNo", int64_t(syncNo)));
    if (!ok) KQLOG_LOCAL(kKQLogCategoryDB, "db can't delete data for KQFailItemInfo by syncNo '{}'", syncNo);
    return ok;
}

bool KQDBManager::removeFailItemByFileNumber(int64_t fileNumber) {
    // Negative numbers are refused, while 0 is accepted and removes the rows stored with 0.
    if (fileNumber < 0) return false;
    bool ok = removeFailRows(Condition::eq("fileNumber", fileNumber));
    if (!ok) KQLOG_LOCAL(kKQLogCategoryDB, "db can't delete data for KQFailItemInfo by fileNumber '{}'", fileNumber);
    return ok;
}

bool KQDBManager::removeFailItemsByErrCode(int32_t code) {
    bool ok = removeFailRows(Condition::eq("errCode", int64_t(code)));
    if (!ok) KQLOG_LOCAL(kKQLogCategoryDB, "db can't delete data for KQFailItemInfo by errCode '{}'", code);
    return ok;
}

bool KQDBManager::removeFailItemsByErrCodeExcept(int32_t code) {
    // Same condition as getFailItemsByErrCodeExcept, so the two must change together for the
    // listed rows to be the ones removed.
    bool ok = removeFailRows(Condition::ne("errCode", int64_t(code)));
    if (!ok) KQLOG_LOCAL(kKQLogCategoryDB, "db can't delete data for KQFailItemInfo by errCode except code '{}'", code);
    return ok;
}

bool KQDBManager::removeReadFailItems() {
    KQLOG_LOCAL(kKQLogCategoryDB, "will delete all read datas for KQFailItemInfo");
    // Only rows marked by updateFlagToRead go; a row added after the marking with another flag
    // value stays.
    bool ok = removeFailRows(Condition::eq("flag", int64_t(1)));
    if (ok) KQLOG_LOCAL(kKQLogCategoryDB, "db finish delete all read datas for KQFailItemInfo");
    return ok;
}

bool KQDBManager::removeAllFailItems() {
    KQLOG_LOCAL(kKQLogCategoryDB, "will delete all datas for KQFailItemInfo");
    // No condition means the whole table. The state afterwards is Unknown rather than None,
    // because an add may run at the same time; the next hasFailItems settles it with one read.
    bool ok = removeFailRows();
    if (ok) KQLOG_LOCAL(kKQLogCategoryDB, "db finish delete all datas for KQFailItemInfo");
    return ok;
}
