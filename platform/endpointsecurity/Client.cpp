/*
 * Stands between a backend that delivers events and a handler that decides them. receive() filters
 * an event, files an auth message in pending_ and calls the handler; answer() and the watchdog
 * thread then compete to erase that entry under mutex_, and the one that succeeds replies to the
 * backend. Backend, handler and reporter are called with mutex_ released, so they can call back
 * into the client. The destructor stops the backend before it joins the watchdog.
 */
#include "platform/endpointsecurity/Client.h"

#include <algorithm>

namespace platform::es {

std::unique_ptr<Client> Client::create(std::unique_ptr<Backend> backend, Handler handler, NewClientResult* result,
                                       std::chrono::milliseconds answerDeadline, std::function<void()> heartbeat,
                                       std::chrono::milliseconds heartbeatInterval) {
    std::unique_ptr<Client> client(new Client(std::move(backend), std::move(handler), answerDeadline));
    Client* raw = client.get();
    if (heartbeat) raw->setHeartbeat(std::move(heartbeat), heartbeatInterval);
    // Events can arrive before start() returns. Nothing is subscribed by then, so receive() allows
    // auth messages without calling the handler.
    NewClientResult started = raw->backend_->start([raw](Message message) { raw->receive(std::move(message)); });
    if (result) *result = started;
    // Dropping the client here runs its destructor, which stops the backend and joins the watchdog
    // started by the constructor.
    if (started != NewClientResult::Success) return nullptr;
    return client;
}

Client::Client(std::unique_ptr<Backend> backend, Handler handler, std::chrono::milliseconds answerDeadline)
    : backend_(std::move(backend)), handler_(std::move(handler)), deadline_(answerDeadline) {
    watchdog_ = std::thread([this] { watchdogLoop(); });
}

Client::~Client() {
    {
        // Set under the mutex, or the watchdog could test the flag just before the change, miss
        // the notify and delay the join by up to a second.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // The backend allows whatever is still waiting when it stops.
    backend_->stop();
    if (watchdog_.joinable()) watchdog_.join();
}

bool Client::subscribe(const std::vector<EventType>& events) {
    std::lock_guard lock(mutex_);
    subscribed_.insert(events.begin(), events.end());
    return true;
}

void Client::unsubscribeAll() {
    std::lock_guard lock(mutex_);
    subscribed_.clear();
}

bool Client::mutePathPrefix(const std::string& prefix) {
    if (prefix.empty() || prefix.front() != '/') return false;
    std::lock_guard lock(mutex_);
    // Stored without trailing slashes, so "/opt/app/" and "/opt/app" make one entry; "/" stays as
    // it is.
    std::string trimmed = prefix;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    if (std::find(muted_.begin(), muted_.end(), trimmed) == muted_.end()) muted_.push_back(trimmed);
    return true;
}

void Client::unmuteAllPaths() {
    std::lock_guard lock(mutex_);
    muted_.clear();
}

bool Client::watch(const std::vector<std::string>& roots) { return backend_->watch(roots); }

void Client::setOpenFilter(Backend::OpenFilter filter) { backend_->setOpenFilter(std::move(filter)); }

bool Client::isUnderPrefix(const std::string& path, const std::string& prefix) {
    if (prefix.empty() || path.size() < prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return false;
    // With prefix "/usr/bin" (8 characters), "/usr/bin/ls" matches because path[8] is '/', while
    // "/usr/binary" has 'a' there and does not.
    return path.size() == prefix.size() || prefix.back() == '/' || path[prefix.size()] == '/';
}

void Client::receive(Message message) {
    bool deliver = false;
    {
        std::lock_guard lock(mutex_);
        bool muted = std::any_of(muted_.begin(), muted_.end(), [&](const std::string& prefix) {
            return isUnderPrefix(message.process.executable, prefix);
        });
        deliver = !stopping_ && !muted && subscribed_.count(message.event);
        // Filed before the handler runs, since the handler may answer from inside its call and
        // answer() accepts only ids found in pending_.
        if (deliver && message.action == ActionType::Auth)
            pending_[message.id] = {message, std::chrono::steady_clock::now() + deadline_};
    }
    if (!deliver) {
        if (message.action == ActionType::Auth) backend_->respond(message, true);
        return;
    }
    // The watchdog must recompute its sleep: a deadline earlier than the end of its current wait
    // would otherwise be noticed late.
    wake_.notify_all();
    handler_(message);
}

bool Client::answer(const Message& message, bool allow) {
    if (message.action != ActionType::Auth) return false;
    {
        std::lock_guard lock(mutex_);
        // The erase picks the winner between handler and watchdog, so a repeated or late answer
        // returns false and sends nothing.
        if (!pending_.erase(message.id)) {
            overdue_.erase(message.id);  // answered already (deadline): the handler is back
            return false;
        }
    }
    backend_->respond(message, allow);
    return true;
}

bool Client::respondFlags(const Message& message, uint32_t flags) { return answer(message, flags != 0); }

bool Client::respondAuth(const Message& message, AuthResult result) {
    return answer(message, result == AuthResult::Allow);
}

void Client::setReporter(Reporter reporter) {
    std::lock_guard lock(mutex_);
    reporter_ = std::move(reporter);
}

bool Client::decisionsInTime() const {
    std::lock_guard lock(mutex_);
    if (!overdue_.empty()) return false;
    auto now = std::chrono::steady_clock::now();
    for (const auto& [id, pending] : pending_)
        if (pending.deadline <= now) return false;
    return true;
}

void Client::setHeartbeat(std::function<void()> beat, std::chrono::milliseconds interval) {
    if (!beat) {
        backend_->setHeartbeat(nullptr, interval);
        return;
    }
    backend_->setHeartbeat(
        [this, beat = std::move(beat)] {
            if (decisionsInTime()) beat();
        },
        interval);
}

void Client::watchdogLoop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        auto now = std::chrono::steady_clock::now();
        std::vector<Message> late;
        auto next = now + std::chrono::seconds(1);
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->second.deadline <= now) {
                // Recorded before the lock is released, so a late answer() finds the id and can
                // clear it.
                overdue_.insert(it->first);
                late.push_back(std::move(it->second.message));
                it = pending_.erase(it);
            } else {
                next = std::min(next, it->second.deadline);
                ++it;
            }
        }
        if (!late.empty()) {
            Reporter reporter = reporter_;
            lock.unlock();
            for (const auto& message : late) {
                backend_->respond(message, true);
                if (reporter)
                    reporter("answer deadline passed, allowed " + std::string(eventName(message.event)) + ": " +
                             message.path);
            }
            lock.lock();
            continue;
        }
        // With a 2000 ms deadline and nothing else pending, the loop wakes after about 1 s, the
        // cap set above, and again at 2 s to answer.
        wake_.wait_until(lock, next);
    }
}

}  // namespace platform::es
