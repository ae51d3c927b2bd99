// The whole-subtree load of a server folder: its folder and file lists ({"folders": [...],
// "files": [...]}) cached and made into tree nodes. Cycles, chains deeper than the bound and
// values of the wrong type are refused item by item.
#include <stdlib.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "app/api/KQFileListInfoResult.h"
#include "app/api/KQFolderInfo.h"
#include "app/core/KQCommonDef.h"
#include "app/sync/tree/EngineStateSource.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/sync/tree/KQBuildTreeNodeDelegate.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/sync/tree/KQTreeNodeManger.h"
#include "fuzz/FuzzInput.h"

namespace {

class RunningDelegate : public KQBuildTreeNodeDelegate, public EngineStateSource {
public:
    explicit RunningDelegate(std::string root) : root_(std::move(root)) {}
    bool isSyncEngineRunning() const override { return true; }
    void buildTreeCompleted(const std::shared_ptr<KQMergeRootFolder>&) override {}
    void buildTreeFailed(KQBuildTreeFailReason, const std::optional<std::string>&, const platform::Error*) override {}
    std::string buildTreeWithRootPath() override { return root_; }
    bool isFinishCacheTreeForSync() override { return true; }

private:
    std::string root_;
};

// A sync root that does not exist: nothing the load writes lands anywhere. Its empty parent
// folder goes when the run ends.
char gFolder[] = "/tmp/plexo-fuzz-tree-XXXXXX";

const std::string& syncRoot() {
    static const std::string* root = [] {
        if (!mkdtemp(gFolder)) return new std::string("/tmp/plexo-fuzz-tree-absent");
        atexit([] { rmdir(gFolder); });
        return new std::string(std::string(gFolder) + "/absent");
    }();
    return *root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const nlohmann::json input = nlohmann::json::parse(plexo::fuzz::text(data, size), nullptr, false);
    if (input.is_discarded() || !input.is_object()) return 0;
    // The administrator's filter is known: no node asks the server.
    KQCoreSyncController::sharedInstance().setAdminFilterList(std::vector<std::string>{"exe"});
    auto& tree = KQTreeNodeManger::shareManager();
    auto delegate = std::make_shared<RunningDelegate>(syncRoot());
    tree.setDelegate(delegate);
    tree.setRootPath(syncRoot());
    auto root = std::make_shared<KQMergeRootFolder>();
    root->setName(KQCommonDef::kPersonalRootName);
    root->setLocalPath(syncRoot() + "/" + KQCommonDef::kPersonalRootName);
    root->setServerPath(std::string("/") + KQCommonDef::kPersonalRootName);
    root->setResourceKey("rkroot");
    root->setSyncType(kKQSyncTargetPersonal);
    // Each item as its page model reads it; an item that does not decode is left out.
    const auto list = [&]<class Model>(const char* key) {
        std::vector<Model> out;
        auto it = input.find(key);
        if (it == input.end() || !it->is_array()) return out;
        for (const auto& item : *it)
            if (auto model = Model::decode(item)) out.push_back(std::move(*model));
        return out;
    };
    tree.cacheServerFolder(list.operator()<KQFolderInfo>("folders"));
    tree.cahceServerFile(list.operator()<KQFileListInfoResult>("files"));
    tree.loadCacheServerList(root);
    tree.releaseCacheData();
    tree.setDelegate(nullptr);
    return 0;
}
