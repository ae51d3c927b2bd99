#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"

class KQMergeRootFolder;

// Why a tree build failed.
enum KQBuildTreeFailReason : uint64_t {
    NoRootPath = 1,
    LocalListFailed = 2,
    ChangeListFailed = 4,
    TooManyChanges = 5,
    ServerListFailed = 6,
    ServerChangeListFailed = 7,
};

// What the tree manager tells the engine, and asks of it. The running test asks the same
// object, when it is also a EngineStateSource.
class KQBuildTreeNodeDelegate {
public:
    virtual ~KQBuildTreeNodeDelegate() = default;
    virtual void buildTreeCompleted(const std::shared_ptr<KQMergeRootFolder>& root) = 0;
    // Called by the step that failed: on the building thread, or on one of the threads that walk
    // the disk in a local load, never two at once.
    virtual void buildTreeFailed(KQBuildTreeFailReason reason, const std::optional<std::string>& path,
                                 const platform::Error* error) = 0;
    virtual std::string buildTreeWithRootPath() = 0;
    // YES once the first decision over the current tree has finished.
    virtual bool isFinishCacheTreeForSync() = 0;
};
