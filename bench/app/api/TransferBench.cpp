// Upload and download throughput of a 256 MiB file to the emulator, against the curl tool
// doing the same transfers to the same emulator in the same run. Counters: ours and curl in
// MiB/s and their ratio (ours / curl).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/api/FileStorageRequest.h"
#include "app/api/KQNetworkOperations.h"
#include "app/api/KQStorageNetwork.h"
#include "app/core/KQPreferences.h"
#include "app/session/KQLoginCookieManager.h"
#include "app/sync/tree/KQMergeFile.h"
#include "app/transport/KQDomainConfig.h"
#include "app/transport/KQHostTable.h"
#include "app/transport/KQUserInfo.h"
#include "platform/foundation/PropertyList.h"
#include "platform/net/HTTPSession.h"
#include "tests/support/Emulator.h"
#include "tests/support/Process.h"
#include "tests/support/TempHome.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr uint64_t kSize = 256ull << 20;
constexpr uint64_t kPart = 10ull << 20;

struct World {
    plexo::test::TempHome home;
    plexo::test::EmulatorProcess emulator;
    platform::HTTPSession http;
    std::string idNo, rootKey, curl;
    int64_t location = 1;
    fs::path source;
    bool ok = false;

    json control(const std::string& method, const std::string& path, const json& body = nullptr) {
        platform::HTTPRequest r(emulator.controlUrl() + path, method);
        if (!body.is_null()) r.setBody(body.dump());
        auto done = std::make_shared<platform::Semaphore>(0);
        auto out = std::make_shared<std::string>();
        http.dataTask(r, [done, out](const platform::HTTPResponse& response) {
            *out = response.body;
            done->signal();
        })->start();
        if (!done->wait(std::chrono::seconds(60))) return nullptr;
        return json::parse(*out, nullptr, false);
    }

    World() {
        curl = plexo::test::findProgram("curl");
        if (!emulator.started() || curl.empty()) return;
        platform::Value::Dictionary hosts;
        for (auto role : KQHostTable::allRoles()) hosts[KQHostTable::roleName(role)] = emulator.url("api");
        hosts[KQHostTable::roleName(KQHostTable::kStorage)] = emulator.url("storage");
        fs::path deployment = KQDomainConfig::deploymentFilePath();
        fs::create_directories(deployment.parent_path());
        platform::PropertyList::writeFile(
            deployment.string(), platform::Value(platform::Value::Dictionary{{KQHostTable::kHostsKey, platform::Value(hosts)}}));
        KQDomainConfig::load();
        KQStorageNetwork::configure({home.cacheHome() / "plexodrive/downloads"});
        auto user = control("POST", "/_control/users", {{"loginId", "bench"}});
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
        KQLoginCookieManager::setCookies(cookies);
        KQUserInfo::singleUserInfo().setResourcelocation(location);
        KQPreferences::setUserIDNum(idNo);
        fs::create_directories(fs::path(KQPreferences::userConfigPath()).parent_path());
        platform::PropertyList::writeFile(KQPreferences::userConfigPath(), platform::Value(platform::Value::Dictionary{}));

        source = home.root() / "bench.bin";
        std::ofstream out(source, std::ios::binary);
        std::string chunk(1 << 20, '\0');
        uint64_t x = 88172645463325252ull;
        for (uint64_t written = 0; written < kSize; written += chunk.size()) {
            for (size_t i = 0; i < chunk.size(); i += 8) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                std::memcpy(chunk.data() + i, &x, 8);
            }
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
        out.close();
        // curl sends the parts from files of their own, cut once here.
        std::ifstream in(source, std::ios::binary);
        std::string part(kPart, '\0');
        for (uint64_t i = 0; i * kPart < kSize; ++i) {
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

    // The same parallel upload with curl: init, every part (five at a time), complete.
    bool curlUpload() {
        auto [check, error] = KQNetworkOperations::checkUpload(rootKey, location, "bench-curl.bin",
                                                               static_cast<int64_t>(kSize), "2024-01-01T00:00:00Z", true);
        if (!check) return false;
        std::string url = check->uploadUrl();
        std::string initOut;
        if (plexo::test::runCommand({curl, "-sS", "--max-time", "300", "-X", "POST", "--data-binary", "", "-H",
                                     "x-upload-content-length: " + std::to_string(kSize),
                                     url + "/parallel-upload-init.api?parallel-part-size=" + std::to_string(kPart) +
                                         "&writeMode=overwrite"},
                                    &initOut) != 0)
            return false;
        json init = json::parse(initOut, nullptr, false);
        if (!init.is_object()) {
            std::fprintf(stderr, "curl init: %s\n", initOut.c_str());
            return false;
        }
        std::string key = init.value("parallel-key", "");
        std::vector<std::string> argv{curl, "-sS", "--max-time", "300", "--parallel", "--parallel-max", "5"};
        bool first = true;
        for (const auto& p : init["part-info"]) {
            int64_t no = p.value("part-no", 0);
            if (!first) argv.push_back("--next");
            first = false;
            for (const std::string& a : {std::string("-o"), std::string("/dev/null"), std::string("-F"),
                                         "bench-curl.bin=@" + partPath(static_cast<uint64_t>(no)).string() +
                                             ";filename=bench-curl.bin",
                                         url + "/parallel-upload.api?parallel-part-no=" + std::to_string(no) +
                                             "&parallel-key=" + key + "&writeMode=overwrite"})
                argv.push_back(a);
        }
        std::string out;
        if (plexo::test::runCommand(argv, &out) != 0) {
            std::fprintf(stderr, "curl parts: %s\n", out.c_str());
            return false;
        }
        int rc = plexo::test::runCommand({curl, "-sS", "-f", "-o", "/dev/null", "--max-time", "300", "-X", "POST", "--data-binary", "",
                                          url + "/parallel-upload-complete.api?parallel-key=" + key +
                                              "&writeMode=overwrite"},
                                         &out);
        if (rc != 0) std::fprintf(stderr, "curl complete: %s\n", out.c_str());
        return rc == 0;
    }
};

World& world() {
    static World* w = new World();
    return *w;
}

void report(benchmark::State& state, double ours, double theirs, int runs) {
    const double mib = static_cast<double>(kSize) / (1 << 20);
    state.counters["ours_MiBps"] = mib * runs / ours;
    state.counters["curl_MiBps"] = mib * runs / theirs;
    state.counters["ratio"] = theirs / ours;
    state.SetBytesProcessed(static_cast<int64_t>(kSize) * runs);
}

void Upload256MiB(benchmark::State& state) {
    auto& w = world();
    if (!w.ok) return state.SkipWithError("emulator or curl missing");
    double ours = 0, theirs = 0;
    int runs = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto node = std::make_shared<KQMergeFile>();
        int64_t code = FileStorageRequest::uploadMergeFileWithFile(node, w.rootKey, w.source.string(), "bench.bin",
                                                                   static_cast<int64_t>(kSize), "2024-01-01T00:00:00Z",
                                                                   0, nullptr, true);
        double t = World::seconds(start);
        if (code != 0) return state.SkipWithError("upload failed");
        start = std::chrono::steady_clock::now();
        if (!w.curlUpload()) return state.SkipWithError("curl upload failed");
        theirs += World::seconds(start);
        ours += t;
        ++runs;
        state.SetIterationTime(t);
    }
    report(state, ours, theirs, runs);
}
BENCHMARK(Upload256MiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void Download256MiB(benchmark::State& state) {
    auto& w = world();
    if (!w.ok) return state.SkipWithError("emulator or curl missing");
    auto node = std::make_shared<KQMergeFile>();
    if (FileStorageRequest::uploadMergeFileWithFile(node, w.rootKey, w.source.string(), "down.bin",
                                                    static_cast<int64_t>(kSize), "2024-01-01T00:00:00Z", 0, nullptr,
                                                    true) != 0)
        return state.SkipWithError("upload failed");
    double ours = 0, theirs = 0;
    int runs = 0;
    fs::path dest = w.home.root() / "dest.bin", curlDest = w.home.root() / "curl.bin";
    fs::path temp = w.home.root() / "dest.download";
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        int64_t code = FileStorageRequest::downloadMergeFileWithFile(node, temp.string(), dest.string(),
                                                                     node->resourceKey(), std::nullopt, nullptr);
        double t = World::seconds(start);
        if (code != 0) return state.SkipWithError("download failed");
        auto info = KQNetworkOperations::getFileInfoWithResourceKey(node->resourceKey(), w.location);
        if (!info || !info->downloadUrl()) return state.SkipWithError("no download address");
        start = std::chrono::steady_clock::now();
        if (plexo::test::runCommand({w.curl, "-sS", "-f", "--max-time", "300", "-o", curlDest.string(),
                                     *info->downloadUrl()}) != 0)
            return state.SkipWithError("curl download failed");
        theirs += World::seconds(start);
        ours += t;
        ++runs;
        state.SetIterationTime(t);
    }
    report(state, ours, theirs, runs);
}
BENCHMARK(Download256MiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
