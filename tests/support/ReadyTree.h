#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/sync/tree/EngineStateSource.h"
#include "app/sync/tree/KQBuildTreeNodeDelegate.h"
#include "app/sync/tree/KQTreeNodeManger.h"
#include "app/sync/tree/TreeManagerLookup.h"

namespace plexo::test {

// Stands in for the engine as the tree manager's delegate: running and ready unless told
// otherwise; records the failures the build reports.
class TestTreeDelegate : public KQBuildTreeNodeDelegate, public EngineStateSource {
public:
    bool isSyncEngineRunning() const override { return running.load(); }
    void buildTreeCompleted(const std::shared_ptr<KQMergeRootFolder>&) override { ++completed; }
    void buildTreeFailed(KQBuildTreeFailReason reason, const std::optional<std::string>& path,
                         const platform::Error*) override {
        failures.emplace_back(reason, path.value_or(""));
        if (stopOnFailure) running.store(false);
    }
    std::string buildTreeWithRootPath() override { return rootPath; }
    bool isFinishCacheTreeForSync() override { return ready.load(); }

    std::atomic<bool> running{true};
    std::atomic<bool> ready{true};
    bool stopOnFailure = true;  // as the engine does for a local listing failure
    std::string rootPath;
    int completed = 0;
    std::vector<std::pair<KQBuildTreeFailReason, std::string>> failures;
};

// Installs a tree with a ready delegate for the scope of a test.
class ScopedReadyTree {
public:
    ScopedReadyTree(const std::string& rootPath, const std::shared_ptr<KQMergeRootFolder>& root)
        : delegate(std::make_shared<TestTreeDelegate>()) {
        delegate->rootPath = rootPath;
        auto& manager = KQTreeNodeManger::shareManager();
        manager.setDelegate(delegate);
        std::string path = rootPath;
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        manager.setRootPath(path);
        manager.installRootNode(root);
        installTreeManagerLookup();
    }
    ~ScopedReadyTree() {
        auto& manager = KQTreeNodeManger::shareManager();
        manager.setRootPath("");
        manager.installRootNode(nullptr);
        manager.setDelegate(nullptr);
    }
    std::shared_ptr<TestTreeDelegate> delegate;
};

}  // namespace plexo::test
