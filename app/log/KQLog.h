#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

// The area a log record belongs to; its name is what travels to the collector and the file.
using KQLogCategory = uint32_t;
enum : KQLogCategory {
    kKQLogCategoryLogin = 0,
    kKQLogCategoryBuildTree = 2,
    kKQLogCategoryBuildTreeLocal = 3,
    kKQLogCategoryBuildTreeDB = 4,
    kKQLogCategoryBuildTreeServer = 5,
    kKQLogCategoryDetermine = 6,
    kKQLogCategoryDetermineMonitor = 7,
    kKQLogCategoryDetermineMqtt = 8,
    kKQLogCategorySyncLoop = 9,
    kKQLogCategorySyncControl = 10,
    kKQLogCategoryFileWatch = 11,
    kKQLogCategoryEndpoint = 12,
    kKQLogCategoryNotice = 13,
    kKQLogCategoryUserAction = 14,
    kKQLogCategoryUpgrade = 15,
    kKQLogCategoryChangeSyncConfig = 16,
    kKQLogCategoryFileDownload = 17,
    kKQLogCategoryFileUpload = 18,
    kKQLogCategoryApiResult = 19,
    kKQLogCategoryStorageSence = 20,
    kKQLogCategoryRootFolderMissing = 21,
    kKQLogCategorySystemStateChanged = 22,
    kKQLogCategoryMqttMessage = 23,
    kKQLogCategoryDB = 24,
    kKQLogCategorySyncAction = 25,
    kKQLogCategoryUploadLog = 26,
    kKQLogCategoryClyx = 27,
    kKQLogCategoryTreeNode = 28,
    kKQLogCategoryFileMigration = 29,
    kKQLogCategoryTestCase = 30,
    kKQLogCategoryXattr = 31,
    kKQLogCategoryFailedItem = 32,
    kKQLogCategoryAbort = 33,
    kKQLogCategoryLocalPlist = 34,
    kKQLogCategoryZpl = 35,
};

const char* KQLogCategoryName(KQLogCategory category);

// Installs the drive log manager as the file sink and the remote log record as the remote
// sink (defined with the drive log manager, in app_logging); called once at start-up.
void KQLogSetup();
void KQLogCheck();
void KQLogPostSize();
// Level 0-1: file info level; 2-3: error level; 4: fatal; anything else: nothing.
void KQLogToFile(unsigned level, const std::string& categoryName, const std::string& message);

void KQLogDebug(KQLogCategory category, const std::string& message);
void KQLogInfo(KQLogCategory category, const std::string& message);
void KQLogWarn(KQLogCategory category, const std::string& message);
void KQLogError(KQLogCategory category, const std::string& message);
void KQLogFatal(KQLogCategory category, const std::string& message);
// Local file only, never the collector.
void KQLogLocal(KQLogCategory category, const std::string& message);

// "[<thread>] <<function>> <Line:<line>> " — the prefix every log line starts with.
std::string KQLogPrefix(const char* function, int line);

// Where the local side of the log calls goes. The drive log manager installs itself at
// start-up (KQLogSetup); until then (and in processes without a log file) lines go nowhere.
class LogFileSink {
public:
    virtual ~LogFileSink() = default;
    virtual void logInfo(const std::string& categoryName, const std::string& message) = 0;
    virtual void logError(const std::string& categoryName, const std::string& message) = 0;
    virtual void logFatal(const std::string& categoryName, const std::string& message) = 0;
    virtual void checkLog() {}
    virtual void postLogSize() {}
};
void KQLogSetFileSink(LogFileSink* sink);
LogFileSink* KQLogCurrentFileSink();

// Where the remote side of the log calls goes (the collector's record); none: nowhere.
class LogRemoteSink {
public:
    virtual ~LogRemoteSink() = default;
    virtual void addKivoLog(const std::string& message, uint64_t level, const std::string& errorCode) = 0;
};
void KQLogSetRemoteSink(LogRemoteSink* sink);
LogRemoteSink* KQLogCurrentRemoteSink();

// Joins the string arguments with one blank each, skipping anything that is not a string,
// up to the first nullptr; answers "" when there is nothing to join.
namespace kq_log_detail {
template <typename T>
void append(std::string& out, bool& stopped, const T& arg) {
    if (stopped) return;
    if constexpr (std::is_same_v<T, std::nullptr_t>) {
        stopped = true;
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        out.append(std::string_view(arg));
        out.push_back(' ');
    }
}
}  // namespace kq_log_detail
template <typename... Args>
std::string KQLogFormatString(const Args&... args) {
    std::string out;
    bool stopped = false;
    (kq_log_detail::append(out, stopped, args), ...);
    if (!out.empty()) out.pop_back();
    return out;
}

// The usual form of a log call: prefix + formatted message, joined with KQLogFormatString.
#define KQLOG_LINE(...) \
    KQLogFormatString(KQLogPrefix(__PRETTY_FUNCTION__, __LINE__), fmt::format(__VA_ARGS__))
#define KQLOG_DEBUG(category, ...) KQLogDebug((category), KQLOG_LINE(__VA_ARGS__))
#define KQLOG_INFO(category, ...) KQLogInfo((category), KQLOG_LINE(__VA_ARGS__))
#define KQLOG_WARN(category, ...) KQLogWarn((category), KQLOG_LINE(__VA_ARGS__))
#define KQLOG_ERROR(category, ...) KQLogError((category), KQLOG_LINE(__VA_ARGS__))
#define KQLOG_FATAL(category, ...) KQLogFatal((category), KQLOG_LINE(__VA_ARGS__))
#define KQLOG_LOCAL(category, ...) KQLogLocal((category), KQLOG_LINE(__VA_ARGS__))
