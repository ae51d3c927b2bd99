/*
 * Routes log calls to two replaceable sinks, one remote and one for the local file, each held in
 * an atomic pointer so that logging threads take no lock here. The level functions turn the
 * category into its name, then serve the remote sink first and the file sink second. A sink that
 * is not set is skipped and its line is dropped, not kept for later. The thread and function
 * prefix is built separately, before the message arrives.
 */
#include "app/log/KQLog.h"

#include <pthread.h>

#include <atomic>

#include "app/shared/core/AppHooks.h"
#include "platform/dispatch/Queue.h"

namespace {
// The index is the category number minus 2, so category 9 reads entry 7, "sync loop". Order and
// size must follow the enum's numbers 2 to 35.
constexpr const char* kCategoryNames[34] = {
    "build tree", "build tree local", "build tree DB", "build tree server", "determine",
    "determine monitor", "determine mqtt", "sync loop", "sync control", "file watch",
    "endpoint", "notice", "user action", "upgrade", "change sync config",
    "file download", "file upload", "api result", "storage sence", "root folder missing",
    "system state changed", "mqtt message", "DB", "sync action", "upload log",
    "clyx", "tree node", "file migration", "test case", "xattr",
    "failed item", "abort!!!", "local plist", "zpl",
};

// The sinks are not owned here. A thread may still be using a pointer it loaded just before a
// replacement, so a sink has to outlive the calls in progress.
std::atomic<LogFileSink*> gFileSink{nullptr};
std::atomic<LogRemoteSink*> gRemoteSink{nullptr};
const bool gFileSinkHook = AppHooks::add("log file sink", [] { return gFileSink.load() != nullptr; });
const bool gRemoteSinkHook = AppHooks::add("log remote sink", [] { return gRemoteSink.load() != nullptr; });

enum RemoteLevel : unsigned { kDebug = 0, kInfo = 1, kWarn = 2, kError = 3, kFatal = 4 };

void sendRemote(unsigned level, const char* categoryName, const std::string& message) {
    if (auto* sink = gRemoteSink.load(std::memory_order_acquire)) sink->addKivoLog(message, level, categoryName);
}

void toFile(unsigned level, const std::string& name, const std::string& message) {
    LogFileSink* sink = gFileSink.load(std::memory_order_acquire);
    if (!sink) return;
    if (level <= 1) sink->logInfo(name, message);
    else if (level <= 3) sink->logError(name, message);
    else if (level == 4) sink->logFatal(name, message);
}

void logBoth(unsigned level, KQLogCategory category, const std::string& message) {
    const char* name = KQLogCategoryName(category);
    sendRemote(level, name, message);
    toFile(level, name, message);
}
}  // namespace

const char* KQLogCategoryName(KQLogCategory category) {
    // Testing the lower bound first keeps the unsigned subtraction below from wrapping. 0, 1 and
    // everything from 36 up read as "login".
    if (category < 2 || category > 35) return "login";
    return kCategoryNames[category - 2];
}

// The release store pairs with the acquire loads: a thread that sees the new pointer also sees the
// sink as it was set up before this call.
void KQLogSetFileSink(LogFileSink* sink) { gFileSink.store(sink, std::memory_order_release); }
LogFileSink* KQLogCurrentFileSink() { return gFileSink.load(std::memory_order_acquire); }
void KQLogSetRemoteSink(LogRemoteSink* sink) { gRemoteSink.store(sink, std::memory_order_release); }
LogRemoteSink* KQLogCurrentRemoteSink() { return gRemoteSink.load(std::memory_order_acquire); }

void KQLogCheck() {
    if (auto* sink = KQLogCurrentFileSink()) sink->checkLog();
}

void KQLogPostSize() {
    if (auto* sink = KQLogCurrentFileSink()) sink->postLogSize();
}

void KQLogToFile(unsigned level, const std::string& categoryName, const std::string& message) {
    toFile(level, categoryName, message);
}

void KQLogDebug(KQLogCategory category, const std::string& message) { logBoth(kDebug, category, message); }
void KQLogInfo(KQLogCategory category, const std::string& message) { logBoth(kInfo, category, message); }
void KQLogWarn(KQLogCategory category, const std::string& message) { logBoth(kWarn, category, message); }
void KQLogError(KQLogCategory category, const std::string& message) { logBoth(kError, category, message); }
void KQLogFatal(KQLogCategory category, const std::string& message) { logBoth(kFatal, category, message); }
void KQLogLocal(KQLogCategory category, const std::string& message) {
    toFile(kInfo, KQLogCategoryName(category), message);
}

std::string KQLogPrefix(const char* function, int line) {
    static std::atomic<int> nextNumber{2};
    // Evaluated once per thread, at its first prefix, so a thread keeps its number. The main
    // thread takes 1, which is why the counter starts at 2.
    thread_local int number = platform::Queue::isMainThread() ? 1 : nextNumber++;
    std::string name;
    if (number == 1) name = "main";
    else if (auto q = platform::Queue::current()) name = q->label();
    // pthread_t is an integer on some systems and a pointer on others; the detour through void*
    // compiles for both.
    auto self = reinterpret_cast<uintptr_t>(reinterpret_cast<void*>(pthread_self()));
    return fmt::format("[<Thread: 0x{:x}>{{number = {}, name = {}}}] <{}> <Line:{}> ", self, number,
                       name.empty() ? "(null)" : name, function ? function : "", line);
}
