// From a change on disk to the local change job at the sync controller's entry, through the
// real event stream and watcher: latency of one change after a quiet period, jobs per second
// for a burst of 20,000 new files (lost events, when any, are counted as reported), the
// process's CPU per job against a bare inotify reader of the same burst, and an idle process's
// wake-ups and CPU against the bare reader's. Argument backend: 0 fanotify, 1 inotify.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/core/KQCommonTool.h"
#include "app/core/KQPreferences.h"
#include "app/localfs/KQWatchFileSystemMgr.h"
#include "app/log/KQLog.h"
#include "app/logging/KQLogRecord.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/sync/engine/ControllerIntake.h"
#include "app/ui/notices/KQDeleteAlertManager.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "bench/support/SideBySide.h"
#include "tests/support/DeleteGuardTap.h"
#include "tests/support/FileEventBackendName.h"
#include "tests/support/LocalUpdateTap.h"
#include "tests/support/TempHome.h"
#include "tests/support/WatchProbe.h"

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
    std::atomic<pid_t> jobThread{0};  // the thread that hands the jobs over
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
    std::optional<plexo::test::LocalUpdateTap> tap;
    std::optional<plexo::test::DeleteGuardTap> guard;  // counts the watcher's lost-event reports
    std::mutex probeMutex;
    std::condition_variable probeCv;
    std::vector<std::string> probesSeen;

    explicit Setup(const char* backend) {
        setenv("PLEXO_FSEVENTS_BACKEND", backend, 1);
        KQPreferences::setUserIDNum("1001");
        fs::create_directories(fs::path(KQPreferences::userConfigPath()).parent_path());
        platform::PropertyList::writeFile(KQPreferences::userConfigPath(), platform::Value(platform::Value::Dictionary{}));
        root = (home.tmpDir() / "PlexoDrive").string();
        folder = root + "/My Drive.localized";
        fs::create_directories(folder);
        KQPreferences::setUrlFormatRootDirectory(root);
        // The watcher's engine and mass-delete guard, as the application wires them.
        installControllerAsSyncEngineIntake();
        guard.emplace(KQDeleteAlertManager::share());
        tap.emplace([this](const plexo::test::LocalUpdate& u) {
            if (u.eventType != kKQChangeEventLocalAdd) return;
            if (plexo::test::isWatchProbe(u.path)) {
                std::lock_guard lock(probeMutex);
                probesSeen.push_back(u.path);
                probeCv.notify_all();
                return;
            }
            counter.jobThread = static_cast<pid_t>(syscall(SYS_gettid));
            std::lock_guard lock(counter.mutex);
            ++counter.adds;
            counter.cv.notify_all();
        });
    }
    bool start() {
        watcher = std::make_unique<KQWatchFileSystemMgr>();
        watcher->startWatchPaths({root});
        // The stream runs once a probe file's job arrives; the probes' jobs are not counted.
        return plexo::test::waitUntilWatching(
            folder,
            [this](const std::string& probe, std::chrono::milliseconds each) {
                std::unique_lock lock(probeMutex);
                return probeCv.wait_for(lock, each, [&] {
                    return std::find(probesSeen.begin(), probesSeen.end(), probe) != probesSeen.end();
                });
            },
            10s);
    }
    ~Setup() {
        watcher.reset();
        tap.reset();
        guard.reset();
        unsetenv("PLEXO_FSEVENTS_BACKEND");
    }
};

// CPU seconds and voluntary context switches (each one a sleep that ended in a wake-up).
struct Usage {
    double cpu = 0;
    long wakeups = 0;
    Usage operator-(const Usage& o) const { return {cpu - o.cpu, wakeups - o.wakeups}; }
};

Usage fromRusage(int who) {
    rusage r{};
    getrusage(who, &r);
    auto sec = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return {sec(r.ru_utime) + sec(r.ru_stime), r.ru_nvcsw};
}
// The whole process, threads that ended included.
Usage processUsage() { return fromRusage(RUSAGE_SELF); }
Usage threadUsage() { return fromRusage(RUSAGE_THREAD); }

// One thread of this process as /proc shows it, readable from any thread.
Usage taskUsage(pid_t tid) {
    Usage u;
    std::string dir = "/proc/self/task/" + std::to_string(tid);
    std::ifstream status(dir + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) u.wakeups = std::stol(line.substr(24));
    std::ifstream statFile(dir + "/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    auto close = stat.rfind(')');
    if (close == std::string::npos) return u;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; rest >> field; ++i) {  // field 3 is the state
        if (i == 14) utime = std::stoull(field);
        if (i == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    u.cpu = double(utime + stime) / double(sysconf(_SC_CLK_TCK));
    return u;
}

// The reference: a thread that only reads inotify events of one folder, sleeping in poll.
class BareInotifyReader {
public:
    explicit BareInotifyReader(const std::string& folder) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        inotify_add_watch(fd_, folder.c_str(), IN_ALL_EVENTS);
        stopFd_ = eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] { run(); });
        while (tid_.load() == 0) std::this_thread::yield();
    }
    ~BareInotifyReader() {
        uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(stopFd_, &one, sizeof one);
        thread_.join();
        ::close(fd_);
        ::close(stopFd_);
    }
    Usage usage() const { return taskUsage(tid_.load()); }
    uint64_t events() const { return events_.load(); }
    bool waitFor(uint64_t count, std::chrono::steady_clock::duration timeout) const {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (events_.load() < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

private:
    void run() {
        tid_ = static_cast<pid_t>(syscall(SYS_gettid));
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents & POLLIN) return;
            for (;;) {
                ssize_t n = ::read(fd_, buffer, sizeof buffer);
                if (n <= 0) break;
                uint64_t count = 0;
                for (char* p = buffer; p < buffer + n;) {
                    auto* ev = reinterpret_cast<inotify_event*>(p);
                    if (ev->mask & IN_CREATE) ++count;
                    p += sizeof(inotify_event) + ev->len;
                }
                events_ += count;
            }
        }
    }
    int fd_ = -1, stopFd_ = -1;
    std::atomic<pid_t> tid_{0};
    std::atomic<uint64_t> events_{0};
    std::thread thread_;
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
    state.SetLabel(plexo::test::fileEventBackendInUse());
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
            if (setup.guard->lostReports() > 0 || std::chrono::steady_clock::now() > deadline) break;
        }
        std::lock_guard lock(setup.counter.mutex);
        delivered += setup.counter.adds - before;
        lost += before + kFiles - std::min<uint64_t>(setup.counter.adds, before + kFiles);
    }
    state.counters["jobs_per_s"] = benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
    state.counters["jobs"] = static_cast<double>(delivered);
    state.counters["missing"] = static_cast<double>(lost);
    state.counters["drop_reports"] = setup.guard->lostReports();
    state.SetLabel(plexo::test::fileEventBackendInUse());
}
BENCHMARK(BM_BurstJobsPerSecond)->Arg(0)->Arg(1)->ArgName("backend")->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// The process's CPU per job for a burst of new files against the CPU per event of a bare
// inotify reader of the same folder reading the same burst at the same time (its thread is
// taken out of the process's figure); beside them the CPU per job of the thread that hands the
// jobs over.
static void BM_WatcherCpuPerEvent(benchmark::State& state) {
    constexpr uint32_t kFiles = 20000;
    constexpr int kSamples = 5;
    Setup setup(backendName(state.range(0)));
    Writer writer(setup.folder);
    if (!setup.start()) {
        state.SkipWithError("stream did not start");
        return;
    }
    BareInotifyReader reference(setup.folder);
    KQDeleteAlertManager::share().reset();
    plexo::bench::SideBySide samples;
    std::vector<double> jobThread;
    // A first change shows which thread hands the jobs over.
    writer.create(0, 1);
    if (!setup.counter.waitFor(1, 10s) || !reference.waitFor(1, 10s)) {
        state.SkipWithError("no job");
        return;
    }
    const pid_t jobTid = setup.counter.jobThread.load();
    uint32_t first = 1;
    for (auto _ : state) {
        for (int i = 0; i < kSamples; ++i) {
            uint64_t before, refBefore = reference.events();
            {
                std::lock_guard lock(setup.counter.mutex);
                before = setup.counter.adds;
            }
            Usage process = processUsage(), ref = reference.usage(), self = threadUsage(), job = taskUsage(jobTid);
            writer.create(first, kFiles);
            first += kFiles;
            if (!setup.counter.waitFor(before + kFiles, 60s) || !reference.waitFor(refBefore + kFiles, 60s)) {
                state.SkipWithError("the burst did not arrive whole");
                return;
            }
            Usage refUsed = reference.usage() - ref;
            Usage used = processUsage() - process - refUsed - (threadUsage() - self);
            samples.addFigure(used.cpu / kFiles);
            jobThread.push_back((taskUsage(jobTid) - job).cpu / kFiles);
            samples.addReference(refUsed.cpu / double(reference.events() - refBefore));
        }
    }
    samples.reportCost(state, "cpu_us_per_event", 1e6);
    state.counters["job_thread_us_per_event"] = plexo::bench::SideBySide::median(jobThread) * 1e6;
    state.SetLabel(plexo::test::fileEventBackendInUse());
}
BENCHMARK(BM_WatcherCpuPerEvent)->Arg(0)->Arg(1)->ArgName("backend")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// A signed-out, idle process (log set up with its collector link, the database writer, the
// main run loop running, the watcher following a root) over 30 s: wake-ups and CPU of every
// thread but the bare inotify reader's, which is the reference.
static void BM_IdleWakeups(benchmark::State& state) {
    constexpr auto kSettle = 6s;  // longer than a dispatch thread's idle exit
    constexpr auto kWindow = 30s;
    Setup setup(backendName(state.range(0)));
    if (!setup.start()) {
        state.SkipWithError("stream did not start");
        return;
    }
    KQLogSetup();
    KQLogRecord::shared();
    KQLOG_INFO(kKQLogCategoryDB, "idle benchmark starts");
    KQSyncDataBaseMgr::shareManager();
    std::thread mainLoop([] {
        platform::Queue::setMainThreadToCurrent();
        platform::RunLoop::main()->run();
    });
    BareInotifyReader reference(setup.folder);
    double wakeups = 0, refWakeups = 0, cpu = 0, refCpu = 0;
    for (auto _ : state) {
        std::this_thread::sleep_for(kSettle);
        Usage process = processUsage(), ref = reference.usage(), self = threadUsage();
        std::this_thread::sleep_for(kWindow);
        Usage refUsed = reference.usage() - ref;
        Usage used = processUsage() - process - refUsed - (threadUsage() - self);
        const double seconds = std::chrono::duration<double>(kWindow).count();
        wakeups = used.wakeups / seconds;
        refWakeups = refUsed.wakeups / seconds;
        cpu = used.cpu * 1e3 / seconds;
        refCpu = refUsed.cpu * 1e3 / seconds;
    }
    platform::RunLoop::main()->stop();
    mainLoop.join();
    state.counters["wakeups_per_s"] = wakeups;
    state.counters["ref_wakeups_per_s"] = refWakeups;
    state.counters["cpu_ms_per_s"] = cpu;
    state.counters["ref_cpu_ms_per_s"] = refCpu;
    // Against a floor of one wake-up in the window: the bare reader sleeps throughout.
    state.counters["ratio"] = wakeups / std::max(refWakeups, 1.0 / std::chrono::duration<double>(kWindow).count());
    state.SetLabel(plexo::test::fileEventBackendInUse());
}
BENCHMARK(BM_IdleWakeups)->Arg(0)->ArgName("backend")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The watcher's per-event name test (ignored and hidden names below the sync root, which reads
// the stored sync root) against the same test on a root already in hand.
static void BM_HiddenFileTestVsFloor(benchmark::State& state) {
    constexpr int kCalls = 20000;
    constexpr int kSamples = 9;
    Setup setup("fanotify");
    const std::string root = KQPreferences::getLocationSyncRootPath();
    const std::string path = setup.folder + "/projects/2026/report.docx";
    auto floor = [&](const std::string& p) {
        std::string rest = p.compare(0, root.size() + 1, root + "/") == 0 ? p.substr(root.size() + 1) : p;
        for (size_t start = 0; start <= rest.size();) {
            size_t end = rest.find('/', start);
            if (end == std::string::npos) end = rest.size();
            if (KQCommonTool::isSpecialName(rest.substr(start, end - start))) return true;
            start = end + 1;
        }
        return false;
    };
    plexo::bench::SideBySide samples;
    bool any = false;
    for (auto _ : state) {
        for (int s = 0; s < kSamples; ++s) {
            samples.addFigure(plexo::bench::SideBySide::seconds([&] {
                for (int i = 0; i < kCalls; ++i) any |= KQCommonTool::isIgnoreSyncFile(path);
            }));
            samples.addReference(plexo::bench::SideBySide::seconds([&] {
                for (int i = 0; i < kCalls; ++i) any |= floor(path);
            }));
        }
    }
    benchmark::DoNotOptimize(any);
    samples.reportCost(state, "us_per_test", 1e6 / kCalls);
}
BENCHMARK(BM_HiddenFileTestVsFloor)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
