// File jobs through the executor against the curl tool on the same emulator URLs in the same
// run: upload and download of one 256 MiB file (MiB/s and the ratio ours / curl), and 2,000
// uploads of 64 KiB files (files per second over five turns beside curl sending the content
// alone and curl making the client's requests per file, the spread of both ratios, and the
// requests each side makes per file); the peak resident memory above the idle figure while one
// file of 1 GiB and of 4 GiB is uploaded and downloaded.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/api/KQNetwork.h"
#include "app/core/KQCommonDef.h"
#include "app/core/KQPreferences.h"
#include "app/session/KQLoginCookieManager.h"
#include "app/store/KQDBMgr.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/sync/executor/KQDispatchSyncAction.h"
#include "app/nodes/KQMergeFile.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/transport/KQUserInfo.h"
#include "bench/support/CurlParallelUpload.h"
#include "bench/support/EmulatorControl.h"
#include "bench/support/KeptWorld.h"
#include "bench/support/SideBySide.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/PropertyList.h"
#include "platform/net/HTTPSession.h"
#include "tests/app/support/EmulatorSession.h"
#include "tests/support/Emulator.h"
#include "tests/support/Process.h"
#include "tests/support/TempHome.h"

namespace fs = std::filesystem;
using nlohmann::json;
using plexo::bench::SideBySide;

namespace {
constexpr uint64_t kLarge = 256ull << 20;
constexpr uint64_t kSmall = 64ull << 10;
constexpr int kSmallCount = 2000;
constexpr uint64_t kPart = 10ull << 20;
constexpr uint64_t kPartThreshold = 50ull << 20;

struct World {
    plexo::test::TempHome home;
    plexo::test::EmulatorProcess emulator;
    platform::HTTPSession http;
    std::string idNo, rootKey, curl, syncRoot;
    int64_t location = 1;
    std::shared_ptr<KQMergeRootFolder> tree;
    std::shared_ptr<KQMergeFolder> personal;
    bool ok = false;

    json control(const std::string& path, const json& body) {
        return plexo::bench::controlCall(http, emulator.controlUrl() + path, "POST", body);
    }

    World() {
        curl = plexo::test::findProgram("curl");
        if (!emulator.started() || curl.empty()) return;
        plexo::test::writeEmulatorDeployment(emulator);
        auto user = control("/_control/users", {{"loginId", "bench"}});
        idNo = user.value("idNo", "");
        rootKey = user.value("rootKey", "");
        location = user.value("resourceLocation", 1);
        KQLoginCookieManager::setCookies(plexo::test::cookiesFromLogin(control("/_control/login", {{"user", idNo}})));
        KQUserInfo::singleUserInfo().setResourcelocation(location);
        KQUserInfo::singleUserInfo().setIsUserivatefolder(true);
        KQPreferences::setUserIDNum(idNo);
        fs::create_directories(fs::path(KQPreferences::userConfigPath()).parent_path());
        platform::PropertyList::writeFile(KQPreferences::userConfigPath(), platform::Value(platform::Value::Dictionary{}));
        syncRoot = (home.home() / "ZELTA PLEXO Drive").string();
        fs::create_directories(fs::path(syncRoot) / KQCommonDef::kPersonalRootName);
        KQPreferences::setUrlFormatRootDirectory(syncRoot);
        KQSyncDataBaseMgr::shareManager().setupDatabaseWithUser("userbench", idNo);
        // The personal root is a synced folder, as after the client's first sync; without it
        // every upload would add a synced-folder row of its own.
        KQLocalSyncInfo synced;
        synced.setLocalPath(syncRoot + "/" + KQCommonDef::kPersonalRootName);
        synced.setServerPath(std::string("/") + KQCommonDef::kPersonalRootName);
        synced.setSyncInfoType(kKQSyncTargetPersonal);
        synced.setIsDir(1);
        synced.setResourceKey(rootKey);
        auto db = KQSyncDataBaseMgr::shareManager().getDBMgr();
        if (!db || !db->addConfigInfo(&synced)) return;
        KQSyncDataBaseMgr::shareManager().reloadSyncConfig();
        KQCoreSyncController::sharedInstance().syncEngine().markPassStarted();
        tree = std::make_shared<KQMergeRootFolder>();
        tree->setLocalPath(syncRoot);
        tree->setServerPath("/");
        personal = std::make_shared<KQMergeFolder>();
        personal->setFolderInfo(KQCommonDef::kPersonalRootName, 7);
        personal->setResourceKey(rootKey);
        personal->setStoreState(kKQStoreLocal);
        tree->addSubItem(personal);
        ok = !idNo.empty();
    }
    std::string pathOf(const std::string& name) const {
        return syncRoot + "/" + KQCommonDef::kPersonalRootName + "/" + name;
    }
    void write(const std::string& path, uint64_t size) {
        std::ofstream out(path, std::ios::binary);
        std::string chunk(std::min<uint64_t>(size, 1 << 20), '\0');
        uint64_t x = 88172645463325252ull ^ size;
        for (uint64_t done = 0; done < size; done += chunk.size()) {
            for (size_t i = 0; i + 8 <= chunk.size(); i += 8) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                std::memcpy(chunk.data() + i, &x, 8);
            }
            out.write(chunk.data(), static_cast<std::streamsize>(std::min<uint64_t>(chunk.size(), size - done)));
        }
    }
    std::shared_ptr<KQMergeFile> node(const std::string& name, int64_t job) {
        auto f = std::make_shared<KQMergeFile>();
        f->setName(name);
        f->setSyncJob(job);
        f->setStoreState(kKQStoreLocal);
        f->setSyncType(kKQSyncTargetPersonal);
        personal->addSubItem(f);
        return f;
    }
    // Runs the jobs one after the other on one background worker, as a transfer queue's worker
    // takes its next operation: one hand-over for all of them, none between two jobs.
    bool runJobs(const std::vector<std::shared_ptr<KQMergeFile>>& files) {
        auto done = std::make_shared<platform::Semaphore>(0);
        platform::Queue::global()->async([&files, done] {
            for (const auto& f : files) KQDispatchSyncAction().syncFileTask(f);
            done->signal();
        });
        done->wait(std::chrono::minutes(10));
        return std::all_of(files.begin(), files.end(),
                           [](const auto& f) { return f->fileSyncState() == kKQFileSyncStateSuccess; });
    }
    // Runs the job on a background queue, as the job queues do.
    bool runJob(const std::shared_ptr<KQMergeFile>& f) {
        auto done = std::make_shared<platform::Semaphore>(0);
        platform::Queue::global()->async([f, done] {
            KQDispatchSyncAction().syncFileTask(f);
            done->signal();
        });
        done->wait(std::chrono::minutes(10));
        return f->fileSyncState() == kKQFileSyncStateSuccess;
    }
    // curl's upload of one file to a fresh upload address of the same kind: in one request, or
    // for a large file in the parts cut by cutParts.
    bool curlUpload(const std::string& path, const std::string& name, uint64_t size) {
        auto [check, error] = KQNetwork::checkUpload(rootKey, location, name, static_cast<int64_t>(size),
                                                     "2024-01-01T00:00:00Z", true);
        if (!check) return false;
        if (size >= kPartThreshold)
            return plexo::bench::curlParallelUpload(curl, check->uploadUrl(), name, size, kPart,
                                                    [this](uint64_t no) { return partPath(no); });
        return plexo::test::runCommand({curl, "-sS", "-f", "-o", "/dev/null", "--max-time", "600", "-F",
                                        "file=@" + path + ";filename=" + name,
                                        check->uploadUrl() + "?writeMode=overwrite"}) == 0;
    }
    fs::path partPath(uint64_t no) const { return home.root() / ("part-" + std::to_string(no)); }
    void cutParts(const std::string& path, uint64_t size) {
        std::ifstream in(path, std::ios::binary);
        std::string part(kPart, '\0');
        for (uint64_t i = 0; i * kPart < size; ++i) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(kPart, size - i * kPart));
            in.read(part.data(), static_cast<std::streamsize>(n));
            std::ofstream(partPath(i + 1), std::ios::binary).write(part.data(), static_cast<std::streamsize>(n));
        }
    }
};

World& world() { return plexo::bench::keptWorld<World>(); }

// Resident memory of this process in MiB: now, and the peak since the last reset.
double residentMiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size())) / 1024.0;  // kB
    return 0;
}
// The peak starts again from the resident memory of now.
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// One upload and one download of a file of MIB MiB through the executor: the peak resident
// memory above what the process held just before each (peak_up_MiB, peak_down_MiB), and the
// rate of each.
void LargeTransferMemory(benchmark::State& state) {
    auto& w = world();
    if (!w.ok) return state.SkipWithError("emulator or curl missing");
    const uint64_t size = uint64_t(state.range(0)) << 20;
    const std::string name = "memory-" + std::to_string(state.range(0)) + ".bin";
    const std::string path = w.pathOf(name);
    for (auto _ : state) {
        w.write(path, size);
        auto up = w.node(name, kKQSyncJobUpload);
        up->setSyncJob(kKQSyncJobUpload);
        const double idleUp = residentMiB("VmRSS");
        resetPeakResident();
        bool ok = false;
        const double upSeconds = SideBySide::seconds([&] { ok = w.runJob(up); });
        const double peakUp = residentMiB("VmHWM") - idleUp;
        if (!ok) return state.SkipWithError("executor upload failed");
        const std::string key = up->resourceKey();
        w.personal->removeSubItem(up);
        fs::remove(path);

        auto down = w.node(name, kKQSyncJobDownload);
        down->setResourceKey(key);
        down->setFileInfo(name, size, platform::Date(1700000000), KQMergeBase::kPositionServer);
        const double idleDown = residentMiB("VmRSS");
        resetPeakResident();
        const double downSeconds = SideBySide::seconds([&] { ok = w.runJob(down); });
        const double peakDown = residentMiB("VmHWM") - idleDown;
        if (!ok) return state.SkipWithError("executor download failed");
        w.personal->removeSubItem(down);
        fs::remove(path);
        state.SetIterationTime(upSeconds + downSeconds);
        state.counters["peak_up_MiB"] = peakUp;
        state.counters["peak_down_MiB"] = peakDown;
        state.counters["up_MiB/s"] = double(size >> 20) / upSeconds;
        state.counters["down_MiB/s"] = double(size >> 20) / downSeconds;
    }
}
BENCHMARK(LargeTransferMemory)->Arg(1024)->Arg(4096)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void Upload256MiB(benchmark::State& state) {
    auto& w = world();
    if (!w.ok) return state.SkipWithError("emulator or curl missing");
    const std::string path = w.pathOf("large-up.bin");
    w.write(path, kLarge);
    w.cutParts(path, kLarge);
    SideBySide sides;
    int turn = 0;
    for (auto _ : state) {
        auto f = w.node("large-up.bin", kKQSyncJobUpload);
        f->setSyncJob(kKQSyncJobUpload);
        bool ok = false;
        double ours = SideBySide::seconds([&] { ok = w.runJob(f); });
        if (!ok) return state.SkipWithError("executor upload failed");
        bool theirs = false;
        sides.addReference(SideBySide::seconds(
            [&] { theirs = w.curlUpload(path, "curl-" + std::to_string(turn++) + ".bin", kLarge); }));
        if (!theirs) return state.SkipWithError("curl upload failed");
        sides.addFigure(ours);
        state.SetIterationTime(ours);
    }
    sides.report(state, "MiB/s", double(kLarge) / (1 << 20));
}
BENCHMARK(Upload256MiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void Download256MiB(benchmark::State& state) {
    auto& w = world();
    if (!w.ok) return state.SkipWithError("emulator or curl missing");
    json item = w.control("/_control/act", {{"user", w.idNo}, {"op", "upload"}, {"parentPath", "/"},
                                            {"name", "large-down.bin"}, {"size", kLarge}});
    const std::string key = item.value("resourceKey", "");
    const fs::path curlDest = w.home.root() / "curl.bin";
    SideBySide sides;
    for (auto _ : state) {
        fs::remove(w.pathOf("large-down.bin"));
        auto f = w.node("large-down.bin", kKQSyncJobDownload);
        f->setResourceKey(key);
        f->setFileInfo("large-down.bin", kLarge, platform::Date(1700000000), KQMergeBase::kPositionServer);
        bool ok = false;
        double ours = SideBySide::seconds([&] { ok = w.runJob(f); });
        if (!ok) return state.SkipWithError("executor download failed");
        auto info = KQNetwork::getFileInfoWithResourceKey(key, w.location);
        if (!info || !info->downloadUrl()) return state.SkipWithError("no download address");
        int rc = -1;
        sides.addReference(SideBySide::seconds([&] {
            rc = plexo::test::runCommand(
                {w.curl, "-sS", "-f", "--max-time", "600", "-o", curlDest.string(), *info->downloadUrl()});
        }));
        if (rc != 0) return state.SkipWithError("curl download failed");
        w.personal->removeSubItem(f);
        sides.addFigure(ours);
        state.SetIterationTime(ours);
    }
    sides.report(state, "MiB/s", double(kLarge) / (1 << 20));
}
BENCHMARK(Download256MiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The emulator's latest request number, and its requests after `since` up to `until` (the control
// interface's own left out), tallied by kind: host, method and path with keys and names as "*".
int64_t lastRequest(World& w) {
    json all = plexo::bench::controlCall(w.http, w.emulator.controlUrl() + "/_control/requests", "GET");
    return all.is_array() && !all.empty() ? all.back().value("seq", int64_t{0}) : 0;
}

std::map<std::string, int64_t> requestKinds(World& w, int64_t since, int64_t until) {
    std::map<std::string, int64_t> kinds;
    json log = plexo::bench::controlCall(w.http, w.emulator.controlUrl() + "/_control/requests?since=" +
                                                     std::to_string(since), "GET");
    for (const auto& e : log.is_array() ? log : json::array()) {
        const std::string host = e.value("host", "");
        if (host == "control" || e.value("seq", int64_t{0}) > until) continue;
        std::string path = e.value("path", ""), kind;
        size_t at = 0;
        while (at < path.size()) {
            size_t next = path.find('/', at + 1);
            std::string part = path.substr(at, next == std::string::npos ? std::string::npos : next - at);
            const bool variable = part.size() > 12 || part.find_first_of("0123456789") != std::string::npos;
            kind += variable ? "/*" : part;
            at = next == std::string::npos ? path.size() : next;
        }
        ++kinds[host + " " + e.value("method", "") + " " + kind];
    }
    return kinds;
}

// A text as a quoted value of a curl configuration file.
std::string curlQuoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// A curl configuration for uploads of `names` from `folder` (sent as prefix + name), one file
// after the other on kept-alive connections, to upload addresses asked for now, before any clock
// starts. With `checkFirst` each upload is preceded by its check request, sent as the client
// sends it (its answer is dropped: the content goes to the address asked for beforehand), so
// curl makes the client's requests per file. Empty when a check fails.
std::string curlUploadConfig(World& w, const fs::path& folder, const std::vector<std::string>& names,
                             const std::string& prefix, bool checkFirst) {
    static const std::string kModified = "2024-01-01T00:00:00Z";
    const std::string cookie = "Cookie: " + KQLoginCookieManager::getCookieString().value_or("");
    const std::string checkUrl = w.emulator.url("api") + "/rl/" + std::to_string(w.location) + "/v1/files/" +
                                 w.rootKey + "?service=drive";
    std::ostringstream out;
    bool first = true;
    auto transfer = [&](const std::string& url) {
        if (!first) out << "next\n";
        first = false;
        out << "url = " << curlQuoted(url) << "\noutput = \"/dev/null\"\nfail\n";
    };
    for (const auto& name : names) {
        auto [check, error] = KQNetwork::checkUpload(w.rootKey, w.location, prefix + name, static_cast<int64_t>(kSmall),
                                                     kModified, true);
        if (!check) return {};
        if (checkFirst) {
            const json body{{"fileName", prefix + name}, {"fileSize", kSmall}, {"modifiedTime", kModified},
                            {"overwrite", true}, {"addonKey", ""}, {"service", "drive"}};
            transfer(checkUrl);
            out << "header = " << curlQuoted(cookie) << "\nheader = \"Content-Type: application/json\"\n"
                << "data-binary = " << curlQuoted(body.dump()) << "\n";
        }
        transfer(check->uploadUrl() + "?writeMode=overwrite");
        out << "form = " << curlQuoted("file=@" + (folder / name).string() + ";filename=" + prefix + name) << "\n";
    }
    return out.str();
}

int runCurlConfig(World& w, const fs::path& file) {
    return plexo::test::runCommand({w.curl, "-sS", "--max-time", "600", "-K", file.string()});
}

// 2,000 uploads of 64 KiB, one job after the other, against curl sending the same files in two
// ways: to upload addresses asked for beforehand, so curl's time is the transfers alone (ref,
// ratio), and with the check request the client makes before each upload in the clock as well
// (ref2, ratio2), the same two requests per file as the client. Five turns of fresh files, the
// order of the three sides reversed every other turn; the medians, the spread of both ratios,
// and the requests of each side per file (from the emulator's request log) are reported.
// The jobs of a turn run one after the other on one background worker, as a transfer queue's
// worker runs its next operation; a hand-over to another thread and back for every job cost
// about a fifth of the time. What the upload road prescribes and this figure pays per file: the
// check before each upload and the row written when it ends. In a branch with both out (the
// checks asked for before the clock, no row), the client ran at 0.9-1.0x curl's transfers alone.
// Both requests run on the job's own thread (its own connections, no hand-off to the network
// thread). What remains per file, by system calls on the job's thread: the two requests (about
// 20 polls, 10 sends, 5 receives), the row write (one write transaction, about 9 page writes),
// about 6 stat calls and one attribute read on the file. In a profile of the run the emulator
// takes about half the samples.
void SmallFileUploads(benchmark::State& state) {
    auto& w = world();
    if (!w.ok) return state.SkipWithError("emulator or curl missing");
    const fs::path folder = w.home.root() / "small";
    SideBySide sides;
    std::vector<double> ratios, ratios2, references2;
    double oursRequests = 0, curlRequests = 0, curlChecks = 0, curl2Requests = 0;
    std::map<std::string, int64_t> oursKinds;
    int turn = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::create_directories(folder);
        std::vector<std::string> names;
        for (int i = 0; i < kSmallCount; ++i) {
            names.push_back("s" + std::to_string(turn) + "-" + std::to_string(i) + ".bin");
            w.write(w.pathOf(names.back()), kSmall);
            fs::copy_file(w.pathOf(names.back()), folder / names.back(), fs::copy_options::overwrite_existing);
        }
        const int64_t beforeChecks = lastRequest(w);
        const std::string config = curlUploadConfig(w, folder, names, "c-", false);
        curlChecks += double(lastRequest(w) - beforeChecks - 1);
        const std::string config2 = curlUploadConfig(w, folder, names, "d-", true);
        if (config.empty() || config2.empty()) return state.SkipWithError("upload check failed");
        const fs::path configFile = w.home.root() / "uploads.curl", configFile2 = w.home.root() / "uploads2.curl";
        std::ofstream(configFile) << config;
        std::ofstream(configFile2) << config2;
        state.ResumeTiming();
        bool ok = true;
        int rc = -1, rc2 = -1;
        double ours = 0, theirs = 0, theirs2 = 0;
        int64_t oursSince = 0, oursUntil = 0, curlSince = 0, curlUntil = 0, curl2Since = 0, curl2Until = 0;
        auto runOurs = [&] {
            oursSince = lastRequest(w);
            ours = SideBySide::seconds([&] {
                std::vector<std::shared_ptr<KQMergeFile>> files;
                for (const auto& name : names) files.push_back(w.node(name, kKQSyncJobUpload));
                ok = w.runJobs(files) && ok;
            });
            oursUntil = lastRequest(w);
            // Read before curl's requests push these out of the emulator's log.
            if (turn == 0) oursKinds = requestKinds(w, std::max(oursSince, oursUntil - 4000), oursUntil);
        };
        auto runCurl = [&] {
            curlSince = lastRequest(w);
            theirs = SideBySide::seconds([&] { rc = runCurlConfig(w, configFile); });
            curlUntil = lastRequest(w);
        };
        auto runCurl2 = [&] {
            curl2Since = lastRequest(w);
            theirs2 = SideBySide::seconds([&] { rc2 = runCurlConfig(w, configFile2); });
            curl2Until = lastRequest(w);
        };
        if (turn % 2 == 0) {
            runOurs();
            runCurl();
            runCurl2();
        } else {
            runCurl2();
            runCurl();
            runOurs();
        }
        if (!ok) return state.SkipWithError("executor upload failed");
        if (rc != 0 || rc2 != 0) return state.SkipWithError("curl uploads failed");
        // Each lastRequest call is one control request of its own.
        oursRequests += double(oursUntil - oursSince - 1);
        curlRequests += double(curlUntil - curlSince - 1);
        curl2Requests += double(curl2Until - curl2Since - 1);
        sides.addFigure(ours);
        sides.addReference(theirs);
        references2.push_back(theirs2);
        ratios.push_back(theirs / ours);
        ratios2.push_back(theirs2 / ours);
        state.SetIterationTime(ours);
        state.PauseTiming();
        for (const auto& name : names) {
            fs::remove(folder / name);
            fs::remove(w.pathOf(name));
        }
        state.ResumeTiming();
        ++turn;
    }
    sides.report(state, "files/s", kSmallCount);
    std::sort(ratios.begin(), ratios.end());
    std::sort(ratios2.begin(), ratios2.end());
    state.counters["ratio_min"] = ratios.front();
    state.counters["ratio_max"] = ratios.back();
    state.counters["ref2_files/s"] = kSmallCount / SideBySide::median(references2);
    state.counters["ratio2"] = SideBySide::median(references2) / SideBySide::median(sides.figures());
    state.counters["ratio2_min"] = ratios2.front();
    state.counters["ratio2_max"] = ratios2.back();
    state.counters["requests/file"] = oursRequests / (double(turn) * kSmallCount);
    state.counters["ref_requests/file"] = curlRequests / (double(turn) * kSmallCount);
    state.counters["ref_checks/file"] = curlChecks / (double(turn) * kSmallCount);
    state.counters["ref2_requests/file"] = curl2Requests / (double(turn) * kSmallCount);
    std::fprintf(stderr, "requests of the executor's uploads, by kind (one turn, latest 4,000 at most):\n");
    for (const auto& [kind, n] : oursKinds) std::fprintf(stderr, "  %6lld %s\n", (long long)n, kind.c_str());
}
BENCHMARK(SmallFileUploads)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
}  // namespace
