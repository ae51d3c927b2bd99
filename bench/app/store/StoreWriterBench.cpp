// Rows per second through the batched writer (batches of 200, one transaction each, re-armed at
// once instead of after half a second so the writer's own cost is measured) against the same
// rows inserted in one transaction, both on the signed-in user's keyed database.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/core/KQPreferences.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "tests/support/TempHome.h"

namespace {
constexpr int kRows = 4000;

std::vector<KQFileInformationDB> makeRows(int round) {
    std::vector<KQFileInformationDB> rows;
    rows.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
        KQFileInformationDB f;
        f.setRelativePath("/bench/r" + std::to_string(round) + "/f" + std::to_string(i) + ".txt");
        f.setParentPath("/bench/r" + std::to_string(round));
        f.setFileName("f" + std::to_string(i) + ".txt");
        f.setResourceKey("rk-" + std::to_string(round) + "-" + std::to_string(i));
        f.setFileSize(i);
        rows.push_back(std::move(f));
    }
    return rows;
}

// One keyed database for the whole program: created plain, encrypted by a close, opened again.
struct Fixture {
    plexo::test::TempHome home;
    std::shared_ptr<KQDBMgr> facade;
    Fixture() {
        KQSyncDataBaseMgr::setTiming({std::chrono::duration<double>(0.0), std::chrono::duration<double>(0.0)});
        KQPreferences::setUserIDNum(std::string("4242"));
        auto& mgr = KQSyncDataBaseMgr::shareManager();
        mgr.setDBTimeInterval(0.001);
        mgr.setupDatabaseWithUser(std::string("bench"), std::string("4242"));
        KQSyncDataBaseMgr::clear();
        facade = mgr.setupDatabaseWithUser(std::string("bench"), std::string("4242"));
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}
}  // namespace

static void BM_BatchedWriter(benchmark::State& state) {
    auto& f = fixture();
    if (!f.facade || !f.facade->dbManager()->hasEncryed()) {
        state.SkipWithError("no keyed database");
        return;
    }
    auto& mgr = KQSyncDataBaseMgr::shareManager();
    std::atomic<int64_t> stored{0};
    mgr.setBatchObserver([&](const std::vector<KQFileInformationDB>& batch, bool ok) {
        if (ok) stored += static_cast<int64_t>(batch.size());
    });
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto rows = makeRows(round++);
        stored = 0;
        state.ResumeTiming();
        for (auto& r : rows) mgr.enqueueSaveFileToDBTask(r);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (stored.load() < kRows && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    }
    mgr.setBatchObserver(nullptr);
    state.counters["rows_per_s"] = benchmark::Counter(double(kRows) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BatchedWriter)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_RawInsertOneTransaction(benchmark::State& state) {
    auto& f = fixture();
    auto db = f.facade ? f.facade->dbManager()->dataBase() : nullptr;
    if (!db || !f.facade->dbManager()->hasEncryed()) {
        state.SkipWithError("no keyed database");
        return;
    }
    int round = 100000;
    for (auto _ : state) {
        state.PauseTiming();
        auto rows = makeRows(round++);
        state.ResumeTiming();
        if (!db->insertObjects(KQFileInformationDB::binding(), KQFileInformationDB::tableNewName(), rows))
            state.SkipWithError("insert failed");
    }
    state.counters["rows_per_s"] = benchmark::Counter(double(kRows) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawInsertOneTransaction)->Unit(benchmark::kMillisecond)->UseRealTime();
