/*
 * Passes each log line to one process-wide handler, or to standard error when none is set.
 */
#include "platform/ipc/IpcLog.h"

#include <cstdio>
#include <mutex>

namespace platform {

namespace {
// Process-lifetime: connection threads still log while the process exits.
struct Hook {
    std::mutex mutex;
    IpcLog::Handler handler;
};
Hook& hook() {
    static auto* h = new Hook;
    return *h;
}

// The last return covers a value outside the enumeration.
const char* levelName(IpcLog::Level level) {
    switch (level) {
        case IpcLog::Level::Debug: return "debug";
        case IpcLog::Level::Info: return "info";
        case IpcLog::Level::Warning: return "warning";
        case IpcLog::Level::Error: return "error";
    }
    return "?";
}
}  // namespace

void IpcLog::setHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(hook().mutex);
    hook().handler = std::move(handler);
}

void IpcLog::write(Level level, const std::string& message) {
    // The handler is copied under the lock and called without it, so it may itself log or replace
    // the handler. A handler just replaced can still receive a line already under way.
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(hook().mutex);
        handler = hook().handler;
    }
    if (handler) {
        handler(level, message);
        return;
    }
    // Debug lines are dropped only here; a handler receives every level.
    if (level == Level::Debug) return;
    std::fprintf(stderr, "ipc %s: %s\n", levelName(level), message.c_str());
}

}  // namespace platform
