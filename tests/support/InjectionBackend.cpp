#include "tests/support/InjectionBackend.h"

namespace plexo::test {

using platform::es::Message;
using platform::es::NewClientResult;

InjectionBackend::InjectionBackend() : state_(std::make_shared<State>()) {}

NewClientResult InjectionBackend::start(Sink sink) {
    std::lock_guard lock(state_->mutex);
    if (state_->startResult == NewClientResult::Success) state_->sink = std::move(sink);
    return state_->startResult;
}

void InjectionBackend::respond(const Message& message, bool allow) {
    {
        std::lock_guard lock(state_->mutex);
        state_->answers[message.id].push_back(allow);
    }
    state_->changed.notify_all();
}

bool InjectionBackend::watch(const std::vector<std::string>& roots) {
    std::lock_guard lock(state_->mutex);
    state_->roots = roots;
    return true;
}

void InjectionBackend::stop() {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
    state_->sink = nullptr;
}

uint64_t InjectionBackend::State::inject(Message message) {
    Sink deliver;
    {
        std::lock_guard lock(mutex);
        if (message.id == 0) message.id = nextId++;
        deliver = sink;
    }
    uint64_t id = message.id;
    if (deliver) deliver(std::move(message));
    return id;
}

std::optional<bool> InjectionBackend::State::answer(uint64_t id, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, timeout, [&] { return answers.count(id) > 0; });
    auto it = answers.find(id);
    if (it == answers.end()) return std::nullopt;
    return it->second.front();
}

size_t InjectionBackend::State::answerCount(uint64_t id) {
    std::lock_guard lock(mutex);
    auto it = answers.find(id);
    return it == answers.end() ? 0 : it->second.size();
}

std::vector<std::string> InjectionBackend::State::watched() {
    std::lock_guard lock(mutex);
    return roots;
}

}  // namespace plexo::test
