// The server side of a full pass build: a synced folder of 50,000 files in 2,500 folders loaded
// from the emulator through the whole-subtree load, against curl making the same requests (the
// ones the emulator logged for the build) in one run. Counters: items per second, the number
// of requests, and the ratio of our time to curl's, so the client's cost over the wire shows.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/core/KQCommonDef.h"
#include "app/core/KQPreferences.h"
#include "app/session/KQLoginCookieManager.h"
#include "app/store/KQDBMgr.h"
#include "app/store/KQLocalSyncInfo.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/sync/tree/KQTreeNodeManger.h"
#include "app/transport/KQResourceConfig.h"
#include "app/transport/KQUserInfo.h"
#include "bench/support/KeptWorld.h"
#include "platform/net/HTTPSession.h"
#include "tests/app/support/EmulatorSession.h"
#include "tests/support/Process.h"
#include "tests/support/ReadyTree.h"
#include "tests/support/TempHome.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int kFolders = 2500;
constexpr int kFilesPerFolder = 20;

// Room for every request of one build, whatever else the build asks besides the drive API.
constexpr size_t kRequestLogSize = 1000000;

plexo::test::EmulatorProcess::Options emulatorOptions() {
    plexo::test::EmulatorProcess::Options o;
    o.requestLogSize = kRequestLogSize;
    return o;
}

struct World {
    plexo::test::TempHome home;
    plexo::test::EmulatorProcess emulator{emulatorOptions()};
    platform::HTTPSession http;
    std::shared_ptr<plexo::test::TestTreeDelegate> delegate = std::make_shared<plexo::test::TestTreeDelegate>();
    std::string curl, cookieHeader, root;
    bool ok = false;

    json control(const std::string& method, const std::string& path, const json& body = nullptr) {
        platform::HTTPRequest r(emulator.controlUrl() + path, method);
        if (!body.is_null()) r.setBody(body.dump());
        r.timeout = std::chrono::seconds(600);
        r.idleTimeout = std::chrono::seconds(600);
        auto done = std::make_shared<platform::Semaphore>(0);
        auto out = std::make_shared<std::string>();
        http.dataTask(r, [done, out](const platform::HTTPResponse& response) {
            *out = response.body;
            done->signal();
        })->start();
        if (!done->wait(std::chrono::seconds(600))) return nullptr;
        return json::parse(*out, nullptr, false);
    }

    World() {
        curl = plexo::test::findProgram("curl");
        if (!emulator.started() || curl.empty()) return;
        plexo::test::writeEmulatorDeployment(emulator);
        KQResourceConfig::clearConfig();
        auto user = control("POST", "/_control/users", {{"idNo", "1001"}, {"loginId", "bench"}});
        auto login = control("POST", "/_control/login", {{"user", "1001"}});
        cookieHeader = login.value("cookieHeader", "");
        KQLoginCookieManager::setCookies(plexo::test::cookiesFromLogin(login));
        KQPreferences::setUserIDNum(std::string("1001"));
        KQUserInfo::singleUserInfo().setResourcelocation(user.value("resourceLocation", int64_t{1}));
        KQUserInfo::singleUserInfo().setIsUserivatefolder(true);
        control("POST", "/_control/act", {{"user", "1001"}, {"op", "mkdir"}, {"parentPath", "/"}, {"name", "Bench"}});
        auto made = control("POST", "/_control/act",
                            {{"user", "1001"}, {"op", "populate"}, {"parentPath", "/Bench/"}, {"folders", kFolders},
                             {"filesPerFolder", kFilesPerFolder}});
        if (made.value("files", 0) != kFolders * kFilesPerFolder) return;

        root = (home.home() / "ZELTA PLEXO Drive").string();
        for (const char* name : {KQCommonDef::kPersonalRootName, KQCommonDef::kShareRootName, KQCommonDef::kGroupRootName,
                                 KQCommonDef::kPublicRootName})
            fs::create_directories(root + "/" + name);
        auto db = KQSyncDataBaseMgr::shareManager().setupDatabaseWithUser(std::string("user1001"), std::string("1001"));
        if (!db) return;
        KQLocalSyncInfo synced;
        synced.setLocalPath(root + "/My Drive.localized/Bench");
        synced.setServerPath(std::string("/My Drive.localized/Bench"));
        synced.setSyncInfoType(kKQSyncTargetPersonal);
        synced.setIsDir(1);
        synced.setResourceKey(std::string("bench"));
        db->addConfigInfo(&synced);
        KQSyncDataBaseMgr::shareManager().reloadSyncConfig();
        KQCoreSyncController::sharedInstance().syncEngine().markPassStarted();
        delegate->rootPath = root;
        delegate->stopOnFailure = false;
        KQTreeNodeManger::shareManager().setDelegate(delegate);
        ok = true;
    }

    // One build of the server side; the number of nodes it made.
    size_t build() {
        auto& m = KQTreeNodeManger::shareManager();
        m.clean();
        m.setup();
        if (!m.loadLocalAllSubItemsOld()) return 0;
        if (!m.loadServerListForNode(m.getPersonalRootNode())) return 0;
        auto bench = m.getPersonalRootNode()->getSubFolderByNameHash("Bench");
        if (!bench) return 0;
        size_t n = 0;
        for (const auto& folder : bench->subFolders()) n += 1 + folder->subFiles().size();
        return n;
    }

    // The requests of the last build replayed by one curl run (one connection, kept alive).
    bool curlReplay(const json& log) {
        fs::path config = home.root() / "curl.cfg";
        std::ofstream out(config);
        bool first = true;
        for (const auto& r : log) {
            if (!first) out << "next\n";
            first = false;
            std::string url = emulator.url("api") + r.value("path", "");
            std::string query;
            const std::string body = r.value("body", "");
            const bool post = r.value("method", "GET") == "POST";
            const json params = r.value("params", json::object());
            for (const auto& [k, v] : params.items()) {
                if (post && body.find(k + "=") != std::string::npos) continue;  // sent in the body
                const json values = v.is_array() ? v : json::array({v});
                for (const auto& one : values)
                    query += (query.empty() ? "?" : "&") + k + "=" + (one.is_string() ? one.get<std::string>() : one.dump());
            }
            if (post) {
                out << "request = \"POST\"\n";
                out << "data-binary = " << json(body).dump() << "\n";
            }
            out << "url = " << json(url + query).dump() << "\n";
            out << "header = " << json("Cookie: " + cookieHeader).dump() << "\n";
            out << "output = \"/dev/null\"\n";
            out << "silent\n";
        }
        out.close();
        std::string output;
        return plexo::test::runCommand({curl, "-K", config.string()}, &output) == 0;
    }
};

World& world() { return plexo::bench::keptWorld<World>(); }

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void FullServerBuild50k(benchmark::State& state) {
    auto& w = world();
    if (!w.ok) return state.SkipWithError("emulator or curl missing");
    double ours = 0, theirs = 0;
    size_t items = 0, requests = 0;
    int runs = 0;
    for (auto _ : state) {
        w.control("DELETE", "/_control/requests");
        auto start = std::chrono::steady_clock::now();
        std::thread pass([&] { items = w.build(); });  // the facade never blocks the main thread
        pass.join();
        double t = seconds(start);
        if (items != static_cast<size_t>(kFolders * (kFilesPerFolder + 1)))
            return state.SkipWithError("build incomplete");
        json log = w.control("GET", "/_control/requests?host=api");
        if (!log.is_array() || log.empty()) return state.SkipWithError("the request log holds no drive API request");
        requests = log.size();
        start = std::chrono::steady_clock::now();
        if (!w.curlReplay(log)) return state.SkipWithError("curl replay failed");
        theirs += seconds(start);
        ours += t;
        ++runs;
        state.SetIterationTime(t);
    }
    state.counters["items_per_s"] = static_cast<double>(items) * runs / ours;
    state.counters["requests"] = static_cast<double>(requests);
    state.counters["curl_s"] = theirs / runs;
    state.counters["ratio"] = ours / theirs;
    state.SetItemsProcessed(static_cast<int64_t>(items) * runs);
}
BENCHMARK(FullServerBuild50k)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

