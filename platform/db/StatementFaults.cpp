/*
 * Keeps one process-wide countdown that check() advances on each matching statement until it
 * returns the armed code once. A new failStatement() replaces the previous fault and restarts the
 * count.
 */
#include "platform/db/StatementFaults.h"

#include <atomic>
#include <mutex>

namespace platform::db {

namespace {

struct State {
    std::mutex mutex;
    std::atomic<bool> armed{false};
    int remaining = 0;
    int code = 0;
    int seen = 0;
    std::string sqlPart;
};

State& state() {
    static State* s = new State;  // outlives database threads at exit
    return *s;
}

}  // namespace

void StatementFaults::failStatement(int n, std::string sqlPart, int code) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.remaining = n < 1 ? 1 : n;
    s.code = code;
    s.seen = 0;
    s.sqlPart = std::move(sqlPart);
    s.armed = true;
}

void StatementFaults::clear() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.armed = false;
}

int StatementFaults::seen() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.seen;
}

int StatementFaults::check(const std::string& sql) {
    State& s = state();
    // Skips the mutex while nothing is armed; the flag is read again under it because another
    // thread may have fired or cleared the fault.
    if (!s.armed.load(std::memory_order_relaxed)) return 0;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.armed || sql.find(s.sqlPart) == std::string::npos) return 0;
    ++s.seen;
    // With n = 3, two matches take remaining to 1 and pass; the third reaches 0.
    if (--s.remaining > 0) return 0;
    s.armed = false;
    return s.code;
}

}  // namespace platform::db
