#pragma once

#include <atomic>

#include "platform/system/ReachabilitySource.h"

namespace plexo::test {

// Reachable or not as its owner last set it (a network that is switched on and off by hand).
class SwitchedReachability final : public platform::ReachabilitySource {
public:
    explicit SwitchedReachability(bool reachable = true) : reachable_(reachable) {}
    bool isReachable() const override { return reachable_.load(); }
    void setReachable(bool reachable) { reachable_.store(reachable); }

private:
    std::atomic<bool> reachable_;
};

}  // namespace plexo::test
