#pragma once

#include <initializer_list>
#include <memory>
#include <string>

struct sqlite3;

namespace platform::db {

// One SQLite connection outside Database's pools, for file-level work on a database (status
// tests, cipher export, rekeying). Results are SQLite result codes.
class RawConnection {
public:
    static constexpr int kOk = 0;      // SQLITE_OK
    static constexpr int kError = 1;   // SQLITE_ERROR

    // Opens read-write, creating the file when missing, without a key; null on failure.
    static std::unique_ptr<RawConnection> open(const std::string& path, int busyTimeoutMs);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    int key(const std::string& key);
    int rekey(const std::string& key);
    // Runs one statement to its end with bound text values; the error text in *error.
    int exec(const std::string& sql, std::initializer_list<std::string> args = {}, std::string* error = nullptr);
    std::string lastError() const;
    // Closes now (the destructor does it otherwise); later calls fail.
    void close();

private:
    explicit RawConnection(sqlite3* handle) : handle_(handle) {}
    sqlite3* handle_;
};

}  // namespace platform::db
