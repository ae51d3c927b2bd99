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

HTTPTask::~HTTPTask() = default;

TransferProgress HTTPTask::progress() const {
    std::lock_guard lock(mutex_);
    return progress_;
}

void HTTPTask::setProgressHandler(ProgressHandler handler) {
    std::lock_guard lock(mutex_);
    progressHandler_ = std::move(handler);
}

void HTTPTask::start() {
    State idle = State::Idle;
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
    {
        std::lock_guard lock(mutex_);
        if (state_.load() == State::Idle) awaited_ = true;
    }
    start();
}

bool HTTPTask::await(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // Once given up the queue delivers; this only waits for the completion to have run.
            auto due = [this] { return completionRan_ || (awaited_ && draining_); };
            if (!arrived_.wait_until(lock, deadline, due)) return false;
            if (completionRan_) return true;
        }
        drain();
    }
}

void HTTPTask::stopAwaiting() {
    std::lock_guard lock(mutex_);
    if (!awaited_) return;
    awaited_ = false;
    if (draining_) queue_->async([self = shared_from_this()] { self->drain(); });
}

void HTTPTask::cancel() {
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
    if (auto engine = engine_.lock()) engine->wake();
}

void HTTPTask::cancelKeepingResumeData() {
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
    if (!progressHandler_) return;
    pendingProgress_ = progress;
    if (!scheduleDrainLocked()) return;
    lock.unlock();
    arrived_.notify_one();
}

void HTTPTask::postCompletion(HTTPResponse response, std::filesystem::path removeAfter) {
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
    if (draining_) return false;
    draining_ = true;
    if (awaited_) return true;
    queue_->async([self = shared_from_this()] { self->drain(); });
    return false;
}

void HTTPTask::drain() {
    for (;;) {
        std::unique_lock lock(mutex_);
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
