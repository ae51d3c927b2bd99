/*
 * Shared helpers for the store tests: a log sink that keeps the lines in memory and a thin wrapper
 * that opens a database file directly, past the store's own classes. The sink is active from
 * construction to destruction and may be written from the writer's thread while a test reads it,
 * so its lines are guarded by a mutex. The wrapper serves to build files with a chosen key and
 * page size and to check whether a file can be read with them.
 */
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/log/KQLog.h"
#include "app/store/KQDBCipherHelper.h"
#include "tests/support/TempHome.h"

namespace plexo::test {

// Collects the local log lines of the store while installed.
class CapturedLog : public LogFileSink {
public:
    // The sink is a single process-wide setting. The destructor sets it to null and does not
    // restore an earlier one, so two captures should not overlap.
    CapturedLog() { KQLogSetFileSink(this); }
    ~CapturedLog() override { KQLogSetFileSink(nullptr); }
    void logInfo(const std::string& c, const std::string& m) override { add(c, m); }
    void logError(const std::string& c, const std::string& m) override { add(c, m); }
    void logFatal(const std::string& c, const std::string& m) override { add(c, m); }

    // Lines containing the text.
    size_t count(const std::string& text) const {
        std::lock_guard lock(mutex_);
        return static_cast<size_t>(std::count_if(lines_.begin(), lines_.end(),
                                                 [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }
    bool contains(const std::string& text) const { return count(text) > 0; }
    // Returns a copy, so the caller can go through it without the lock while more lines arrive.
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    void add(const std::string& c, const std::string& m) {
        std::lock_guard lock(mutex_);
        // Joins the two arguments with a bar, so a test can search for "failed item | " to match
        // the first one.
        lines_.push_back(c + " | " + m);
    }
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Direct SQLCipher access for building files of other layouts and checking keys.
class RawDb {
public:
    // The order matters to SQLCipher: the key has to come before the first access to the pages,
    // and the page size after the key but before the first read. An empty key leaves the file
    // unencrypted, and 0 keeps the default page size.
    RawDb(const std::string& path, const std::string& key = "", int pageSize = 0) {
        sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (!key.empty()) sqlite3_key(db_, key.data(), static_cast<int>(key.size()));
        if (pageSize) exec("PRAGMA cipher_page_size = " + std::to_string(pageSize));
    }
    ~RawDb() { sqlite3_close_v2(db_); }
    bool exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }
    // First column of the first row as text; "" when none or on error.
    std::string scalar(const std::string& sql) {
        sqlite3_stmt* stmt = nullptr;
        std::string out;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
            auto* t = sqlite3_column_text(stmt, 0);
            // The text belongs to the statement and is gone after sqlite3_finalize, so it is
            // copied here. An SQL NULL becomes an empty string.
            out = t ? reinterpret_cast<const char*>(t) : "";
        }
        sqlite3_finalize(stmt);
        return out;
    }
    // Setting a key does not test it. The first read of the schema has to decrypt a page, and that
    // is where a wrong key or page size shows.
    bool readable() { return exec("SELECT count(*) FROM sqlite_master"); }

private:
    sqlite3* db_ = nullptr;
};

// The file must already exist: RawDb creates a missing one, and a new empty database reads without
// error under any key.
inline bool opensWith(const std::string& path, const std::string& key, int pageSize) {
    RawDb db(path, key, pageSize);
    return db.readable();
}

}  // namespace plexo::test
