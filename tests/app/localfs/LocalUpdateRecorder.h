#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "tests/support/LocalUpdateTap.h"

// Keeps the local jobs the watcher hands to the sync controller, through the engine's intake,
// for as long as it lives.
class LocalUpdateRecorder {
public:
    using LocalUpdate = plexo::test::LocalUpdate;

    LocalUpdateRecorder() = default;
    LocalUpdateRecorder(const LocalUpdateRecorder&) = delete;
    LocalUpdateRecorder& operator=(const LocalUpdateRecorder&) = delete;

    // The jobs seen so far, oldest first; taking them empties the record.
    std::vector<LocalUpdate> take() {
        std::lock_guard lock(mutex_);
        std::vector<LocalUpdate> taken;
        taken.swap(updates_);
        return taken;
    }
    // Waits until at least count jobs are recorded; false at the time-out.
    bool waitFor(size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return updates_.size() >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<LocalUpdate> updates_;
    // Last: it ends first, so no call reaches the record once it is gone.
    plexo::test::LocalUpdateTap tap_{[this](const LocalUpdate& u) {
        {
            std::lock_guard lock(mutex_);
            updates_.push_back(u);
        }
        cv_.notify_all();
    }};
};
