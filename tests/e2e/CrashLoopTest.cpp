// The crash loop: a client process syncs a tree changed on both sides and is killed with SIGKILL
// at a seeded point (a transfer in flight, a row write, the database conversion at sign-out, or
// any moment); a fresh process must then converge: the local tree equals the server tree, every
// local item has its row, and every file holds exactly the bytes last written on either side.
//   PLEXO_CRASH_KILLS  number of kills (default 20)
//   PLEXO_CRASH_SEED   seed of the points and contents (default fixed; printed)
//   PLEXO_CRASH_LOGS   a folder that keeps every child's log
//   PLEXO_CRASH_KIND   only this kind of point (0-5, as in pickKill), to hunt one case down
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <set>

#include "app/store/KQDBCipherHelper.h"
#include "tests/e2e/ChildWorld.h"

namespace plexo::e2e {
namespace {

namespace fs = std::filesystem;
using plexo::test::ChildProcess;

constexpr int kDefaultKills = 20;
constexpr uint64_t kDefaultSeed = 20261226;
// Every transfer request waits this long, so a kill after a transfer began lands while it runs.
constexpr int kTransferDelayMs = 150;
constexpr auto kChildBound = std::chrono::seconds(150);
constexpr int kKilledStatus = 128 + SIGKILL;
constexpr size_t kMiB = 1024 * 1024;

uint64_t envNumber(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

// Where a child is stopped. A marker is matched by the child itself (log line, row batch or
// conversion step); an empty marker is a kill by this process after delayMs from the start.
struct KillPoint {
    std::string marker;
    int occurrence = 1;
    int delayMs = 0;
    bool plainDatabase = false;  // the child starts on a plain database, so sign-out converts it
    std::string text() const {
        return (marker.empty() ? std::string("time") : marker) + " #" + std::to_string(occurrence) + " +" +
               std::to_string(delayMs) + " ms" + (plainDatabase ? " (plain database)" : "");
    }
};

class CrashLoopTest : public ChildWorld<> {
protected:
    CrashLoopTest() : ChildWorld("plexo-crash") {}
    void SetUp() override {
        ChildWorld::SetUp();
        if (HasFatalFailure()) return;
        // Storage transfers, and downloads through the file host (under any location prefix).
        for (const auto& [host, path] : {std::pair{"storage", "/up/*"}, std::pair{"storage", "/down/*"},
                                         std::pair{"file", "*/file/download.api"}})
            service_.control("/_control/faults", {{"host", host}, {"path", path}, {"count", -1}, {"delayMs", kTransferDelayMs}});
    }

    // ---- the two sides, with the bytes each file must end up with ----
    std::string bytes(size_t size, bool text) {
        std::string out(size, '\0');
        std::uniform_int_distribution<int> any(0, 255), letter('a', 'z');
        for (auto& c : out) c = static_cast<char>(text ? letter(rng_) : any(rng_));
        return out;
    }
    void writeLocal(const std::string& path, const std::string& content) {
        SyncSession::writeFile(my_.string() + path, content);
        expect(path, content);
    }
    void writeServer(const std::string& path, const std::string& content, bool existing) {
        const auto slash = path.rfind('/');
        json answer = existing ? service_.act({{"op", "modify"}, {"path", path}, {"content", content}})
                               : service_.act({{"op", "upload"}, {"parentPath", slash == 0 ? "/" : path.substr(0, slash)},
                                              {"name", path.substr(slash + 1)}, {"content", content}});
        ASSERT_TRUE(answer.contains("resourceKey")) << path << ": " << answer.dump();
        expect(path, content);
    }
    void makeServerFolder(const std::string& path) {
        const auto slash = path.rfind('/');
        service_.act({{"op", "mkdir"}, {"parentPath", slash == 0 ? "/" : path.substr(0, slash)}, {"name", path.substr(slash + 1)}});
        folders_.insert(path);
    }
    void removeServer(const std::string& path) {
        service_.act({{"op", "delete"}, {"path", path}});
        forget(path);
    }
    void expect(const std::string& path, const std::string& content) {
        expected_[path] = Entry{false, content.size(), sha256(content)};
        for (auto slash = path.rfind('/'); slash != 0 && slash != std::string::npos; slash = path.rfind('/', slash - 1))
            folders_.insert(path.substr(0, slash));
    }
    void forget(const std::string& path) {
        expected_.erase(path);
        folders_.erase(path);
    }
    // A file of one origin that is still there, picked at random.
    std::string pick(const std::string& prefix) {
        std::vector<std::string> found;
        for (const auto& [path, e] : expected_)
            if (path.rfind(prefix, 0) == 0) found.push_back(path);
        if (found.empty()) return "";
        return found[std::uniform_int_distribution<size_t>(0, found.size() - 1)(rng_)];
    }

    // First state: a server drive with a folder kept on the device and one left online, and a
    // local tree of its own; both come together in the first sync.
    void seed() {
        makeServerFolder("/Keep");
        makeServerFolder("/Online");
        writeServer("/Keep/k0.bin", bytes(3 * kMiB, true), false);
        writeServer("/Keep/k1.txt", bytes(900, true), false);
        writeServer("/Online/o0.txt", bytes(2000, true), false);
        writeServer("/Online/o1.bin", bytes(kMiB, true), false);
        writeLocal("/Up/u0.bin", bytes(3 * kMiB, false));
        writeLocal("/Up/u1.txt", bytes(500, true));
        writeLocal("/Up/Deep/u2.bin", bytes(kMiB + 17, false));
        writeLocal("/l.txt", bytes(64, true));
    }

    // Between two processes: new and edited files on both sides, now and then a deletion.
    void change(int round) {
        const std::string r = std::to_string(round);
        std::uniform_int_distribution<size_t> big(kMiB, 3 * kMiB), small(1, 8000);
        if (auto path = pick("/Up/"); !path.empty()) writeLocal(path, bytes(small(rng_) * 100, false));
        writeLocal("/Up/r" + r + ".bin", bytes(big(rng_), false));
        writeLocal("/Up/r" + r + ".txt", bytes(small(rng_), true));
        if (auto path = pick("/Keep/"); !path.empty()) writeServer(path, bytes(small(rng_) * 100, true), true);
        writeServer("/Keep/s" + r + ".bin", bytes(big(rng_), true), false);
        writeServer("/Online/s" + r + ".txt", bytes(small(rng_), true), false);
        // (A local item deleted while no client runs waits for the user's answer, so deletions
        // are made on the server.)
        if (round % 4 == 3)
            if (auto path = pick("/Keep/s"); !path.empty()) removeServer(path);
    }

    KillPoint pickKill(int round) {
        std::uniform_int_distribution<int> percent(0, 99);
        KillPoint k;
        static const int only = static_cast<int>(envNumber("PLEXO_CRASH_KIND", 6));
        switch (only < 6 ? only : round % 6) {
            case 0:  // an upload in flight
                k.marker = "upload file: ";
                k.occurrence = 1 + percent(rng_) % 2;
                k.delayMs = percent(rng_) * 3;
                break;
            case 1:  // a download just written, before its row
                k.marker = "file downloaded: ";
                k.delayMs = percent(rng_) % 20;
                break;
            case 2:  // around a batch of row writes
                k.marker = "row batch";
                k.delayMs = percent(rng_) % 30;
                break;
            case 3: {  // the conversion of the database at sign-out
                static const char* steps[] = {"log emptied", "copy written", "copy in place"};
                k.marker = steps[percent(rng_) % 3];
                k.plainDatabase = true;
                break;
            }
            case 4:  // a download in flight
                k.marker = "kept on the device";
                k.delayMs = 50 + percent(rng_) * 4;
                break;
            default:  // any moment, set-up and sign-in included
                k.delayMs = 100 + percent(rng_) * 20;
                break;
        }
        return k;
    }

    fs::path databasePath() const {
        for (const auto& e : fs::recursive_directory_iterator(home_->home()))
            if (e.is_regular_file() && e.path().extension() == ".db" && e.path().filename().string().find("tmp") == std::string::npos &&
                e.path().string().find("ZELTA PLEXO Drive") == std::string::npos)
                return e.path();
        return {};
    }

    // One child process; answers its exit status (-1 when it did not end in time).
    int runChild(const std::string& name, const KillPoint* kill, json* report) {
        const std::string reportFile = (dir_->path() / (name + ".json")).string();
        std::vector<std::string> argv{PLEXO_SYNC_CHILD, "--home", (dir_->path() / "world").string(), "--hosts",
                                      emu_->hostTable(), "--report", reportFile, "--keep", "/Keep"};
        if (kill && !kill->marker.empty())
            argv.insert(argv.end(), {"--kill", kill->marker + ":" + std::to_string(kill->occurrence) + ":" +
                                                   std::to_string(kill->delayMs)});
        fs::remove(reportFile);
        // A killed process never signs out: its session would count as another signed-in
        // device of the account. The earlier processes are all gone here.
        service_.control("/_control/sessions/expire", {{"user", std::string(SyncSession::kUser)}});
        lastLog_ = (dir_->path() / (name + ".log")).string();
        ChildProcess child(argv, lastLog_);
        int status = -1;
        if (kill && kill->marker.empty()) {
            status = child.wait(std::chrono::milliseconds(kill->delayMs));
            if (status == -1) status = child.stop(SIGKILL);
        } else {
            status = child.wait(kChildBound);
            if (status == -1) child.stop(SIGKILL);
        }
        if (report) *report = json::parse(std::ifstream(reportFile), nullptr, false);
        if (const char* keep = std::getenv("PLEXO_CRASH_LOGS")) {
            std::error_code ec;
            fs::create_directories(keep, ec);
            fs::copy_file(lastLog_, fs::path(keep) / (name + ".log"), fs::copy_options::overwrite_existing, ec);
        }
        return status;
    }
    std::string logTail() const { return SyncSession::tailOf(lastLog_); }

    // The three-way state after a clean process.
    void checkConverged(const json& report, const std::string& context) {
        Snapshot local = SyncSession::localTree(my_.string());
        Snapshot server = service_.serverTree("/");
        EXPECT_EQ(treeDifferences(local, server), "") << context << "local:\n" << printSnapshot(local) << "server:\n"
                                                      << printSnapshot(server);
        EXPECT_EQ(report.value("missingRows", json::array()), json::array()) << context;
        EXPECT_EQ(report.value("rowDifferences", std::string("no report")), "") << context;
        EXPECT_EQ(report.value("failedItems", json::array()), json::array()) << context;
        EXPECT_EQ(report.value("conflicts", json::array()), json::array()) << context;
        Snapshot want;
        for (const auto& path : folders_) want[path] = Entry{true, 0, ""};
        for (const auto& [path, e] : expected_) want[path] = e;
        std::string wrong;
        for (const auto& [path, e] : want) {
            auto s = server.find(path);
            auto l = local.find(path);
            if (s == server.end() || !(s->second == e)) wrong += "server lost or changed " + path + "\n";
            if (l == local.end() || !(l->second == e || (l->second.placeholder && l->second.size == e.size)))
                wrong += "local lost or changed " + path + "\n";
        }
        for (const auto& [path, e] : server)
            if (!want.count(path)) wrong += "unexpected on the server " + path + "\n";
        EXPECT_EQ(wrong, "") << context;
        // Nothing the client left half done stays behind as a hidden file.
        std::string hidden;
        for (auto it = fs::recursive_directory_iterator(my_); it != fs::recursive_directory_iterator(); ++it)
            if (it->path().filename().string()[0] == '.') hidden += it->path().string().substr(my_.string().size()) + "\n";
        EXPECT_EQ(hidden, "") << context;
        // The folder kept on the device holds content, never placeholders.
        for (const auto& path : placeholders(local)) EXPECT_NE(path.rfind("/Keep/", 0), 0u) << context << path;
    }

    std::mt19937_64 rng_;
    std::map<std::string, Entry> expected_;
    std::set<std::string> folders_;
    std::string lastLog_;
};

TEST_F(CrashLoopTest, AFreshProcessConvergesAfterEveryKill) {
    const int kills = static_cast<int>(envNumber("PLEXO_CRASH_KILLS", kDefaultKills));
    const uint64_t seedValue = envNumber("PLEXO_CRASH_SEED", kDefaultSeed);
    rng_.seed(seedValue);
    std::printf("crash loop: %d kills, seed %llu\n", kills, static_cast<unsigned long long>(seedValue));
    seed();
    int landed = 0;
    for (int round = 0; round < kills && !HasFailure(); ++round) {
        if (round > 0) change(round);
        const KillPoint kill = pickKill(round);
        // (Before the first process there is no database yet: a new one starts plain.)
        if (const fs::path db = databasePath(); kill.plainDatabase && !db.empty()) {
            if (KQDBCipherHelper::dbStatusWithPath(db.string()) == KQDBCipherHelper::kStatusEncrypted) {
                ASSERT_TRUE(KQDBCipherHelper::decryptDBWithPath(db.string(), KQDBCipherHelper::storedKey(db.string())));
            }
        }
        const std::string context = "round " + std::to_string(round) + ", kill at " + kill.text() + "\n";
        // (Local files are edited between processes only: a file edited again after the kill
        // cut its upload's record has no base left, and its two versions rightly meet as a
        // conflict.)
        const int status = runChild("killed-" + std::to_string(round), &kill, nullptr);
        ASSERT_TRUE(status == kKilledStatus || status == 0) << context << "status " << status << "\n" << logTail();
        if (status == kKilledStatus) ++landed;
        else std::printf("%snot reached (the process ended first)\n", context.c_str());

        json report;
        const int clean = runChild("clean-" + std::to_string(round), nullptr, &report);
        ASSERT_EQ(clean, 0) << context << logTail();
        checkConverged(report, context);
    }
    std::printf("crash loop: %d of %d kills landed\n", landed, kills);
    EXPECT_GE(landed, kills - (kills + 4) / 5) << "too few kill points were reached";
}

}  // namespace
}  // namespace plexo::e2e
