/*
 * Wraps a single SQLite handle and reports its work as plain result codes. open() leaves the
 * connection unkeyed, so with an encrypted file key() has to come before the first exec() that
 * touches its content. After close() the handle is null, and key(), rekey() and exec() answer
 * SQLITE_MISUSE.
 */
#include "platform/db/RawConnection.h"
#include "platform/db/Library.h"

#include <sqlite3.h>


namespace platform::db {

std::unique_ptr<RawConnection> RawConnection::open(const std::string& path, int busyTimeoutMs) {
    sqlite3* db = nullptr;
    prepareLibrary();
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        // SQLite can hand back a handle even when opening fails, and it still has to be closed.
        if (db) sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, busyTimeoutMs);
    return std::unique_ptr<RawConnection>(new RawConnection(db));
}

RawConnection::~RawConnection() { close(); }

void RawConnection::close() {
    if (handle_) sqlite3_close_v2(handle_);
    handle_ = nullptr;
}

int RawConnection::key(const std::string& key) {
    if (!handle_) return SQLITE_MISUSE;
    return sqlite3_key(handle_, key.data(), static_cast<int>(key.size()));
}

int RawConnection::rekey(const std::string& key) {
    if (!handle_) return SQLITE_MISUSE;
    return sqlite3_rekey(handle_, key.data(), static_cast<int>(key.size()));
}

std::string RawConnection::lastError() const { return handle_ ? sqlite3_errmsg(handle_) : "connection closed"; }

int RawConnection::exec(const std::string& sql, std::initializer_list<std::string> args, std::string* error) {
    if (!handle_) {
        if (error) *error = "connection closed";
        return SQLITE_MISUSE;
    }
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(handle_, sql.c_str(), -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
        int i = 1;
        for (const auto& a : args) sqlite3_bind_text(stmt, i++, a.data(), static_cast<int>(a.size()), SQLITE_TRANSIENT);
        // Result rows are stepped over and dropped; only the final code counts.
        do rc = sqlite3_step(stmt);
        while (rc == SQLITE_ROW);
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    // Copied before the statement is finalized; after a failed prepare stmt is null and finalizing
    // it does nothing.
    if (rc != SQLITE_OK && error) *error = sqlite3_errmsg(handle_);
    sqlite3_finalize(stmt);
    return rc;
}

}  // namespace platform::db
