/*
 * Hands messages to an MQTT broker from one worker thread. Callers append to one of two queues
 * under mu_ and wake the worker through cv_; the worker sends one message at a time without
 * holding the lock, updates the counters and signals idle_, on which flush and publishAhead wait.
 * With an empty broker URI there is no client, and messages are only counted.
 */
#include "emulator/PushPublisher.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include <mqtt/async_client.h>

namespace emulator {

PushPublisher::PushPublisher(std::string brokerUri) : uri_(std::move(brokerUri)) {
    if (!uri_.empty()) {
        std::string id = "plexodrive-emulator-" + std::to_string(::getpid());
        client_ = std::make_unique<mqtt::async_client>(uri_, id, mqtt::create_options(MQTTVERSION_3_1_1));
    }
    // Started last, because run uses the client built above.
    worker_ = std::thread([this] { run(); });
}

PushPublisher::~PushPublisher() {
    // Queued messages get up to two seconds to go out; run counts the rest as failed once stop_ is
    // set.
    flush(2000);
    {
        std::lock_guard lk(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    // The worker must have ended before the disconnect below, since it uses the same client.
    worker_.join();
    if (client_ && client_->is_connected()) {
        try {
            client_->disconnect()->wait_for(std::chrono::seconds(2));
        } catch (const std::exception&) {
        }
    }
}

void PushPublisher::publish(const std::string& topic, const std::string& payload) {
    {
        std::lock_guard lk(mu_);
        if (!client_) {
            ++published_;
            return;
        }
        queue_.emplace_back(topic, payload);
    }
    cv_.notify_all();
}

bool PushPublisher::publishAhead(const std::string& topic, const std::string& payload, int timeoutMs) {
    std::unique_lock lk(mu_);
    if (!client_) {
        ++published_;
        return true;
    }
    ahead_.emplace_back(topic, payload);
    // The ticket is this message's place among all ahead messages. One worker takes them in order,
    // so the third one queued is finished once aheadDone_ reaches 3. The counter marks finished
    // attempts, whatever their outcome.
    const uint64_t ticket = ++aheadQueued_;
    cv_.notify_all();
    return idle_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return aheadDone_ >= ticket || stop_; }) &&
           aheadDone_ >= ticket;
}

void PushPublisher::setCredentials(const std::string& user, const std::string& password) {
    std::lock_guard lk(mu_);
    user_ = user;
    password_ = password;
}

bool PushPublisher::flush(int timeoutMs) {
    std::unique_lock lk(mu_);
    // busy_ covers the message already taken off its queue but still being sent; with empty queues
    // alone the wait would end too early.
    return idle_.wait_for(lk, std::chrono::milliseconds(timeoutMs),
                          [&] { return queue_.empty() && ahead_.empty() && !busy_; });
}

long PushPublisher::published() const {
    std::lock_guard lk(mu_);
    return published_;
}

long PushPublisher::failed() const {
    std::lock_guard lk(mu_);
    return failed_;
}

bool PushPublisher::ensureConnected() {
    if (client_->is_connected()) return true;
    // After a failed attempt messages fail at once for a second instead of each waiting.
    auto now = std::chrono::steady_clock::now();
    if (now < retryAfter_) return false;
    retryAfter_ = now + std::chrono::seconds(1);
    try {
        auto opts = mqtt::connect_options_builder().clean_session(true).connect_timeout(std::chrono::seconds(3)).finalize();
        std::string user, password;
        {
            // Copied under the lock so that the slow connect runs without it and publish callers
            // are not held up.
            std::lock_guard lk(mu_);
            user = user_;
            password = password_;
        }
        if (!user.empty()) {
            opts.set_user_name(user);
            opts.set_password(password);
        }
        bool ok = client_->connect(opts)->wait_for(std::chrono::seconds(4)) && client_->is_connected();
        // Clearing the pause lets a connection lost later be retried at once.
        if (ok) retryAfter_ = {};
        return ok;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "emulator: broker connect failed: %s\n", e.what());
        return false;
    }
}

void PushPublisher::run() {
    for (;;) {
        std::pair<std::string, std::string> msg;
        bool isAhead;
        {
            std::unique_lock lk(mu_);
            cv_.wait(lk, [&] { return stop_ || !queue_.empty() || !ahead_.empty(); });
            if (stop_) {  // whatever is still queued at a stop is dropped
                failed_ += static_cast<long>(queue_.size() + ahead_.size());
                queue_.clear();
                ahead_.clear();
                idle_.notify_all();
                return;
            }
            // Chosen anew for each message, so an ahead message waits for the send in progress but
            // not for the rest of queue_.
            isAhead = !ahead_.empty();
            auto& from = isAhead ? ahead_ : queue_;
            msg = std::move(from.front());
            from.pop_front();
            busy_ = true;
        }
        bool ok = false;
        if (ensureConnected()) {
            try {
                // Sent with quality of service 1 and not retained. No acknowledgement within three
                // seconds counts as a failure.
                ok = client_->publish(msg.first, msg.second.data(), msg.second.size(), 1, false)
                         ->wait_for(std::chrono::seconds(3));
            } catch (const std::exception& e) {
                std::fprintf(stderr, "emulator: publish failed: %s\n", e.what());
            }
        }
        {
            std::lock_guard lk(mu_);
            ok ? ++published_ : ++failed_;
            if (isAhead) ++aheadDone_;
            busy_ = false;
        }
        idle_.notify_all();
    }
}

}  // namespace emulator
