/*
 * Runs SQL on one SQLite file through a single writer connection and a small pool of readers.
 * Writes go through runTransaction under the recursive writer mutex, which opens the database on
 * first use. Reads borrow a reader, or use the writer when their thread is inside a transaction,
 * so that they see its uncommitted changes. A statement is first admitted, then prepared or taken
 * from its connection's cache, bound, stepped and reset. Failed statements are reported to one
 * observer and come back as false or an empty optional.
 */
#include "platform/db/Database.h"
#include "platform/db/Library.h"

#include <sqlite3.h>

#include <chrono>
#include <unordered_map>


namespace platform::db {

namespace {
// Shared by all Database objects in the process; the path in the reported error tells which one
// failed.
std::mutex gObserverMutex;
std::function<void(const DbError&)> gObserver;

// How long SQLite keeps retrying on a lock held by another connection before it gives up as busy:
// 15 seconds.
constexpr int kBusyTimeoutMs = 15000;
constexpr size_t kMaxIdleReaders = 4;
// Statements kept prepared per connection; past this the cache starts again empty.
constexpr size_t kMaxCachedStatements = 64;

// Binds parameters 1, 2, ... of one statement in turn; remembers the first failure.
class StatementSink final : public ParameterSink {
public:
    explicit StatementSink(sqlite3_stmt* stmt) : stmt_(stmt) {}
    void integer(int64_t value) override { check(sqlite3_bind_int64(stmt_, ++index_, value)); }
    void real(double value) override { check(sqlite3_bind_double(stmt_, ++index_, value)); }
    // SQLITE_STATIC makes no copy, so the text must stay alive until the statement has been
    // stepped. In writeRows that is after bindRow has returned. Strings that come through value
    // are copied instead.
    void text(std::string_view value) override {
        check(sqlite3_bind_text(stmt_, ++index_, value.data(), static_cast<int>(value.size()), SQLITE_STATIC));
    }
    void null() override { check(sqlite3_bind_null(stmt_, ++index_)); }
    void value(const SqlValue& v) override {
        if (auto* n = std::get_if<int64_t>(&v)) integer(*n);
        else if (auto* d = std::get_if<double>(&v)) real(*d);
        else if (auto* s = std::get_if<std::string>(&v))
            check(sqlite3_bind_text(stmt_, ++index_, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT));
        else null();
    }
    int result() const { return rc_; }

private:
    void check(int rc) {
        if (rc_ == SQLITE_OK) rc_ = rc;
    }
    sqlite3_stmt* stmt_;
    int index_ = 0;
    int rc_ = SQLITE_OK;
};
}  // namespace

std::string DbError::description() const {
    std::string d = "database error " + std::to_string(code) + ": " + message;
    if (!sql.empty()) d += " (" + sql + ")";
    return d;
}

// One connection, used by one thread at a time (the writer under its lock, a reader while it is
// taken from the idle list), so it is opened without SQLite's own per-connection mutex.
struct Database::Connection {
    sqlite3* handle = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> statements;

    ~Connection() {
        // Statements go first: sqlite3_close_v2 would otherwise keep the connection half alive
        // until the last of them is finalized.
        clearStatements();
        if (handle) sqlite3_close_v2(handle);
    }
    void clearStatements() {
        for (auto& [sql, stmt] : statements) sqlite3_finalize(stmt);
        statements.clear();
    }
    // The statement for sql, prepared once and kept; reset and unbound when it comes back.
    int statement(const std::string& sql, sqlite3_stmt** out) {
        auto it = statements.find(sql);
        if (it != statements.end()) {
            *out = it->second;
            return SQLITE_OK;
        }
        sqlite3_stmt* stmt = nullptr;
        int rc = sqlite3_prepare_v2(handle, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
        if (rc != SQLITE_OK) return rc;
        if (!stmt) return SQLITE_MISUSE;  // no statement in the text
        // The 65th distinct text finds 64 entries, finalizes them all and becomes the only one. A
        // pointer from an earlier call is then dead, so none may be kept between runs.
        if (statements.size() >= kMaxCachedStatements) clearStatements();
        statements.emplace(sql, stmt);
        *out = stmt;
        return SQLITE_OK;
    }
};

namespace {
// Ends a statement's run so it holds no lock and no copy of its parameters.
struct StatementReset {
    sqlite3_stmt* stmt;
    ~StatementReset() {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
};
}  // namespace

Database::Database(std::string path, std::shared_ptr<StatementGate> gate)
    : path_(std::move(path)), gate_(std::move(gate)) {}

Database::~Database() { close(); }

// Only stores the settings: connections opened from now on use them, those already open are left
// as they are.
void Database::setCipherKey(const std::string& key, int pageSize, int compatibility) {
    std::lock_guard<std::mutex> lock(keyMutex_);
    keySettings_ = {key, pageSize, compatibility};
}

void Database::clearCipherKey() {
    std::lock_guard<std::mutex> lock(keyMutex_);
    keySettings_ = {};
}

// Returns a copy, so openConnection works from one consistent set even if another thread changes
// the key meanwhile.
Database::KeySettings Database::keySettings() const {
    std::lock_guard<std::mutex> lock(keyMutex_);
    return keySettings_;
}

void Database::setErrorObserver(std::function<void(const DbError&)> observer) {
    std::lock_guard<std::mutex> lock(gObserverMutex);
    gObserver = std::move(observer);
}

void Database::report(int code, const std::string& message, const std::string& sql) {
    std::function<void(const DbError&)> observer;
    {
        std::lock_guard<std::mutex> lock(gObserverMutex);
        // Copied so that it is called with the mutex free and may itself replace the observer. The
        // calling thread can still hold the writer lock at that point.
        observer = gObserver;
    }
    if (observer) observer(DbError{code, message, sql, path_});
}

std::unique_ptr<Database::Connection> Database::openConnection(bool create, std::string* error) {
    auto c = std::make_unique<Connection>();
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    prepareLibrary();
    int rc = sqlite3_open_v2(path_.c_str(), &c->handle, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still leaves a handle; the message is read from it, and the
        // destructor of Connection closes it.
        if (error) *error = c->handle ? sqlite3_errmsg(c->handle) : sqlite3_errstr(rc);
        return nullptr;
    }
    sqlite3_busy_timeout(c->handle, kBusyTimeoutMs);
    const KeySettings settings = keySettings();
    // The key and cipher settings must be in place before the first read of the file, which is the
    // test in prepareConnection. With an empty key the file is opened as a plain database.
    if (!settings.key.empty()) {
        if (sqlite3_key(c->handle, settings.key.data(), static_cast<int>(settings.key.size())) != SQLITE_OK) {
            if (error) *error = sqlite3_errmsg(c->handle);
            return nullptr;
        }
        // Both numbers are our own settings, never outside input.
        std::string pragmas = "PRAGMA cipher_page_size = " + std::to_string(settings.pageSize) + ";";
        if (settings.compatibility > 0)
            pragmas += "PRAGMA cipher_compatibility = " + std::to_string(settings.compatibility) + ";";
        sqlite3_exec(c->handle, pragmas.c_str(), nullptr, nullptr, nullptr);
    }
    if (!prepareConnection(*c)) {
        if (error) *error = sqlite3_errmsg(c->handle);
        return nullptr;
    }
    return c;
}

bool Database::prepareConnection(Connection& c) {
    // The read test: fails with "file is not a database" when the key settings are wrong.
    return sqlite3_exec(c.handle, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool Database::canOpen() {
    std::lock_guard<std::recursive_mutex> lock(writerMutex_);
    // Drops the earlier writer and the idle readers, so what is opened next uses the current
    // settings. If the open fails the database stays closed, and the next read or write tries
    // again.
    close();
    std::string error;
    auto c = openConnection(true, &error);
    if (!c) return false;
    // WAL lets readers go on while the writer commits. The mode is stored in the file, so readers
    // opened later need not set it.
    sqlite3_exec(c->handle, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    // In WAL mode NORMAL never corrupts the file; a commit is synced at the next checkpoint
    // rather than at once, so only a power loss can take back the last commits.
    sqlite3_exec(c->handle, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    writer_ = std::move(c);
    return true;
}

void Database::close() {
    std::lock_guard<std::recursive_mutex> lock(writerMutex_);
    {
        std::lock_guard<std::mutex> readers(readersMutex_);
        idleReaders_.clear();
        // Readers on loan are not in the list; the new number makes readEach drop them on their
        // return.
        ++readerGeneration_;
    }
    writer_.reset();
}

// Needs no lock: a thread's id is stored here only by that thread, so whatever other threads
// store, the answer for the caller is right.
bool Database::inTransactionOnThisThread() const { return transactionThread_.load() == std::this_thread::get_id(); }

bool Database::run(Connection& c, const std::string& sql, const std::vector<SqlValue>& args, std::vector<Row>* rows) {
    if (!rows) return run(c, sql, args, RowVisitor());
    return run(c, sql, args, RowVisitor([rows](Row& row) { rows->push_back(std::move(row)); }));
}

bool Database::run(Connection& c, const std::string& sql, const std::vector<SqlValue>& args, const RowVisitor& onRow) {
    // A non-zero answer is taken as an SQLite error code, and the statement is not run.
    if (int injected = admit(sql)) {
        report(injected, sqlite3_errstr(injected), sql);
        return false;
    }
    sqlite3_stmt* stmt = nullptr;
    int rc = c.statement(sql, &stmt);
    if (rc != SQLITE_OK) {
        report(rc, sqlite3_errmsg(c.handle), sql);
        return false;
    }
    // From here each way out, an exception from the visitor included, resets the statement for its
    // next use.
    StatementReset reset{stmt};
    StatementSink sink(stmt);
    for (const auto& v : args) sink.value(v);
    if (sink.result() != SQLITE_OK) {
        report(sink.result(), sqlite3_errmsg(c.handle), sql);
        return false;
    }
    Row row;  // one buffer for every row: a visitor that keeps nothing reuses its texts' room
    for (;;) {
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) {
            report(rc, sqlite3_errmsg(c.handle), sql);
            return false;
        }
        // Without a visitor the rows are skipped, but stepping goes on to the end so that the
        // statement has its full effect.
        if (!onRow) continue;
        const size_t n = static_cast<size_t>(sqlite3_column_count(stmt));
        row.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const int col = static_cast<int>(i);
            switch (sqlite3_column_type(stmt, col)) {
                case SQLITE_INTEGER: row[i] = static_cast<int64_t>(sqlite3_column_int64(stmt, col)); break;
                case SQLITE_FLOAT: row[i] = sqlite3_column_double(stmt, col); break;
                case SQLITE_NULL: row[i] = std::monostate(); break;
                default: {
                    // Text and blobs both become strings. The text call comes before the byte
                    // count because it may convert the value, and the count must be that of the
                    // converted form. Using the count keeps embedded zero bytes.
                    auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
                    std::string_view value(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(stmt, col)));
                    if (auto* kept = std::get_if<std::string>(&row[i]))
                        kept->assign(value);
                    else
                        row[i].emplace<std::string>(value);
                }
            }
        }
        onRow(row);
    }
    // BEGIN and COMMIT do not alter SQLite's count, so after a write in its own transaction this
    // is still the count of the statement itself.
    lastChanges_ = sqlite3_changes(c.handle);
    return true;
}

bool Database::runTransaction(const std::function<bool()>& fn) {
    std::lock_guard<std::recursive_mutex> lock(writerMutex_);
    // A nested call joins the open transaction. Its false result undoes nothing by itself; the
    // outermost function's result decides.
    if (inTransactionOnThisThread()) return fn();
    if (!writer_ && !canOpen()) {
        report(SQLITE_CANTOPEN, "database cannot be opened", "");
        return false;
    }
    // IMMEDIATE takes the write lock now, so a conflict with another connection shows here and not
    // halfway through fn.
    if (!run(*writer_, "BEGIN IMMEDIATE", {}, nullptr)) return false;
    // Set only once BEGIN has succeeded; from now on this thread's reads and writes go to the
    // writer inside the transaction.
    transactionThread_ = std::this_thread::get_id();
    bool ok = false;
    try {
        ok = fn();
    } catch (...) {
        transactionThread_ = std::thread::id();
        run(*writer_, "ROLLBACK", {}, nullptr);
        throw;
    }
    transactionThread_ = std::thread::id();
    if (ok) {
        if (!run(*writer_, "COMMIT", {}, nullptr)) {
            // A COMMIT that failed, for example as busy, can leave the transaction open, and the
            // next BEGIN would then fail.
            run(*writer_, "ROLLBACK", {}, nullptr);
            return false;
        }
        return true;
    }
    run(*writer_, "ROLLBACK", {}, nullptr);
    return false;
}

bool Database::write(const std::string& sql, const std::vector<SqlValue>& args) {
    std::lock_guard<std::recursive_mutex> lock(writerMutex_);
    if (inTransactionOnThisThread()) return run(*writer_, sql, args, nullptr);
    // The transaction wrapper also opens the database when there is no writer yet.
    return runTransaction([&] { return run(*writer_, sql, args, nullptr); });
}

bool Database::writeRows(const std::string& sql, size_t count,
                         const std::function<void(size_t, ParameterSink&)>& bindRow) {
    // All rows share one statement and one transaction: if the third of five fails, the first two
    // are undone too, unless an outer transaction is left to decide. With a count of zero the SQL
    // is still prepared, so an invalid text fails even then.
    return runTransaction([&] {
        sqlite3_stmt* stmt = nullptr;
        int rc = writer_->statement(sql, &stmt);
        if (rc != SQLITE_OK) {
            report(rc, sqlite3_errmsg(writer_->handle), sql);
            return false;
        }
        StatementReset reset{stmt};
        for (size_t i = 0; i < count; ++i) {
            if (int injected = admit(sql)) {  // each row is one statement run
                report(injected, sqlite3_errstr(injected), sql);
                return false;
            }
            // SQLite refuses to bind a statement that was stepped and not reset. A reset keeps the
            // old bindings, so bindRow must bind each parameter for each row.
            sqlite3_reset(stmt);
            StatementSink sink(stmt);
            bindRow(i, sink);
            rc = sink.result();
            if (rc == SQLITE_OK) {
                while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
                }
                if (rc == SQLITE_DONE) rc = SQLITE_OK;
            }
            if (rc != SQLITE_OK) {
                report(rc, sqlite3_errmsg(writer_->handle), sql);
                return false;
            }
            // After the loop this is the count of the last row's run, not a sum.
            lastChanges_ = sqlite3_changes(writer_->handle);
        }
        return true;
    });
}

std::optional<std::vector<Database::Row>> Database::read(const std::string& sql, const std::vector<SqlValue>& args) {
    std::vector<Row> rows;
    if (!readEach(sql, args, [&rows](Row& row) { rows.push_back(std::move(row)); })) return std::nullopt;
    return rows;
}

bool Database::readEach(const std::string& sql, const std::vector<SqlValue>& args, const RowVisitor& onRow) {
    if (inTransactionOnThisThread()) {
        std::lock_guard<std::recursive_mutex> lock(writerMutex_);
        return run(*writer_, sql, args, onRow);
    }
    std::unique_ptr<Connection> reader;
    uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(readersMutex_);
        // Noted before the reader is used, so a close or rekey during the read shows as a
        // different number afterwards.
        generation = readerGeneration_;
        if (!idleReaders_.empty()) {
            reader = std::move(idleReaders_.back());
            idleReaders_.pop_back();
        }
    }
    if (!reader) {
        {
            // No file yet (or never opened): the writer's open creates it first.
            std::lock_guard<std::recursive_mutex> lock(writerMutex_);
            if (!writer_ && !canOpen()) {
                report(SQLITE_CANTOPEN, "database cannot be opened", sql);
                return false;
            }
        }
        std::string error;
        // Opened without the create flag: only the writer's open may make the file.
        reader = openConnection(false, &error);
        if (!reader) {
            report(SQLITE_CANTOPEN, error, sql);
            return false;
        }
    }
    // The pool's lock is free while the query runs, so several threads can read at once, each on
    // its own connection.
    bool ok = run(*reader, sql, args, onRow);
    {
        std::lock_guard<std::mutex> lock(readersMutex_);
        // A reader that is outdated, or would be the fifth idle one, is closed when it goes out of
        // scope. The first read of an unopened database ends this way too, because canOpen raises
        // the generation through close.
        if (generation == readerGeneration_ && idleReaders_.size() < kMaxIdleReaders)
            idleReaders_.push_back(std::move(reader));
    }
    return ok;
}

bool Database::checkpoint() {
    std::lock_guard<std::recursive_mutex> lock(writerMutex_);
    // Works only on a database that is already open; it does not open one for the purpose.
    if (!writer_) return false;
    std::vector<Row> rows;
    if (!run(*writer_, "PRAGMA wal_checkpoint(TRUNCATE)", {}, &rows)) return false;
    // One row: busy, log frames, checkpointed frames; busy = 1 means it could not finish.
    if (rows.empty() || rows[0].empty()) return true;
    auto* busy = std::get_if<int64_t>(&rows[0][0]);
    return !busy || *busy == 0;
}

void Database::releaseMemory() {
    {
        std::lock_guard<std::mutex> lock(readersMutex_);
        // Under the lock no reader can be lent out while its cache is freed, which matters because
        // the connections have no mutex of their own.
        for (auto& reader : idleReaders_) sqlite3_db_release_memory(reader->handle);
    }
    // A writer in use keeps its cache: the next release takes it.
    std::unique_lock<std::recursive_mutex> lock(writerMutex_, std::try_to_lock);
    if (lock && writer_) sqlite3_db_release_memory(writer_->handle);
}

bool Database::tableExists(const std::string& table) {
    auto rows = read("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?", {table});
    // A failed read also gives false, so false does not prove that the table is missing.
    if (!rows || rows->empty() || rows->front().empty()) return false;
    auto* n = std::get_if<int64_t>(&rows->front()[0]);
    return n && *n > 0;
}

// SQL takes no parameters for names, so the table name is quoted into the text.
bool Database::dropTable(const std::string& table) { return write("DROP TABLE IF EXISTS " + quoteIdentifier(table), {}); }

bool Database::execute(const std::string& sql, const std::vector<SqlValue>& args) { return write(sql, args); }

std::optional<std::vector<Database::Row>> Database::query(const std::string& sql, const std::vector<SqlValue>& args) {
    return read(sql, args);
}

std::optional<std::vector<Database::Row>> Database::executeOnWriter(const std::string& sql,
                                                                    const std::vector<SqlValue>& args) {
    // Returns rows as query does, but without the BEGIN and COMMIT that write adds. This suits
    // statements that SQLite refuses inside a transaction, such as VACUUM.
    std::lock_guard<std::recursive_mutex> lock(writerMutex_);
    if (!writer_ && !canOpen()) {
        report(SQLITE_CANTOPEN, "database cannot be opened", sql);
        return std::nullopt;
    }
    std::vector<Row> rows;
    if (!run(*writer_, sql, args, &rows)) return std::nullopt;
    return rows;
}

bool Database::rekey(const std::string& key) {
    std::lock_guard<std::recursive_mutex> lock(writerMutex_);
    if (!writer_) return false;
    {
        std::lock_guard<std::mutex> readers(readersMutex_);
        idleReaders_.clear();
        // Readers opened with the old key could not read the re-encrypted pages. The idle ones are
        // closed before the change, and those on loan are not pooled again.
        ++readerGeneration_;
    }
    writer_->clearStatements();
    int rc = sqlite3_rekey(writer_->handle, key.empty() ? nullptr : key.data(), static_cast<int>(key.size()));
    if (rc != SQLITE_OK) {
        report(rc, sqlite3_errmsg(writer_->handle), "rekey");
        return false;
    }
    std::lock_guard<std::mutex> keyLock(keyMutex_);
    // Stored only after success, so a failed rekey leaves later opens with the key they had
    // before.
    keySettings_.key = key;
    return true;
}

bool Database::updateColumn(const std::string& table, const std::string& column, const SqlValue& value,
                            const std::optional<Condition>& where) {
    std::string sql = "UPDATE " + quoteIdentifier(table) + " SET " + quoteIdentifier(column) + " = ?";
    // The new value comes first because its placeholder does: with the condition "id = ?" the text
    // holds two marks, bound to the value and then the id. The condition's SQL is inserted as it
    // stands, so its values belong in args.
    std::vector<SqlValue> args{value};
    if (where) {
        sql += " WHERE " + where->sql;
        args.insert(args.end(), where->args.begin(), where->args.end());
    }
    return write(sql, args);
}

bool Database::deleteObjects(const std::string& table, const std::optional<Condition>& where) {
    std::string sql = "DELETE FROM " + quoteIdentifier(table);
    std::vector<SqlValue> args;
    // Without a condition the statement deletes all rows but keeps the table.
    if (where) {
        sql += " WHERE " + where->sql;
        args = where->args;
    }
    return write(sql, args);
}

}  // namespace platform::db
