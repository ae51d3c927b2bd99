#include "app/logging/KQLog.h"

#include <pthread.h>

#include <atomic>
#include <mutex>

#include "app/logging/KQDriveLogMgr.h"
#include "app/logging/KQLogRecord.h"
#include "platform/dispatch/Queue.h"

namespace {
constexpr const char* kCategoryNames[34] = {
    "build tree", "build tree local", "build tree DB", "build tree server", "determine",
    "determine monitor", "determine mqtt", "sync loop", "sync control", "file watch",
    "endpoint", "notice", "user action", "upgrade", "change sync config",
    "file download", "file upload", "api result", "storage sence", "root folder missing",
    "system state changed", "mqtt message", "DB", "sync action", "upload log",
    "clyx", "tree node", "file migration", "test case", "xattr",
    "failed item", "abort!!!", "local plist", "zpl",
};

std::atomic<KQLogFileSink*> gFileSink{nullptr};

enum RemoteLevel : unsigned { kDebug = 0, kInfo = 1, kWarn = 2, kError = 3, kFatal = 4 };

void sendRemote(unsigned level, const char* categoryName, const std::string& message) {
    KQLogRecord::shared().addKivoLog(message, level, categoryName);
}

std::mutex gFirstUseMutex;
bool gFirstUseDone = false;
thread_local bool tCreatingSink = false;

// The drive log manager comes into being at the first log call when set-up has not run. Lines
// logged while it is being made, from the thread making it, are dropped (no recursion).
KQLogFileSink* firstUseSink() {
    if (tCreatingSink) return nullptr;
    std::lock_guard<std::mutex> lock(gFirstUseMutex);
    if (!gFirstUseDone) {
        tCreatingSink = true;
        KQLogFileSink* made = &KQDriveLogMgr::shareInstance();
        tCreatingSink = false;
        KQLogFileSink* expected = nullptr;
        gFileSink.compare_exchange_strong(expected, made);
        gFirstUseDone = true;
    }
    return gFileSink.load(std::memory_order_acquire);
}

void toFile(unsigned level, const std::string& name, const std::string& message) {
    KQLogFileSink* sink = gFileSink.load(std::memory_order_acquire);
    if (!sink) {
        sink = firstUseSink();
        if (!sink) return;
    }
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
    if (category < 2 || category > 35) return "login";
    return kCategoryNames[category - 2];
}

void KQLogSetFileSink(KQLogFileSink* sink) { gFileSink.store(sink, std::memory_order_release); }

void KQLogSetup() {
    if (tCreatingSink) return;
    std::lock_guard<std::mutex> lock(gFirstUseMutex);
    tCreatingSink = true;
    KQLogFileSink* made = &KQDriveLogMgr::shareInstance();
    tCreatingSink = false;
    gFirstUseDone = true;
    KQLogSetFileSink(made);
}

namespace {
// The sink as the log calls find it: made at the first use when set-up has not run.
KQLogFileSink* currentSink() {
    KQLogFileSink* sink = gFileSink.load(std::memory_order_acquire);
    return sink ? sink : firstUseSink();
}
}  // namespace

void KQLogCheck() {
    if (auto* sink = currentSink()) sink->checkLog();
}

void KQLogPostSize() {
    if (auto* sink = currentSink()) sink->postLogSize();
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
    thread_local int number = platform::Queue::isMainThread() ? 1 : nextNumber++;
    std::string name;
    if (number == 1) name = "main";
    else if (auto q = platform::Queue::current()) name = q->label();
    auto self = reinterpret_cast<uintptr_t>(reinterpret_cast<void*>(pthread_self()));
    return fmt::format("[<Thread: 0x{:x}>{{number = {}, name = {}}}] <{}> <Line:{}> ", self, number,
                       name.empty() ? "(null)" : name, function ? function : "", line);
}
