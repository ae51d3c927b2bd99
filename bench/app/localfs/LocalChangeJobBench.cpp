// From a change on disk to the local change job at the sync controller's entry, through the
// real event stream and watcher: latency of one change after a quiet period, and jobs per
// second for a burst of 20,000 new files (lost events, when any, are counted as reported).
// Argument backend: 0 fanotify, 1 inotify.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "app/core/KQPreferences.h"
#include "app/localfs/KQWatchFileSystemMgr.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/ui/notices/KQDeleteAlertManager.h"
#include "platform/foundation/PropertyList.h"
#include "tests/support/TempHome.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A child process that makes the changes: the watcher drops changes of its own process.
class Writer {
public:
    explicit Writer(const std::string& folder) {
        int in[2];
        if (pipe(in) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            ::close(in[1]);
            run(in[0], folder);
            _exit(0);
        }
        ::close(in[0]);
        fd_ = in[1];
    }
    ~Writer() {
        if (fd_ >= 0) ::close(fd_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Makes `count` new files named from `first` on.
    void create(uint32_t first, uint32_t count) {
        uint32_t command[2] = {first, count};
        if (::write(fd_, command, sizeof command) != sizeof command) std::abort();
    }

private:
    static void run(int fd, const std::string& folder) {
        uint32_t command[2];
        while (::read(fd, command, sizeof command) == sizeof command) {
            for (uint32_t i = 0; i < command[1]; ++i) {
                std::string path = folder + "/f" + std::to_string(command[0] + i);
                int file = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
                if (file >= 0) ::close(file);
            }
        }
    }
    pid_t pid_ = -1;
    int fd_ = -1;
};

struct Counter {
    std::mutex mutex;
    std::condition_variable cv;
    uint64_t adds = 0;
    bool waitFor(uint64_t count, std::chrono::steady_clock::duration timeout) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, timeout, [&] { return adds >= count; });
    }
};

struct Setup {
    plexo::test::TempHome home;
    std::string root, folder;
    Counter counter;
    std::unique_ptr<KQWatchFileSystemMgr> watcher;

    explicit Setup(const char* backend) {
        setenv("PLEXO_FSEVENTS_BACKEND", backend, 1);
        KQPreferences::setUserIDNum("1001");
        fs::create_directories(fs::path(KQPreferences::userConfigPath()).parent_path());
        platform::PropertyList::writeFile(KQPreferences::userConfigPath(), platform::Value(platform::Value::Dictionary{}));
        root = (home.tmpDir() / "PlexoDrive").string();
        folder = root + "/My Drive.localized";
        fs::create_directories(folder);
        KQPreferences::setUrlFormatRootDirectory(root);
        KQCoreSyncController::sharedInstance().setLocalUpdateObserver([this](const KQCoreSyncController::LocalUpdate& u) {
            if (u.eventType != kKQChangeEventLocalAdd) return;
            std::lock_guard lock(counter.mutex);
            ++counter.adds;
            counter.cv.notify_all();
        });
    }
    bool start() {
        watcher = std::make_unique<KQWatchFileSystemMgr>();
        watcher->startWatchPaths({root});
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!watcher->currentOperation()->isStreaming() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        return watcher->currentOperation()->isStreaming();
    }
    ~Setup() {
        watcher.reset();
        KQCoreSyncController::sharedInstance().setLocalUpdateObserver(nullptr);
        unsetenv("PLEXO_FSEVENTS_BACKEND");
    }
};

const char* backendName(int64_t arg) { return arg == 0 ? "fanotify" : "inotify"; }

}  // namespace

// One new file after a quiet period of more than the stream's latency.
static void BM_ChangeToJobLatency(benchmark::State& state) {
    Setup setup(backendName(state.range(0)));
    Writer writer(setup.folder);
    if (!setup.start()) {
        state.SkipWithError("stream did not start");
        return;
    }
    uint32_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::this_thread::sleep_for(1100ms);  // let the stream's gathering window close
        state.ResumeTiming();
        writer.create(n, 1);
        if (!setup.counter.waitFor(++n, 10s)) {
            state.SkipWithError("job not delivered within 10 s");
            break;
        }
    }
    state.SetLabel(platform::FileEventStream::backendName(setup.watcher->currentOperation()->backend()));
}
BENCHMARK(BM_ChangeToJobLatency)->Arg(0)->Arg(1)->ArgName("backend")->Iterations(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// A burst of 20,000 new files: jobs per second until the last one reached the controller.
static void BM_BurstJobsPerSecond(benchmark::State& state) {
    constexpr uint32_t kFiles = 20000;
    Setup setup(backendName(state.range(0)));
    Writer writer(setup.folder);
    if (!setup.start()) {
        state.SkipWithError("stream did not start");
        return;
    }
    KQDeleteAlertManager::share().reset();
    uint32_t first = 0;
    uint64_t delivered = 0, lost = 0;
    for (auto _ : state) {
        uint64_t before;
        {
            std::lock_guard lock(setup.counter.mutex);
            before = setup.counter.adds;
        }
        writer.create(first, kFiles);
        first += kFiles;
        // Every change arrives, or the stream reports that it lost some.
        auto deadline = std::chrono::steady_clock::now() + 120s;
        while (!setup.counter.waitFor(before + kFiles, 200ms)) {
            if (KQDeleteAlertManager::share().eventDroppedCount() > 0 || std::chrono::steady_clock::now() > deadline) break;
        }
        std::lock_guard lock(setup.counter.mutex);
        delivered += setup.counter.adds - before;
        lost += before + kFiles - std::min<uint64_t>(setup.counter.adds, before + kFiles);
    }
    state.counters["jobs_per_s"] = benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
    state.counters["jobs"] = static_cast<double>(delivered);
    state.counters["missing"] = static_cast<double>(lost);
    state.counters["drop_reports"] = KQDeleteAlertManager::share().eventDroppedCount();
    state.SetLabel(platform::FileEventStream::backendName(setup.watcher->currentOperation()->backend()));
}
BENCHMARK(BM_BurstJobsPerSecond)->Arg(0)->Arg(1)->ArgName("backend")->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
