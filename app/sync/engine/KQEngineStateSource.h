#pragma once

// What an object answers when the tree and the decisions ask whether the engine runs.
class KQEngineStateSource {
public:
    virtual ~KQEngineStateSource() = default;
    virtual bool isSyncEngineRunning() const = 0;
};
