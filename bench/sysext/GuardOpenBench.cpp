// Opens per second with the guard running against the same opens without it: of files outside
// the sync root (tree scope, the default: nothing there waits for the guard; mount scope on a
// private tmpfs: every open on the mount waits for it), and the cost per open of ordinary files
// inside the root (each waits for one attribute read by the guard). Needs root.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "app/integration/KQESConnector.h"
#include "app/shared/core/SystemExtensionNames.h"
#include "bench/support/SideBySide.h"
#include "tests/support/Process.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
constexpr int kFiles = 10000;
constexpr int kSamples = 5;

std::vector<std::string> makeFiles(const fs::path& folder, int count) {
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) {
        auto dir = folder / ("d" + std::to_string(i / 500));
        if (i % 500 == 0) fs::create_directories(dir);
        files.push_back((dir / ("f" + std::to_string(i) + ".txt")).string());
        std::ofstream(files.back()) << "x";
    }
    return files;
}

// A root with its files and files outside it; on a private tmpfs when asked.
struct Tree {
    fs::path base, top;
    bool mounted = false;
    std::vector<std::string> inside, outside;
    explicit Tree(bool ownMount) {
        char pattern[] = "/tmp/plexo-guard-bench-XXXXXX";
        base = ::mkdtemp(pattern);
        ::chmod(base.c_str(), 0755);
        top = base;
        if (ownMount) {
            top = base / "mnt";
            fs::create_directories(top);
            mounted = ::mount("tmpfs", top.c_str(), "tmpfs", 0, "size=256m,mode=0755") == 0;
        }
        inside = makeFiles(top / "Drive", kFiles);
        outside = makeFiles(top / "Outside", kFiles);
        fs::create_directories(base / "logs");
    }
    ~Tree() {
        if (mounted) ::umount2(top.c_str(), MNT_DETACH);
        std::error_code ec;
        fs::remove_all(base, ec);
    }
};

// The guard, started with this program as the application, watching the tree's root.
class RunningGuard {
public:
    RunningGuard(const Tree& tree, const char* scope) {
        guard_ = plexo::test::ChildProcess({GUARD_PATH, "--socket-dir", (tree.base / "run").string(),
                                            "--app-executable", fs::read_symlink("/proc/self/exe").string(),
                                            "--mark-scope", scope},
                                           (tree.base / "guard.out").string());
        KQESConnector::Settings settings;
        settings.location = {platform::ServiceLocation::Scope::System, tree.base / "run"};
        connector_ = KQESConnector::create(settings);
        for (int i = 0; i < 250 && !connector_->isConnected(); ++i) {
            std::this_thread::sleep_for(20ms);
            connector_->connect();
        }
        if (!connector_->isConnected()) return;
        connector_->sendMessageToSE(nlohmann::json{{"loginStatus", 1},
                                                   {"logPath", (tree.base / "logs").string()},
                                                   {"result", {{"syncPath", (tree.top / "Drive").string()}, {"grouppath", ""}}}}
                                        .dump(),
                                    sysext_names::kSyncInfoMessageId);
        auto log = tree.base / "logs" / "system extension.log";
        for (int i = 0; i < 250 && !ready_; ++i) {
            std::ifstream in(log);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            ready_ = text.find("did set rootPath") != std::string::npos;
            if (!ready_) std::this_thread::sleep_for(20ms);
        }
    }
    ~RunningGuard() {
        connector_->disconnect();
        guard_.stop(SIGKILL);
    }
    bool ready() const { return ready_; }

private:
    plexo::test::ChildProcess guard_;
    std::shared_ptr<KQESConnector> connector_;
    bool ready_ = false;
};

bool openAll(const std::vector<std::string>& files) {
    for (const auto& file : files) {
        int fd = ::open(file.c_str(), O_RDONLY);
        if (fd < 0) return false;
        ::close(fd);
    }
    return true;
}

// Samples of opening files without the guard, with it, and without it again, so the
// reference brackets the figure.
struct Samples {
    plexo::bench::SideBySide outside;
    std::vector<double> inside, insideReference;
};

std::optional<std::string> measure(const Tree& tree, const char* scope, Samples& samples) {
    using plexo::bench::SideBySide;
    auto reference = [&] {
        for (int i = 0; i < kSamples; ++i) {
            samples.outside.addReference(SideBySide::seconds([&] { openAll(tree.outside); }));
            samples.insideReference.push_back(SideBySide::seconds([&] { openAll(tree.inside); }));
        }
    };
    reference();
    {
        RunningGuard guard(tree, scope);
        if (!guard.ready()) return "guard not reachable";
        for (int i = 0; i < kSamples; ++i) {
            bool ok = true;
            samples.outside.addFigure(SideBySide::seconds([&] { ok = openAll(tree.outside) && ok; }));
            samples.inside.push_back(SideBySide::seconds([&] { ok = openAll(tree.inside) && ok; }));
            if (!ok) return "open failed";
        }
    }
    reference();
    return std::nullopt;
}

// "opens/s" and "ref_opens/s" outside the root and their "ratio" (with over without the
// guard: 1 is no cost); "inside_us" and "ref_inside_us" per open inside the root.
void run(benchmark::State& state, const char* scope, bool ownMount) {
    for (auto _ : state) {
        Tree tree(ownMount);
        if (ownMount && !tree.mounted) {
            state.SkipWithError("cannot mount a tmpfs");
            return;
        }
        Samples samples;
        if (auto error = measure(tree, scope, samples)) {
            state.SkipWithError(error->c_str());
            return;
        }
        samples.outside.report(state, "opens/s", kFiles);
        const double perOpen = 1e6 / kFiles;
        state.counters["inside_us"] = plexo::bench::SideBySide::median(samples.inside) * perOpen;
        state.counters["ref_inside_us"] = plexo::bench::SideBySide::median(samples.insideReference) * perOpen;
    }
}

void BM_OpenOutsideRootsTreeScope(benchmark::State& state) { run(state, "tree", false); }
void BM_OpenOutsideRootsMountScope(benchmark::State& state) { run(state, "mount", true); }

// Opens alone, the only figure without root.
void BM_OpenWithoutGuard(benchmark::State& state) {
    Tree tree(false);
    int64_t opens = 0;
    for (auto _ : state) {
        if (!openAll(tree.outside)) state.SkipWithError("open failed");
        opens += kFiles;
    }
    state.counters["opens/s"] = benchmark::Counter(static_cast<double>(opens), benchmark::Counter::kIsRate);
}

// The guard needs root; elsewhere only the plain opens are measured.
const bool kRegistered = [] {
    if (::geteuid() != 0) {
        std::fprintf(stderr, "the guard's figures left out: the guard needs root\n");
        benchmark::RegisterBenchmark("BM_OpenWithoutGuard", BM_OpenWithoutGuard)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3)
            ->UseRealTime();
        return false;
    }
    for (auto [name, fn] : {std::pair{"BM_OpenOutsideRootsTreeScope", &BM_OpenOutsideRootsTreeScope},
                            std::pair{"BM_OpenOutsideRootsMountScope", &BM_OpenOutsideRootsMountScope}})
        benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
    return true;
}();
}  // namespace
