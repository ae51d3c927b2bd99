// Upload and download throughput of a 256 MiB file to the emulator, against the curl tool
// doing the same transfers to the same emulator in the same run. Counters: ours and curl in
// MiB/s and their ratio (ours / curl), the CPU seconds per GiB of the client and of the
// emulator on both sides, and the machine's limits beside them (disk write, loopback TCP).
// Small API calls per second through the request stack run against curl calling the same
// address with the same headers and body over one kept-alive connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/api/FileStorageRequest.h"
#include "app/api/KQNetwork.h"
#include "app/api/KQNetwork.h"
#include "app/api/SyncApi.h"
#include "app/api/StorageNetwork.h"
#include "app/core/KQPreferences.h"
#include "app/session/KQLoginCookieManager.h"
#include "app/nodes/KQMergeFile.h"
#include "app/transport/KQDomainConfig.h"
#include "app/transport/HostTable.h"
#include "app/transport/KQUserInfo.h"
#include "platform/foundation/PropertyList.h"
#include "bench/support/CurlParallelUpload.h"
#include "bench/support/EmulatorControl.h"
#include "bench/support/KeptWorld.h"
#include "bench/support/SideBySide.h"
#include "platform/net/HTTPSession.h"
#include "tests/support/Emulator.h"
#include "tests/support/HostSettingNames.h"
#include "tests/support/Process.h"
#include "tests/support/TempHome.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Must stay a multiple of 1 MiB: the loops that write the source file and the disk test put out
// whole 1 MiB chunks until this size is reached.
constexpr uint64_t kSize = 256ull << 20;
// Size of curl's pieces. 256 MiB makes 26 of them: 25 of 10 MiB and a last one of 6 MiB.
constexpr uint64_t kPart = 10ull << 20;

// Members are built from the top down, so the temporary home exists before the emulator starts and
// is destroyed after it. `ok` stays false on an early return, and each benchmark checks it before
// using anything else here.
struct World {
    plexo::test::TempHome home;
    plexo::test::EmulatorProcess emulator;
    platform::HTTPSession http;
    std::string idNo, rootKey, curl;
    int64_t location = 1;
    fs::path source;
    bool ok = false;

    json control(const std::string& method, const std::string& path, const json& body = nullptr) {
        return plexo::bench::controlCall(http, emulator.controlUrl() + path, method, body);
    }

    World() {
        curl = plexo::test::findProgram("curl");
        // Without curl there is nothing to compare with, so a missing tool stops the setup just as
        // a missing emulator does.
        if (!emulator.started() || curl.empty()) return;
        platform::Value::Dictionary hosts;
        for (auto role : HostTable::allRoles()) hosts[plexo::test::hostSettingName(role)] = emulator.url("api");
        // Set after the loop so that the storage address replaces the api address the loop may
        // have put under the same name.
        hosts[plexo::test::hostSettingName(HostTable::kStorage)] = emulator.url("storage");
        fs::path deployment = KQDomainConfig::deploymentFilePath();
        // The folder has to exist before the file can be written, and the file has to be in place
        // before KQDomainConfig::load() below.
        fs::create_directories(deployment.parent_path());
        platform::PropertyList::writeFile(
            deployment.string(), platform::Value(platform::Value::Dictionary{{HostTable::kHostsKey, platform::Value(hosts)}}));
        KQDomainConfig::load();
        StorageNetwork::configure({home.cacheHome() / "plexodrive/downloads"});
        auto user = control("POST", "/_control/users", {{"loginId", "bench"}});
        // A field missing from the reply gives the default here; an empty idNo then leaves `ok`
        // false at the end.
        idNo = user.value("idNo", "");
        rootKey = user.value("rootKey", "");
        location = user.value("resourceLocation", 1);
        auto login = control("POST", "/_control/login", {{"user", idNo}});
        std::vector<platform::Cookie> cookies;
        for (const auto& c : login["cookies"]) {
            platform::Cookie cookie;
            cookie.name = c.value("name", "");
            cookie.value = c.value("value", "");
            cookie.domain = "127.0.0.1";
            cookies.push_back(cookie);
        }
        KQLoginCookieManager::installAsSessionCookies();
        KQLoginCookieManager::setCookies(cookies);
        KQUserInfo::singleUserInfo().setResourcelocation(location);
        KQPreferences::setUserIDNum(idNo);
        fs::create_directories(fs::path(KQPreferences::userConfigPath()).parent_path());
        platform::PropertyList::writeFile(KQPreferences::userConfigPath(), platform::Value(platform::Value::Dictionary{}));

        source = home.root() / "bench.bin";
        std::ofstream out(source, std::ios::binary);
        std::string chunk(1 << 20, '\0');
        // An xorshift generator with a fixed seed: each run gets the same bytes, and they hardly
        // compress. The seed must not be zero, since shifts and xors would then give zero forever.
        uint64_t x = 88172645463325252ull;
        for (uint64_t written = 0; written < kSize; written += chunk.size()) {
            // Steps of 8 bytes fit the 1 MiB chunk exactly, so the copy never runs past its end.
            // `x` carries over from chunk to chunk, so the file doesn't repeat one block.
            for (size_t i = 0; i < chunk.size(); i += 8) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                std::memcpy(chunk.data() + i, &x, 8);
            }
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
        // Closing flushes what the stream still buffers; the cutting below reads the file again
        // and would otherwise miss its tail.
        out.close();
        // curl sends the parts from files of their own, cut once here.
        std::ifstream in(source, std::ios::binary);
        std::string part(kPart, '\0');
        for (uint64_t i = 0; i * kPart < kSize; ++i) {
            // For i = 25 the offset is 250 MiB, so n is the remaining 6 MiB; i = 26 would start at
            // 260 MiB and ends the loop. The files are numbered from 1, hence i + 1 below.
            size_t n = static_cast<size_t>(std::min<uint64_t>(kPart, kSize - i * kPart));
            in.read(part.data(), static_cast<std::streamsize>(n));
            std::ofstream(partPath(i + 1), std::ios::binary).write(part.data(), static_cast<std::streamsize>(n));
        }
        ok = !idNo.empty();
    }

    fs::path partPath(uint64_t no) const { return home.root() / ("part-" + std::to_string(no)); }

    static double seconds(std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    // The same parallel upload with curl.
    bool curlUpload() {
        // The upload address is asked for inside the timed call, so it counts in curl's seconds.
        // It runs in this process, though, so its CPU is not in the figure for child processes.
        auto [check, error] = KQNetwork::checkUpload(rootKey, location, "bench-curl.bin",
                                                               static_cast<int64_t>(kSize), "2024-01-01T00:00:00Z", true);
        if (!check) return false;
        return plexo::bench::curlParallelUpload(curl, check->uploadUrl(), "bench-curl.bin", kSize, kPart,
                                                [this](uint64_t no) { return partPath(no); });
    }
};

World& world() { return plexo::bench::keptWorld<World>(); }

// User plus system time. With RUSAGE_CHILDREN a child counts only after it has ended and been
// waited for, so the second reading must come after curl's exit has been collected.
double cpuSeconds(int who) {
    rusage r{};
    getrusage(who, &r);
    auto sec = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return sec(r.ru_utime) + sec(r.ru_stime);
}

// CPU seconds of another process so far, from /proc.
double processCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The second field is the program's name in brackets and may itself hold spaces or brackets,
    // so counting starts after the last ')'. If the process is gone the text is empty and the
    // result is 0.
    auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // The text after the name starts at field 3, so `i` carries the field numbers of the proc
    // format: 14 is user time and 15 system time.
    for (int i = 3; rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    // Both are in clock ticks: at 100 ticks a second, 250 + 50 gives 3.0 s. Work shorter than a
    // tick can show as 0.
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// CPU used by this process (or by its waited-for children) and by the emulator over one call.
struct TransferCost {
    double seconds = 0, clientCpu = 0, emulatorCpu = 0;
    template <typename F>
    static TransferCost of(pid_t emulator, int who, F&& f) {
        // Readings are taken on both sides of the call and subtracted. `who` is RUSAGE_SELF for
        // our transfers and RUSAGE_CHILDREN for curl's, which run as child processes. Only the
        // cost is returned, so `f` must hand its own result out through a captured variable.
        double client = cpuSeconds(who), server = processCpuSeconds(emulator);
        TransferCost c;
        c.seconds = plexo::bench::SideBySide::seconds(f);
        c.clientCpu = cpuSeconds(who) - client;
        c.emulatorCpu = processCpuSeconds(emulator) - server;
        return c;
    }
};

struct Limits {
    double diskWriteMiBps = 0, loopbackMiBps = 0;
};

// What this machine can do at most: 256 MiB written to a file in the home and synced, and
// 256 MiB through one loopback TCP connection.
Limits machineLimits(const fs::path& folder) {
    // Measured on the first call only and kept for the process, so both transfer benchmarks show
    // the same limits and a later `folder` has no effect.
    static Limits limits = [&] {
        Limits l;
        const double mib = static_cast<double>(kSize) / (1 << 20);
        std::string chunk(1 << 20, 'x');
        fs::path file = folder / "disk-limit.bin";
        l.diskWriteMiBps = mib / plexo::bench::SideBySide::seconds([&] {
            FILE* f = std::fopen(file.c_str(), "wb");
            if (!f) return;
            for (uint64_t n = 0; n < kSize; n += chunk.size()) std::fwrite(chunk.data(), 1, chunk.size(), f);
            // fdatasync sees only what has reached the kernel, so the stdio buffer is flushed
            // first. Both are inside the timed part; without the sync the figure would mostly be
            // the speed of the page cache.
            std::fflush(f);
            fdatasync(fileno(f));
            std::fclose(f);
        });
        fs::remove(file);
        int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // The port is still 0 here, so the system picks a free one; getsockname writes it back
        // into `addr`, which the connect below uses. On failure the loopback figure stays 0.
        if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ::close(listener);
            return l;
        }
        // Reading needs a thread of its own: once the socket buffers are full, the writer below
        // blocks until somebody takes the data out.
        std::thread reader([listener] {
            int c = accept(listener, nullptr, nullptr);
            std::vector<char> buffer(1 << 20);
            while (c >= 0 && ::read(c, buffer.data(), buffer.size()) > 0) {
            }
            if (c >= 0) ::close(c);
        });
        int out = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(out, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            l.loopbackMiBps = mib / plexo::bench::SideBySide::seconds([&] {
                for (uint64_t n = 0; n < kSize;) {
                    // A write may take less than the whole chunk, so the bytes accepted are
                    // counted. Each write starts at the chunk's beginning again, which is fine
                    // because the content doesn't matter.
                    ssize_t w = ::write(out, chunk.data(), chunk.size());
                    if (w <= 0) break;
                    n += static_cast<uint64_t>(w);
                }
            });
        }
        ::close(out);
        // The sending socket must be closed before this: that is what makes the reader's read
        // return 0 and end its loop. Joining first would wait forever.
        reader.join();
        ::close(listener);
        return l;
    }();
    return limits;
}

void report(benchmark::State& state, const std::vector<TransferCost>& ours, const std::vector<TransferCost>& theirs,
            const fs::path& folder) {
    const double mib = static_cast<double>(kSize) / (1 << 20);
    const double gib = static_cast<double>(kSize) / (1ull << 30);
    // The field is passed as a member pointer, so one function takes the median of the seconds and
    // of both CPU figures.
    auto med = [](const std::vector<TransferCost>& v, double TransferCost::*field) {
        std::vector<double> x;
        for (const auto& c : v) x.push_back(c.*field);
        return plexo::bench::SideBySide::median(x);
    };
    double o = med(ours, &TransferCost::seconds), t = med(theirs, &TransferCost::seconds);
    state.counters["ours_MiBps"] = mib / o;
    state.counters["curl_MiBps"] = mib / t;
    // Equals ours divided by curl's throughput, since the size cancels out. Medians of 0.5 s for
    // ours and 0.4 s for curl give 512 and 640 MiB/s and a ratio of 0.8; above 1 ours is the
    // faster.
    state.counters["ratio"] = t / o;
    // `gib` is 0.25 here, so 0.1 CPU seconds for one transfer are shown as 0.4 per GiB.
    state.counters["client_cpu_s_per_GiB"] = med(ours, &TransferCost::clientCpu) / gib;
    state.counters["curl_cpu_s_per_GiB"] = med(theirs, &TransferCost::clientCpu) / gib;
    state.counters["emulator_cpu_s_per_GiB"] = med(ours, &TransferCost::emulatorCpu) / gib;
    state.counters["emulator_cpu_s_per_GiB_curl"] = med(theirs, &TransferCost::emulatorCpu) / gib;
    // Asked for after the transfers, so the disk and socket load of the measurement doesn't fall
    // into their times.
    Limits limits = machineLimits(folder);
    state.counters["disk_write_MiBps"] = limits.diskWriteMiBps;
    state.counters["loopback_MiBps"] = limits.loopbackMiBps;
    state.SetBytesProcessed(static_cast<int64_t>(kSize) * static_cast<int64_t>(ours.size()));
}

// Each iteration uploads once through the app's own code and then once with curl, so both sides
// meet much the same machine state. A failure on either side returns before report(), so no
// figures come from a partial set.
void Upload256MiB(benchmark::State& state) {
    auto& w = world();
    if (!w.ok) return state.SkipWithError("emulator or curl missing");
    std::vector<TransferCost> ours, theirs;
    for (auto _ : state) {
        int64_t code = -1;
        auto cost = TransferCost::of(w.emulator.pid(), RUSAGE_SELF, [&] {
            auto node = std::make_shared<KQMergeFile>();
            code = FileStorageRequest::uploadMergeFileWithFile(node, w.rootKey, w.source.string(), "bench.bin",
                                                               static_cast<int64_t>(kSize), "2024-01-01T00:00:00Z",
                                                               nullptr, true);
        });
        if (code != 0) return state.SkipWithError("upload failed");
        bool curlOk = false;
        theirs.push_back(TransferCost::of(w.emulator.pid(), RUSAGE_CHILDREN, [&] { curlOk = w.curlUpload(); }));
        if (!curlOk) return state.SkipWithError("curl upload failed");
        ours.push_back(cost);
        // Only our transfer is given as the iteration's time; with UseManualTime the curl run
        // stays out of the benchmark's own timing.
        state.SetIterationTime(cost.seconds);
    }
    report(state, ours, theirs, w.home.root());
}
BENCHMARK(Upload256MiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void Download256MiB(benchmark::State& state) {
    auto& w = world();
    if (!w.ok) return state.SkipWithError("emulator or curl missing");
    auto node = std::make_shared<KQMergeFile>();
    // One untimed upload puts the file in place; the node it fills supplies the resource key that
    // each download below asks for.
    if (FileStorageRequest::uploadMergeFileWithFile(node, w.rootKey, w.source.string(), "down.bin",
                                                    static_cast<int64_t>(kSize), "2024-01-01T00:00:00Z", nullptr,
                                                    true) != 0)
        return state.SkipWithError("upload failed");
    std::vector<TransferCost> ours, theirs;
    fs::path dest = w.home.root() / "dest.bin", curlDest = w.home.root() / "curl.bin";
    fs::path temp = w.home.root() / "dest.download";
    for (auto _ : state) {
        int64_t code = -1;
        auto cost = TransferCost::of(w.emulator.pid(), RUSAGE_SELF, [&] {
            code = FileStorageRequest::downloadMergeFileWithFile(node, temp.string(), dest.string(), node->resourceKey(),
                                                                 std::nullopt, nullptr);
        });
        if (code != 0) return state.SkipWithError("download failed");
        // The address is fetched again for each iteration and outside the timed part, so curl's
        // figure covers its own run only, while ours covers all that the download call does.
        auto info = KQNetwork::getFileInfoWithResourceKey(node->resourceKey(), w.location);
        if (!info || !info->downloadUrl()) return state.SkipWithError("no download address");
        int rc = -1;
        theirs.push_back(TransferCost::of(w.emulator.pid(), RUSAGE_CHILDREN, [&] {
            // With -f an HTTP error gives a non-zero exit code; otherwise the error's body would
            // be saved and timed as if it were the file. The time limit keeps a stalled transfer
            // from blocking the run.
            rc = plexo::test::runCommand({w.curl, "-sS", "-f", "--max-time", "300", "-o", curlDest.string(), *info->downloadUrl()});
        }));
        if (rc != 0) return state.SkipWithError("curl download failed");
        ours.push_back(cost);
        state.SetIterationTime(cost.seconds);
    }
    report(state, ours, theirs, w.home.root());
}
BENCHMARK(Download256MiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Quoted for a curl configuration file.
std::string curlQuoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // An unescaped quote would end the value early, and a lone backslash would change the
        // character after it: a"b becomes "a\"b".
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Small API calls one after another (file information of the root) through the request stack,
// against one curl process making the same request (address, method, headers, body) as often
// over its kept-alive connection; medians of the samples and their ratio.
void SmallApiCallsPerSecond(benchmark::State& state) {
    constexpr int kCalls = 300;
    constexpr int kSamples = 5;
    auto& w = world();
    if (!w.ok) return state.SkipWithError("emulator or curl missing");
    auto target = SyncApi::fileInfo(w.rootKey, w.location, 0);
    platform::Error error;
    auto request = KQNetwork::buildRequest(*target, &error);
    if (!request) return state.SkipWithError("no request");
    std::string block = "url = " + curlQuoted(request->url) + "\nrequest = " + curlQuoted(request->method) +
                        "\noutput = \"/dev/null\"\nsilent\n";
    platform::HTTPHeaders headers = KQNetwork::sessionHeaders();
    // Order decides who wins: the session's headers are the base, the request's own replace those
    // of the same name, and the stored cookies are added only if no Cookie header is there yet.
    for (const auto& [name, value] : request->headers.fields()) headers.set(name, value);
    if (auto cookie = KQLoginCookieManager::getCookieString(); cookie && !headers.contains("Cookie")) headers.set("Cookie", *cookie);
    for (const auto& [name, value] : headers.fields()) block += "header = " + curlQuoted(name + ": " + value) + "\n";
    // For name=value curl encodes only the part after the first '=', so the plain value goes in
    // here. A body that is neither a form nor bytes adds no line.
    if (request->bodyKind() == platform::HTTPRequest::BodyKind::Form)
        for (const auto& [name, value] : request->formFields()) block += "data-urlencode = " + curlQuoted(name + "=" + value) + "\n";
    else if (request->bodyKind() == platform::HTTPRequest::BodyKind::Bytes)
        block += "data-binary = " + curlQuoted(request->bodyBytes()) + "\n";
    fs::path config = w.home.root() / "calls.curlrc";
    {
        std::ofstream out(config);
        // curl's options hold for one transfer until "next", so the whole block is repeated 300
        // times with 299 separators. The enclosing braces close the file before curl reads it.
        for (int i = 0; i < kCalls; ++i) out << block << (i + 1 < kCalls ? "next\n" : "");
    }
    plexo::bench::SideBySide samples;
    for (auto _ : state) {
        for (int s = 0; s < kSamples; ++s) {
            bool ok = true;
            samples.addFigure(plexo::bench::SideBySide::seconds([&] {
                // Stops at the first failed call; the sample is then too short, but the check
                // below ends the benchmark before anything is reported.
                for (int i = 0; i < kCalls && ok; ++i)
                    ok = KQNetwork::getFileInfoWithResourceKey(w.rootKey, w.location).has_value();
            }));
            if (!ok) return state.SkipWithError("call failed");
            int rc = -1;
            samples.addReference(plexo::bench::SideBySide::seconds([&] {
                rc = plexo::test::runCommand({w.curl, "-f", "--config", config.string()});
            }));
            if (rc != 0) return state.SkipWithError("curl calls failed");
        }
    }
    samples.report(state, "calls_per_s", kCalls);
}
// One iteration is enough because the body takes its five pairs of samples itself. Real time is
// used since much of the run is spent waiting for curl, which this process's CPU time doesn't
// show.
BENCHMARK(SmallApiCallsPerSecond)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
