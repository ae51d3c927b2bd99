/*
 * Exercises the SQLite wrapper Database against real files: row operations through a column
 * binding, transactions, kept statements, injected faults, SQLCipher encryption, threads and
 * memory release. The fixture gives each test its own temporary directory and a file path inside
 * it, and the tests open their databases there. Rows travel from Row through the shared binding
 * into SQL and back, then are compared mostly by their paths or counts. Failures show as a false
 * or empty result, and an ErrorLog can collect the matching reports. The error observer is set
 * through a static call, so a log must be stopped before its errors are read.
 */
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/db/Database.h"
#include "tests/support/StatementFaults.h"
#include "tests/support/TempHome.h"

using namespace platform::db;
namespace fs = std::filesystem;

namespace {
// The record the tests store. Its defaults matter: a Row left alone has id 0, a NULL path, and
// zero for size and time.
struct Row {
    int64_t id = 0;
    // Optional so that a NULL in the column stays distinct from an empty text.
    std::optional<std::string> path;
    int64_t size = 0;
    double time = 0;
};

// Maps Row to its columns with a getter and a setter for each. The binding is built once on first
// use and shared by reference; C++ makes that first initialisation thread-safe. It names no table,
// so the same binding serves "tbl", "missing_table" and "short_table". The index name is only a
// suffix: "_path" on table "tbl" becomes "tbl_path".
const TableBinding<Row>& binding() {
    static const TableBinding<Row> b = TableBinding<Row>()
        .primaryKey("id", [](const Row& r) { return r.id; }, [](Row& r, int64_t v) { r.id = v; })
        .text("path", [](const Row& r) { return r.path; }, [](Row& r, std::optional<std::string> v) { r.path = std::move(v); })
        .integer("size", [](const Row& r) { return r.size; }, [](Row& r, int64_t v) { r.size = v; })
        .real("time", [](const Row& r) { return r.time; }, [](Row& r, double v) { r.time = v; })
        .index("_path", "path");
    return b;
}

// Leaves id at 0 and time at 0. A null pointer becomes a NULL path, while "" becomes an empty
// text, so the check must come before the string is built.
Row row(const char* path, int64_t size = 0) {
    Row r;
    r.path = path ? std::optional<std::string>(path) : std::nullopt;
    r.size = size;
    return r;
}

// Flattens a read for comparison, with a NULL path shown as "<null>". A failed read gives the same
// empty list as a read without rows.
std::vector<std::string> paths(const std::optional<std::vector<Row>>& rows) {
    std::vector<std::string> out;
    if (rows)
        for (const auto& r : *rows) out.push_back(r.path.value_or("<null>"));
    return out;
}

const std::string kKey = "k3y-pass!";

// Collects what the error observer reports until stopped.
struct ErrorLog {
    // Guards the list while reports come in. The tests read errors directly, without the lock, and
    // do so only after stop().
    std::mutex mutex;
    std::vector<DbError> errors;
    ErrorLog() {
        // The observer captures this, so it must be taken off before the log dies; the destructor
        // sees to that. Calling stop() earlier as well is harmless, since it just sets the null
        // observer again.
        Database::setErrorObserver([this](const DbError& e) {
            std::lock_guard<std::mutex> lock(mutex);
            errors.push_back(e);
        });
    }
    ~ErrorLog() { stop(); }
    void stop() { Database::setErrorObserver(nullptr); }
};
}  // namespace

class DatabaseTest : public testing::Test {
protected:
    // Must stay declared before file: members are initialised in order of declaration, and the
    // path below is built from this directory.
    plexo::test::TempDir dir{"plexo-db"};
    std::string file = (dir.path() / "DriveSync.db").string();
};

TEST_F(DatabaseTest, CreatesTableWithIndexAndRunsTheRowOperations) {
    Database db(file);
    ASSERT_TRUE(db.canOpen());
    EXPECT_TRUE(fs::exists(file));
    ASSERT_TRUE(db.createTable("tbl", binding()));
    EXPECT_TRUE(db.tableExists("tbl"));
    EXPECT_FALSE(db.tableExists("nope"));
    // SQLite lists its indexes in sqlite_master, so this shows both that createTable made exactly
    // one and how its name is put together.
    auto idx = db.query("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'tbl'");
    ASSERT_TRUE(idx);
    ASSERT_EQ(idx->size(), 1u);
    EXPECT_EQ(std::get<std::string>((*idx)[0][0]), "tbl_path");

    Row withId = row("/a", 1);
    withId.id = 99;  // ignored by a plain insert
    ASSERT_TRUE(db.insertObjects(binding(), "tbl", {withId, row("/a_b", 2), row("/aXb/c", 3), row(nullptr, 4)}));
    // Ordered by id so that positions follow the order of insertion: the row at position 0 is "/a"
    // and the one at position 3 has the NULL path.
    auto all = db.getObjects(binding(), "tbl", std::nullopt, std::nullopt, "id");
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 4u);
    EXPECT_EQ((*all)[0].id, 1);  // assigned by the database
    EXPECT_FALSE((*all)[3].path.has_value());

    // A literal prefix: "_" must not match "X".
    EXPECT_EQ(paths(db.getObjects(binding(), "tbl", Condition::hasPrefix("path", "/a_"))), (std::vector<std::string>{"/a_b"}));
    // "%" must be literal too. As a wildcard it would return the three paths that begin with "/a".
    EXPECT_EQ(paths(db.getObjects(binding(), "tbl", Condition::hasPrefix("path", "/a%"))), (std::vector<std::string>{}));
    // ... and compares case exactly.
    EXPECT_EQ(paths(db.getObjects(binding(), "tbl", Condition::hasPrefix("path", "/A"))), (std::vector<std::string>{}));
    EXPECT_EQ(paths(db.getObjects(binding(), "tbl", Condition::orOf(Condition::eq("size", int64_t(1)), Condition::eq("size", int64_t(3))))),
              (std::vector<std::string>{"/a", "/aXb/c"}));
    // A null value has to match the row whose path is NULL. In SQL "path = NULL" is true for no
    // row, so the condition cannot be a plain comparison.
    EXPECT_EQ(db.getObjects(binding(), "tbl", Condition::eq("path", SqlValue()))->size(), 1u);
    EXPECT_EQ(db.getObjects(binding(), "tbl", std::nullopt, 2)->size(), 2u);

    // Unlike the plain insert, this one honours the id: the row "/a_b" with id 2 is overwritten
    // instead of a fifth row being added.
    Row replacement = row("/replaced", 10);
    replacement.id = 2;
    ASSERT_TRUE(db.insertOrReplaceObject(binding(), "tbl", replacement));
    EXPECT_EQ(paths(db.getObjects(binding(), "tbl", Condition::eq("id", int64_t(2)))), (std::vector<std::string>{"/replaced"}));

    // The sizes are now 1, 10, 3 and 4, so leaving out 10 updates three rows.
    ASSERT_TRUE(db.updateColumn("tbl", "time", 5.5, Condition::ne("size", int64_t(10))));
    EXPECT_EQ(db.getObjects(binding(), "tbl", Condition::eq("time", 5.5))->size(), 3u);
    // Here "%" is a wildcard: "/a" and "/aXb/c" go. "/replaced" does not match, and LIKE on a NULL
    // path is not true, so two rows remain.
    ASSERT_TRUE(db.deleteObjects("tbl", Condition::like("path", "/a%")));
    EXPECT_EQ(db.getObjects(binding(), "tbl")->size(), 2u);
    ASSERT_TRUE(db.dropTable("tbl"));
    EXPECT_FALSE(db.tableExists("tbl"));
}

// Each row of a result is read into one reused buffer: a shorter text, a NULL or a number after
// a long text must never show what the row before held.
TEST_F(DatabaseTest, RowsReadOneAfterAnotherKeepNothingOfTheRowBefore) {
    Database db(file);
    ASSERT_TRUE(db.createTable("tbl", binding()));
    const std::string longText(300, 'x');
    // The order is the point: 300 bytes, then a short text, a NULL, an empty text, multi-byte
    // UTF-8 and 20 bytes of the first text again. A stale length or leftover bytes from an earlier
    // row would show in one of the later ones.
    ASSERT_TRUE(db.insertObjects(binding(), "tbl", {row(longText.c_str(), 1), row("/b", 2), row(nullptr, 3), row("", 4),
                                                    row("/\xc3\xa9t\xc3\xa9", 5), row(longText.substr(0, 20).c_str(), 6)}));
    auto all = db.getObjects(binding(), "tbl", std::nullopt, std::nullopt, "id");
    ASSERT_TRUE(all);
    const std::vector<std::optional<std::string>> expected{longText, "/b", std::nullopt, "", "/\xc3\xa9t\xc3\xa9",
                                                           longText.substr(0, 20)};
    ASSERT_EQ(all->size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((*all)[i].path, expected[i]) << i;
        // Sizes were given as 1 to 6 in the same order, so a number read after each kind of text
        // is checked as well.
        EXPECT_EQ((*all)[i].size, static_cast<int64_t>(i + 1));
    }
    // One column holding a text, then a number, then a text again.
    auto mixed = db.query("SELECT 'a long text that needs its own room' UNION ALL SELECT 7 UNION ALL SELECT 'z'");
    ASSERT_TRUE(mixed);
    ASSERT_EQ(mixed->size(), 3u);
    EXPECT_EQ(std::get<std::string>((*mixed)[0][0]), "a long text that needs its own room");
    EXPECT_EQ(std::get<int64_t>((*mixed)[1][0]), 7);
    EXPECT_EQ(std::get<std::string>((*mixed)[2][0]), "z");
}

// Records handed over one by one come in the order of the whole read, see the writes of the
// caller's own transaction, and a failed read says so.
TEST_F(DatabaseTest, RecordsHandedOverAsReadMatchTheWholeRead) {
    // Passed to the database as its statement gate. Nothing is armed until the end of the test, so
    // the statements before that run normally.
    auto faults = std::make_shared<plexo::test::StatementFaults>();
    Database db(file, faults);
    ASSERT_TRUE(db.createTable("tbl", binding()));
    std::vector<Row> rows;
    // 7919 shares no factor with 300, so the 300 paths are distinct but scrambled: i = 1 gives
    // "/r119" and i = 2 gives "/r238". Insertion order therefore differs from path order, and a
    // read that came in another order would be noticed. The sizes cycle through 0 to 4, 60 rows
    // each.
    for (int i = 0; i < 300; ++i) rows.push_back(row(("/r" + std::to_string(i * 7919 % 300)).c_str(), i % 5));
    rows.push_back(row(nullptr, 9));
    ASSERT_TRUE(db.insertObjects(binding(), "tbl", rows));
    // Collects through the callback and also expects the call to report success, so a read that
    // broke off cannot pass as a short result.
    auto handed = [&](const std::optional<Condition>& where) {
        std::vector<std::string> seen;
        EXPECT_TRUE(db.forEachObject<Row>(binding(), "tbl", [&](Row&& r) { seen.push_back(r.path.value_or("-")); }, where));
        return seen;
    };
    // Uses the same "-" for NULL as the list above. A failed read would turn into an empty list,
    // which the counts of 301 and 60 below would expose.
    auto whole = [](const std::optional<std::vector<Row>>& all) {
        std::vector<std::string> out;
        for (const auto& r : all.value_or(std::vector<Row>{})) out.push_back(r.path.value_or("-"));
        return out;
    };
    EXPECT_EQ(handed(std::nullopt), whole(db.getObjects(binding(), "tbl")));
    EXPECT_EQ(handed(std::nullopt).size(), 301u);
    const auto three = Condition::eq("size", int64_t(3));
    EXPECT_EQ(handed(three), whole(db.getObjects(binding(), "tbl", three)));
    EXPECT_EQ(handed(three).size(), 60u);
    // The 61st row exists only inside the transaction: forEachObject has to read where the
    // uncommitted insert is visible. Returning false then takes the row away again.
    EXPECT_FALSE(db.runTransaction([&] {
        db.insertObjects(binding(), "tbl", {row("/inside", 3)});
        EXPECT_EQ(handed(three).size(), 61u);
        return false;
    }));

    // Created only now, so that the single error expected below can come from nothing but the
    // failed SELECT.
    ErrorLog log;
    faults->failStatement(1, "SELECT");
    size_t before = 0;
    // A read that fails at its statement returns false without having handed over a record.
    EXPECT_FALSE(db.forEachObject<Row>(binding(), "tbl", [&](Row&&) { ++before; }));
    log.stop();
    faults->clear();
    EXPECT_EQ(before, 0u);
    EXPECT_EQ(log.errors.size(), 1u);
}

TEST_F(DatabaseTest, TransactionCommitsOnTrueRollsBackOnFalseAndNestsReads) {
    Database db(file);
    ASSERT_TRUE(db.canOpen());
    ASSERT_TRUE(db.createTable("tbl", binding()));
    // The insert itself succeeds; it is the false returned by the block that undoes it, which is
    // why the count is 1 inside and 0 afterwards.
    EXPECT_FALSE(db.runTransaction([&] {
        db.insertObjects(binding(), "tbl", {row("/gone")});
        EXPECT_EQ(db.getObjects(binding(), "tbl")->size(), 1u);  // sees its own write
        return false;
    }));
    EXPECT_EQ(db.getObjects(binding(), "tbl")->size(), 0u);
    // Looks before it inserts, both in one transaction, so the answer to the look still holds when
    // the insert runs. A failed read also returns false and rolls back.
    EXPECT_TRUE(db.runTransaction([&] {
        auto existing = db.getObjects(binding(), "tbl", Condition::eq("path", std::string("/kept")));
        if (!existing || !existing->empty()) return false;
        return db.insertObjects(binding(), "tbl", {row("/kept")});
    }));
    EXPECT_EQ(paths(db.getObjects(binding(), "tbl")), (std::vector<std::string>{"/kept"}));
}

// Statements are kept prepared per connection: the same text runs again after a failure, after
// the table was dropped and made again, and past the number kept; a kept read holds no lock.
TEST_F(DatabaseTest, KeptStatementsRunAgainAfterFailuresAndSchemaChanges) {
    Database db(file);
    ASSERT_TRUE(db.canOpen());
    ASSERT_TRUE(db.execute("CREATE TABLE u (name TEXT UNIQUE)"));
    const std::string insert = "INSERT INTO u (name) VALUES (?)";
    ASSERT_TRUE(db.execute(insert, {std::string("a")}));
    // A failed run must leave the kept statement reset, or the next insert with the same text
    // could not bind its value and run.
    EXPECT_FALSE(db.execute(insert, {std::string("a")}));  // the unique name fails ...
    EXPECT_TRUE(db.execute(insert, {std::string("b")}));   // ... and the kept statement runs on
    EXPECT_EQ(db.query("SELECT name FROM u ORDER BY name")->size(), 2u);

    ASSERT_TRUE(db.dropTable("u"));
    // The new table has one column more than the old. The insert text is the same as before, so a
    // statement prepared against the dropped table has to be prepared again for this one.
    ASSERT_TRUE(db.execute("CREATE TABLE u (name TEXT UNIQUE, extra INTEGER)"));
    EXPECT_TRUE(db.execute(insert, {std::string("c")}));
    auto rows = db.query("SELECT name FROM u");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(std::get<std::string>((*rows)[0][0]), "c");

    // The number is written into the text, not bound, so each pass brings one new INSERT and one
    // new SELECT, 400 different texts in all. Kept statements have to be replaced along the way
    // without a wrong one being run: each count must be exactly 1.
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(db.execute("INSERT INTO u (name, extra) VALUES (?, " + std::to_string(i) + ")",
                               {"n" + std::to_string(i)}));
        ASSERT_EQ(db.query("SELECT count(*) FROM u WHERE extra = " + std::to_string(i))->at(0).at(0), SqlValue(int64_t(1)));
    }
    // The readers' kept statements end their read, so the truncating checkpoint completes.
    EXPECT_TRUE(db.checkpoint());
    // Blank text holds no statement to run and is reported as a failure.
    EXPECT_FALSE(db.execute("  "));
}

TEST_F(DatabaseTest, ErrorsReachTheObserverWithTheirStatement) {
    // Set before the database is opened. As errors[0] must name missing_table, opening may not
    // report an error of its own.
    ErrorLog log;
    auto& errors = log.errors;
    Database db(file);
    ASSERT_TRUE(db.canOpen());
    EXPECT_FALSE(db.execute("INSERT INTO missing_table VALUES (1)"));
    EXPECT_FALSE(db.getObjects(binding(), "missing_table").has_value());
    // A table that lacks a bound column is an error, not rows holding the column's name.
    ASSERT_TRUE(db.execute("CREATE TABLE short_table (id INTEGER PRIMARY KEY, path TEXT, size INTEGER)"));
    ASSERT_TRUE(db.execute("INSERT INTO short_table (path, size) VALUES ('/p', 5)"));
    // SQLite can take a double-quoted name that matches no column for a text literal. The missing
    // "time" column would then be read as the word "time" in the row just inserted, so the read
    // must fail instead.
    EXPECT_FALSE(db.getObjects(binding(), "short_table").has_value());
    EXPECT_FALSE(db.getObjects(binding(), "tbl_none", Condition::eq("time", 0.0)).has_value());
    EXPECT_FALSE(db.updateColumn("short_table", "time", 1.0));
    log.stop();
    ASSERT_GE(errors.size(), 2u);
    EXPECT_NE(errors[0].message.find("missing_table"), std::string::npos);
    EXPECT_EQ(errors[0].path, file);
}

TEST_F(DatabaseTest, InjectedFaultFailsTheNthMatchingStatementOnly) {
    ErrorLog log;
    auto& errors = log.errors;
    auto faults = std::make_shared<plexo::test::StatementFaults>();
    Database db(file, faults);
    ASSERT_TRUE(db.canOpen());
    ASSERT_TRUE(db.createTable("tbl", binding()));
    // A database without the gate runs its statements whatever is armed.
    Database other((dir.path() / "other.db").string());
    ASSERT_TRUE(other.canOpen());
    ASSERT_TRUE(other.createTable("tbl", binding()));
    // Arms the second INSERT that passes this gate. "/first" is number one and "/second" number
    // two; the two inserts into the other database do not count.
    faults->failStatement(2, "INSERT");
    EXPECT_TRUE(db.insertObjects(binding(), "tbl", {row("/first")}));
    EXPECT_TRUE(other.insertObjects(binding(), "tbl", {row("/o1")}));
    EXPECT_TRUE(other.insertObjects(binding(), "tbl", {row("/o2")}));
    EXPECT_FALSE(db.insertObjects(binding(), "tbl", {row("/second")}));
    EXPECT_TRUE(db.insertObjects(binding(), "tbl", {row("/third")}));
    // Three inserts went through db, yet the count is 2: it stops with the statement that was made
    // to fail, and "/third" runs unhindered.
    EXPECT_EQ(faults->seen(), 2);

    // Inside a transaction the failure rolls the whole transaction back.
    faults->failStatement(2, "INSERT", 13 /* SQLITE_FULL */);
    // The three rows take more than one INSERT, so the second one fails after the first has
    // already run. The read below shows no trace of "/x".
    EXPECT_FALSE(db.insertObjects(binding(), "tbl", {row("/x"), row("/y"), row("/z")}));
    log.stop();
    faults->clear();

    EXPECT_EQ(paths(db.getObjects(binding(), "tbl", std::nullopt, std::nullopt, "id")),
              (std::vector<std::string>{"/first", "/third"}));
    EXPECT_EQ(other.getObjects(binding(), "tbl")->size(), 2u);
    ASSERT_EQ(errors.size(), 2u);
    // The first fault was armed without a code and reports the default one; the second carries the
    // 13 it was given.
    EXPECT_EQ(errors[0].code, plexo::test::StatementFaults::kIoError);
    EXPECT_NE(errors[0].sql.find("INSERT"), std::string::npos);
    EXPECT_EQ(errors[1].code, 13);
}

TEST_F(DatabaseTest, EncryptedCopyOpensOnlyWithTheKeyAndPageSize) {
    {
        // The inner scope ends this database before the same path is opened again as an encrypted
        // file.
        Database plain(file);
        ASSERT_TRUE(plain.canOpen());
        ASSERT_TRUE(plain.createTable("tbl", binding()));
        ASSERT_TRUE(plain.insertObjects(binding(), "tbl", {row("/x", 7)}));
        std::string enc = file + ".enc";
        // Attach with the key and export, as the encryption at close does.
        ASSERT_TRUE(plain.executeOnWriter("ATTACH DATABASE ? AS encrypted KEY ?", {enc, kKey}).has_value());
        // Has to come before the export, because the page size cannot change once the export has
        // written pages.
        ASSERT_TRUE(plain.executeOnWriter("PRAGMA encrypted.cipher_page_size = 1024").has_value());
        ASSERT_TRUE(plain.executeOnWriter("SELECT sqlcipher_export('encrypted')").has_value());
        ASSERT_TRUE(plain.executeOnWriter("DETACH DATABASE encrypted").has_value());
        // Closed before the rename, so no connection is left on the plain file when the encrypted
        // one takes its place.
        plain.close();
        fs::rename(enc, file);
    }
    Database db(file);
    EXPECT_FALSE(db.canOpen());  // no key
    // Each setting is tried by a fresh canOpen(). Failed attempts must leave both file and object
    // usable, since the right key is set on the same object at the end.
    db.setCipherKey("wrong-key", 1024, 3);
    EXPECT_FALSE(db.canOpen());
    db.setCipherKey(kKey, 4096, 4);
    EXPECT_FALSE(db.canOpen());  // wrong page size
    db.setCipherKey(kKey, 1024, 3);
    ASSERT_TRUE(db.canOpen());
    EXPECT_EQ(paths(db.getObjects(binding(), "tbl")), (std::vector<std::string>{"/x"}));
    EXPECT_TRUE(db.checkpoint());

    // Rekey: afterwards only the new key opens it.
    ASSERT_TRUE(db.rekey("n3w-pass!"));
    // The next canOpen() then has to prove its key against the file as the rekey left it.
    db.close();
    db.setCipherKey(kKey, 1024, 3);
    EXPECT_FALSE(db.canOpen());
    db.setCipherKey("n3w-pass!", 1024, 3);
    ASSERT_TRUE(db.canOpen());
    // The row is still readable, so the rekey changed the key and kept the content.
    EXPECT_EQ(paths(db.getObjects(binding(), "tbl")), (std::vector<std::string>{"/x"}));
}

TEST_F(DatabaseTest, ManyThreadsReadAndWriteAtOnce) {
    Database db(file);
    ASSERT_TRUE(db.canOpen());
    ASSERT_TRUE(db.createTable("tbl", binding()));
    // Counted by the workers and checked once after the joins.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // The thread number is part of the path, as in "/t3/17", so no two threads want
                // the same row and 8 times 50 inserts must leave 400 rows.
                std::string p = "/t" + std::to_string(t) + "/" + std::to_string(i);
                // Look and insert share one transaction. Returning false for a failed read or
                // insert rolls back and is counted as a failure; a row already there counts as
                // success.
                bool ok = db.runTransaction([&] {
                    auto found = db.getObjects(binding(), "tbl", Condition::eq("path", p));
                    if (!found) return false;
                    if (!found->empty()) return true;
                    return db.insertObjects(binding(), "tbl", {row(p.c_str(), i)});
                });
                if (!ok) failures++;
                // Reads outside the transaction while other threads write. The closing slash keeps
                // the prefix to this thread's own rows.
                if (!db.getObjects(binding(), "tbl", Condition::hasPrefix("path", "/t" + std::to_string(t) + "/"))) failures++;
                if (i % 10 == 0 && !db.updateColumn("tbl", "time", double(i), Condition::eq("path", p))) failures++;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(db.getObjects(binding(), "tbl")->size(), 400u);
}

TEST_F(DatabaseTest, ReadersOpenWhileTheKeyIsSetAgain) {
    Database db(file);
    db.setCipherKey(kKey, 1024, 3);
    ASSERT_TRUE(db.canOpen());
    ASSERT_TRUE(db.createTable("tbl", binding()));
    ASSERT_TRUE(db.insertObjects(binding(), "tbl", {row("/a")}));
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    // Each new key setting and open drops the idle readers, so the readers keep opening fresh
    // connections with the key settings of that moment.
    std::thread keyer([&] {
        for (int i = 0; i < 15; ++i) {
            // Sets the same key each time, so opening must succeed on each of the 15 passes; only
            // the connections change.
            db.setCipherKey(kKey, 1024, 3);
            if (!db.canOpen()) failures++;
        }
        stop = true;
    });
    std::vector<std::thread> readers;
    // What the readers get is not checked. Their part is to keep reading while the settings
    // change; failures counts only the keyer's opens.
    for (int t = 0; t < 6; ++t)
        readers.emplace_back([&] {
            while (!stop) db.getObjects(binding(), "tbl");
        });
    // Joined first because the keyer sets stop, which lets the readers leave their loops.
    keyer.join();
    for (auto& r : readers) r.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(paths(db.getObjects(binding(), "tbl")), (std::vector<std::string>{"/a"}));
    // The key is still set: the encrypted file still opens.
    EXPECT_TRUE(db.canOpen());
}

// Released page caches fill again from the file; a release never waits for a writer busy on
// another thread, and readers running beside it read every row.
TEST_F(DatabaseTest, ReleasedCachesKeepEveryRowAndNeverWaitForTheWriter) {
    Database db(file);
    db.setCipherKey(kKey, 4096, 4);
    ASSERT_TRUE(db.canOpen());
    ASSERT_TRUE(db.createTable("tbl", binding()));
    const std::string text(400, 'p');
    std::vector<Row> rows;
    // 3000 rows of a little over 400 bytes make about 1.2 MB of text, enough for the drop in
    // memory to stand out.
    for (int i = 0; i < 3000; ++i) rows.push_back(row((text + std::to_string(i)).c_str(), i));
    ASSERT_TRUE(db.insertObjects(binding(), "tbl", rows));
    ASSERT_EQ(db.getObjects(binding(), "tbl")->size(), 3000u);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The idle reader's cache held about a megabyte of those pages.
    const size_t before = mallinfo2().uordblks;
    db.releaseMemory();
    // At least 512 KiB must have been given back. Adding on the right avoids a subtraction of
    // unsigned values, which would wrap if the use had grown.
    EXPECT_GT(before, mallinfo2().uordblks + 512 * 1024);
#endif

    std::mutex gate;
    // Held before the writer starts, so the writer is sure to stop inside its transaction.
    std::unique_lock<std::mutex> held(gate);
    std::atomic<bool> writing{false};
    std::thread writer([&] {
        EXPECT_TRUE(db.runTransaction([&] {
            // Set inside the transaction and before the wait, so once the main thread sees it the
            // writer's transaction is under way.
            writing = true;
            std::lock_guard<std::mutex> wait(gate);
            return db.insertObjects(binding(), "tbl", {row("/late")});
        }));
    });
    while (!writing) std::this_thread::yield();
    // If a release waited for the writer, both would be stuck: the writer waits for the gate,
    // which this thread still holds. The test would hang here.
    for (int i = 0; i < 50; ++i) db.releaseMemory();  // returns while the writer holds its transaction
    // Must come before the join, as the writer cannot finish without the gate.
    held.unlock();
    writer.join();

    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            while (!stop) {
                auto all = db.getObjects(binding(), "tbl");
                // The 3000 rows plus "/late". A failed read counts as wrong too.
                if (!all || all->size() != 3001u) wrong++;
            }
        });
    for (int i = 0; i < 200; ++i) {
        db.releaseMemory();
        std::this_thread::yield();
    }
    stop = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(db.getObjects(binding(), "tbl")->size(), 3001u);
}
