// The first decision over a built tree of 100,000 nodes: 1,000 folders of 99 files each, seen
// alike on disk, on the server and in the database (the common case of a pass), with one file
// in a hundred changed locally. The files are real (the decision reads their attributes).
// Reports nodes decided per second.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "app/core/KQCommonDef.h"
#include "app/sync/tree/EngineStateSource.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/sync/tree/KQTreeNodeDetermine.h"
#include "tests/support/TempHome.h"

namespace {

class CountingEngine : public KQDetermineDelegate, public EngineStateSource {
public:
    void determineTask(const std::shared_ptr<KQMergeBase>&) override { ++handed; }
    void placeHolderDetermineTask(const std::shared_ptr<KQMergeBase>&) override { ++handed; }
    void determinTaskCompleted() override {}
    std::string determinWithSyncRootPath() override { return {}; }
    bool isSyncEngineRunning() const override { return true; }
    std::atomic<int64_t> handed{0};
};

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 99;

void BM_FirstDecision100k(benchmark::State& state) {
    plexo::test::TempHome home;
    auto root = std::make_shared<KQMergeRootFolder>();
    root->setLocalPath((home.home() / "sync").string());
    root->setServerPath("/");
    auto personal = std::make_shared<KQMergeFolder>();
    personal->setFolderInfo(KQCommonDef::kPersonalRootName, 1);
    root->addSubItem(personal);
    int64_t nodes = 2;
    const platform::Date when(1700000000.0);
    for (int f = 0; f < kFolders; ++f) {
        auto folder = std::make_shared<KQMergeFolder>();
        folder->setFolderInfo("folder" + std::to_string(f), 1);
        folder->setExistPos(2, true);
        folder->setExistPos(4, true);
        personal->addSubItem(folder);
        const auto dir = home.home() / "sync" / KQCommonDef::kPersonalRootName / ("folder" + std::to_string(f));
        std::filesystem::create_directories(dir);
        ++nodes;
        for (int i = 0; i < kFilesPerFolder; ++i) {
            auto file = std::make_shared<KQMergeFile>();
            const std::string name = "file" + std::to_string(i) + ".txt";
            const uint64_t localSize = i == 0 ? 11 : 10;  // one in a hundred changed locally
            file->setFileInfo(name, localSize, when, 1);
            file->setFileInfo(name, 10, when, 2);
            file->setFileInfo(name, 10, when, 4);
            file->setStoreState(3);
            folder->addSubItem(file);
            std::ofstream(dir / name) << "0123456789";
            ++nodes;
        }
    }
    auto engine = std::make_shared<CountingEngine>();
    auto& determine = KQTreeNodeDetermine::shareManager();
    determine.setDelegate(engine);
    for (auto _ : state) determine.startDetermineNode(root);
    determine.setDelegate(nullptr);
    state.counters["nodes"] = static_cast<double>(nodes);
    state.counters["nodes_per_s"] = benchmark::Counter(static_cast<double>(nodes), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["handed"] = static_cast<double>(engine->handed.load()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FirstDecision100k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
