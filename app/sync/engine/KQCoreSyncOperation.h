#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "platform/foundation/Operation.h"

class KQMergeBase;

// One job of one tree node, run synchronously on a job queue's thread.
class KQCoreSyncOperation : public platform::Operation {
public:
    // Carries out the node's job (folder or file job of the executor).
    using SyncAction = std::function<void(const std::shared_ptr<KQMergeBase>& node)>;

    // The action runs the node's job when the operation starts (none: nothing runs).
    explicit KQCoreSyncOperation(const std::shared_ptr<KQMergeBase>& node = nullptr, SyncAction action = {})
        : action_(std::move(action)), baseObjInfo_(node) {}

    std::shared_ptr<KQMergeBase> baseObjInfo() const;
    void setBaseObjInfo(const std::shared_ptr<KQMergeBase>& node);
    bool isConcurrent() const { return false; }

    void start() override;
    void cancel() override;

private:
    const SyncAction action_;
    mutable std::mutex nodeMutex_;
    std::weak_ptr<KQMergeBase> baseObjInfo_;
};
