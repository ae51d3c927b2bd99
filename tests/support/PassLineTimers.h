#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "app/sync/engine/SyncPassLine.h"
#include "platform/dispatch/Queue.h"

namespace plexo::test {

// Makes a pass line's timers (real ones, on the queue asked for) and remembers the newest of
// each kind, so that a test can tell whether it still runs.
class PassLineTimers {
public:
    using Kind = SyncPassLine::Timer;

    // For the pass line's constructor; keeps recording after this object is gone.
    SyncPassLine::TimerMaker maker() const {
        return [state = state_](Kind kind, const std::shared_ptr<platform::Queue>& queue) {
            auto timer = platform::TimerSource::create(queue);
            std::lock_guard lock(state->mutex);
            state->newest[kind] = timer;
            return timer;
        };
    }
    // The newest timer of the kind is there and not cancelled.
    bool running(Kind kind) const {
        std::lock_guard lock(state_->mutex);
        auto it = state_->newest.find(kind);
        if (it == state_->newest.end()) return false;
        auto timer = it->second.lock();
        return timer && !timer->isCancelled();
    }

private:
    struct State {
        std::mutex mutex;
        std::map<Kind, std::weak_ptr<platform::TimerSource>> newest;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace plexo::test
