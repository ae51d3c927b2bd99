#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/log/KQLog.h"
#include "platform/dispatch/Queue.h"
#include "platform/kivo/KivoLogger.h"

// All lines of one (category name, remote level) pair gathered within one batching period.
class KivoLog {
public:
    KivoLog(std::string errorCode, uint64_t level) : errorCode_(std::move(errorCode)), level_(level) {}
    const std::string& errorCode() const { return errorCode_; }
    uint64_t level() const { return level_; }
    const std::string& message() const { return message_; }
    // Appends "<time> <text>\n".
    void addLog(const std::string& timeText, const std::string& text);

private:
    std::string errorCode_;
    uint64_t level_;
    std::string message_;
};

// The process's link to the remote log collector: messages are filed into per-(category,
// level) aggregates and handed to the collector's logger every 50 ms while any wait; with
// nothing waiting the timer is stopped, so an idle process is not woken.
class KQLogRecord : public LogRemoteSink {
public:
    // Settings (user defaults) naming the collector; their defaults are build settings.
    static constexpr const char* kCollectorServerKey = "KQLogCollectorServer";
    static constexpr const char* kCollectorTokenKey = "KQLogCollectorToken";
    static constexpr std::chrono::milliseconds kBatchInterval{50};

    // What the batcher holds after a change: the aggregates waiting and whether the timer runs.
    struct BatchState {
        size_t waiting = 0;
        bool timerRunning = false;
    };
    // Told of every change, in order, under the batch lock: it must not log remotely.
    using BatchObserver = std::function<void(const BatchState&)>;

    static KQLogRecord& shared();
    // Makes the process's record, telling the observer of its batch (none: nobody); the
    // composition root calls it before the record's first use. Once: every later call, like
    // shared(), answers the one made.
    static KQLogRecord& makeShared(BatchObserver observer);

    // The collector's logger (none when it could not be built); others set attributes on it.
    std::shared_ptr<platform::KivoLogger> logger() const { return kivoLogger_; }
    void addKivoLog(const std::string& message, uint64_t level, const std::string& errorCode) override;
    // The timer's handler: sends the gathered aggregates.
    void logToKivo();

private:
    explicit KQLogRecord(BatchObserver observer);
    void reportLocked();
    std::vector<KivoLog> cache_;
    const BatchObserver observer_;
    std::shared_ptr<platform::TimerSource> timer_;
    bool timerArmed_ = false;  // under lock_
    std::shared_ptr<platform::KivoLogger> kivoLogger_;
    mutable std::mutex lock_;
};
