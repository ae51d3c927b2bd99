#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/dispatch/Queue.h"
#include "platform/net/HTTPRequest.h"
#include "platform/net/HTTPResponse.h"
#include "platform/net/ResumeData.h"

namespace platform {

class SessionEngine;
struct TransferState;
struct TransferLoop;

// One request made by an HTTPSession. Created idle; start() hands it to the session's network
// thread. The completion runs exactly once, on the session's completion queue (or, started with
// startAwaited(), on the thread that awaits it), after every progress call; cancel() makes it
// answer URL error Cancelled (-999) unless it already ended.
class HTTPTask : public std::enable_shared_from_this<HTTPTask> {
public:
    enum class Kind { Data, Upload, Download };
    enum class State { Idle, Running, Completed };
    using Completion = std::function<void(const HTTPResponse&)>;
    using ProgressHandler = std::function<void(const TransferProgress&)>;

    ~HTTPTask();
    HTTPTask(const HTTPTask&) = delete;
    HTTPTask& operator=(const HTTPTask&) = delete;

    uint64_t identifier() const { return identifier_; }
    Kind kind() const { return kind_; }
    const HTTPRequest& request() const { return request_; }
    State state() const { return state_.load(); }
    bool isCancelled() const { return cancelled_.load(); }
    TransferProgress progress() const;

    // Set before start(); runs where the completion runs, never concurrently with itself. Calls
    // come only once `fromBytesReceived` bytes arrived (progress() always has the latest).
    void setProgressHandler(ProgressHandler handler, int64_t fromBytesReceived = 0);
    void start();
    // Instead of start(), for a caller that only waits for the answer: the transfer runs on the
    // thread in await() itself, and its progress calls and completion run there, in the same
    // order, without a trip through the network thread or the completion queue.
    void startAwaited();
    // Drives an awaited task on the calling thread for up to `limit`, running what arrived; true
    // once the completion ran. One thread awaits a task at a time.
    bool await(std::chrono::milliseconds limit);
    // Gives the waiting up: the network thread carries an unfinished transfer on, and whatever
    // is still due runs on the completion queue.
    void stopAwaiting();
    void cancel();
    // Downloads only: cancel, and keep the partial file so the completion carries resume data.
    void cancelKeepingResumeData();
    // Downloads only: what a later task could resume from now (once bytes and a validator
    // arrived), so a record can be kept while the transfer runs.
    std::optional<ResumeData> currentResumeData() const;

private:
    friend class SessionEngine;
    friend class HTTPSession;
    HTTPTask(Kind kind, HTTPRequest request, Completion completion, std::shared_ptr<Queue> queue,
             std::weak_ptr<SessionEngine> engine);

    // Ordered delivery on the completion queue: progress calls coalesce, the completion is last.
    void postProgress(const TransferProgress& progress);
    void postCompletion(HTTPResponse response, std::filesystem::path removeAfter);
    // True when the waiting thread is to be woken (after the lock is released).
    bool scheduleDrainLocked();
    void drain();
    // Whether something waits to run on the awaiting thread.
    bool hasDue() const;

    const uint64_t identifier_;
    const Kind kind_;
    HTTPRequest request_;
    std::optional<ResumeData> resume_;
    std::shared_ptr<Queue> queue_;
    std::weak_ptr<SessionEngine> engine_;
    std::atomic<State> state_{State::Idle};
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> keepResumeOnCancel_{false};
    std::atomic<bool> completionPosted_{false};

    mutable std::mutex mutex_;
    Completion completion_;
    ProgressHandler progressHandler_;
    int64_t progressFloor_ = 0;
    TransferProgress progress_;
    std::optional<TransferProgress> pendingProgress_;
    std::optional<ResumeData> currentResume_;
    std::optional<HTTPResponse> pendingCompletion_;
    std::filesystem::path removeAfterCompletion_;
    bool draining_ = false;
    bool awaited_ = false;
    bool beginPending_ = false;  // started awaited; the first await() begins the transfer
    bool completionRan_ = false;
    std::condition_variable arrived_;

    // Owned by the thread that drives the task while it runs.
    std::unique_ptr<TransferState> transfer_;
    // Set while the awaiting thread drives the task in a loop of its own.
    TransferLoop* loop_ = nullptr;
    std::shared_ptr<SessionEngine> drivingEngine_;
    std::atomic<void*> drivenBy_{nullptr};  // the CURLM* to wake for it; none: the network thread
};

}  // namespace platform
