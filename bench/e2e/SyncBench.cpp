// The whole client (wired as the shell wires it, signed in, push channel open) against the
// emulator, side by side with curl fetching the same objects from the same emulator, three at
// a time as the client's transfer queue runs:
// - first sync of 10,000 files of 1-64 KiB: what the client does by itself (online-only
//   placeholders), then the same files kept on the device (the Store of their folder, which
//   downloads every one);
// - first sync of 5,000, 10,000, 20,000 and (with PLEXO_BENCH_LARGE set) 40,000 such files,
//   each in a probe process of its own beside curl, and the growth exponent over those sizes;
// - 20 files of 50 MiB: first sync, then Store of their folder until every byte is local;
// - an incremental pass after 100 server changes, against the first sync;
// - idle cost (CPU seconds, wake-ups per second and per thread) of a synced client, and its
//   resident memory and heap per synced item at 10,000 and 100,000 items, each measured in a
//   probe process of its own (SyncProbe) so that the figures are the client's alone.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/e2e/SyncBenchSupport.h"
#include "bench/support/SideBySide.h"
#include "tests/support/ControllerTiming.h"

using namespace plexo::bench::e2e;
using plexo::bench::SideBySide;
using nlohmann::json;

namespace {

constexpr int kTransferQueueWidth = 3;
constexpr size_t kSmallFiles = 10000;
constexpr int kLargeFiles = 20;
constexpr int64_t kLargeSize = 50ll << 20;
constexpr int kChanges = 100;
constexpr auto kPassBound = std::chrono::minutes(30);

// One session at a time: the client's singletons are process-wide. A restart signs the
// client out and in again as a later start of the application would: a session adopting the
// same home, emulator and database.
struct World {
    World() : first_(std::make_unique<SyncSession>()) {
        first_->setUp();
        clientTiming();
        current_ = first_.get();
    }
    ~World() { signOut(); }
    SyncSession& session() { return *current_; }
    // Stops synchronisation as logout does and closes the database.
    void signOut() {
        if (signedIn_) current_->tearDown();
        signedIn_ = false;
    }
    // A session on the same home, emulator and database: the user's next start.
    void startAgain() {
        signOut();
        SyncSession::Options o;
        o.homeRoot = first_->home().root();
        o.emulatorHostTable = first_->hostTable();
        o.makeUsers = false;
        again_ = std::make_unique<SyncSession>(o);
        again_->setUp();
        clientTiming();
        current_ = again_.get();
        signedIn_ = true;
    }

private:
    // The client's own timer periods, not the shortened ones of the scenarios.
    static void clientTiming() { plexo::test::clearControllerTiming(); }
    std::unique_ptr<SyncSession> first_, again_;
    SyncSession* current_ = nullptr;
    bool signedIn_ = true;
};

std::unique_ptr<World> gWorld;
std::string gWorldKind;

World& world(const std::string& kind) {
    if (gWorldKind != kind) {
        gWorld.reset();
        gWorldKind = kind;
        gWorld = std::make_unique<World>();
    }
    return *gWorld;
}

// The 10,000-file drive, its first sync done once (the benchmarks below share it in order).
struct SmallDrive {
    bool ready = false;
    std::string error;
    double curlSeconds = 0, firstSyncSeconds = 0;
    double curlWithInfoSeconds = 0;  // curl making the client's two requests per file
};
SmallDrive gSmall;

SmallDrive& smallDrive() {
    if (gSmall.ready || !gSmall.error.empty()) return gSmall;
    try {
        SyncSession& s = world("small").session();
        size_t made = populate(s, "/small", 16, 25, 25, smallFileSize);
        if (made != kSmallFiles) throw std::runtime_error("populate made " + std::to_string(made));
        auto urls = downloadUrls(s, "/small");
        bool fetched = false;
        gSmall.curlSeconds = SideBySide::seconds(
            [&] { fetched = curlFetch(urls, s.home().root() / "curl-small", kTransferQueueWidth); });
        if (!fetched || urls.size() != kSmallFiles) throw std::runtime_error("curl fetch failed");
        std::filesystem::remove_all(s.home().root() / "curl-small");
        bool withInfo = false;
        const auto files = driveFiles(s, "/small");  // listed before the clock starts: curl is timed alone
        gSmall.curlWithInfoSeconds = SideBySide::seconds(
            [&] { withInfo = curlFetchWithInfo(s, files, s.home().root() / "curl-small", kTransferQueueWidth); });
        if (!withInfo) throw std::runtime_error("curl fetch with file information failed");
        std::filesystem::remove_all(s.home().root() / "curl-small");
        s.syncPersonalDrive();
        const auto start = Clock::now();
        s.startSync();
        gSmall.firstSyncSeconds = secondsUntil(
            s, start, [&] { return countLocal(s.my() + "/small").placeholders == kSmallFiles; }, kPassBound);
        if (gSmall.firstSyncSeconds < 0) throw std::runtime_error("the first sync did not end");
        if (!s.waitUntilIdle()) throw std::runtime_error("the client did not become idle");
        gSmall.ready = true;
    } catch (const std::exception& e) {
        gSmall.error = e.what();
    }
    return gSmall;
}

// First sync of 10,000 small files: placeholders made (files/s) against curl fetching them.
void FirstSync10000SmallFiles(benchmark::State& state) {
    for (auto _ : state) {
        auto& d = smallDrive();
        if (!d.ready) return state.SkipWithError(d.error.c_str());
        state.SetIterationTime(d.firstSyncSeconds);
        SideBySide sides;
        sides.addFigure(d.firstSyncSeconds);
        sides.addReference(d.curlSeconds);
        sides.report(state, "files/s", double(kSmallFiles));
    }
}
BENCHMARK(FirstSync10000SmallFiles)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// 100 server changes by another device (40 edits, 20 new files, 20 renames, 10 moves, 10
// deletes) made while the client is signed out; then the next start's pass (the change list
// from the last pass's base time) until the client shows all of them, against the first sync
// of the whole drive (ratio: first sync time over incremental time).
void IncrementalAfter100ServerChanges(benchmark::State& state) {
    for (auto _ : state) {
        auto& d = smallDrive();
        if (!d.ready) return state.SkipWithError(d.error.c_str());
        World& w = world("small");
        w.signOut();
        SyncSession& s = w.session();
        // Expected local size of each path afterwards; -1: absent.
        std::vector<std::pair<std::string, int64_t>> expected;
        auto file = [](int g, int f, int n) {
            char p[64];
            std::snprintf(p, sizeof p, "/small/g%02d/d%04d/f%04d.txt", g, f, n);
            return std::string(p);
        };
        const auto start = Clock::now();
        const json other = {{"clientKey", "bench-other-device"}};
        bool acted = true;
        auto act = [&](json body) {
            body.update(other);
            json r = s.act(body);
            acted = acted && (r.contains("resourceKey") || r.contains("deleted"));
        };
        for (int i = 0; i < 40; ++i) {
            const std::string p = file(i % 16, i % 25, 0);
            act({{"op", "modify"}, {"path", p}, {"size", 777 + i}});
            expected.emplace_back(p, 777 + i);
        }
        for (int i = 0; i < 20; ++i) {
            const std::string name = "new-" + std::to_string(i) + ".txt";
            act({{"op", "upload"}, {"parentPath", "/small/g00/d0001"}, {"name", name}, {"size", 1000 + i}});
            expected.emplace_back("/small/g00/d0001/" + name, 1000 + i);
        }
        for (int i = 0; i < 20; ++i) {
            const std::string p = file(1, 2, i);
            act({{"op", "rename"}, {"path", p}, {"name", "renamed-" + std::to_string(i) + ".txt"}});
            expected.emplace_back(p, -1);
            expected.emplace_back("/small/g01/d0002/renamed-" + std::to_string(i) + ".txt", smallFileSize(1));
        }
        for (int i = 0; i < 10; ++i) {
            const std::string p = file(2, 3, i);
            act({{"op", "move"}, {"path", p}, {"toParentPath", "/small/g02/d0004"}, {"name", "moved-" + std::to_string(i) + ".txt"}});
            expected.emplace_back(p, -1);
            expected.emplace_back("/small/g02/d0004/moved-" + std::to_string(i) + ".txt", smallFileSize(2));
        }
        for (int i = 0; i < 10; ++i) {
            const std::string p = file(3, 5, i);
            act({{"op", "delete"}, {"path", p}});
            expected.emplace_back(p, -1);
        }
        const double issued = std::chrono::duration<double>(Clock::now() - start).count();
        if (!acted) return state.SkipWithError("a server change was refused");
        w.startAgain();
        SyncSession& again = w.session();
        const auto passStart = Clock::now();
        again.startSync();
        auto shown = [&] {
            for (const auto& [path, size] : expected) {
                std::error_code ec;
                auto real = std::filesystem::file_size(s.my() + path, ec);
                if (size < 0 ? !ec : (ec || int64_t(real) != size)) return false;
            }
            return true;
        };
        double seconds = secondsUntil(again, passStart, shown, std::chrono::minutes(5));
        if (seconds < 0) {
            int missing = 0;
            for (const auto& [path, size] : expected) {
                std::error_code ec;
                auto real = std::filesystem::file_size(s.my() + path, ec);
                if (size < 0 ? !ec : (ec || int64_t(real) != size)) {
                    if (++missing <= 5) std::fprintf(stderr, "not shown: %s (want %lld)\n", path.c_str(), (long long)size);
                }
            }
            return state.SkipWithError("the changes did not reach the local tree");
        }
        again.waitUntilIdle();
        state.SetIterationTime(seconds);
        SideBySide sides;
        sides.addFigure(seconds);
        sides.addReference(d.firstSyncSeconds);
        sides.report(state, "passes/s", 1);
        state.counters["changes_issued_s"] = issued;
        state.counters["first_sync_s"] = d.firstSyncSeconds;
    }
}
BENCHMARK(IncrementalAfter100ServerChanges)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The same 10,000 files kept on the device: Store of their folder until every file is local
// (files/s) against curl fetching them; beside it (ref2, ratio2) curl making the client's two
// requests per file, the file information and then the content. Numbers of the client's own
// that bound this figure, each measured taken out alone (SyncProbe store 16, medians of 3): the
// file information request before each download (about 1.6x without it), transfers never running
// beside other work (about 1.35x), three transfers at a time (eight: about 1.2x); the job loop's
// 100 ms wait does not show. Without the request, the row and the open-with attribute at each
// file's end, and with eight at a time, the Store runs at about 0.54x curl (about 0.7 ms of the
// client's CPU per file).
void Store10000SmallFiles(benchmark::State& state) {
    for (auto _ : state) {
        auto& d = smallDrive();
        if (!d.ready) return state.SkipWithError(d.error.c_str());
        SyncSession& s = world("small").session();
        const std::string folder = s.my() + "/small";
        const size_t expected = countLocal(folder).placeholders + countLocal(folder).files;
        const auto start = Clock::now();
        KQCoreSyncController::addTaskToJobQueue(folder + "/", kKQChangeEventLocalUserStore);
        double seconds = secondsUntil(
            s, start, [&] { auto c = countLocal(folder); return c.placeholders == 0 && c.files == expected; },
            kPassBound);
        if (seconds < 0) {
            auto c = countLocal(folder);
            std::fprintf(stderr, "store: %zu files, %zu placeholders\n", c.files, c.placeholders);
            return state.SkipWithError("the store did not end");
        }
        state.SetIterationTime(seconds);
        SideBySide sides;
        sides.addFigure(seconds);
        sides.addReference(d.curlSeconds);
        sides.report(state, "files/s", double(kSmallFiles));
        state.counters["MiB"] = double(countLocal(folder).bytes) / (1 << 20);
        // The same two requests per file as the client (file information, then content), by curl.
        state.counters["ref2_files/s"] = double(kSmallFiles) / d.curlWithInfoSeconds;
        state.counters["ratio2"] = d.curlWithInfoSeconds / seconds;
    }
}
BENCHMARK(Store10000SmallFiles)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

json runProbe(const std::vector<std::string>& args);

// 20 files of 50 MiB: first sync, then Store of their folder until every byte is local
// (MiB/s over both) against curl fetching them, in a probe process of its own. What bounds it:
// the file system writes a file out before the file replaces its placeholder (what keeps it whole
// after a crash), so every byte reaches the disk inside the clock, which curl's copies never wait
// for; and the job loop's 100 ms wait before each pass (without it, and without the information
// request, about 0.81x curl).
void FirstSync20LargeFiles(benchmark::State& state) {
    for (auto _ : state) {
        json r = runProbe({"large", std::to_string(kLargeFiles), std::to_string(kLargeSize >> 20)});
        if (r.contains("error")) return state.SkipWithError(r["error"].get<std::string>().c_str());
        const double total = r["seconds"].get<double>();
        state.SetIterationTime(total);
        SideBySide sides;
        sides.addFigure(total);
        sides.addReference(r["curlSeconds"].get<double>());
        sides.report(state, "MiB/s", double(kLargeFiles) * double(kLargeSize) / (1 << 20));
        state.counters["first_sync_s"] = r["firstSyncSeconds"].get<double>();
        state.counters["store_s"] = r["storeSeconds"].get<double>();
    }
}
BENCHMARK(FirstSync20LargeFiles)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- probes ----

json runProbe(const std::vector<std::string>& args) {
    gWorld.reset();
    gWorldKind.clear();
    const std::string probe = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "SyncProbe").string();
    std::vector<std::string> argv{probe};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    plexo::test::runCommand(argv, &out);
    auto at = out.rfind("probe: ");
    if (at == std::string::npos) {
        std::fprintf(stderr, "%s\n", out.substr(out.size() > 3000 ? out.size() - 3000 : 0).c_str());
        return json{{"error", "the probe printed no result"}};
    }
    return json::parse(out.substr(at + 7, out.find('\n', at) - at - 7), nullptr, false);
}

// ---- growth of the first sync ----
// Numbers of the client's own that bound these figures: placeholders are made by one job
// operation at a time (the job queue's width of 1), and each stores its row at once in a
// transaction of its own (the immediate write; the batched writer, 200 rows every 0.5 s, would
// allow at most 400 rows/s).

// The sizes of the growth fit; the largest only with PLEXO_BENCH_LARGE set (it takes minutes).
std::vector<size_t> growthSizes() {
    std::vector<size_t> sizes{5000, 10000, 20000};
    if (std::getenv("PLEXO_BENCH_LARGE")) sizes.push_back(40000);
    return sizes;
}

// First sync of n small files (placeholders) and curl fetching them, in a probe process of its
// own for each n; none when it could not be measured.
struct FirstSyncPoint {
    double seconds = 0, curlSeconds = 0, cpuSeconds = 0;  // CPU: the client's over its first sync
    std::string error;
};
std::map<size_t, FirstSyncPoint> gGrowth;

const FirstSyncPoint& firstSyncOf(size_t n) {
    auto found = gGrowth.find(n);
    if (found != gGrowth.end()) return found->second;
    json r = runProbe({"firstsync", std::to_string(n / 625)});
    FirstSyncPoint& p = gGrowth[n];
    if (r.contains("error")) {
        p.error = r["error"].get<std::string>();
    } else if (r.value("files", size_t{0}) != n) {
        p.error = "the probe synced " + std::to_string(r.value("files", size_t{0})) + " files";
    } else {
        p.seconds = r["syncSeconds"].get<double>();
        p.curlSeconds = r["curlSeconds"].get<double>();
        p.cpuSeconds = r["cpuSeconds"].get<double>();
    }
    return p;
}

// First sync of n small files (files/s, each drive made of groups of 25 folders of 25 files as
// the 10,000-file drive) against curl fetching them.
void FirstSyncOfNSmallFiles(benchmark::State& state) {
    const size_t n = size_t(state.range(0));
    for (auto _ : state) {
        const auto& p = firstSyncOf(n);
        if (!p.error.empty()) return state.SkipWithError(p.error.c_str());
        state.SetIterationTime(p.seconds);
        SideBySide sides;
        sides.addFigure(p.seconds);
        sides.addReference(p.curlSeconds);
        sides.report(state, "files/s", double(n));
        state.counters["cpu_s"] = p.cpuSeconds;
    }
}
BENCHMARK(FirstSyncOfNSmallFiles)
    ->Apply([](benchmark::internal::Benchmark* b) {
        for (size_t n : growthSizes()) b->Arg(int64_t(n));
    })
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The growth exponent of the first sync: the slope of the least-squares line through
// (log n, log seconds) over the sizes above (1 is linear), and curl's beside it.
void FirstSyncGrowthExponent(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<double> x, client, curl;
        double total = 0;
        for (size_t n : growthSizes()) {
            const auto& p = firstSyncOf(n);
            if (!p.error.empty()) return state.SkipWithError(p.error.c_str());
            x.push_back(std::log(double(n)));
            client.push_back(std::log(p.seconds));
            curl.push_back(std::log(p.curlSeconds));
            total += p.seconds;
        }
        auto slope = [&](const std::vector<double>& y) {
            const double k = double(x.size());
            double sx = 0, sy = 0, sxx = 0, sxy = 0;
            for (size_t i = 0; i < x.size(); ++i) {
                sx += x[i];
                sy += y[i];
                sxx += x[i] * x[i];
                sxy += x[i] * y[i];
            }
            return (k * sxy - sx * sy) / (k * sxx - sx * sx);
        };
        state.SetIterationTime(total);
        state.counters["exponent"] = slope(client);
        state.counters["ref_exponent"] = slope(curl);
        state.counters["largest"] = double(growthSizes().back());
    }
}
BENCHMARK(FirstSyncGrowthExponent)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// First sync of n small files in one folder against the same count spread over folders (groups
// of 25 folders of 40 files), each in a probe process of its own: files/s of each layout, the
// ratio (spread seconds / one-folder seconds) and, on the largest size, the growth exponent of
// the one-folder layout over the sizes.
const std::vector<size_t> kOneFolderSizes{1000, 10000, 50000};
std::map<size_t, std::pair<double, double>> gOneFolder;  // n -> one folder, spread seconds

void FirstSyncOneFolder(benchmark::State& state) {
    const size_t n = size_t(state.range(0));
    for (auto _ : state) {
        auto seconds = [&](const std::vector<std::string>& args) {
            json r = runProbe(args);
            if (r.contains("error")) throw std::runtime_error(r["error"].get<std::string>());
            if (r.value("files", size_t{0}) != n) throw std::runtime_error("the probe synced another count");
            return r["syncSeconds"].get<double>();
        };
        double one = 0, spread = 0;
        try {
            one = seconds({"firstsync", "1", "1", std::to_string(n)});
            spread = seconds({"firstsync", std::to_string(n / 1000), "25", "40"});
        } catch (const std::exception& e) {
            return state.SkipWithError(e.what());
        }
        gOneFolder[n] = {one, spread};
        state.SetIterationTime(one);
        SideBySide sides;
        sides.addFigure(one);
        sides.addReference(spread);
        sides.report(state, "files/s", double(n));
        if (n == kOneFolderSizes.back() && gOneFolder.size() == kOneFolderSizes.size()) {
            double sx = 0, sy = 0, sxx = 0, sxy = 0;
            for (const auto& [size, point] : gOneFolder) {
                const double x = std::log(double(size)), y = std::log(point.first);
                sx += x, sy += y, sxx += x * x, sxy += x * y;
            }
            const double k = double(gOneFolder.size());
            state.counters["exponent"] = (k * sxy - sx * sy) / (k * sxx - sx * sx);
        }
    }
}
BENCHMARK(FirstSyncOneFolder)
    ->Apply([](benchmark::internal::Benchmark* b) {
        for (size_t n : kOneFolderSizes) b->Arg(int64_t(n));
    })
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A signed-in, fully synced client (1,000 files) left alone for 60 s: CPU seconds over the
// window and wake-ups (context switches of all its threads) per second, those of the timers the
// client is meant to keep apart from ours; each thread's share, where it sleeps and the table
// per source are printed.
void IdleCost(benchmark::State& state) {
    for (auto _ : state) {
        json r = runProbe({"idle", "4", "10", "25", "60"});
        if (r.contains("error")) return state.SkipWithError(r["error"].get<std::string>().c_str());
        state.SetIterationTime(r["seconds"].get<double>());
        state.counters["cpu_s"] = r["cpuSeconds"].get<double>();
        state.counters["wakeups/s"] = r["wakeupsPerSecond"].get<double>();
        state.counters["voluntary/s"] = r.value("voluntaryPerSecond", 0.0);
        state.counters["threads"] = double(r["threads"].size());
        state.counters["specified/s"] = r.value("specifiedPerSecond", 0.0);
        state.counters["ours/s"] = r.value("oursPerSecond", 0.0);
        std::fprintf(stderr, "idle %.1f s: cpu %.3f s, %llu wake-ups\n", r["seconds"].get<double>(),
                     r["cpuSeconds"].get<double>(), (unsigned long long)r["wakeups"].get<uint64_t>());
        for (const auto& t : r["threads"])
            if (t["wakeups"].get<uint64_t>() > 0)
                std::fprintf(stderr, "  tid %d%s: %llu (%s) %s\n", t["tid"].get<int>(), t["main"].get<bool>() ? " main" : "",
                             (unsigned long long)t["wakeups"].get<uint64_t>(), t["wchan"].get<std::string>().c_str(),
                             t["stack"].get<std::string>().c_str());
        for (const auto& e : r.value("sources", json::array()))
            std::fprintf(stderr, "  %-48s %-9s every %-10s %6.3f/s (%.3f/s voluntary)\n",
                         e["source"].get<std::string>().c_str(), e["specified"].get<bool>() ? "specified" : "ours",
                         e["period"].get<std::string>().c_str(), e["perSecond"].get<double>(),
                         e["voluntaryPerSecond"].get<double>());
    }
}
BENCHMARK(IdleCost)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Resident memory and heap in use once idle with 10,000 and 100,000 synced items against a
// client with 1,000: the difference over the difference of items is the cost of an item beyond
// the fixed base.
void ResidentMemoryPerItem(benchmark::State& state) {
    const bool large = state.range(0) >= 100000;
    for (auto _ : state) {
        json base = runProbe({"memory", "4", "10", "24"});
        json probe = large ? runProbe({"memory", "10", "100", "99"}) : runProbe({"memory", "10", "10", "99"});
        if (base.contains("error")) return state.SkipWithError(base["error"].get<std::string>().c_str());
        if (probe.contains("error")) return state.SkipWithError(probe["error"].get<std::string>().c_str());
        const double items = probe["items"].get<double>() - base["items"].get<double>();
        auto perItem = [&](const char* key) { return (probe[key].get<double>() - base[key].get<double>()) / items; };
        state.SetIterationTime(probe["syncSeconds"].get<double>());
        state.counters["items"] = probe["items"].get<double>();
        state.counters["base_MiB"] = base["rss"].get<double>() / (1 << 20);
        state.counters["rss_MiB"] = probe["rss"].get<double>() / (1 << 20);
        state.counters["B/item"] = perItem("rss");
        state.counters["B/item_trimmed"] = perItem("rssTrimmed");
        state.counters["heap_B/item"] = perItem("heap");
        state.counters["B/item_early"] = perItem("rssEarly");
        state.counters["heap_B/item_early"] = perItem("heapEarly");
        state.counters["sync_s"] = probe["syncSeconds"].get<double>();
        std::fprintf(stderr,
                     "memory at %.0f items, settled: rss %.0f B/item (%.0f trimmed), heap %.0f B/item; "
                     "2 s after the sync: rss %.0f, heap %.0f B/item\n",
                     probe["items"].get<double>(), perItem("rss"), perItem("rssTrimmed"), perItem("heap"),
                     perItem("rssEarly"), perItem("heapEarly"));
    }
}
BENCHMARK(ResidentMemoryPerItem)->Arg(10000)->Arg(100000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// The session is torn down before main returns: at exit the client's singletons, some made
// after the session, would be gone before it.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    gWorld.reset();
    benchmark::Shutdown();
    return 0;
}
