#pragma once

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

}  // namespace platform
