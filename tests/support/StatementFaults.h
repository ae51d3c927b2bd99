#pragma once

#include <mutex>
#include <string>

#include "platform/db/StatementGate.h"

namespace plexo::test {

// A gate for the databases a test gives it to: the n-th statement from now (1 = the next) whose
// text contains sqlPart fails with the given SQLite result code before it runs, as a full disk
// or an I/O error would. One armed fault at a time.
class StatementFaults : public platform::db::StatementGate {
public:
    static constexpr int kIoError = 10;  // SQLITE_IOERR

    void failStatement(int n, std::string sqlPart = "", int code = kIoError) {
        std::lock_guard lock(mutex_);
        remaining_ = n < 1 ? 1 : n;
        code_ = code;
        seen_ = 0;
        sqlPart_ = std::move(sqlPart);
        armed_ = true;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        armed_ = false;
    }
    // Statements seen (counted only while a fault is armed).
    int seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    int admit(const std::string& sql) override {
        std::lock_guard lock(mutex_);
        if (!armed_ || sql.find(sqlPart_) == std::string::npos) return 0;
        ++seen_;
        if (--remaining_ > 0) return 0;
        armed_ = false;
        return code_;
    }

private:
    std::mutex mutex_;
    bool armed_ = false;
    int remaining_ = 0;
    int code_ = 0;
    int seen_ = 0;
    std::string sqlPart_;
};

}  // namespace plexo::test
