// One request of a small first sync fails (an error status, a dropped connection, a cut or
// invalid body, an answer after the client's time-out): the pass ends without a hang, nothing local is lost, and a
// following clean pass converges. The short form tries a few requests; built with
// PLEXO_FAULT_LOOP_EVERY_REQUEST it tries every request with every kind of fault.
#include <filesystem>

#include "tests/e2e/SyncWorld.h"

namespace fs = std::filesystem;

namespace plexo::e2e {
namespace {

struct FaultKind {
    const char* name;
    json fault;
};

const std::vector<FaultKind>& faultKinds() {
    static const std::vector<FaultKind> kinds = {
        {"Status500", {{"status", 500}, {"error", "INTERNAL_ERROR"}}},
        {"Drop", {{"action", "drop"}}},
        {"Truncate", {{"action", "truncate"}}},
        {"Malformed", {{"action", "malformed"}}},
        // Answered only after the client's shortened time-outs (kShortTimeout) ran out.
        {"Timeout", {{"delayMs", 5000}}},
    };
    return kinds;
}

constexpr std::chrono::milliseconds kShortTimeout{2000};
constexpr size_t kTimeoutKind = 4;

struct FaultCase {
    size_t kind = 0;  // in faultKinds()
    int request = 1;  // the failed request, counted from 1 once the controller starts
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << faultKinds()[c.kind].name << " on request " << c.request; }

std::string caseName(const ::testing::TestParamInfo<FaultCase>& info) {
    return std::string(faultKinds()[info.param.kind].name) + "Request" + std::to_string(info.param.request);
}

const std::map<std::string, std::string> kServerFiles = {
    {"/Docs/a.txt", "alpha"}, {"/Docs/Deep/b.txt", "bravo bravo"}, {"/c.bin", std::string(70000, 'c')}};
// Enough local folders and files that a clean pass makes more requests than the long form fails
// (about 28: each new folder one, each new file two).
const std::map<std::string, std::string> kLocalFiles = {
    {"/added.txt", "added locally"},       {"/Local/d.bin", std::string(90000, 'd')},
    {"/Local/e.txt", "e"},                 {"/Local/Sub/f.txt", "f in a sub-folder"},
    {"/Notes/g.txt", "g"},                 {"/Notes/h.bin", std::string(20000, 'h')},
    {"/Notes/Deep/i.txt", "i, deeper"},    {"/j.txt", "j at the top"}};

class FaultLoopTest : public SyncWorld, public ::testing::WithParamInterface<FaultCase> {
protected:
    void SetUp() override {
        SyncWorld::SetUp();
        // In the session's home, before the scenario's first request.
        if (GetParam().kind == kTimeoutKind) setRequestTimeouts(kShortTimeout);
    }
    void TearDown() override {
        SyncWorld::TearDown();
        setRequestTimeouts(std::nullopt);  // the session's home stays until the test ends
    }
    void runScenario() {
        act({{"op", "mkdir"}, {"parentPath", "/"}, {"name", "Docs"}});
        act({{"op", "mkdir"}, {"parentPath", "/Docs"}, {"name", "Deep"}});
        for (const auto& [path, bytes] : kServerFiles) {
            auto slash = path.rfind('/');
            act({{"op", "upload"}, {"parentPath", slash == 0 ? std::string("/") : path.substr(0, slash)},
                 {"name", path.substr(slash + 1)}, {"content", bytes}});
        }
        for (const auto& [path, bytes] : kLocalFiles) writeFile(my() + path, bytes);
        syncPersonalDrive();
        signIn();
        client("control").Delete("/_control/requests");
        json fault = faultKinds()[GetParam().kind].fault;
        fault["skip"] = GetParam().request - 1;
        fault["count"] = 1;
        control("/_control/faults", fault);
        startController();
        // The pass with the fault ends: no hang.
        EXPECT_TRUE(waitUntilIdle(60s)) << "no end with " << fault;
        // A late answer is logged when the emulator sends it, after the client gave up on it.
        json requests;
        pumpUntil([&] { return (requests = controlGet("/_control/requests")).size() >= static_cast<size_t>(GetParam().request); },
                  10s);
        made_ = requests.size();
        if (made_ >= static_cast<size_t>(GetParam().request)) {
            const json& hit = requests[GetParam().request - 1];
            failed_ = hit.value("host", "") + " " + hit.value("method", "") + " " + hit.value("path", "") + " -> " +
                      std::to_string(hit.value("status", 0));
        }
        client("control").Delete("/_control/faults");
        expectLocalFilesWhole();
    }
    void expectLocalFilesWhole() {
        for (const auto& [path, bytes] : kLocalFiles) {
            ASSERT_TRUE(fs::exists(my() + path)) << path;
            EXPECT_EQ(fileHash(my() + path), sha256(bytes)) << path;
        }
    }
    // A clean pass afterwards: the three sides agree.
    void expectConverged() {
        ASSERT_TRUE(waitUntilIdle(60s));
        Snapshot server = serverTree();
        Snapshot local = localTree(my());
        EXPECT_EQ(treeDifferences(local, server), "") << "local:\n" << printSnapshot(local) << "server:\n" << printSnapshot(server);
        for (const auto& [path, bytes] : kServerFiles)
            EXPECT_TRUE(local.count(path)) << path;
        for (const auto& [path, bytes] : kLocalFiles) {
            ASSERT_TRUE(server.count(path)) << path;
            EXPECT_EQ(server[path].hash, sha256(bytes)) << path;
            EXPECT_TRUE(hasRow(std::string("/") + KQCommonDef::kPersonalRootName + path)) << path;
        }
        expectLocalFilesWhole();
    }
    size_t made_ = 0;
    std::string failed_;  // the failed request, as the emulator logged it
};

TEST_P(FaultLoopTest, ThePassEndsAndTheNextConverges) {
    runScenario();
    // Every case fails a request the pass really makes: none is skipped.
    ASSERT_GE(made_, static_cast<size_t>(GetParam().request))
        << "the pass made only " << made_ << " requests: the scenario is too small for this case";
    SCOPED_TRACE("failed request: " + failed_);
    std::printf("failed request: %s\n", failed_.c_str());
    // The next sign-in retries what failed, with the usual time-outs.
    setRequestTimeouts(std::nullopt);
    restartSync();
    expectConverged();
}

#ifdef PLEXO_FAULT_LOOP_EVERY_REQUEST
// Every request of the scenario up to this many (a clean pass makes more), with every kind of fault.
constexpr int kMostRequests = 24;
std::vector<FaultCase> everyCase() {
    std::vector<FaultCase> cases;
    for (size_t kind = 0; kind < faultKinds().size(); ++kind)
        for (int request = 1; request <= kMostRequests; ++request) cases.push_back({kind, request});
    return cases;
}
INSTANTIATE_TEST_SUITE_P(EveryRequest, FaultLoopTest, ::testing::ValuesIn(everyCase()), caseName);
#else
INSTANTIATE_TEST_SUITE_P(SomeRequests, FaultLoopTest,
                         ::testing::Values(FaultCase{0, 1}, FaultCase{1, 3}, FaultCase{2, 6}, FaultCase{3, 9},
                                           FaultCase{0, 11}, FaultCase{1, 13}, FaultCase{4, 2}, FaultCase{4, 10}),
                         caseName);
#endif

}  // namespace
}  // namespace plexo::e2e
