#pragma once

#include <memory>
#include <string>

class KQMergeBase;

// What the decision hands decided nodes to (the sync engine).
class KQDetermineDelegate {
public:
    virtual ~KQDetermineDelegate() = default;
    // Queues the node for its current job; returns at once.
    virtual void determineTask(const std::shared_ptr<KQMergeBase>& node) = 0;
    // A server-only item whose content stays online: queued as a placeholder creation.
    virtual void placeHolderDetermineTask(const std::shared_ptr<KQMergeBase>& node) = 0;
    // Once, at the end of the first decision over the whole tree.
    virtual void determinTaskCompleted() = 0;
    virtual bool respondsToDeterminTaskCompleted() const { return true; }
    // The absolute path of the sync root.
    virtual std::string determinWithSyncRootPath() = 0;
};
