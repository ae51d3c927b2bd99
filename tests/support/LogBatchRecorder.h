#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "app/logging/KQLogRecord.h"

namespace plexo::test {

// Keeps the latest state the remote log batcher reports, through its observer, so a test can
// look at it and wait for a state. While it lives it is the batcher's only observer.
class LogBatchRecorder {
public:
    using State = KQLogRecord::BatchState;

    explicit LogBatchRecorder(KQLogRecord& record = KQLogRecord::shared()) : record_(record) {
        record_.setBatchObserver([this](const State& state) {
            {
                std::lock_guard lock(mutex_);
                latest_ = state;
            }
            cv_.notify_all();
        });
    }
    ~LogBatchRecorder() { record_.setBatchObserver(nullptr); }
    LogBatchRecorder(const LogBatchRecorder&) = delete;
    LogBatchRecorder& operator=(const LogBatchRecorder&) = delete;

    State latest() {
        std::lock_guard lock(mutex_);
        return latest_;
    }
    bool waitFor(const std::function<bool(const State&)>& condition, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return condition(latest_); });
    }

private:
    KQLogRecord& record_;
    std::mutex mutex_;
    std::condition_variable cv_;
    State latest_;
};

}  // namespace plexo::test
