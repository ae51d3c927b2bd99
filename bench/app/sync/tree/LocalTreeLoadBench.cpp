// The local side of a pass build over a generated sync root of 100,000 files in 5,000 folders
// with a matching database row for every item, against a raw lstat walk of the same tree in
// the same run. Reports items per second, the ratio to the walk, and the bytes each node adds
// to the heap (nodes, child maps, path map).
#include <dirent.h>
#include <malloc.h>
#include <sys/stat.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/core/KQCommonDef.h"
#include "app/core/KQCommonTool.h"
#include "app/core/KQPreferences.h"
#include "app/store/KQDBMgr.h"
#include "app/store/KQLocalSyncInfo.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/sync/tree/KQTreeNodeManger.h"
#include "tests/support/ReadyTree.h"
#include "tests/support/TempHome.h"

namespace fs = std::filesystem;

namespace {

// Must stay a multiple of 100 for full groups: folder f goes under group f / 100, so 5,000 folders
// fill group0 to group49, and each group also gets a database row.
constexpr int kFolders = 5000;
constexpr int kFilesPerFolder = 20;

// Builds the tree on disk first and takes the rows from it, so that both sides describe the same
// items. The destructor body runs before the members are destroyed, so the tree manager and the
// database let go while the temporary home still exists.
struct World {
    plexo::test::TempHome home;
    std::string root;
    std::shared_ptr<plexo::test::TestTreeDelegate> delegate = std::make_shared<plexo::test::TestTreeDelegate>();
    size_t items = 0;

    World() {
        root = (home.home() / "ZELTA PLEXO Drive").string();
        const std::string my = root + "/" + KQCommonDef::kPersonalRootName;
        for (const char* name : {KQCommonDef::kPersonalRootName, KQCommonDef::kShareRootName, KQCommonDef::kGroupRootName,
                                 KQCommonDef::kPublicRootName})
            fs::create_directories(root + "/" + name);
        KQPreferences::setUserIDNum(std::string("1001"));
        auto db = KQSyncDataBaseMgr::shareManager().setupDatabaseWithUser(std::string("user1001"), std::string("1001"));
        // The personal root is registered as a synced folder before the configuration is reloaded
        // below.
        KQLocalSyncInfo synced;
        synced.setLocalPath(my);
        synced.setServerPath(std::string("/"));
        synced.setSyncInfoType(kKQSyncTargetPersonal);
        synced.setIsDir(1);
        synced.setResourceKey(std::string("root"));
        db->addConfigInfo(&synced);
        std::vector<KQFileInformationDB> rows;
        rows.reserve(kFolders * (kFilesPerFolder + 1));
        // Appends one row with the inode, size and whole-second modification time read from disk,
        // so the item must already exist at `path`. The last slash splits `relative`:
        // "/a/group0/folder3" gives parent "/a/group0" and name "folder3".
        auto rowOf = [&](const std::string& relative, bool folder, const std::string& path) {
            struct stat st {};
            ::lstat(path.c_str(), &st);
            KQFileInformationDB r;
            r.setRelativePath(relative);
            r.setParentPath(relative.substr(0, relative.rfind('/')));
            r.setFileName(relative.substr(relative.rfind('/') + 1));
            r.setIsFolder(folder ? 1 : 0);
            // The current row count serves as a unique key, because every call appends exactly one
            // row.
            r.setResourceKey("rk" + std::to_string(rows.size()));
            r.setSystemFileNumber(static_cast<int64_t>(st.st_ino));
            r.setFileSize(st.st_size);
            r.setFileTime(KQCommonTool::dateToString(platform::Date(static_cast<double>(st.st_mtim.tv_sec))));
            r.setSyncInfoType(kKQSyncTargetPersonal);
            r.setStoreState(kKQStoreCache);
            rows.push_back(std::move(r));
        };
        for (int f = 0; f < kFolders; ++f) {
            // 50 top folders of 100 sub-folders each, 20 files per sub-folder.
            std::string relativeFolder = "/" + std::string(KQCommonDef::kPersonalRootName) + "/group" +
                                         std::to_string(f / 100) + "/folder" + std::to_string(f);
            std::string folder = root + relativeFolder;
            fs::create_directories(folder);
            // The group's own row is added once, at its first folder, ahead of the rows beneath
            // it. For f = 100, cutting the last part off ".../group1/folder100" leaves
            // ".../group1".
            if (f % 100 == 0) rowOf(relativeFolder.substr(0, relativeFolder.rfind('/')), true, folder.substr(0, folder.rfind('/')));
            rowOf(relativeFolder, true, folder);
            for (int i = 0; i < kFilesPerFolder; ++i) {
                std::string name = "document-" + std::to_string(i) + ".txt";
                // The temporary stream closes at the end of this statement, so the content is on
                // the file before rowOf reads its size.
                std::ofstream(folder + "/" + name) << "content " << f << ":" << i;
                rowOf(relativeFolder + "/" + name, false, folder + "/" + name);
            }
        }
        // 100,000 files, 5,000 folders and 50 groups make 105,050 rows; the four top folders have
        // none.
        items = rows.size();
        db->insertFileInfomations(rows);
        KQSyncDataBaseMgr::shareManager().reloadSyncConfig();
        KQCoreSyncController::sharedInstance().syncEngine().markPassStarted();
        // The root path is filled in before the manager is given the delegate.
        delegate->rootPath = root;
        KQTreeNodeManger::shareManager().setDelegate(delegate);
    }
    ~World() {
        KQTreeNodeManger::shareManager().clean();
        KQTreeNodeManger::shareManager().setDelegate(nullptr);
        KQSyncDataBaseMgr::clear();
    }
};

World& world() {
    static World w;  // one tree for both benchmarks; removed at exit
    return w;
}

// Counts everything below `folder`, but not `folder` itself; one that can't be opened counts as 0.
// lstat doesn't follow symbolic links, so a link is counted but never entered. One directory
// handle stays open per level of recursion.
size_t walk(const std::string& folder) {
    size_t count = 0;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string path = folder + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        ++count;
        if (S_ISDIR(st.st_mode)) count += walk(path);
    }
    ::closedir(dir);
    return count;
}

void BM_RawLstatWalk(benchmark::State& state) {
    // The first call builds the whole tree, so it has to stay outside the timed loop.
    auto& w = world();
    size_t seen = 0;
    for (auto _ : state) seen = walk(w.root);
    state.counters["items"] = static_cast<double>(seen);
    // The count is per iteration and the library multiplies it by the iterations: 100,000 items
    // walked 3 times in 1.5 s report 200,000 per second.
    state.counters["items_per_s"] = benchmark::Counter(static_cast<double>(seen), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RawLstatWalk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Argument 0: the administrator's filter list as the load finds it without a server (asked
// once, unanswered); 1: a non-empty list already answered, so every file name is checked.
void BM_LocalTreeLoad(benchmark::State& state) {
    auto& w = world();
    auto& manager = KQTreeNodeManger::shareManager();
    // The generated files all end in .txt, so neither listed extension matches one of them.
    KQCoreSyncController::sharedInstance().setAdminFilterList(
        state.range(0) ? std::optional<std::vector<std::string>>(std::vector<std::string>{"exe", "bat"}) : std::nullopt);
    size_t bytes = 0;
    size_t nodes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The previous iteration's tree has to go before the heap is read, or its bytes would
        // count in `before` and shrink the difference.
        manager.clean();
        malloc_trim(0);
        size_t before = mallinfo2().uordblks;
        state.ResumeTiming();
        manager.setup();
        manager.loadLocalAllSubItemsOld();
        // The clock stops before the heap reading and the node count, which are not part of the
        // load.
        state.PauseTiming();
        // The database cache is gone after the load: what stays is the tree and its path map.
        bytes = mallinfo2().uordblks - before;
        nodes = 0;
        // Walks the tree with an explicit stack. Only folders are pushed; files are added by
        // number, so a folder with 20 files and no sub-folders adds 21.
        std::vector<std::shared_ptr<KQMergeFolder>> stack{manager.getRootNode()};
        while (!stack.empty()) {
            // Copies the pointer, since pop_back destroys the stack's element and the pushes below
            // may move the rest.
            auto folder = stack.back();
            stack.pop_back();
            ++nodes;
            nodes += folder->subFiles().size();
            for (auto& sub : folder->subFolders()) stack.push_back(sub);
        }
        state.ResumeTiming();
    }
    state.counters["nodes"] = static_cast<double>(nodes);
    state.counters["items_per_s"] = benchmark::Counter(static_cast<double>(nodes), benchmark::Counter::kIsIterationInvariantRate);
    // Taken from the last iteration: 50,000,000 bytes over 100,000 nodes would give 500.
    state.counters["heap_bytes_per_node"] = nodes ? static_cast<double>(bytes) / static_cast<double>(nodes) : 0;
    // Stands beside `nodes` for comparison; the two differ at least by the root node, which has no
    // row.
    state.counters["db_rows"] = static_cast<double>(w.items);
}
BENCHMARK(BM_LocalTreeLoad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
