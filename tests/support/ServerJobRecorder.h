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
    explicit ServerJobRecorder(std::function<void(const Job&)> onJob = {}) : state_(std::make_shared<State>()) {
        state_->onJob = std::move(onJob);
        std::lock_guard lock(state_->mutex);  // a job taken in meanwhile waits for previous
        // The sink holds the state itself: a job still being handed over when the recorder ends
        // touches nothing that is gone.
        state_->previous = KQCoreSyncController::sharedInstance().setJobSink([s = state_](const Job& job) {
            bool recording;
            KQCoreSyncController::JobSink next;
            {
                std::lock_guard lock(s->mutex);
                recording = !s->closed;
                if (recording) ++s->inFlight;
                next = s->previous;
            }
            if (recording) {
                if (s->onJob) s->onJob(job);
                std::lock_guard lock(s->mutex);
                s->jobs.push_back(job);
                --s->inFlight;
                s->cv.notify_all();
            }
            if (next) next(job);
        });
    }
    // Puts the old sink back and waits (bounded) for a job still inside onJob.
    ~ServerJobRecorder() {
        KQCoreSyncController::JobSink previous;
        {
            std::lock_guard lock(state_->mutex);
            previous = state_->previous;
        }
        KQCoreSyncController::sharedInstance().setJobSink(previous);
        std::unique_lock lock(state_->mutex);
        state_->closed = true;
        state_->cv.wait_for(lock, std::chrono::seconds(10), [&] { return state_->inFlight == 0; });
    }
    ServerJobRecorder(const ServerJobRecorder&) = delete;
    ServerJobRecorder& operator=(const ServerJobRecorder&) = delete;

    // Recorded jobs, oldest first; taking them empties the list.
    std::vector<Job> takeJobs() {
        std::lock_guard lock(state_->mutex);
        std::vector<Job> taken;
        taken.swap(state_->jobs);
        return taken;
    }
    bool waitForJobs(size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(state_->mutex);
        return state_->cv.wait_for(lock, timeout, [&] { return state_->jobs.size() >= count; });
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        std::vector<Job> jobs;
        std::function<void(const Job&)> onJob;
        KQCoreSyncController::JobSink previous;
        int inFlight = 0;
        bool closed = false;
    };
    std::shared_ptr<State> state_;
};

}  // namespace plexo::test
