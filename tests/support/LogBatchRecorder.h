#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "app/logging/KQLogRecord.h"

namespace plexo::test {

// Keeps the latest state the remote log batcher reports, so a test can look at it and wait for
// a state. makeRecord() makes the process's batcher reporting to the recorder living at the
// time, so call it before the batcher's first use; one recorder lives at a time.
class LogBatchRecorder {
public:
    using State = KQLogRecord::BatchState;

    static KQLogRecord& makeRecord() {
        return KQLogRecord::makeShared([](const State& state) {
            std::lock_guard lock(current().mutex);
            if (current().recorder) current().recorder->take(state);
        });
    }

    LogBatchRecorder() {
        std::lock_guard lock(current().mutex);
        current().recorder = this;
    }
    ~LogBatchRecorder() {
        std::lock_guard lock(current().mutex);
        current().recorder = nullptr;
    }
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
    struct Current {
        std::mutex mutex;
        LogBatchRecorder* recorder = nullptr;
    };
    // Lives for the process, as the batcher that reports to it.
    static Current& current() {
        static Current* current = new Current;
        return *current;
    }
    void take(const State& state) {
        {
            std::lock_guard lock(mutex_);
            latest_ = state;
        }
        cv_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    State latest_;
};

}  // namespace plexo::test
