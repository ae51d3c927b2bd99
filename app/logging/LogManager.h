#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace spdlog {
class logger;
}

// spdlog level numbers as the log uses them.
enum : int32_t {
    kLogLevelTrace = 0,
    kLogLevelDebug = 1,
    kLogLevelInfo = 2,
    kLogLevelWarn = 3,
    kLogLevelError = 4,
    kLogLevelCritical = 5,
    kLogLevelOff = 6,
};

// The file log's configuration. A folder given with trailing '/' or '\' is kept without them
// (a lone "/" stays).
struct LogConfig {
    static constexpr const char* kDailyFileName = "kqdrive_%Y%m%d.slog";

    LogConfig() = default;
    LogConfig(std::shared_ptr<std::string> logDir, int32_t level, bool async, uint64_t maxFiles, const char* cryptKey,
              bool truncate, int32_t rotationHour, int32_t rotationMinute);

    std::shared_ptr<std::string> logDir;
    int32_t level = kLogLevelTrace;
    bool async = false;
    uint64_t maxFiles = 30;
    // Kept as text so the configuration owns it; cryptKeyText() hands it to the sink.
    std::string cryptKey;
    bool hasCryptKey = false;
    bool truncate = false;
    int32_t rotationHour = 0;
    int32_t rotationMinute = 0;
    std::string fileName;

    const char* cryptKeyText() const { return hasCryptKey ? cryptKey.c_str() : nullptr; }
};

// Where the drive log manager keeps the current log folder.
class ILogHelper {
public:
    virtual ~ILogHelper() = default;
    virtual void setLogDir(const std::string& dir) = 0;
    virtual std::string getLogDir() = 0;
    virtual std::string getDefaultLogDir() = 0;
};

class LogHelperMac final : public ILogHelper {
public:
    static LogHelperMac& instance();
    void setLogDir(const std::string& dir) override;
    std::string getLogDir() override;
    std::string getDefaultLogDir() override;

private:
    LogHelperMac();
    std::mutex mutex_;
    std::string logDir_;
    std::string defaultLogDir_;
};

// A recursive mutex with bounded waits, built on a plain mutex and a condition variable so
// that every tool (thread sanitizer included) sees its locking.
class RecursiveTimedMutex {
public:
    void lock();
    bool try_lock();
    template <class Rep, class Period>
    bool try_lock_for(const std::chrono::duration<Rep, Period>& timeout) {
        return lockUntil(std::chrono::steady_clock::now() + timeout);
    }
    void unlock();

private:
    bool lockUntil(std::chrono::steady_clock::time_point deadline);
    std::mutex mutex_;
    std::condition_variable released_;
    std::thread::id owner_;
    size_t depth_ = 0;
};

// The process's file logger "kqdrive_log" over the daily encrypting sink, with a queue for
// records that arrive while no logger exists or one is being created.
class LogManager {
public:
    static constexpr const char* kLoggerName = "kqdrive_log";
    static constexpr const char* kAsyncLoggerName = "kqdrive_log_console";
    static constexpr std::chrono::seconds kFlushInterval{5};
    static constexpr std::chrono::seconds kPendingWait{2};
    // Records held while no logger can be made; the oldest go first beyond this.
    static constexpr size_t kMaxPending = 10000;

    static LogManager& instance();

    // level: spdlog level; debug (1) records are dropped unless forced.
    void log(int32_t level, const char* text, bool force = false);
    void write(int32_t level, const std::string& text);
    void init(const LogConfig& config);
    void clearConfigPath();
    std::string logFileName();

    // Flushes the current logger now (the periodic flusher does it every 5 s).
    void flush();

    ~LogManager();

private:
    LogManager();
    void configDefault(const std::shared_ptr<spdlog::logger>& logger);
    void removeOldLogs();
    void createSyncLogger();
    void createAsyncLogger();
    void configureLogFileName();
    void writeLocked(int32_t level, const std::string& text);

    // Guards pending, creating, logger and config. Recursive: the creating thread may log.
    RecursiveTimedMutex pendingMutex_;
    std::deque<std::pair<int32_t, std::string>> pending_;
    bool creating_ = false;
    std::shared_ptr<spdlog::logger> logger_;
    LogConfig config_;
};

// printf-style formatting into a string.
std::string string_sprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The regular files of one folder (not recursive), as names or as folder + "/" + name, that the
// filter accepts, sorted by byte-wise comparison.
std::vector<std::string> listFiles(const std::string& folder, bool withPath,
                                   const std::function<bool(const std::string&)>& filter = {});
// Removes the folder's regular files whose names the filter accepts; false when one could not go.
bool removeFiles(const std::string& folder, const std::function<bool(const std::string&)>& filter);

namespace TimeUtil {
// "%F %X.mmm" in local time ("%F-%X.mmm" with the flag).
std::string NowString(bool dashed = false);
}  // namespace TimeUtil
