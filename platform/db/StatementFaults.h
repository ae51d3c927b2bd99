#pragma once

#include <string>

namespace platform::db {

// Test hook of the database layer: the n-th statement from now (1 = the next) whose text contains
// sqlPart fails with the given SQLite result code before it runs, as a full disk or an I/O error
// would; the failure is reported like any other. One armed fault at a time, for every database.
class StatementFaults {
public:
    static constexpr int kIoError = 10;  // SQLITE_IOERR

    static void failStatement(int n, std::string sqlPart = "", int code = kIoError);
    static void clear();
    // Statements seen (counted only while a fault is armed).
    static int seen();
    // 0, or the code the statement must fail with. Called by Database for every statement.
    static int check(const std::string& sql);
};

}  // namespace platform::db
