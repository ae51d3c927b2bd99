// Heap and resident bytes each item of a built tree holds (node records, child maps, the path
// map) at 10,000 and 100,000 items: folders of 100 files under the root, each node filled as a
// server listing and the database fill it.
#include <malloc.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "app/nodes/KQMergeFolder.h"
#include "app/sync/tree/KQTreeNodeManger.h"

namespace {

constexpr int kFilesPerFolder = 100;

uint64_t heapInUse() {
    struct mallinfo2 info = ::mallinfo2();  // everything here runs on the main arena
    return info.uordblks + info.hblkhd;
}

uint64_t residentBytes() {
    std::ifstream in("/proc/self/statm");
    uint64_t size = 0, resident = 0;
    in >> size >> resident;
    return resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

std::string hexKey(uint64_t n) {
    char text[32];
    std::snprintf(text, sizeof text, "%08llx%016llx", static_cast<unsigned long long>(n * 2654435761u),
                  static_cast<unsigned long long>(n));
    return text;
}

// The tree of one personal drive with the given number of items; every node is in the path map.
std::shared_ptr<KQMergeRootFolder> buildTree(size_t items) {
    auto& manager = KQTreeNodeManger::shareManager();
    const std::string rootPath = "/home/user/PlexoDrive";
    auto root = std::make_shared<KQMergeRootFolder>();
    root->setLocalPath(rootPath);
    root->setServerPath("/");
    manager.mapTreeNode(root, rootPath);
    const platform::Date date(1.7e9);
    size_t made = 1;
    for (int f = 0; made < items; ++f) {
        auto folder = std::make_shared<KQMergeFolder>();
        const std::string folderName = "Project folder " + std::to_string(f);
        const std::string folderPath = rootPath + "/" + folderName;
        folder->setFolderInfo(folderName, KQMergeBase::kPositionServer);
        folder->setExistPos(KQMergeBase::kPositionDB, true);
        folder->setResourceKey(hexKey(made));
        folder->setResourceNo(std::to_string(100000 + made));
        folder->setSyncType(kKQSyncTargetPersonal);
        root->addSubItem(folder);
        manager.mapTreeNode(folder, folderPath);
        ++made;
        for (int i = 0; i < kFilesPerFolder && made < items; ++i, ++made) {
            auto file = std::make_shared<KQMergeFile>();
            const std::string name = "Report " + std::to_string(made) + ".docx";
            file->setFileInfo(name, std::to_string(100000 + made), 4096 + i, date, KQMergeBase::kPositionServer);
            file->setFileInfo(name, 4096 + i, date, KQMergeBase::kPositionDB);
            file->setResourceKey(hexKey(made));
            file->setFileNO(static_cast<int64_t>(made));
            file->setSyncType(kKQSyncTargetPersonal);
            folder->addSubItem(file);
            manager.mapTreeNode(file, folderPath + "/" + name);
        }
    }
    return root;
}

void BM_TreeMemoryPerItem(benchmark::State& state) {
    const auto items = static_cast<size_t>(state.range(0));
    auto& manager = KQTreeNodeManger::shareManager();
    double heap = 0, resident = 0;
    for (auto _ : state) {
        manager.clean();
        ::malloc_trim(0);
        const uint64_t heap0 = heapInUse(), rss0 = residentBytes();
        auto root = buildTree(items);
        heap = static_cast<double>(heapInUse() - heap0);
        resident = static_cast<double>(residentBytes() - rss0);
        state.PauseTiming();
        manager.clean();
        root.reset();
        state.ResumeTiming();
    }
    state.counters["items"] = static_cast<double>(items);
    state.counters["heap_B/item"] = heap / static_cast<double>(items);
    state.counters["rss_B/item"] = resident / static_cast<double>(items);
}
BENCHMARK(BM_TreeMemoryPerItem)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
