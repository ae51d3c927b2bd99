#pragma once

#include <functional>
#include <memory>

#include "platform/foundation/Operation.h"

class KQMergeBase;

// One job of one tree node, run synchronously on a job queue's thread.
class KQCoreSyncOperation : public platform::Operation {
public:
    // Carries out the node's job (folder or file job of the executor).
    using SyncAction = std::function<void(const std::shared_ptr<KQMergeBase>& node)>;

    explicit KQCoreSyncOperation(const std::shared_ptr<KQMergeBase>& node = nullptr) : baseObjInfo_(node) {}

    std::shared_ptr<KQMergeBase> baseObjInfo() const;
    void setBaseObjInfo(const std::shared_ptr<KQMergeBase>& node);
    bool isConcurrent() const { return false; }

    void start() override;
    void cancel() override;

    // The executor every operation runs; installed by the composition root.
    static void setSyncAction(SyncAction action);

private:
    mutable std::mutex nodeMutex_;
    std::weak_ptr<KQMergeBase> baseObjInfo_;
};
