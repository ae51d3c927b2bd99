#pragma once

#include <atomic>

namespace platform {

// Answers "is the network reachable now" for the parts that gate their work on it. The wiring
// hands every such part the same source.
class ReachabilitySource {
public:
    virtual ~ReachabilitySource() = default;
    virtual bool isReachable() const = 0;
};

// The system's answer: reachable while a default route exists.
class SystemReachability final : public ReachabilitySource {
public:
    bool isReachable() const override;
};

// Reachable or not as its owner last set it (a network that is switched on and off by hand).
class SwitchedReachability final : public ReachabilitySource {
public:
    explicit SwitchedReachability(bool reachable = true) : reachable_(reachable) {}
    bool isReachable() const override { return reachable_.load(); }
    void setReachable(bool reachable) { reachable_.store(reachable); }

private:
    std::atomic<bool> reachable_;
};

}  // namespace platform
