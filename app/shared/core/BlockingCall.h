#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Error.h"

// The frame of every blocking call in the application: a result box with the operation's start
// value, an error box and a semaphore that the completion signals once. The calling thread
// keeps a shared reference and so do the completion blocks, so a completion that arrives after
// the wait ran out still writes into a live frame (and may check `abandoned()` to skip its
// work). Every wait is bounded; a wait on the main thread is a programming error: it aborts in
// debug builds and is reported on standard error in release builds.
template <typename T>
class BlockingCall {
public:
    explicit BlockingCall(T start = T()) : result_(std::move(start)) {}

    static std::shared_ptr<BlockingCall> make(T start = T()) {
        assertNotMainThread();
        return std::make_shared<BlockingCall>(std::move(start));
    }

    // Writes the boxes (under the frame's lock) and signals once; later calls change nothing.
    void finish(T result, std::optional<platform::Error> error = std::nullopt) {
        {
            std::lock_guard lock(mutex_);
            if (finished_) return;
            finished_ = true;
            result_ = std::move(result);
            error_ = std::move(error);
        }
        done_.signal();
    }

    // True when the completion ran within the bound; otherwise the call is marked abandoned
    // and the error box holds the wait's own error.
    bool wait(std::chrono::milliseconds limit, const platform::Error& expired) {
        assertNotMainThread();
        if (done_.wait(limit)) return true;
        std::lock_guard lock(mutex_);
        if (finished_) return true;  // signalled just after the bound
        finished_ = true;
        abandoned_ = true;
        error_ = expired;
        return false;
    }

    // Waits up to the bound without giving the call up (for waits that watch progress between
    // polls); true when the completion ran.
    bool poll(std::chrono::milliseconds limit) {
        assertNotMainThread();
        return done_.wait(limit);
    }
    // True when the completion ran (without waiting).
    bool finished() const {
        std::lock_guard lock(mutex_);
        return finished_ && !abandoned_;
    }

    bool abandoned() const {
        std::lock_guard lock(mutex_);
        return abandoned_;
    }
    T result() const {
        std::lock_guard lock(mutex_);
        return result_;
    }
    std::optional<platform::Error> error() const {
        std::lock_guard lock(mutex_);
        return error_;
    }

    // Blocking calls on the main thread are a programming error.
    static void assertNotMainThread() {
        if (!platform::Queue::isMainThread()) return;
        std::fprintf(stderr, "blocking request made on the main thread\n");
#ifndef NDEBUG
        std::abort();
#endif
    }

private:
    mutable std::mutex mutex_;
    platform::Semaphore done_{0};
    bool finished_ = false;
    bool abandoned_ = false;
    T result_;
    std::optional<platform::Error> error_;
};
