// A client process the sync benchmarks start so that what they measure of a process (resident
// memory, CPU time, wake-ups) is the client's alone: it sets up a session against a fresh
// emulator, has the server drive populated, syncs it fully, then measures and prints one line
// "probe: {json}".
//
//   SyncProbe memory GROUPS FOLDERS FILES
//       resident set and heap in use 10 s after the sync went idle, as they stand and after the
//       allocator gave back its free pages; also 2 s after (the "Early" fields)
//   SyncProbe idle GROUPS FOLDERS FILES SECONDS
//       CPU seconds and context switches per thread over SECONDS of a synced, signed-in client
//       whose main loop sleeps until work is queued for it, with each thread's stack at the end
//       and the wake-ups per source (each specified timer apart from the waits of our own)
//   SyncProbe firstsync GROUPS [FOLDERS FILES]
//       seconds of the first sync of GROUPS groups of FOLDERS (25) folders of FILES (25) small
//       files (1-64 KiB), and of curl fetching the same files three at a time before it; the
//       sign-in's share of the first sync apart
//   SyncProbe large FILES MIB
//       seconds of the first sync of FILES files of MIB MiB and of the Store of their folder
//       until every byte is local, and of curl fetching them three at a time before it; the
//       sign-in's share of the first sync apart
//   SyncProbe store GROUPS
//       seconds of the Store of a synced drive of GROUPS groups of 25 folders of 25 small files
//       until every file is local, and of curl fetching the same files three at a time before it,
//       once for their content alone and once asking for each file's information first
#include <malloc.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <string>

#include "bench/e2e/SyncBenchSupport.h"
#include "platform/dispatch/Queue.h"
#include "tests/support/ControllerTiming.h"

using namespace plexo::bench::e2e;
using nlohmann::json;

namespace {

// The main loop as the application runs it: asleep until the main queue has work.
void runMainLoop(Clock::duration d) {
    std::mutex m;
    std::condition_variable cv;
    bool pending = true;
    platform::Queue::setMainWaker([&] {
        {
            std::lock_guard lock(m);
            pending = true;
        }
        cv.notify_one();
    });
    const auto end = Clock::now() + d;
    for (;;) {
        {
            std::unique_lock lock(m);
            if (!cv.wait_until(lock, end, [&] { return pending; })) break;
            pending = false;
        }
        platform::Queue::drainMain();
    }
    platform::Queue::setMainWaker(nullptr);
}

// The file name of the mapping that holds an address of this process ("" when none).
std::string libraryOf(uint64_t address) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        uint64_t from = 0, to = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx", &from, &to) != 2 || address < from || address >= to) continue;
        const auto slash = line.rfind('/');
        return slash == std::string::npos ? "" : line.substr(slash + 1);
    }
    return "";
}

// Each thread's innermost frames (function names only), by thread id, as gdb sees them.
std::map<pid_t, std::string> threadStacks() {
    std::map<pid_t, std::string> out;
    const std::string gdb = plexo::test::findProgram("gdb");
    if (gdb.empty()) return out;
    std::string text;
    plexo::test::runCommand({gdb, "-nx", "-batch", "-p", std::to_string(::getpid()), "-ex", "thread apply all bt 30"},
                            &text);
    std::istringstream in(text);
    std::string line;
    static const std::regex thread(R"(^Thread \d+ .*\(LWP (\d+)\))");
    static const std::regex frame(R"(^#\d+\s+(?:0x[0-9a-f]+ in )?([^ (]+))");
    pid_t current = 0;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, thread)) {
            current = static_cast<pid_t>(std::stol(m[1]));
        } else if (current && std::regex_search(line, m, frame)) {
            std::string& s = out[current];
            if (!s.empty()) s += " < ";
            std::string name = m[1].str();
            // A frame without symbols names the library it is in.
            if (name.rfind("0x", 0) == 0) name += " [" + libraryOf(std::stoull(name, nullptr, 16)) + "]";
            s += name.substr(0, 90);
        }
    }
    return out;
}

// Bytes the program holds from the allocator, over all its arenas and mappings (mallinfo2
// sees the main arena only): what the arenas took from the system less their free chunks.
uint64_t heapInUse() {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = ::open_memstream(&text, &size);
    if (!out) return 0;
    ::malloc_info(0, out);
    std::fclose(out);
    std::string info(text, size);
    std::free(text);
    auto field = [&](const std::string& tag) -> uint64_t {
        auto at = info.rfind("</heap>");
        at = info.find(tag, at == std::string::npos ? 0 : at);
        if (at == std::string::npos) return 0;
        at = info.find("size=\"", at);
        return at == std::string::npos ? 0 : std::stoull(info.substr(at + 6));
    };
    const uint64_t system = field("<system type=\"current\"");
    const uint64_t free = field("<total type=\"fast\"") + field("<total type=\"rest\"");
    return (system > free ? system - free : 0) + field("<total type=\"mmap\"");
}

// Where an idle thread's wake-ups come from, told by its name and its stack: the timers the
// client is meant to keep (with their period) and the waits of our own making.
struct WakeSource {
    std::string name;
    bool specified;
    std::string period;
};

WakeSource wakeSourceOf(const std::string& threadName, const std::string& stack, bool main) {
    auto has = [&](const char* s) { return stack.find(s) != std::string::npos; };
    if (main) return {"main loop (asleep until the main queue has work)", false, "work only"};
    if (threadName.rfind("global.default", 0) == 0) return {"task-count timer (default global queue)", true, "1 s"};
    if (threadName.rfind("com.kqdrive.sav", 0) == 0) return {"database writer's idle re-check", true, "2 s"};
    if (has("periodic_worker") || has("[libspdlog")) return {"log file flush (log library's flusher)", true, "5 s"};
    if (has("MqttClient") || has("mosquitto_")) return {"push channel keep-alive", true, "80 s"};
    if (has("KQCoreSyncEngine")) return {"engine job loop's bounded wait", false, "300 s"};
    if (has("SessionEngine")) return {"HTTP session engine's idle poll", false, "300 s"};
    if (has("Listener")) return {"IPC listener's idle poll", false, "300 s"};
    return {"other (" + (threadName.empty() ? std::string("unnamed") : threadName) + ")", false, "?"};
}

int usage() {
    std::fprintf(stderr,
                 "usage: SyncProbe memory GROUPS FOLDERS FILES | idle GROUPS FOLDERS FILES SECONDS | "
                 "firstsync GROUPS [FOLDERS FILES] | "
                 "large FILES MIB | store GROUPS\n");
    return 2;
}

// Signs the client in and starts its synchronisation; answers the sign-in's seconds. A first
// sync's figure counts from before the sign-in; this share of it is reported beside it.
double signInAndStart(SyncSession& s) {
    const auto start = Clock::now();
    s.signIn();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    s.startController();
    return seconds;
}

// The first sync of a drive of small files beside curl fetching them.
json firstSync(int groups, int folders, int files) {
    constexpr int kCurlParallel = 3;  // as the client's transfer queue runs
    SyncSession s;
    s.setUp();
    plexo::test::clearControllerTiming();
    const size_t made = populate(s, "/small", groups, folders, files, smallFileSize);
    auto urls = downloadUrls(s, "/small");
    // A transfer curl gives up on (a loaded machine) costs the attempt, not the figure.
    bool fetched = false;
    double curlSeconds = 0;
    for (int attempt = 0; attempt < 2 && !fetched; ++attempt) {
        const auto curlStart = Clock::now();
        fetched = curlFetch(urls, s.home().root() / "curl-small", kCurlParallel);
        curlSeconds = std::chrono::duration<double>(Clock::now() - curlStart).count();
    }
    std::filesystem::remove_all(s.home().root() / "curl-small");
    if (!fetched || urls.size() != made) throw std::runtime_error("curl fetch failed");
    s.syncPersonalDrive();
    const double cpu0 = cpuSeconds();
    const auto start = Clock::now();
    const double signIn = signInAndStart(s);
    const double seconds = secondsUntil(
        s, start, [&] { return countLocal(s.my() + "/small").placeholders == made; }, std::chrono::minutes(40));
    const double cpu = cpuSeconds() - cpu0;
    if (seconds < 0 || !s.waitUntilIdle(std::chrono::minutes(5))) throw std::runtime_error("the first sync did not end");
    s.tearDown();
    return {{"mode", "firstsync"}, {"files", made},      {"syncSeconds", seconds}, {"signInSeconds", signIn},
            {"curlSeconds", curlSeconds}, {"cpuSeconds", cpu}};
}

// The Store of a synced drive of small files until every file is local, beside curl.
json storeSmall(int groups) {
    constexpr int kCurlParallel = 3;
    SyncSession s;
    s.setUp();
    plexo::test::clearControllerTiming();
    const size_t made = populate(s, "/small", groups, 25, 25, smallFileSize);
    auto urls = downloadUrls(s, "/small");
    const auto curlStart = Clock::now();
    const bool fetched = curlFetch(urls, s.home().root() / "curl-small", kCurlParallel);
    const double curlSeconds = std::chrono::duration<double>(Clock::now() - curlStart).count();
    std::filesystem::remove_all(s.home().root() / "curl-small");
    if (!fetched || urls.size() != made) throw std::runtime_error("curl fetch failed");
    const auto files = driveFiles(s, "/small");  // listed before the clock starts: curl is timed alone
    const auto infoStart = Clock::now();
    const bool withInfo = curlFetchWithInfo(s, files, s.home().root() / "curl-small", kCurlParallel);
    const double curlWithInfoSeconds = std::chrono::duration<double>(Clock::now() - infoStart).count();
    std::filesystem::remove_all(s.home().root() / "curl-small");
    if (!withInfo) throw std::runtime_error("curl fetch with file information failed");
    const std::string folder = s.my() + "/small";
    s.syncPersonalDrive();
    const auto start = Clock::now();
    s.startSync();
    const double firstSync = secondsUntil(
        s, start, [&] { return countLocal(folder).placeholders == made; }, std::chrono::minutes(30));
    if (firstSync < 0 || !s.waitUntilIdle(std::chrono::minutes(5))) throw std::runtime_error("the first sync did not end");
    const double cpu0 = cpuSeconds();
    std::fprintf(stderr, "probe: the store starts\n");  // where a profiler attaches
    const auto storeStart = Clock::now();
    KQCoreSyncController::addTaskToJobQueue(folder + "/", kKQChangeEventLocalUserStore);
    const double storeSeconds = secondsUntil(
        s, storeStart, [&] { auto c = countLocal(folder); return c.placeholders == 0 && c.files == made; },
        std::chrono::minutes(30));
    const double cpu = cpuSeconds() - cpu0;
    if (storeSeconds < 0) {
        auto c = countLocal(folder);
        throw std::runtime_error("the store did not end: " + std::to_string(c.files) + " files, " +
                                 std::to_string(c.placeholders) + " placeholders");
    }
    s.tearDown();
    return {{"mode", "store"},          {"files", made},         {"firstSyncSeconds", firstSync},
            {"storeSeconds", storeSeconds}, {"curlSeconds", curlSeconds}, {"curlWithInfoSeconds", curlWithInfoSeconds},
            {"cpuSeconds", cpu}};
}

// First sync of large files (placeholders), then the Store of their folder, beside curl.
json largeFiles(int files, int64_t mib) {
    constexpr int kCurlParallel = 3;
    const int64_t size = mib << 20;
    SyncSession s;
    s.setUp();
    plexo::test::clearControllerTiming();
    s.act({{"op", "mkdir"}, {"parentPath", "/"}, {"name", "large"}});
    for (int i = 0; i < files; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "l%02d.bin", i);
        s.act({{"op", "upload"}, {"parentPath", "/large"}, {"name", name}, {"size", size}});
    }
    auto urls = downloadUrls(s, "/large");
    const auto curlStart = Clock::now();
    const bool fetched = curlFetch(urls, s.home().root() / "curl-large", kCurlParallel);
    const double curlSeconds = std::chrono::duration<double>(Clock::now() - curlStart).count();
    std::filesystem::remove_all(s.home().root() / "curl-large");
    if (!fetched || urls.size() != size_t(files)) throw std::runtime_error("curl fetch failed");
    const std::string folder = s.my() + "/large";
    s.syncPersonalDrive();
    const auto start = Clock::now();
    const double signIn = signInAndStart(s);
    const double firstSync = secondsUntil(
        s, start, [&] { return countLocal(folder).placeholders == size_t(files); }, std::chrono::minutes(30));
    if (firstSync < 0) throw std::runtime_error("the first sync did not end");
    const auto storeStart = Clock::now();
    KQCoreSyncController::addTaskToJobQueue(folder + "/", kKQChangeEventLocalUserStore);
    const double total = secondsUntil(
        s, start,
        [&] {
            auto c = countLocal(folder);
            return c.placeholders == 0 && c.files == size_t(files) && c.bytes == uint64_t(files) * uint64_t(size);
        },
        std::chrono::minutes(30));
    if (total < 0) {
        auto c = countLocal(folder);
        throw std::runtime_error("the store did not end: " + std::to_string(c.files) + " files, " +
                                 std::to_string(c.placeholders) + " placeholders, " + std::to_string(c.bytes) +
                                 " bytes");
    }
    const double storeSeconds = std::chrono::duration<double>(Clock::now() - storeStart).count();
    s.tearDown();
    return {{"mode", "large"},         {"files", files},          {"seconds", total}, {"firstSyncSeconds", firstSync},
            {"signInSeconds", signIn}, {"storeSeconds", storeSeconds}, {"curlSeconds", curlSeconds}};
}

// One line "probe: {json}" of what `measure` answered, or of its error.
int report(const std::function<json()>& measure) {
    try {
        std::printf("probe: %s\n", measure().dump().c_str());
        return 0;
    } catch (const std::exception& e) {
        std::printf("probe: %s\n", json{{"error", e.what()}}.dump().c_str());
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc == 3 || argc == 5) && std::string(argv[1]) == "firstsync") {
        const int folders = argc == 5 ? std::atoi(argv[3]) : 25, files = argc == 5 ? std::atoi(argv[4]) : 25;
        if (folders < 1 || files < 1) return usage();
        return report([&] { return firstSync(std::atoi(argv[2]), folders, files); });
    }
    if (argc == 4 && std::string(argv[1]) == "large")
        return report([&] { return largeFiles(std::atoi(argv[2]), std::atoll(argv[3])); });
    if (argc == 3 && std::string(argv[1]) == "store") return report([&] { return storeSmall(std::atoi(argv[2])); });
    if (argc < 5) return usage();
    const std::string mode = argv[1];
    const int groups = std::atoi(argv[2]), folders = std::atoi(argv[3]), files = std::atoi(argv[4]);
    if (mode != "memory" && !(mode == "idle" && argc == 6)) return usage();
    json out;
    try {
        SyncSession s;
        s.setUp();
        // The client's own timer periods, not the shortened ones of the scenarios.
        plexo::test::clearControllerTiming();
        const uint64_t before = residentBytes();
        const size_t made = populate(s, "/probe", groups, folders, files, [](int) { return 1024; });
        const size_t items = made + 1 + size_t(groups) + size_t(groups) * size_t(folders);
        s.syncPersonalDrive();
        const auto start = Clock::now();
        s.startSync();
        const double syncSeconds = secondsUntil(
            s, start, [&] { return countLocal(s.my()).placeholders == made; }, std::chrono::minutes(40));
        if (syncSeconds < 0 || !s.waitUntilIdle(std::chrono::minutes(5))) throw std::runtime_error("the sync did not end");
        out = {{"mode", mode}, {"items", items}, {"files", made}, {"syncSeconds", syncSeconds}, {"rssBeforeSync", before}};
        if (mode == "memory") {
            // Early, while the pass's own-change marks still hold; then settled as for the idle
            // figures, past those marks and the pass's follow-ups.
            runMainLoop(std::chrono::seconds(2));
            out["rssEarly"] = residentBytes();
            out["heapEarly"] = heapInUse();
            runMainLoop(std::chrono::seconds(8));
            out["rss"] = residentBytes();
            out["heap"] = heapInUse();
            ::malloc_trim(0);
            out["rssTrimmed"] = residentBytes();
        } else {
            // Let the pass's follow-ups settle, then measure.
            runMainLoop(std::chrono::seconds(10));
            const double window = std::atof(argv[5]);
            const auto first = threadSwitches();
            const double cpu0 = cpuSeconds();
            const auto t0 = Clock::now();
            runMainLoop(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(window)));
            const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
            const double cpu = cpuSeconds() - cpu0;
            const auto last = threadSwitches();
            std::map<pid_t, ThreadSwitches> base;
            for (const auto& t : first) base[t.tid] = t;
            auto stacks = threadStacks();
            json threads = json::array();
            uint64_t total = 0, voluntary = 0;
            const pid_t self = ::gettid();
            for (const auto& t : last) {
                auto b = base.count(t.tid) ? base[t.tid] : ThreadSwitches{};
                uint64_t wakeups = t.voluntary - b.voluntary + t.involuntary - b.involuntary;
                total += wakeups;
                voluntary += t.voluntary - b.voluntary;
                threads.push_back({{"tid", t.tid},
                                   {"name", t.name},
                                   {"main", t.tid == self},
                                   {"wakeups", wakeups},
                                   {"voluntary", t.voluntary - b.voluntary},
                                   {"wchan", t.wchan},
                                   {"stack", stacks.count(t.tid) ? stacks[t.tid] : ""}});
            }
            out["seconds"] = elapsed;
            out["cpuSeconds"] = cpu;
            out["wakeups"] = total;
            out["wakeupsPerSecond"] = double(total) / elapsed;
            // The threads' own sleeps ended, without the preemptions a busy machine adds.
            out["voluntaryPerSecond"] = double(voluntary) / elapsed;
            out["threads"] = threads;
            // Per source: the specified timers against the waits of our own making.
            std::map<std::string, json> sources;
            double specified = 0, ours = 0, specifiedVoluntary = 0, oursVoluntary = 0;
            for (const auto& t : last) {
                auto b = base.count(t.tid) ? base[t.tid] : ThreadSwitches{};
                const uint64_t vol = t.voluntary - b.voluntary, all = vol + t.involuntary - b.involuntary;
                const WakeSource w = wakeSourceOf(t.name, stacks.count(t.tid) ? stacks[t.tid] : "", t.tid == self);
                json& e = sources[w.name];
                if (e.is_null()) e = {{"source", w.name}, {"specified", w.specified}, {"period", w.period},
                                      {"threads", 0}, {"wakeups", 0}, {"voluntary", 0}};
                e["threads"] = e["threads"].get<int>() + 1;
                e["wakeups"] = e["wakeups"].get<uint64_t>() + all;
                e["voluntary"] = e["voluntary"].get<uint64_t>() + vol;
                (w.specified ? specified : ours) += double(all);
                (w.specified ? specifiedVoluntary : oursVoluntary) += double(vol);
            }
            json table = json::array();
            for (auto& [name, e] : sources) {
                e["perSecond"] = e["wakeups"].get<uint64_t>() / elapsed;
                e["voluntaryPerSecond"] = e["voluntary"].get<uint64_t>() / elapsed;
                table.push_back(e);
            }
            out["sources"] = table;
            out["specifiedPerSecond"] = specified / elapsed;
            out["oursPerSecond"] = ours / elapsed;
            out["specifiedVoluntaryPerSecond"] = specifiedVoluntary / elapsed;
            out["oursVoluntaryPerSecond"] = oursVoluntary / elapsed;
        }
        s.tearDown();
    } catch (const std::exception& e) {
        std::printf("probe: %s\n", json{{"error", e.what()}}.dump().c_str());
        return 1;
    }
    std::printf("probe: %s\n", out.dump().c_str());
    return 0;
}
