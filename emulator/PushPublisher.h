#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace mqtt {
class async_client;
}

namespace emulator {

// Publishes push messages to the broker on its own thread, so that no request waits for the
// broker; connects (and reconnects) on demand. Without a broker URI it only counts messages.
class PushPublisher {
public:
    explicit PushPublisher(std::string brokerUri);
    ~PushPublisher();
    PushPublisher(const PushPublisher&) = delete;
    PushPublisher& operator=(const PushPublisher&) = delete;

    void publish(const std::string& topic, const std::string& payload);
    // Publishes before everything queued, and waits (bounded) until it was handed to the broker.
    bool publishAhead(const std::string& topic, const std::string& payload, int timeoutMs);
    // Signs in to the broker with these (before the first message).
    void setCredentials(const std::string& user, const std::string& password);
    // Waits (bounded) until everything queued so far has been handed to the broker.
    bool flush(int timeoutMs);
    bool enabled() const { return !uri_.empty(); }
    long published() const;
    long failed() const;

private:
    void run();
    bool ensureConnected();
    std::string uri_;
    std::string user_, password_;  // worker thread after the first message
    std::unique_ptr<mqtt::async_client> client_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::condition_variable idle_;
    std::deque<std::pair<std::string, std::string>> queue_;
    std::deque<std::pair<std::string, std::string>> ahead_;  // taken before queue_
    uint64_t aheadQueued_ = 0, aheadDone_ = 0;
    bool busy_ = false;
    bool stop_ = false;
    std::chrono::steady_clock::time_point retryAfter_{};  // worker thread only
    long published_ = 0;
    long failed_ = 0;
    std::thread worker_;
};

}  // namespace emulator
