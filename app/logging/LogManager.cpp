#include "app/logging/LogManager.h"

#include <cstdlib>

#include <spdlog/async.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cassert>
#include <cerrno>
#include <cstdarg>
#include <ctime>
#include <regex>

#include "app/logging/daily_crypto_file_sink.h"
#include "platform/foundation/KnownFolders.h"
#include "platform/fs/FileManager.h"
#include "platform/fs/FileSystem.h"

#ifndef PLEXO_LOG_SERVER_PUBLIC_KEY
#define PLEXO_LOG_SERVER_PUBLIC_KEY ""
#endif

namespace {
constexpr const char* kMarkError = "\xF0\x9F\x98\xA1";     // U+1F621
constexpr const char* kMarkCritical = "\xF0\x9F\xA4\xAC";  // U+1F92C

// Old log formats: memory-mapped ".mmap3" and ".xlog" files.
const std::regex& oldLogPattern() {
    static const std::regex pattern(
        R"(\d{4}(-\d{2}){2}[\s-]+\d{2}(_\d{2}){2}\.\d{3,10}\.mmap3|\d{4}-(\d{2}-){2}(\d{2}_){2}\d{2}(\.\d{3}_\d{8}|_(host|viewer)_\w{32})\.xlog)",
        std::regex::ECMAScript);
    return pattern;
}

// Set while the error handler writes, so a failing write cannot call the handler again.
thread_local bool tInErrorHandler = false;
}  // namespace

LogConfig::LogConfig(std::shared_ptr<std::string> dir, int32_t level_, bool async_, uint64_t maxFiles_,
                     const char* cryptKey_, bool truncate_, int32_t rotationHour_, int32_t rotationMinute_)
    : logDir(std::move(dir)),
      level(level_),
      async(async_),
      maxFiles(maxFiles_),
      cryptKey(cryptKey_ ? cryptKey_ : ""),
      hasCryptKey(cryptKey_ != nullptr),
      truncate(truncate_),
      rotationHour(rotationHour_),
      rotationMinute(rotationMinute_) {
    if (logDir) {
        auto& text = *logDir;
        while (text.size() >= 2 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
    }
}

// ---- LogHelperMac

LogHelperMac& LogHelperMac::instance() {
    static auto* helper = new LogHelperMac;  // never destroyed: loggers read it on their own threads
    return *helper;
}

LogHelperMac::LogHelperMac() {
    std::string caches = platform::KnownFolders::caches().string();
    if (!caches.empty()) logDir_ = defaultLogDir_ = caches + "//log";
}

void LogHelperMac::setLogDir(const std::string& dir) {
    std::lock_guard<std::mutex> lock(mutex_);
    logDir_ = dir;
}

std::string LogHelperMac::getLogDir() {
    std::lock_guard<std::mutex> lock(mutex_);
    return logDir_;
}

std::string LogHelperMac::getDefaultLogDir() {
    std::lock_guard<std::mutex> lock(mutex_);
    return defaultLogDir_;
}

// ---- helpers

std::string string_sprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    assert(length >= 0 && "length >= 0");
    std::string out;
    if (length > 0) {
        std::vector<char> buffer(size_t(length) + 1);
        vsnprintf(buffer.data(), buffer.size(), format, args);
        out.assign(buffer.data(), size_t(length));
    }
    va_end(args);
    return out;
}

std::vector<std::string> listFiles(const std::string& folder, bool withPath,
                                   const std::function<bool(const std::string&)>& filter) {
    std::vector<std::string> out;
    auto names = platform::FileManager::contentsOfDirectory(folder);
    if (!names) {
        LogManager::instance().log(kLogLevelError, "listFiles Error! openDir failed");
        return out;
    }
    for (const auto& name : *names) {
        std::string path = folder + "/" + name;
        auto facts = platform::FileManager::facts(path);
        if (!facts || facts->type != platform::ItemType::File) continue;
        std::string item = withPath ? path : name;
        if (!filter || filter(item)) out.push_back(std::move(item));
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool removeFiles(const std::string& folder, const std::function<bool(const std::string&)>& filter) {
    bool result = true;
    for (const auto& name : listFiles(folder, false)) {
        if (filter && !filter(name)) continue;
        std::string path = folder + "/" + name;
        if (platform::FileSystem::current().unlink(path) != 0 && errno != ENOENT) {
            result = false;
            continue;
        }
        LogManager::instance().log(kLogLevelError, string_sprintf("remove file with filter= %s", name.c_str()).c_str());
    }
    return result;
}

std::string TimeUtil::NowString(bool dashed) {
    auto since1970 = std::chrono::system_clock::now().time_since_epoch();
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since1970).count();
    struct tm local {};
    time_t seconds = static_cast<time_t>(micros / 1000000);
    localtime_r(&seconds, &local);
    char buffer[64];
    strftime(buffer, sizeof buffer, dashed ? "%F-%X" : "%F %X", &local);
    return string_sprintf("%s.%03d", buffer, int(micros % 1000000 / 1000));
}

// ---- RecursiveTimedMutex

void RecursiveTimedMutex::lock() { lockUntil(std::chrono::steady_clock::time_point::max()); }

bool RecursiveTimedMutex::try_lock() { return lockUntil(std::chrono::steady_clock::time_point::min()); }

bool RecursiveTimedMutex::lockUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto self = std::this_thread::get_id();
    if (depth_ > 0 && owner_ == self) {
        ++depth_;
        return true;
    }
    auto free = [this] { return depth_ == 0; };
    if (deadline == std::chrono::steady_clock::time_point::max()) released_.wait(lock, free);
    else if (!released_.wait_until(lock, deadline, free)) return false;
    owner_ = self;
    depth_ = 1;
    return true;
}

void RecursiveTimedMutex::unlock() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) return;
    if (--depth_ == 0) {
        owner_ = {};
        released_.notify_one();
    }
}

// ---- LogManager

// Never destroyed: any thread may still log while the process exits; what is written by then
// is flushed at exit.
LogManager& LogManager::instance() {
    static auto* manager = [] {
        auto* made = new LogManager;
        std::atexit([] { LogManager::instance().flush(); });
        return made;
    }();
    return *manager;
}

LogManager::LogManager() {
    config_ = LogConfig(nullptr, kLogLevelTrace, false, 30, PLEXO_LOG_SERVER_PUBLIC_KEY, false, 0, 0);
}

LogManager::~LogManager() {
    // At exit a thread still holding the lock past the bound leaves the logger to the exit.
    std::unique_lock<RecursiveTimedMutex> lock(pendingMutex_, kPendingWait);
    if (!lock.owns_lock()) return;
    if (logger_) logger_->flush();
    logger_.reset();
}

void LogManager::log(int32_t level, const char* text, bool force) {
    if (!force && level == kLogLevelDebug) return;
    std::string record;
    if (level == kLogLevelError) record = kMarkError;
    else if (level == kLogLevelCritical) record = kMarkCritical;
    record += "[";
    record += TimeUtil::NowString(false);
    record += "]";
    if (text) record += text;
    write(level, record);
}

void LogManager::writeLocked(int32_t level, const std::string& text) {
    logger_->log(static_cast<spdlog::level::level_enum>(level), "{}", text);
}

// The logger and the queue are only looked at under the mutex; a thread that cannot take it
// within the bound drops its record rather than touch the queue unguarded.
void LogManager::write(int32_t level, const std::string& text) {
    std::unique_lock<RecursiveTimedMutex> lock(pendingMutex_, kPendingWait);
    if (!lock.owns_lock()) return;
    if (creating_ || !logger_) {
        if (pending_.size() >= kMaxPending) pending_.pop_front();
        pending_.emplace_back(level, text);
        return;
    }
    while (!pending_.empty()) {
        auto& [pendingLevel, pendingText] = pending_.front();
        writeLocked(pendingLevel, pendingText);
        pending_.pop_front();
    }
    writeLocked(level, text);
}

void LogManager::init(const LogConfig& config) {
    {
        std::unique_lock<RecursiveTimedMutex> lock(pendingMutex_, kPendingWait);
        if (!lock.owns_lock()) return;
        if (config_.logDir && config.logDir && *config_.logDir == *config.logDir) return;
        config_ = config;
    }
    try {
        if (config.async) createAsyncLogger();
        else createSyncLogger();
    } catch (const spdlog::spdlog_ex& error) {
        {
            std::unique_lock<RecursiveTimedMutex> lock(pendingMutex_, kPendingWait);
            if (lock.owns_lock()) creating_ = false;
        }
        log(kLogLevelError, error.what());
        return;
    }
    try {
        removeOldLogs();
    } catch (const spdlog::spdlog_ex& error) {
        log(kLogLevelError, error.what());
    }
}

void LogManager::clearConfigPath() {
    std::unique_lock<RecursiveTimedMutex> lock(pendingMutex_, kPendingWait);
    if (lock.owns_lock()) config_.logDir.reset();
}

std::string LogManager::logFileName() {
    std::unique_lock<RecursiveTimedMutex> lock(pendingMutex_, kPendingWait);
    if (!lock.owns_lock()) return {};
    return config_.fileName;
}

void LogManager::flush() {
    std::shared_ptr<spdlog::logger> logger;
    {
        std::unique_lock<RecursiveTimedMutex> lock(pendingMutex_, kPendingWait);
        if (!lock.owns_lock()) return;
        logger = logger_;
    }
    if (logger) logger->flush();
}

void LogManager::createSyncLogger() {
    std::unique_lock<RecursiveTimedMutex> lock(pendingMutex_, kPendingWait);
    if (!lock.owns_lock()) throw spdlog::spdlog_ex("log manager busy");
    creating_ = true;
    std::shared_ptr<spdlog::logger> logger;
    try {
        spdlog::drop(kLoggerName);
        if (config_.logDir) {
            std::string base = *config_.logDir + "/" + LogConfig::kDailyFileName;
            logger = spdlog::synchronous_factory::create<spdlog::sinks::daily_crypto_file_sink_mt>(
                kLoggerName, base, config_.rotationHour, config_.rotationMinute, config_.cryptKeyText(),
                config_.truncate, static_cast<uint16_t>(config_.maxFiles));
        } else {
            logger = spdlog::synchronous_factory::create<spdlog::sinks::null_sink_mt>(kLoggerName);
            logger->set_level(spdlog::level::off);
        }
    } catch (...) {
        creating_ = false;
        throw;
    }
    configureLogFileName();
    configDefault(logger);
    creating_ = false;
}

void LogManager::createAsyncLogger() {
    std::unique_lock<RecursiveTimedMutex> lock(pendingMutex_, kPendingWait);
    if (!lock.owns_lock()) throw spdlog::spdlog_ex("log manager busy");
    config_.async = true;
    creating_ = true;
    std::shared_ptr<spdlog::logger> logger;
    try {
        spdlog::drop(kAsyncLoggerName);
        if (!spdlog::thread_pool()) spdlog::init_thread_pool(8192, 1);
        if (config_.logDir) {
            std::string base = *config_.logDir + "/" + LogConfig::kDailyFileName;
            auto console = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::automatic);
            auto file = std::make_shared<spdlog::sinks::daily_crypto_file_sink_mt>(
                base, config_.rotationHour, config_.rotationMinute, config_.cryptKeyText(), config_.truncate,
                static_cast<uint16_t>(config_.maxFiles));
            logger = std::make_shared<spdlog::async_logger>(kAsyncLoggerName, spdlog::sinks_init_list{console, file},
                                                            spdlog::thread_pool(), spdlog::async_overflow_policy::block);
            spdlog::register_logger(logger);
        } else {
            logger = spdlog::stdout_color_mt<spdlog::async_factory>(kAsyncLoggerName);
        }
    } catch (...) {
        creating_ = false;
        throw;
    }
    configureLogFileName();
    configDefault(logger);
    creating_ = false;
}

void LogManager::configureLogFileName() {
    if (!config_.logDir) {
        config_.fileName.clear();
        return;
    }
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char name[64];
    strftime(name, sizeof name, LogConfig::kDailyFileName, &local);
    config_.fileName = name;
}

void LogManager::configDefault(const std::shared_ptr<spdlog::logger>& logger) {
    logger_ = logger;
    if (!logger) return;
    std::weak_ptr<spdlog::logger> weak = logger;
    logger->set_error_handler([weak](const std::string& message) {
        if (tInErrorHandler) return;
        auto target = weak.lock();
        if (!target) return;
        tInErrorHandler = true;
        target->log(spdlog::level::err, "{}", message);
        tInErrorHandler = false;
    });
    // The null logger stays off.
    if (config_.logDir) logger->set_level(static_cast<spdlog::level::level_enum>(config_.level));
    logger->set_pattern("%v", spdlog::pattern_time_type::local);
    spdlog::flush_every(kFlushInterval);
}

void LogManager::removeOldLogs() {
    std::string folder;
    {
        std::unique_lock<RecursiveTimedMutex> lock(pendingMutex_, kPendingWait);
        if (!lock.owns_lock() || !config_.logDir) return;
        folder = *config_.logDir;
    }
    removeFiles(folder, [](const std::string& name) { return std::regex_match(name, oldLogPattern()); });
}
