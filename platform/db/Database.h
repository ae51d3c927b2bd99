#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/SqlValue.h"
#include "platform/db/StatementGate.h"
#include "platform/db/TableBinding.h"

struct sqlite3;
struct sqlite3_stmt;

namespace platform::db {

struct DbError {
    int code = 0;
    std::string message;
    std::string sql;
    std::string path;
    std::string description() const;
};

// An SQLCipher database file. One writer connection behind a lock serialises every write (each
// in a transaction of its own unless inside runTransaction); reads outside a transaction use
// reader connections in WAL mode, so threads may call any operation at once. Every statement
// binds its values; every error goes to the process-wide error observer.
class Database {
public:
    using Row = std::vector<SqlValue>;
    // Sees each result row in turn; the row's room is reused for the next one.
    using RowVisitor = std::function<void(Row&)>;

    // gate, when given, is asked before each statement of this database runs.
    explicit Database(std::string path, std::shared_ptr<StatementGate> gate = nullptr);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const std::string& path() const { return path_; }

    // Key (raw pass-phrase bytes) with the cipher page size and compatibility version, used at the
    // next open. The compatibility version is passed to SQLCipher as asked; versions of SQLCipher
    // that lack the setting ignore it.
    void setCipherKey(const std::string& key, int pageSize, int compatibility);
    void clearCipherKey();

    // Opens the file (an empty plain file is created when none exists) and reads it; true when
    // it can be read with the current key settings. Stays open on success.
    bool canOpen();
    void close();

    // Truncating WAL checkpoint.
    bool checkpoint();
    // Gives back the page caches of the connections not in use now; they fill again from the file.
    void releaseMemory();
    bool tableExists(const std::string& table);
    bool dropTable(const std::string& table);
    bool execute(const std::string& sql, const std::vector<SqlValue>& args = {});
    std::optional<std::vector<Row>> query(const std::string& sql, const std::vector<SqlValue>& args = {});
    // Runs one statement on the writer connection in autocommit mode, outside any transaction
    // (ATTACH, DETACH, export, pragmas that must not run inside one).
    std::optional<std::vector<Row>> executeOnWriter(const std::string& sql, const std::vector<SqlValue>& args = {});
    // Changes the key of the open database (empty key decrypts).
    bool rekey(const std::string& key);

    // Runs fn in one transaction on the writer; commits when it returns true. Operations that fn
    // makes on this database from the same thread join the transaction (reads included).
    bool runTransaction(const std::function<bool()>& fn);

    template <typename T>
    bool createTable(const std::string& table, const TableBinding<T>& binding);
    template <typename T>
    std::optional<std::vector<T>> getObjects(const TableBinding<T>& binding, const std::string& table,
                                             const std::optional<Condition>& where = std::nullopt,
                                             std::optional<int64_t> limit = std::nullopt,
                                             const std::string& orderBy = "");
    // Hands each record to onRecord as its row is read, in getObjects' order; false when the read
    // failed, and then the records handed so far are not all there are.
    template <typename T>
    bool forEachObject(const TableBinding<T>& binding, const std::string& table, const std::function<void(T&&)>& onRecord,
                       const std::optional<Condition>& where = std::nullopt);
    // Inserts records as new rows; the database assigns the ids. One transaction for all.
    template <typename T>
    bool insertObjects(const TableBinding<T>& binding, const std::string& table, const std::vector<T>& records);
    // Insert or replace, writing the record's id.
    template <typename T>
    bool insertOrReplaceObject(const TableBinding<T>& binding, const std::string& table, const T& record);

    bool updateColumn(const std::string& table, const std::string& column, const SqlValue& value,
                      const std::optional<Condition>& where = std::nullopt);
    bool deleteObjects(const std::string& table, const std::optional<Condition>& where = std::nullopt);
    // Rows changed by the last write of this thread's transaction or statement.
    int64_t lastChanges() const { return lastChanges_; }

    // Observer of every error of every database of the process (replaces the previous one).
    static void setErrorObserver(std::function<void(const DbError&)> observer);

private:
    struct Connection;
    class WriterLock;
    struct KeySettings {
        std::string key;
        int pageSize = 0;
        int compatibility = 0;
    };
    KeySettings keySettings() const;
    std::unique_ptr<Connection> openConnection(bool create, std::string* error);
    bool prepareConnection(Connection& c);
    void report(int code, const std::string& message, const std::string& sql);
    bool run(Connection& c, const std::string& sql, const std::vector<SqlValue>& args, std::vector<Row>* rows);
    bool run(Connection& c, const std::string& sql, const std::vector<SqlValue>& args, const RowVisitor& onRow);
    // Runs a statement on the writer (inside the current transaction, or in one of its own).
    bool write(const std::string& sql, const std::vector<SqlValue>& args);
    // Runs sql once per row in one transaction; bindRow(i, sink) binds row i's parameters.
    bool writeRows(const std::string& sql, size_t count, const std::function<void(size_t, ParameterSink&)>& bindRow);
    std::optional<std::vector<Row>> read(const std::string& sql, const std::vector<SqlValue>& args);
    bool readEach(const std::string& sql, const std::vector<SqlValue>& args, const RowVisitor& onRow);
    bool inTransactionOnThisThread() const;
    // The SELECT of the binding's columns; args receives its parameters.
    template <typename T>
    static std::string selectSql(const TableBinding<T>& binding, const std::string& table,
                                 const std::optional<Condition>& where, std::optional<int64_t> limit,
                                 const std::string& orderBy, std::vector<SqlValue>& args);

    // 0, or the code the statement must fail with.
    int admit(const std::string& sql) const { return gate_ ? gate_->admit(sql) : 0; }

    std::string path_;
    const std::shared_ptr<StatementGate> gate_;
    // Read by every thread that opens a reader connection, so kept apart from the writer lock.
    mutable std::mutex keyMutex_;
    KeySettings keySettings_;

    mutable std::recursive_mutex writerMutex_;
    std::unique_ptr<Connection> writer_;
    std::atomic<std::thread::id> transactionThread_{};
    int transactionDepth_ = 0;
    bool transactionFailed_ = false;

    std::mutex readersMutex_;
    std::vector<std::unique_ptr<Connection>> idleReaders_;
    uint64_t readerGeneration_ = 0;  // bumped when connections are closed or rekeyed
    std::atomic<int64_t> lastChanges_{0};
};

template <typename T>
bool Database::createTable(const std::string& table, const TableBinding<T>& binding) {
    std::string sql = "CREATE TABLE IF NOT EXISTS " + quoteIdentifier(table) + " (";
    bool first = true;
    for (const auto& col : binding.columns()) {
        if (!first) sql += ", ";
        first = false;
        sql += quoteIdentifier(col.name);
        switch (col.type) {
            case ColumnType::Integer: sql += " INTEGER"; break;
            case ColumnType::Real: sql += " REAL"; break;
            case ColumnType::Text: sql += " TEXT"; break;
        }
        if (col.primaryKey) sql += " PRIMARY KEY AUTOINCREMENT";
    }
    sql += ")";
    return runTransaction([&] {
        if (!write(sql, {})) return false;
        for (const auto& idx : binding.indexes()) {
            if (!write("CREATE INDEX IF NOT EXISTS " + quoteIdentifier(table + idx.suffix) + " ON " +
                           quoteIdentifier(table) + " (" + quoteIdentifier(idx.column) + " ASC)",
                       {}))
                return false;
        }
        return true;
    });
}

template <typename T>
std::optional<std::vector<T>> Database::getObjects(const TableBinding<T>& binding, const std::string& table,
                                                   const std::optional<Condition>& where,
                                                   std::optional<int64_t> limit, const std::string& orderBy) {
    std::vector<SqlValue> args;
    const std::string sql = selectSql(binding, table, where, limit, orderBy, args);
    std::vector<T> out;
    const auto& columns = binding.columns();
    bool ok = readEach(sql, args, [&](Row& row) {
        T& record = out.emplace_back();
        for (size_t i = 0; i < columns.size() && i < row.size(); ++i) columns[i].set(record, row[i]);
    });
    if (!ok) return std::nullopt;
    return out;
}

template <typename T>
bool Database::forEachObject(const TableBinding<T>& binding, const std::string& table,
                             const std::function<void(T&&)>& onRecord, const std::optional<Condition>& where) {
    std::vector<SqlValue> args;
    const std::string sql = selectSql(binding, table, where, std::nullopt, "", args);
    const auto& columns = binding.columns();
    return readEach(sql, args, [&](Row& row) {
        T record;
        for (size_t i = 0; i < columns.size() && i < row.size(); ++i) columns[i].set(record, row[i]);
        onRecord(std::move(record));
    });
}

template <typename T>
std::string Database::selectSql(const TableBinding<T>& binding, const std::string& table,
                                const std::optional<Condition>& where, std::optional<int64_t> limit,
                                const std::string& orderBy, std::vector<SqlValue>& args) {
    std::string sql = "SELECT ";
    bool first = true;
    for (const auto& col : binding.columns()) {
        if (!first) sql += ", ";
        first = false;
        sql += quoteIdentifier(col.name);
    }
    sql += " FROM " + quoteIdentifier(table);
    if (where) {
        sql += " WHERE " + where->sql;
        args = where->args;
    }
    if (!orderBy.empty()) sql += " ORDER BY " + quoteIdentifier(orderBy);
    if (limit) {
        sql += " LIMIT ?";
        args.emplace_back(*limit);
    }
    return sql;
}

template <typename T>
bool Database::insertObjects(const TableBinding<T>& binding, const std::string& table, const std::vector<T>& records) {
    std::string cols, marks;
    for (const auto& col : binding.columns()) {
        if (col.primaryKey) continue;
        if (!cols.empty()) {
            cols += ", ";
            marks += ", ";
        }
        cols += quoteIdentifier(col.name);
        marks += "?";
    }
    const auto& columns = binding.columns();
    return writeRows("INSERT INTO " + quoteIdentifier(table) + " (" + cols + ") VALUES (" + marks + ")", records.size(),
                     [&](size_t i, ParameterSink& sink) {
                         for (const auto& col : columns)
                             if (!col.primaryKey) col.bind(records[i], sink);
                     });
}

template <typename T>
bool Database::insertOrReplaceObject(const TableBinding<T>& binding, const std::string& table, const T& record) {
    std::string cols, marks;
    for (const auto& col : binding.columns()) {
        if (!cols.empty()) {
            cols += ", ";
            marks += ", ";
        }
        cols += quoteIdentifier(col.name);
        marks += "?";
    }
    return writeRows("INSERT OR REPLACE INTO " + quoteIdentifier(table) + " (" + cols + ") VALUES (" + marks + ")", 1,
                     [&](size_t, ParameterSink& sink) {
                         for (const auto& col : binding.columns()) col.bind(record, sink);
                     });
}

}  // namespace platform::db
