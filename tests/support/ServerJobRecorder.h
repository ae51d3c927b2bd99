#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/sync/engine/KQCoreSyncController.h"

namespace plexo::test {

// Records the jobs the sync controller takes in, as its job sink, and hands each on to the sink
// it replaced (the engine, once the controller's init() ran). The old sink is back when it ends.
class ServerJobRecorder {
public:
    using Job = std::shared_ptr<KQJobInfo>;

    // onJob, when given, sees every job first, on the thread that hands it over.
    explicit ServerJobRecorder(std::function<void(const Job&)> onJob = {}) : onJob_(std::move(onJob)) {
        std::lock_guard lock(mutex_);  // a job taken in meanwhile waits for previous_
        previous_ = KQCoreSyncController::sharedInstance().setJobSink([this](const Job& job) {
            if (onJob_) onJob_(job);
            KQCoreSyncController::JobSink next;
            {
                std::lock_guard lock(mutex_);
                jobs_.push_back(job);
                next = previous_;
            }
            cv_.notify_all();
            if (next) next(job);
        });
    }
    ~ServerJobRecorder() { KQCoreSyncController::sharedInstance().setJobSink(previous_); }
    ServerJobRecorder(const ServerJobRecorder&) = delete;
    ServerJobRecorder& operator=(const ServerJobRecorder&) = delete;

    // Recorded jobs, oldest first; taking them empties the list.
    std::vector<Job> takeJobs() {
        std::lock_guard lock(mutex_);
        std::vector<Job> taken;
        taken.swap(jobs_);
        return taken;
    }
    bool waitForJobs(size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return jobs_.size() >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Job> jobs_;
    std::function<void(const Job&)> onJob_;
    KQCoreSyncController::JobSink previous_;
};

}  // namespace plexo::test
