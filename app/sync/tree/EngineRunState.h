#pragma once

#include <optional>
#include <string>
#include <vector>

// What the tree asks of the sync controller above it: whether the engine is paused or stopped,
// and which file-name extensions the administrator forbids. The controller installs its answers
// when it is made; until then the engine is neither paused nor stopped and nothing is forbidden.
class EngineRunState {
public:
    virtual ~EngineRunState() = default;

    virtual bool isSyncEnginePaused() const = 0;
    virtual bool isSyncEngineStoped() const = 0;
    // Extensions without the dot; none while none is known.
    virtual std::optional<std::vector<std::string>> adminFilterList() = 0;

    static EngineRunState& current();
    // The object must outlive every caller (none: back to the state above).
    static void install(EngineRunState* state);
};
