// Opens per second of 10,000 ordinary files under a sync root, without and with the guard
// holding every open there (each open waits for the guard's decision). Needs root.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/shared/core/SystemExtensionNames.h"
#include "app/integration/KQESConnector.h"
#include "tests/support/Process.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
constexpr int kFiles = 10000;

struct Tree {
    fs::path base;
    std::vector<std::string> files;
    Tree() {
        char pattern[] = "/tmp/plexo-guard-bench-XXXXXX";
        base = ::mkdtemp(pattern);
        ::chmod(base.c_str(), 0755);
        for (int i = 0; i < kFiles; ++i) {
            auto dir = base / "Drive" / ("d" + std::to_string(i / 500));
            if (i % 500 == 0) fs::create_directories(dir);
            files.push_back((dir / ("f" + std::to_string(i) + ".txt")).string());
            std::ofstream(files.back()) << "x";
        }
        fs::create_directories(base / "logs");
    }
    ~Tree() {
        std::error_code ec;
        fs::remove_all(base, ec);
    }
};

void openAll(benchmark::State& state, const Tree& tree) {
    int64_t opens = 0;
    for (auto _ : state) {
        for (const auto& file : tree.files) {
            int fd = ::open(file.c_str(), O_RDONLY);
            if (fd < 0) {
                state.SkipWithError("open failed");
                return;
            }
            ::close(fd);
            ++opens;
        }
    }
    state.counters["opens/s"] = benchmark::Counter(static_cast<double>(opens), benchmark::Counter::kIsRate);
}

void BM_OpenWithoutGuard(benchmark::State& state) {
    Tree tree;
    openAll(state, tree);
}

void BM_OpenWithGuard(benchmark::State& state) {
    Tree tree;
    // This program plays the application so that its message 100 is taken; its opens of
    // ordinary files still wait for the guard's full decision.
    plexo::test::ChildProcess guard({GUARD_PATH, "--socket-dir", (tree.base / "run").string(), "--app-executable",
                                     fs::read_symlink("/proc/self/exe").string(), "--mark-scope", "tree"},
                                    (tree.base / "guard.out").string());
    KQESConnector::Settings settings;
    settings.location = {platform::ServiceLocation::Scope::System, tree.base / "run"};
    auto owned = KQESConnector::create(settings);
    auto& connector = *owned;
    for (int i = 0; i < 250 && !connector.isConnected(); ++i) {
        std::this_thread::sleep_for(20ms);
        connector.connect();
    }
    if (!connector.isConnected()) {
        state.SkipWithError("guard not reachable");
        return;
    }
    auto root = (tree.base / "Drive").string();
    connector.sendMessageToSE(nlohmann::json{{"loginStatus", 1},
                                             {"logPath", (tree.base / "logs").string()},
                                             {"result", {{"syncPath", root}, {"grouppath", ""}}}}
                                  .dump(),
                              sysext_names::kSyncInfoMessageId);
    auto log = tree.base / "logs" / "system extension.log";
    for (int i = 0; i < 250; ++i) {
        std::ifstream in(log);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.find("did set rootPath") != std::string::npos) break;
        std::this_thread::sleep_for(20ms);
    }
    openAll(state, tree);
    connector.disconnect();
    guard.stop(SIGKILL);
}

BENCHMARK(BM_OpenWithoutGuard)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// The guard needs root; elsewhere only the plain opens are measured.
const bool kGuardRegistered = [] {
    if (::geteuid() != 0) {
        std::fprintf(stderr, "BM_OpenWithGuard left out: the guard needs root\n");
        return false;
    }
    benchmark::RegisterBenchmark("BM_OpenWithGuard", BM_OpenWithGuard)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3)
        ->UseRealTime();
    return true;
}();
}  // namespace
