// One storage-sense run over 10,000 Cache rows of the real per-user database, none of them due,
// against a plain stat of the same 10,000 files ("ratio": the run's time over the stats').
#include <sys/stat.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "app/core/KQCommonTool.h"
#include "app/core/KQPreferences.h"
#include "app/shell/KQAppDelegate.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "bench/support/SideBySide.h"
#include "platform/foundation/PropertyList.h"
#include "platform/fs/FileManager.h"
#include "tests/support/TempHome.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRows = 10000;

void BM_StorageSenseNoneDue(benchmark::State& state) {
    plexo::test::TempHome home;
    // The same id is passed to the database setup below, so preferences and database belong to one
    // user.
    KQPreferences::setUserIDNum(std::string("1001"));
    fs::create_directories(KQPreferences::newPersonalLogDirectory());
    const std::string root = (home.home() / "PlexoDrive").string();
    const std::string folder = root + "/My Drive.localized";
    fs::create_directories(folder);
    // The configuration holds the root under which the files are created, while the rows hold only
    // the part below it, starting with a slash.
    platform::PropertyList::writeFile(KQPreferences::userConfigPath(),
                                      platform::Value(platform::Value::Dictionary{{"_URLFormat", platform::Value(root)}}));
    // The files are written moments before the run, so their age stays far below this limit.
    KQPreferences::setStorageSenseTime(14);
    auto db = KQSyncDataBaseMgr::shareManager().setupDatabaseWithUser(std::string("bench"), std::string("1001"));
    if (!db) {
        state.SkipWithError("no database");
        return;
    }
    std::vector<KQFileInformationDB> rows;
    std::vector<std::string> paths;
    for (int i = 0; i < kRows; ++i) {
        const std::string rel = "/My Drive.localized/f" + std::to_string(i);
        const std::string path = root + rel;
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before its facts are read.
        std::ofstream(path) << "content";
        auto facts = platform::FileManager::facts(path);
        KQFileInformationDB row;
        row.setRelativePath(rel);
        row.setFileName("f" + std::to_string(i));
        // The length of "content", so the row agrees with the file on disk.
        row.setFileSize(7);
        // The cast drops the fraction of a second, so 1000.9 becomes 1000; a file without facts
        // gets time 0.
        row.setFileTime(KQCommonTool::dateToString(platform::Date(static_cast<double>(
            static_cast<int64_t>(facts ? facts->modificationDate : 0)))));
        row.setStoreState(2);
        rows.push_back(row);
        paths.push_back(path);
    }
    db->insertFileInfomations(rows);

    plexo::bench::SideBySide sides;
    for (auto _ : state) {
        // The delegate is constructed inside the timed span, so its construction counts towards
        // the run.
        sides.addFigure(plexo::bench::SideBySide::seconds([] { KQAppDelegate().checkStorageSence(); }));
        sides.addReference(plexo::bench::SideBySide::seconds([&] {
            struct stat status {};
            for (const auto& p : paths) benchmark::DoNotOptimize(::lstat(p.c_str(), &status));
        }));
    }
    sides.reportCost(state, "ms", 1000);
    // The local handle goes first, so that this function holds no reference when the manager
    // clears. Both happen while the temporary home still exists, as it is destroyed last.
    db.reset();
    KQSyncDataBaseMgr::clear();
}

}  // namespace

BENCHMARK(BM_StorageSenseNoneDue)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
