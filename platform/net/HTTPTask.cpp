/*
 * Carries one HTTP request from its start to its completion and settles which thread runs the
 * callbacks. Posting and running are separate: postProgress() and postCompletion() store what is
 * due under mutex_, and drain() runs it, on the completion queue or on the thread inside await().
 * start() passes the task to the engine, while startAwaited() only marks it and the first await()
 * begins the transfer. Atomic exchanges on state_, cancelled_ and completionPosted_ pick one
 * winner when a start, a cancel and the end of a transfer meet.
 */
#include "platform/net/HTTPTask.h"

#include <system_error>

#include "platform/net/CurlErrorMap.h"
#include "platform/net/SessionEngine.h"

namespace platform {

namespace {
std::atomic<uint64_t> nextIdentifier{1};
}

HTTPTask::HTTPTask(Kind kind, HTTPRequest request, Completion completion, std::shared_ptr<Queue> queue,
                   std::weak_ptr<SessionEngine> engine)
    : identifier_(nextIdentifier++),
      kind_(kind),
      request_(std::move(request)),
      queue_(std::move(queue)),
      engine_(std::move(engine)),
      completion_(std::move(completion)) {}

// Defined here and not in the header, where TransferState is only declared: the unique_ptr member
// needs the complete type to delete it.
HTTPTask::~HTTPTask() = default;

TransferProgress HTTPTask::progress() const {
    std::lock_guard lock(mutex_);
    return progress_;
}

void HTTPTask::setProgressHandler(ProgressHandler handler, int64_t fromBytesReceived) {
    std::lock_guard lock(mutex_);
    progressHandler_ = std::move(handler);
    progressFloor_ = fromBytesReceived;
}

void HTTPTask::start() {
    State idle = State::Idle;
    // Only the step from Idle to Running submits the task, so a second start(), or one after
    // cancel(), does nothing.
    if (!state_.compare_exchange_strong(idle, State::Running)) return;
    auto engine = engine_.lock();
    if (!engine) {
        HTTPResponse response;
        response.url = request_.url;
        response.error = CurlErrorMap::urlError(URLError::Cancelled, "The session was closed.", request_.url);
        postCompletion(std::move(response), {});
        return;
    }
    engine->submit(shared_from_this());
}

void HTTPTask::startAwaited() {
    std::lock_guard lock(mutex_);
    State idle = State::Idle;
    if (!state_.compare_exchange_strong(idle, State::Running)) return;
    awaited_ = true;
    beginPending_ = true;
}

// Each round does one thing and then looks again: run what is due, begin the transfer, or drive it
// once. The lock is dropped before drain(), which takes it itself.
bool HTTPTask::await(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        bool begin = false;
        {
            std::unique_lock lock(mutex_);
            if (completionRan_) return true;
            bool due = awaited_ && draining_;
            if (!due) {
                begin = std::exchange(beginPending_, false);
                if (!begin && !loop_) {
                    // Driven elsewhere, or given up and delivered by the queue: wait for the completion.
                    auto arrived = [this] { return completionRan_ || (awaited_ && draining_); };
                    if (!arrived_.wait_until(lock, deadline, arrived)) return false;
                    if (completionRan_) return true;
                    due = true;
                }
            }
            if (due) {
                lock.unlock();
                drain();
                continue;
            }
        }
        if (begin) {
            // Held as a shared pointer while this thread drives, because the loop behind loop_
            // belongs to the engine. It is let go once the loop has been given back.
            drivingEngine_ = engine_.lock();
            if (!drivingEngine_) {
                HTTPResponse response;
                response.url = request_.url;
                response.error = CurlErrorMap::urlError(URLError::Cancelled, "The session was closed.", request_.url);
                postCompletion(std::move(response), {});
            } else {
                drivingEngine_->beginAwaited(shared_from_this());
            }
            continue;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        drivingEngine_->driveAwaited(*this, deadline);
        if (!loop_) drivingEngine_.reset();
    }
}

void HTTPTask::stopAwaiting() {
    bool submit;
    {
        std::lock_guard lock(mutex_);
        if (!awaited_) return;
        awaited_ = false;
        submit = std::exchange(beginPending_, false);
        // While the task was awaited, draining_ was set without queueing anything. It also blocks
        // later scheduling, so the drain has to be queued here or the due callbacks would never
        // run.
        if (draining_) queue_->async([self = shared_from_this()] { self->drain(); });
    }
    if (submit) {
        // Never driven here: the network thread runs it as any other task.
        if (auto engine = engine_.lock()) {
            engine->submit(shared_from_this());
        } else {
            HTTPResponse response;
            response.url = request_.url;
            response.error = CurlErrorMap::urlError(URLError::Cancelled, "The session was closed.", request_.url);
            postCompletion(std::move(response), {});
        }
    } else if (loop_) {
        drivingEngine_->handOver(*this);
    }
    drivingEngine_.reset();
}

bool HTTPTask::hasDue() const {
    std::lock_guard lock(mutex_);
    return draining_;
}

void HTTPTask::cancel() {
    // The flag is set before the state is looked at, so a transfer that begins at the same moment
    // still finds it in beginTask().
    if (cancelled_.exchange(true)) return;
    State idle = State::Idle;
    if (state_.compare_exchange_strong(idle, State::Running)) {
        // Never started: answer at once.
        HTTPResponse response;
        response.url = request_.url;
        response.error = CurlErrorMap::urlError(URLError::Cancelled, "cancelled", request_.url);
        postCompletion(std::move(response), {});
        return;
    }
    // Already running: the driving thread is woken, sees the flag in its next step and finishes
    // the task there.
    if (auto engine = engine_.lock()) engine->wake(*this);
}

void HTTPTask::cancelKeepingResumeData() {
    // Set before cancel(), since finish() may read it on another thread as soon as the cancel is
    // seen.
    keepResumeOnCancel_ = true;
    cancel();
}

std::optional<ResumeData> HTTPTask::currentResumeData() const {
    std::lock_guard lock(mutex_);
    return currentResume_;
}

void HTTPTask::postProgress(const TransferProgress& progress) {
    if (completionPosted_.load()) return;
    std::unique_lock lock(mutex_);
    progress_ = progress;
    if (!progressHandler_ || progress.bytesReceived < progressFloor_) return;
    // One slot that is overwritten: three updates before the next drain give one call, with the
    // newest values. Updates below the floor change progress() alone.
    pendingProgress_ = progress;
    if (!scheduleDrainLocked()) return;
    lock.unlock();
    arrived_.notify_one();
}

void HTTPTask::postCompletion(HTTPResponse response, std::filesystem::path removeAfter) {
    // The first completion wins; a later one, such as a cancel racing the end of the transfer, is
    // dropped.
    if (completionPosted_.exchange(true)) return;
    state_ = State::Completed;
    // The waiting thread may drop the last reference once woken.
    auto self = shared_from_this();
    std::unique_lock lock(mutex_);
    pendingCompletion_ = std::move(response);
    removeAfterCompletion_ = std::move(removeAfter);
    if (!scheduleDrainLocked()) return;
    lock.unlock();
    arrived_.notify_one();
}

bool HTTPTask::scheduleDrainLocked() {
    // draining_ means a drain is due or running. That drain loops until nothing is pending, so it
    // also takes what was just stored, and two drains do not overlap.
    if (draining_) return false;
    draining_ = true;
    if (awaited_) return true;
    queue_->async([self = shared_from_this()] { self->drain(); });
    return false;
}

void HTTPTask::drain() {
    for (;;) {
        std::unique_lock lock(mutex_);
        // Progress comes before the completion, which keeps the completion last. The lock is
        // released around callbacks, so a handler may call back into the task.
        if (pendingProgress_) {
            TransferProgress p = *pendingProgress_;
            pendingProgress_.reset();
            ProgressHandler handler = progressHandler_;
            lock.unlock();
            if (handler) handler(p);
            continue;
        }
        if (pendingCompletion_) {
            HTTPResponse response = std::move(*pendingCompletion_);
            pendingCompletion_.reset();
            // Moved out and cleared, so the callback runs once and what it captured is released
            // after this round.
            Completion completion = std::move(completion_);
            completion_ = nullptr;
            progressHandler_ = nullptr;
            std::filesystem::path removeAfter = std::move(removeAfterCompletion_);
            lock.unlock();
            if (completion) completion(response);
            // A downloaded file the completion did not move away is removed.
            if (!removeAfter.empty()) {
                std::error_code ec;
                std::filesystem::remove(removeAfter, ec);
            }
            {
                // Set only after the callback and the file removal, so await() does not return
                // true while either is still under way.
                std::lock_guard ran(mutex_);
                completionRan_ = true;
            }
            arrived_.notify_all();
            continue;
        }
        draining_ = false;
        return;
    }
}

}  // namespace platform
