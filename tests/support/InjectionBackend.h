#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/endpointsecurity/Backend.h"

namespace plexo::test {

// An endpoint-security backend a test feeds: inject() delivers a message as the kernel would,
// and the answers are kept per message id. Thread-safe.
class InjectionBackend : public platform::es::Backend {
public:
    struct State;
    InjectionBackend();
    // A handle that outlives the backend (the client owns the backend).
    std::shared_ptr<State> state() const { return state_; }

    platform::es::NewClientResult start(Sink sink) override;
    void respond(const platform::es::Message& message, bool allow) override;
    bool watch(const std::vector<std::string>& roots) override;
    void stop() override;

    struct State {
        // What start() answers.
        platform::es::NewClientResult startResult = platform::es::NewClientResult::Success;
        // Delivers the message (an id is given when it has none); answers its id.
        uint64_t inject(platform::es::Message message);
        // The answer to an id, waiting at most timeout.
        std::optional<bool> answer(uint64_t id, std::chrono::milliseconds timeout);
        size_t answerCount(uint64_t id);
        std::vector<std::string> watched();

        std::mutex mutex;
        std::condition_variable changed;
        Sink sink;
        uint64_t nextId = 1;
        std::map<uint64_t, std::vector<bool>> answers;
        std::vector<std::string> roots;
        bool stopped = false;
    };

private:
    std::shared_ptr<State> state_;
};

}  // namespace plexo::test
