#pragma once

// What an object answers when the tree and the decisions ask whether the engine runs.
class EngineStateSource {
public:
    virtual ~EngineStateSource() = default;
    virtual bool isSyncEngineRunning() const = 0;
};
