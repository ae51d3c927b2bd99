// Rows per second through the batched writer (batches of 200, one transaction each, re-armed at
// once instead of after half a second so the writer's own cost is measured) against raw
// SQLCipher: the C API inserting the same rows with one prepared statement in one transaction,
// into a keyed file of the same settings (key, page size, WAL, synchronous NORMAL) and the same
// table and indexes. Both tables are emptied before every sample, and the two sides take turns,
// so each sample writes into a table of the same size. Reported: medians and their ratio.
#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app/core/KQPreferences.h"
#include "app/store/KQDBCipherHelper.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "bench/support/SideBySide.h"
#include "platform/db/SqlValue.h"
#include "tests/support/TempHome.h"
#include "tests/support/WriterPasses.h"
#include "tests/support/WriterTiming.h"

namespace {
constexpr int kRows = 4000;
// An odd count, so the median is one actual sample and not the mean of two.
constexpr int kSamples = 31;

// The round is part of the path, parent and resource key, so rows of different rounds do not
// collide: round 2, row 5 gives "/bench/r2/f5.txt" and "rk-2-5". Only the file name repeats.
std::vector<KQFileInformationDB> makeRows(int round) {
    std::vector<KQFileInformationDB> rows;
    rows.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
        KQFileInformationDB f;
        f.setRelativePath("/bench/r" + std::to_string(round) + "/f" + std::to_string(i) + ".txt");
        f.setParentPath("/bench/r" + std::to_string(round));
        f.setFileName("f" + std::to_string(i) + ".txt");
        f.setResourceKey("rk-" + std::to_string(round) + "-" + std::to_string(i));
        f.setFileSize(i);
        rows.push_back(std::move(f));
    }
    return rows;
}

bool exec(sqlite3* db, const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }

// The reference: a keyed file written through the C API alone.
class RawFile {
public:
    // Any early return or failed statement that matters leaves ok_ false, so callers must check
    // ok() before inserting.
    explicit RawFile(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK)
            return;
        const std::string key = KQDBCipherHelper::getEncryptKey();
        sqlite3_key(db_, key.data(), static_cast<int>(key.size()));
        exec(db_, "PRAGMA cipher_page_size = 1024");
        exec(db_, "PRAGMA journal_mode = WAL");
        exec(db_, "PRAGMA synchronous = NORMAL");
        const auto& b = KQFileInformationDB::binding();
        // One pass over the column binding builds both the CREATE and the INSERT text. The primary
        // key is left out of the INSERT lists, since SQLite assigns it.
        std::string create = "CREATE TABLE t (", cols, marks;
        for (const auto& c : b.columns()) {
            // The text ends in an opening parenthesis only before the first column, so that one
            // gets no comma.
            if (create.back() != '(') create += ", ";
            create += platform::db::quoteIdentifier(c.name);
            create += c.type == platform::db::ColumnType::Text ? " TEXT" : " INTEGER";
            if (c.primaryKey) {
                create += " PRIMARY KEY AUTOINCREMENT";
                continue;
            }
            // The comma operator puts both appends under the one condition, which keeps names and
            // marks in step.
            if (!cols.empty()) cols += ", ", marks += ", ";
            cols += platform::db::quoteIdentifier(c.name);
            marks += "?";
        }
        ok_ = exec(db_, create + ")");
        // Once ok_ is false the short circuit skips the remaining indexes.
        for (const auto& i : b.indexes())
            ok_ = ok_ && exec(db_, "CREATE INDEX " + platform::db::quoteIdentifier("t" + i.suffix) + " ON t (" +
                                       platform::db::quoteIdentifier(i.column) + " ASC)");
        insert_ = "INSERT INTO t (" + cols + ") VALUES (" + marks + ")";
    }
    ~RawFile() {
        // SQLite can hand back a handle even when opening fails, so closing depends on the pointer
        // and not on ok_.
        if (db_) sqlite3_close_v2(db_);
    }
    bool ok() const { return ok_; }
    // After the delete, the checkpoint copies the log into the database and cuts it to zero
    // length, so the next insert does not start with a log left by the previous sample.
    void empty() {
        exec(db_, "DELETE FROM t");
        exec(db_, "PRAGMA wal_checkpoint(TRUNCATE)");
    }
    bool insert(const std::vector<KQFileInformationDB>& rows) {
        sqlite3_stmt* stmt = nullptr;
        // Takes the write lock at once instead of at the first insert.
        if (!exec(db_, "BEGIN IMMEDIATE")) return false;
        if (sqlite3_prepare_v2(db_, insert_.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return false;
        // SQLITE_STATIC makes SQLite keep the pointer without copying, so the bytes must stay in
        // place until the row has been stepped. An empty optional is stored as NULL.
        auto text = [&](int i, const OptionalText& v) {
            if (v) sqlite3_bind_text(stmt, i, v->data(), static_cast<int>(v->size()), SQLITE_STATIC);
            else sqlite3_bind_null(stmt, i);
        };
        bool good = true;
        for (const auto& r : rows) {
            // Positions 1 to 13 must follow the order of the non-key columns in the binding,
            // because the INSERT text is built from it. A column added or moved there needs the
            // same change here.
            text(1, r.fileName());
            text(2, r.fileTime());
            text(3, r.relativePath());
            text(4, r.parentPath());
            text(5, r.resourceKey());
            sqlite3_bind_int64(stmt, 6, r.systemFileNumber());
            sqlite3_bind_int64(stmt, 7, r.fileSize());
            sqlite3_bind_int64(stmt, 8, r.isFolder());
            sqlite3_bind_int64(stmt, 9, r.isLocked());
            sqlite3_bind_int64(stmt, 10, r.storeState());
            sqlite3_bind_int64(stmt, 11, r.syncInfoType());
            sqlite3_bind_int64(stmt, 12, r.virusType());
            sqlite3_bind_int64(stmt, 13, r.uploadCount());
            // After one failure good stays false and later rows are no longer stepped. The reset
            // is needed before the statement can be bound again.
            good = good && sqlite3_step(stmt) == SQLITE_DONE;
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
        // True only if every row was stored and the commit succeeded; after a rollback good is
        // already false.
        return exec(db_, good ? "COMMIT" : "ROLLBACK") && good;
    }

private:
    sqlite3* db_ = nullptr;
    bool ok_ = false;
    std::string insert_;
};

// The signed-in user's keyed database: created plain, encrypted by a close, opened again.
struct Fixture {
    // Declared first, so the home exists before the constructor body runs and is removed only
    // after the facade is released.
    plexo::test::TempHome home;
    std::shared_ptr<KQDBMgr> facade;
    Fixture() {
        plexo::test::setWriterTiming({std::chrono::milliseconds(0), std::chrono::milliseconds(0)});
        KQPreferences::setUserIDNum(std::string("4242"));
        auto& mgr = plexo::test::WriterPasses::makeWriter();
        mgr.setDBTimeInterval(0.001);
        mgr.setupDatabaseWithUser(std::string("bench"), std::string("4242"));
        KQSyncDataBaseMgr::clear();
        // Stays null if the second opening fails, which the benchmark checks before using it.
        facade = mgr.setupDatabaseWithUser(std::string("bench"), std::string("4242"));
    }
};
}  // namespace

static void BM_BatchedWriterVsRawSqlcipher(benchmark::State& state) {
    Fixture f;
    auto db = f.facade ? f.facade->dbManager()->dataBase() : nullptr;
    // An unencrypted database would skip the cipher work that the raw side pays for, so the
    // comparison is refused.
    if (!db || !f.facade->dbManager()->hasEncryed()) {
        state.SkipWithError("no keyed database");
        return;
    }
    RawFile raw((f.home.tmpDir() / "raw.db").string());
    if (!raw.ok()) {
        state.SkipWithError("raw file not created");
        return;
    }
    auto& mgr = KQSyncDataBaseMgr::shareManager();
    // Guards the stored count, which the pass callback raises and the benchmark thread resets and
    // waits on.
    std::mutex mutex;
    std::condition_variable allStored;
    int64_t stored = 0;
    // Only batches reported as successful count, so the wait ends on rows actually stored. The
    // lambda refers to locals of this function and must be removed before they go out of scope.
    plexo::test::WriterPasses::set([&](const std::vector<KQFileInformationDB>& batch, bool ok) {
        if (!ok || batch.empty()) return;
        std::lock_guard lock(mutex);
        stored += static_cast<int64_t>(batch.size());
        if (stored >= kRows) allStored.notify_all();
    });
    const std::string table = KQFileInformationDB::tableNewName();
    plexo::bench::SideBySide samples;
    // Keeps rising across samples, so the 31 samples use rounds 0 to 30 and no path comes back.
    int round = 0;
    for (auto _ : state) {
        for (int i = 0; i < kSamples; ++i) {
            auto rows = makeRows(round++);
            // Copied before timing starts; the original rows stay intact for the raw side.
            auto queued = rows;  // handed over as the application's callers do, by moving
            db->deleteObjects(table);
            db->checkpoint();
            {
                std::lock_guard lock(mutex);
                // Must be zero before the first row is queued, or the previous sample's count
                // would end the wait at once.
                stored = 0;
            }
            samples.addFigure(plexo::bench::SideBySide::seconds([&] {
                for (auto& r : queued) mgr.enqueueSaveFileToDBTask(std::move(r));
                std::unique_lock lock(mutex);
                // The condition is tested before sleeping, so a writer that finishes before this
                // point is not missed.
                allStored.wait_for(lock, std::chrono::minutes(2), [&] { return stored >= kRows; });
            }));
            // Emptied outside the timed span, as the writer's table was.
            raw.empty();
            samples.addReference(plexo::bench::SideBySide::seconds([&] {
                if (!raw.insert(rows)) state.SkipWithError("raw insert failed");
            }));
        }
    }
    plexo::test::WriterPasses::set(nullptr);
    samples.report(state, "rows_per_s", kRows);
}
// One iteration is enough, since the sampling loop inside already takes all the samples for the
// medians.
BENCHMARK(BM_BatchedWriterVsRawSqlcipher)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
