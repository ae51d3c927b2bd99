/*
 * Opens the sync database, finds the key and page size that read it, and brings older tables to
 * the current layout. A plain file is encrypted when it is closed, first by copying rows and, if
 * that fails, by SQLCipher's export. The connection and its path change under fieldsMutex_, and a
 * new connection also resets what was remembered about the rows of the previous one. A damaged
 * file is renamed aside and a new one started, so openDB can call itself once. Between opening and
 * closing, countItemWrite has the log checkpointed at intervals.
 */
#include "app/store/KQDBManager.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <type_traits>

#include "app/core/AlertQueue.h"
#include "app/core/KQDevice.h"
#include "app/log/KQLog.h"
#include "app/store/KQDBCipherHelper.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Localization.h"
#include "platform/fs/FileManager.h"
#include "platform/fs/FileSystem.h"
#include "platform/security/Keychain.h"

using platform::db::Database;

namespace {
// SQLCipher 3 wrote pages of 1024 bytes by default and SQLCipher 4 pages of 4096, and a file opens
// only with the settings it was written with. openDB tries both pairs; the row copy is written
// with the first.
constexpr int kPageSizeV3 = 1024;
constexpr int kCompatibilityV3 = 3;
constexpr int kPageSizeV4 = 4096;
constexpr int kCompatibilityV4 = 4;

// These tables are dropped with their rows, uncopied, once no table of the older layout is left.
const char* const kWasteTables[] = {"tb_user_setting_info", "tbn_user_setting_info", "tb_file_storage_detail_info",
                                    "tbn_file_storage_detail_info"};

// Reads the rows of a table of an older layout: only the columns it has are read, so a table
// that lacks a newer column still copies. None when the table cannot be read.
template <typename T>
std::optional<std::vector<T>> readOlderRows(Database& db, const std::string& table) {
    // Column 1 of each row of table_info is the column name.
    auto info = db.query("PRAGMA table_info(" + platform::db::quoteIdentifier(table) + ")");
    if (!info) return std::nullopt;
    std::set<std::string> present;
    for (const auto& row : *info)
        if (row.size() > 1)
            if (auto* s = std::get_if<std::string>(&row[1])) present.insert(*s);
    const auto& columns = T::binding().columns();
    // Holds the binding index of each selected column. If the type has columns a, b, c and the
    // table lacks b, used is {0, 2}, and row[1] is set into c.
    std::vector<size_t> used;
    std::string select;
    for (size_t i = 0; i < columns.size(); ++i) {
        if (!present.count(columns[i].name)) continue;
        used.push_back(i);
        select += (select.empty() ? "" : ", ") + platform::db::quoteIdentifier(columns[i].name);
    }
    // Without a shared column there is nothing to copy. The answer is empty and not none, so
    // migrateDataTo goes on to drop the table.
    if (used.empty()) return std::vector<T>{};
    auto rows = db.query("SELECT " + select + " FROM " + platform::db::quoteIdentifier(table));
    if (!rows) return std::nullopt;
    std::vector<T> out;
    for (const auto& row : *rows) {
        // Value-initialised, so a field whose column the table lacks keeps its default.
        T record{};
        for (size_t k = 0; k < used.size() && k < row.size(); ++k) columns[used[k]].set(record, row[k]);
        out.push_back(std::move(record));
    }
    return out;
}

// Whether every page of an opened database reads back whole.
bool isIntact(Database& db) {
    auto rows = db.executeOnWriter("PRAGMA quick_check");
    if (!rows || rows->empty() || rows->front().empty()) return false;
    auto* first = std::get_if<std::string>(&rows->front()[0]);
    // quick_check answers a single row "ok" for a sound file, and otherwise rows that describe the
    // damage.
    return first && *first == "ok" && rows->size() == 1;
}

// Moves a damaged database (with its journal files) aside, kept beside it under a dated name.
bool moveDamagedAside(const std::string& path) {
    const std::string stem = path + ".damaged-" + std::to_string(static_cast<int64_t>(platform::Date::now().timeIntervalSince1970()));
    auto& fs = platform::FileSystem::current();
    std::string aside = stem;
    int moved = fs.rename(path, aside, /*noReplace=*/true);
    // The rename never overwrites an earlier copy. If "x.db.damaged-1000" is taken, "-1" to "-99"
    // are tried; an error other than EEXIST ends the loop at once.
    for (int n = 1; moved != 0 && errno == EEXIST && n < 100; ++n)
        moved = fs.rename(path, aside = stem + "-" + std::to_string(n), true);
    if (moved != 0) {
        KQLOG_FATAL(kKQLogCategoryDB, "damaged database not moved aside: {}: {}", path, std::strerror(errno));
        return false;
    }
    // SQLite looks for the log under the database's own name. Moved along, it still belongs to the
    // damaged copy, and the new database at the old path does not meet a foreign log.
    for (const char* suffix : {"-wal", "-shm"})
        if (platform::FileManager::exists(path + suffix)) fs.rename(path + suffix, aside + suffix, true);
    KQLOG_FATAL(kKQLogCategoryDB, "damaged database kept as {}; a new one is started", aside);
    return true;
}

void tellDatabaseStartedAgain() {
    const auto& text = platform::Localization::main();
    AlertQueue::showAlertWithTitle(
        KQDevice::sharedDevice().productName(),
        text.localizedString("sync_database_damaged", "Localizable",
                             std::string("The list of synchronised files was damaged. A copy was kept, and "
                                         "synchronisation starts again as on a new computer: nothing is deleted.")),
        text.localizedString("OK", "Localizable", std::string("OK")), nullptr);
}

// Number of rows of a table; none when it cannot be counted.
std::optional<int64_t> rowCount(Database& db, const std::string& table) {
    auto rows = db.query("SELECT count(*) FROM " + platform::db::quoteIdentifier(table));
    if (!rows || rows->empty() || rows->front().empty()) return std::nullopt;
    auto* n = std::get_if<int64_t>(&rows->front()[0]);
    if (!n) return std::nullopt;
    return *n;
}
}  // namespace

std::shared_ptr<KQDBManager> KQDBManager::shareManager() {
    // Held by a shared pointer because registDBMonitor calls weak_from_this, which gives an empty
    // pointer for an object no shared pointer owns.
    static const std::shared_ptr<KQDBManager> instance = std::make_shared<KQDBManager>();
    return instance;
}

KQDBManager::KQDBManager(const std::optional<std::string>& userName, const std::optional<std::string>&) {
    // An empty name is stored as no name.
    if (userName && !userName->empty()) mUserName_ = userName;
}

std::string KQDBManager::dbPath() const {
    std::lock_guard lock(fieldsMutex_);
    return dbPath_;
}

// The returned pointer keeps the Database object alive after setDataBase has replaced it, though
// the connection may be closed by then.
KQDBManager::DatabasePtr KQDBManager::dataBase() const {
    std::lock_guard lock(fieldsMutex_);
    return dataBase_;
}

void KQDBManager::setDataBase(DatabasePtr db) {
    // Declared outside the locked block, so that the last reference to the previous database is
    // released after the mutex is.
    DatabasePtr old;
    {
        std::lock_guard lock(fieldsMutex_);
        old = std::move(dataBase_);
        dataBase_ = std::move(db);
        ++failRowChanges_;
        // What was known about failed items belonged to the previous database.
        failRows_.store(FailRows::Unknown);
    }
    dropLocalSyncInfoRows();
}

void KQDBManager::setDbPath(const std::string& path) {
    std::lock_guard lock(fieldsMutex_);
    dbPath_ = path;
}

bool KQDBManager::openDB(const std::optional<std::string>& path, std::shared_ptr<platform::db::StatementGate> gate) {
    if (!path || path->empty()) {
        KQLOG_INFO(kKQLogCategoryDB, "the dbpath is empty!");
        return false;
    }
    // A second call for the path already open changes nothing and leaves its gate unused.
    if (*path == dbPath() && dbOpened_) return true;

    // Read before connecting, as opening may create a missing file. Only a file that had bytes
    // beforehand can count as damaged or as waiting for its key.
    auto existing = platform::FileManager::facts(*path);
    const bool hadContent = existing && existing->size > 0;
    auto db = std::make_shared<Database>(*path, std::move(gate));
    setDataBase(db);
    setDbPath(*path);
    hasEncryed_ = false;

    // No key is set yet: a plain or a new file opens here, an encrypted one does not.
    bool opened = db->canOpen();
    if (!opened) {
        hasEncryed_ = true;
        // The file's own key first, then the built-in pass phrase of files written before.
        int32_t keychain = 0;
        const auto own = KQDBCipherHelper::storedKey(*path, &keychain);
        const std::string builtIn = KQDBCipherHelper::getEncryptKey();
        int pageSize = 0;
        // Tries one key with both pairs of settings. On success the connection keeps the pair that
        // worked, and pageSize tells moveToOwnKey how to read the old file.
        auto opensWith = [&](const std::string& key) {
            for (const auto& [size, compatibility] : {std::pair{kPageSizeV3, kCompatibilityV3}, {kPageSizeV4, kCompatibilityV4}}) {
                db->setCipherKey(key, size, compatibility);
                if (db->canOpen()) {
                    pageSize = size;
                    return true;
                }
            }
            return false;
        };
        // Either a key or a definite "there is none". With another status the file may have a key
        // that cannot be fetched now, and the branches below then neither move it to a new key nor
        // call it damaged for failing to open.
        const bool keychainAnswered =
            keychain == platform::KeychainStatus::Success || keychain == platform::KeychainStatus::ItemNotFound;
        if (own && opensWith(*own)) {
            opened = true;
        } else if (opensWith(builtIn)) {
            // Without an answer the file is used under the built-in pass phrase. With one it moves
            // to its own key, which also finishes a move that stopped after the key was stored but
            // before the file was replaced.
            opened = !keychainAnswered || moveToOwnKey(*db, builtIn, pageSize);
        } else if (hadContent && !keychainAnswered) {
            // Without an answer from the Secret Service the file's own key may open it later: it
            // stays as it is, and nothing is opened.
            KQLOG_ERROR(kKQLogCategoryDB, "db not opened, the Secret Service does not answer ({}), with dbpath {}",
                        platform::Keychain::messageForStatus(keychain), *path);
            // Connection and path are cleared together, so that dbPath() does not name a file that
            // is not open.
            db->close();
            setDataBase(nullptr);
            setDbPath("");
            return false;
        }
    }
    // A file that cannot be read, or reads back damaged, is kept aside and a new one started:
    // the next pass then finds no rows, so nothing on either side counts as deleted.
    if (hadContent && (!opened || !isIntact(*db))) {
        KQLOG_ERROR(kKQLogCategoryDB, "db damaged with dbpath {}", *path);
        db->close();
        setDataBase(nullptr);
        setDbPath("");
        // If the file cannot be moved it stays where it is, and no new database is started over
        // it.
        if (!moveDamagedAside(*path)) return false;
        // This goes one level deep at most: after the rename nothing is left at the path, so
        // hadContent is false in the inner call and this branch is not entered again.
        const bool fresh = openDB(path);
        if (fresh) tellDatabaseStartedAgain();
        return fresh;
    }
    if (opened) {
        KQLOG_INFO(kKQLogCategoryDB, "db open success with dbpath {}", *path);
        // The layout is brought up to date before dbOpened_ marks the database as ready.
        checkNeedUpdateDB();
        dbOpened_ = true;
        registDBMonitor();
        return true;
    }
    KQLOG_INFO(kKQLogCategoryDB, "db open fail with dbpath {}", *path);
    return false;
}

bool KQDBManager::moveToOwnKey(platform::db::Database& db, const std::string& builtIn, int pageSize) {
    const std::string path = db.path();
    const std::string own = KQDBCipherHelper::keyForEncrypting(path);
    // Equal keys mean keyForEncrypting fell back to the pass phrase because no key could be
    // stored, so there is nothing to move.
    if (own == builtIn) return true;
    // The key is stored before the file changes: a stop at any point leaves a file that one of
    // the two keys opens with every row, and the next open ends the move.
    db.close();
    if (KQDBCipherHelper::rekeyByExport(path, builtIn, pageSize, own)) {
        KQLOG_INFO(kKQLogCategoryDB, "db moved to a key of its own with dbpath {}", path);
        // The replaced file has the new key. After a failed move the connection keeps the old
        // settings, which still fit the unchanged file.
        db.setCipherKey(own, kPageSizeV3, kCompatibilityV3);
    } else {
        KQLOG_ERROR(kKQLogCategoryDB, "db not moved to a key of its own, it stays as it was, with dbpath {}", path);
    }
    // A failed move still answers true when the old key opens the file; the next openDB tries the
    // move again.
    if (db.canOpen()) return true;
    KQLOG_ERROR(kKQLogCategoryDB, "db not opened again after the move of its key with dbpath {}", path);
    return false;
}

bool KQDBManager::dbCheckPoint(const DatabasePtr& db) {
    if (!db) return false;
    bool ok = false;
    // Tries again without a pause and stops at the first success; false means that no try
    // succeeded.
    for (int i = 0; i < kCheckPointTries && !ok; ++i) ok = db->checkpoint();
    return ok;
}

bool KQDBManager::checkNeedUpdateDB() {
    // Once the layout is known to be current this is skipped until closeDB clears the flag.
    if (hasUpdated_) return false;
    auto db = dataBase();
    if (!db) return false;
    bool older = db->tableExists(KQLocalSyncInfo::tableName()) || db->tableExists(KQFileInformationDB::tableName()) ||
                 db->tableExists(KQFailItemInfo::tableName());
    if (older) {
        // The flag stays false while older tables were found, so the next call looks again. If the
        // migration below succeeded, that call finds none, sets the flag and drops the waste
        // tables.
        hasUpdated_ = false;
    } else {
        hasUpdated_ = true;
        deleteWasteTableForDB(db);
    }
    // Called even when no older table was found, because migrateDataTo also creates the new tables
    // that are missing.
    migrateDataTo<KQLocalSyncInfo>(KQLocalSyncInfo::tableNewName(), KQLocalSyncInfo::tableName());
    migrateDataTo<KQFileInformationDB>(KQFileInformationDB::tableNewName(), KQFileInformationDB::tableName());
    migrateDataTo<KQFailItemInfo>(KQFailItemInfo::tableNewName(), KQFailItemInfo::tableName());
    dropLocalSyncInfoRows();
    // Moves the migrated rows from the log into the database file.
    dbCheckPoint(db);
    return true;
}

template <typename T>
void KQDBManager::migrateDataTo(const std::string& newTable, const std::string& oldTable) {
    auto db = dataBase();
    if (!db) return;
    if (!db->tableExists(newTable)) createTable<T>(newTable, db);
    // The answer of createTable is not used; whether the table now exists decides.
    if (!db->tableExists(newTable)) {
        KQLOG_INFO(kKQLogCategoryDB, "table of {} is not exist", newTable);
        return;
    }
    if (!db->tableExists(oldTable)) {
        KQLOG_LOCAL(kKQLogCategoryDB, "can't find old table {}", oldTable);
        return;
    }
    // The copy and the drop of the older table commit together, so a failed drop never leaves
    // rows to be copied a second time. Failed items copied here count as added ones; what the
    // table then holds is read again when asked.
    constexpr bool failedItems = std::is_same_v<T, KQFailItemInfo>;
    if (failedItems) failRowsAdding();
    bool ok = db->runTransaction([&] {
        auto rows = readOlderRows<T>(*db, oldTable);
        // Answering false gives up the whole transaction: the older table keeps its rows and a
        // later open tries again.
        if (!rows) return false;
        if (!rows->empty() && !db->insertObjects(T::binding(), newTable, *rows)) return false;
        return db->dropTable(oldTable);
    });
    // Done whether or not the copy was committed, so that the failRowsAdding above always has its
    // counterpart.
    if (failedItems) {
        failRowsAdded();
        failRowsMayHaveGone();
    }
    if (!ok) KQLOG_INFO(kKQLogCategoryDB, "migrate data to {} failed", newTable);
}

void KQDBManager::deleteWasteTableForDB(const DatabasePtr& db) {
    if (!db) return;
    for (const char* name : kWasteTables) {
        if (!db->tableExists(name)) continue;
        // A failed drop is just logged; the table is met again at the next open.
        if (db->dropTable(name)) KQLOG_INFO(kKQLogCategoryDB, "drop waste table success {}", name);
        else KQLOG_INFO(kKQLogCategoryDB, "drop waste table fail {}", name);
    }
}

// Removes the same companions as removeCompanionsQuietly, but logs a failure.
void KQDBManager::removeExtraFiles(const std::string& path) {
    for (const char* suffix : {"-shm", "-wal"}) {
        platform::Error error;
        if (!platform::FileManager::removeItem(path + suffix, &error))
            KQLOG_ERROR(kKQLogCategoryDB, "remove extra file error: {}", error.description());
    }
}

void KQDBManager::registDBMonitor() {
    // The observer belongs to the Database class and may outlive this manager. A weak pointer
    // neither keeps the manager alive nor dangles; once it is gone, errors are logged with an
    // empty path.
    std::weak_ptr<KQDBManager> weak = weak_from_this();
    Database::setErrorObserver([weak](const platform::db::DbError& error) {
        auto self = weak.lock();
        KQLOG_ERROR(kKQLogCategoryDB, "{} dbpath: {}", error.description(), self ? self->dbPath() : std::string());
    });
}

void KQDBManager::closeDB() {
    if (dbOpened_) {
        auto db = dataBase();
        // Brings committed rows from the log into the file before it is closed or converted.
        dbCheckPoint(db);
        if (hasEncryed_) {
            if (db) db->close();
        } else {
            // The database was opened without a key, so the file itself is asked for its form
            // before a conversion.
            unsigned status = KQDBCipherHelper::dbStatusWithPath(dbPath());
            if (status == KQDBCipherHelper::kStatusEncrypted) {
                hasEncryed_ = true;
            } else if (status == KQDBCipherHelper::kStatusPlain) {
                bool ok = encryDBByRowCopy();
                // Both ways leave the plain file in place when they fail, so the next close can
                // try again.
                if (!ok) ok = encryDBByExport();
                hasEncryed_ = ok;
            }
        }
    }
    hasUpdated_ = false;
    dbOpened_ = false;
    // Also needed when dbOpened_ was false: openDB keeps its connection when a missing or empty
    // file could not be opened.
    auto db = dataBase();
    if (db) db->close();
    setDataBase(nullptr);
    KQLOG_INFO(kKQLogCategoryDB, "db closed");
}

template <typename T>
bool KQDBManager::migrateDatas(const std::optional<std::vector<T>>& rows, const std::string& table,
                               const DatabasePtr& db) {
    if (!db || table.empty()) return false;
    // The table is created even without rows, so the encrypted file gets the complete layout.
    if (!createTable<T>(table, db)) {
        KQLOG_ERROR(kKQLogCategoryDB, "create table failed: {}", table);
        return false;
    }
    if (!db->tableExists(table)) {
        KQLOG_INFO(kKQLogCategoryDB, "table is not exist {} for db {}", table, db->path());
        return false;
    }
    // None is accepted here because migrateDataToEncryptDB has already made sure that it stands
    // for an empty table.
    if (!rows || rows->empty()) return true;
    if (!db->insertObjects(T::binding(), table, *rows)) {
        KQLOG_INFO(kKQLogCategoryDB, "can't insert objects to table {}", table);
        return false;
    }
    // Reads back through the target to see that rows arrived. This tests that something is there,
    // not that the number equals rows->size().
    auto back = db->getObjects(T::binding(), table, std::nullopt, 1);
    if (back && !back->empty()) {
        KQLOG_INFO(kKQLogCategoryDB, "migrate {} pieces of data to table {}", rows->size(), table);
        return true;
    }
    KQLOG_INFO(kKQLogCategoryDB, "insert objects fail to table {}", table);
    return false;
}

bool KQDBManager::migrateDataToEncryptDB(const std::string& path) {
    if (path.empty()) return false;
    auto target = std::make_shared<Database>(path);
    // The key is stored under the final path, not the temporary one, because the copy takes over
    // that name and openDB will look the key up by it.
    target->setCipherKey(KQDBCipherHelper::keyForEncrypting(dbPath()), kPageSizeV3, kCompatibilityV3);
    {
        std::lock_guard lock(fieldsMutex_);
        // Handed over through the field, so that encryDBByRowCopy can close the copy even when
        // this method returns false.
        encryDataBase_ = target;
    }
    auto pairs = getAllLocalSyncInfos();
    auto items = getAllFileInformations();
    auto failed = getAllFailItems();
    // A read that failed answers none as well: copy only when none means an empty table, or
    // the encrypted file would replace the plain one without that table's rows.
    auto source = dataBase();
    auto readWhole = [&](bool hasRows, const std::string& table) {
        // With no rows read, a count of 0 means an empty table and the copy goes on. A count of
        // 12, or none because counting failed too, stops it.
        if (hasRows || (source && rowCount(*source, table) == 0)) return true;
        KQLOG_INFO(kKQLogCategoryDB, "can't read the rows of table {} for the encrypted copy", table);
        return false;
    };
    if (!readWhole(pairs.has_value(), KQLocalSyncInfo::tableNewName()) ||
        !readWhole(items.has_value(), KQFileInformationDB::tableNewName()) ||
        !readWhole(failed.has_value(), KQFailItemInfo::tableNewName()))
        return false;
    return migrateDatas(pairs, KQLocalSyncInfo::tableNewName(), target) &&
           migrateDatas(items, KQFileInformationDB::tableNewName(), target) &&
           migrateDatas(failed, KQFailItemInfo::tableNewName(), target);
}

bool KQDBManager::encryDBByRowCopy() {
    const std::string path = dbPath();
    const std::string tmp = path + ".tmp.db";
    // A copy left by an interrupted run could hold old rows or another key, so it is not built
    // upon.
    if (platform::FileManager::exists(tmp)) {
        platform::Error error;
        if (!platform::FileManager::removeItem(tmp, &error))
            KQLOG_ERROR(kKQLogCategoryDB, "remove temp db fail before migrate with path：{}  error：{}", tmp,
                        error.description());
        KQDBCipherHelper::removeCompanionsQuietly(tmp);
    }
    bool copied = migrateDataToEncryptDB(tmp);
    DatabasePtr target;
    {
        std::lock_guard lock(fieldsMutex_);
        // Moving the pointer out leaves the field null, so that this function alone releases the
        // copy.
        target = std::move(encryDataBase_);
    }
    // The copy's rows must reach its main file, because its "-wal" file is deleted below and the
    // rename moves the main file alone.
    if (copied) dbCheckPoint(target);
    // Closed before the log is emptied, as this connection could itself keep the checkpoint from
    // finishing.
    if (auto db = dataBase()) db->close();
    if (target) target->close();
    target.reset();

    // The plain file's log goes only after the copy replaced the file: emptied first, so a
    // stop at any point leaves a file that opens with every committed row.
    if (copied && !KQDBCipherHelper::emptyWriteAheadLog(path)) copied = false;
    if (copied) {
        removeExtraFiles(tmp);
        // Never delete first: the encrypted copy replaces the plain file in one rename.
        std::string error;
        if (!KQDBCipherHelper::replaceFile(tmp, path, &error)) {
            KQLOG_ERROR(kKQLogCategoryDB, "move db fail error info: {}", error);
            // The temporary copy stays behind here; encryDBByExport, which closeDB tries next,
            // removes it before it starts.
            return false;
        }
        removeExtraFiles(path);
        KQLOG_INFO(kKQLogCategoryDB, "db encrypted by row copy with dbpath {}", path);
        return true;
    }
    // Reached when the copy failed or the plain file's log could not be emptied. The plain file
    // has not been replaced, so just the copy is cleared away.
    platform::Error error;
    if (!platform::FileManager::removeItem(tmp, &error))
        KQLOG_ERROR(kKQLogCategoryDB, "remove temp db fail error info: {}", error.description());
    removeExtraFiles(tmp);
    KQLOG_ERROR(kKQLogCategoryDB, "migrate DataBase fail");
    return false;
}

bool KQDBManager::encryDBByExport() {
    const std::string path = dbPath();
    if (auto db = dataBase()) db->close();
    // If the row copy had already stored a key for this path, the same one is found and used here.
    bool ok = KQDBCipherHelper::encryptDBWithPath(path, KQDBCipherHelper::keyForEncrypting(path));
    if (ok) KQLOG_INFO(kKQLogCategoryDB, "db encrypted by export with dbpath {}", path);
    else KQLOG_ERROR(kKQLogCategoryDB, "encrypt DB failed with path: {}", path);
    return ok;
}

// Counts writes without a lock and runs a checkpoint once per interval. With an interval of 3 and
// the counter at 1, the writes take it to 2, to 3, and then back to 1 with a checkpoint.
void KQDBManager::countItemWrite(const DatabasePtr& db) {
    int64_t current = checkPoint_.load();
    for (;;) {
        if (current >= kCheckPointInterval) {
            // Of several threads that see the full count, one swaps it and runs the checkpoint. A
            // failed exchange reloads current, so the others decide again from the new value and
            // add their own write to it.
            if (checkPoint_.compare_exchange_weak(current, 1)) {
                dbCheckPoint(db);
                return;
            }
        } else if (checkPoint_.compare_exchange_weak(current, current + 1)) {
            return;
        }
    }
}
