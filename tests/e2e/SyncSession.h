#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/core/KQCommonDef.h"
#include "app/core/KQPreferences.h"
#include "app/log/KQLog.h"
#include "app/push/KQLoginManager+MQTT.h"
#include "app/push/KQMQTTManager.h"
#include "app/session/KQLoginCookieManager.h"
#include "app/session/KQLoginManager.h"
#include "app/shell/AppWiring.h"
#include "app/sync/engine/SyncPassLine.h"
#include "app/store/KQDBMgr.h"
#include "app/store/KQLocalSyncInfo.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/sync/engine/SessionServices.h"
#include "app/transport/KQUserInfo.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/app/support/EmulatorSession.h"
#include "tests/support/Emulator.h"
#include "tests/support/TempHome.h"

namespace plexo::test {
class LibrarySignIn;
}

namespace plexo::e2e {

using json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One file or folder as a side holds it: relative path below the sync root (local) or the
// drive (server), folder flag, size and content hash.
// A local placeholder (online-only file) has no content to hash: it matches its server file by
// size alone.
struct Entry {
    bool folder = false;
    uint64_t size = 0;
    std::string hash;
    bool placeholder = false;
    bool operator==(const Entry&) const = default;
};
using Snapshot = std::map<std::string, Entry>;
void PrintTo(const Entry& e, std::ostream* os);

// Differences between a local and a server tree, one line each ("" when they agree).
std::string treeDifferences(const Snapshot& local, const Snapshot& server);
// The placeholders of a local tree.
std::vector<std::string> placeholders(const Snapshot& local);

std::string sha256(const std::string& bytes);
std::string fileHash(const std::filesystem::path& path);
std::string printSnapshot(const Snapshot& s);

// The whole application wired as the shell wires it, against the emulator and a broker, with a
// signed-in user, the user's database and a sync root with its four root folders in a
// temporary home. The caller then starts the real sync controller and waits until it is idle.
// Free of the test framework, so benchmarks and child processes use it too; a failed set-up
// throws std::runtime_error.
class SyncSession {
public:
    static constexpr const char* kUser = "1001";
    static constexpr const char* kOther = "2002";

    struct Options {
        // Adopt this home (kept afterwards) instead of a fresh temporary one.
        std::filesystem::path homeRoot;
        // Use a running emulator (its host table line, as it printed it) instead of starting
        // one with its own broker; the deployment file is then the one already in the home.
        std::string emulatorHostTable;
        // Make the two users on the emulator (off when a previous process already did).
        bool makeUsers = true;
        // The row writer's timing, given before the writer is first used (unset: its own).
        std::optional<KQSyncDataBaseMgr::Timing> writerTiming;
        // Told of the row writer's passes from its first one on.
        KQSyncDataBaseMgr::BatchObserver batchObserver;
        // The mass-delete guard's pause, given before the wiring makes the guard (unset: its own).
        std::optional<std::chrono::milliseconds> deleteAlertPause;
        // Keep the sync root an adopted home's settings already name (a previous process moved it).
        bool keepStoredRoot = false;
    };
    SyncSession();
    explicit SyncSession(Options options);
    virtual ~SyncSession();
    SyncSession(const SyncSession&) = delete;
    SyncSession& operator=(const SyncSession&) = delete;

    // Starts what the session needs (emulator, home, users, database, sync root).
    void setUp();
    // Stops synchronisation as logout does and closes the database.
    void tearDown();

    // Takes the service's addresses from a host table line without any set-up: for a process
    // that only acts on and reads the service while child processes run the client.
    void useService(const std::string& hostTable);
    std::string url(const std::string& kind) const;
    // The host table line of the emulator (for a child process).
    const std::string& hostTable() const { return hostTable_; }

    // ---- the service, as other users and the test see it ----
    httplib::Client client(const std::string& kind) const;
    json control(const std::string& path, const json& body = json::object()) const;
    json controlGet(const std::string& path, const httplib::Params& params = {}) const;
    // Acts as a user on the server (default: the signed-in user) through the control interface.
    json act(json body) const;
    // Waits until the emulator published every notice still queued (a large set-up leaves a long
    // queue); false when they are not out within about five minutes.
    bool flushNotices() const;
    // An item by path in the user's personal drive, or in `drive` (a group or shared drive id).
    json item(const std::string& path, const std::string& user = kUser, const std::string& drive = "") const;
    std::string content(const std::string& key) const;
    // The server tree below a drive path of the user ("/" for the personal drive).
    Snapshot serverTree(const std::string& path = "/", const std::string& user = kUser, const std::string& drive = "") const;
    // The sequence number of the emulator's latest logged request (0 when none).
    int64_t lastRequest() const;
    // Requests of the client after the logged request `since` that change something on the
    // server (uploads, copies, moves, renames, deletions, new folders), as "METHOD path status".
    std::vector<std::string> writeRequests(int64_t since = 0) const;

    // ---- the local side ----
    std::string my() const { return syncRoot + "/" + KQCommonDef::kPersonalRootName; }
    // The tree below a local folder, relative to it; the root folders' display files and the
    // client's own hidden files are left out.
    static Snapshot localTree(const std::string& folder);
    static void writeFile(const std::filesystem::path& path, const std::string& bytes);
    // Runs local file operations in a child process, as the user's own programs make them: the
    // watcher leaves out the changes of the client's own process. The child keeps to file
    // operations, repeatable ones (a hung child is replaced); a throw fails it. Returns whether
    // it succeeded.
    static bool inAnotherProcess(const std::function<void()>& change);
    // For scenarios whose clients run in child processes: an emulator with its broker and both
    // users, which this session (never signed in) talks to; none when it did not start.
    std::unique_ptr<plexo::test::EmulatorProcess> serveChildren();
    // The last bytes of a (child's log) file.
    static std::string tailOf(const std::string& file, size_t bytes = 6000);

    // ---- the database ----
    // The file row of a path relative to the sync root, if any.
    bool hasRow(const std::string& relative) const;
    // Item rows below a local folder (relative to the sync root) against the server items below a
    // drive path: a missing or left-over row, or a row naming another resource key, one line each.
    std::string rowDifferences(const std::string& localFolder, const std::string& serverPath = "/",
                               const std::string& user = kUser) const;
    // The local paths of the failed items.
    std::vector<std::string> failedItems() const;

    // ---- the sync ----
    // Adds the personal drive (or a folder of it) as a synced folder.
    void syncPersonalDrive();
    // Signs the session in, opens the push channel and starts the controller as the shell does.
    void startSync();
    // Stops synchronisation as logout does (the database closes), and opens the user's database
    // again so that startSync() can follow, as a later sign-in would.
    void stopSync();
    // The two halves of startSync: the sign-in (with the push channel), then the controller.
    void signIn();
    void startController();
    // Stops synchronisation as logout does, then signs in and starts it again (the next
    // sign-in retries what failed).
    void restartSync();
    // Runs the main queue until the controller reports every task finished and stays idle.
    bool waitUntilIdle(Clock::duration bound = 120s);
    // Shortens every request time-out of the client to the limit (none: back to the defaults).
    static void setRequestTimeouts(std::optional<std::chrono::milliseconds> limit);
    bool pumpUntil(const std::function<bool()>& done, Clock::duration bound = 90s);
    void pumpFor(Clock::duration d) { pumpUntil([] { return false; }, d); }
    // Runs the main queue until the broker acknowledged the push channel's subscription of the
    // topic (so that a server change made afterwards reaches the client by push).
    bool waitUntilSubscribed(const std::string& topic = kUser, Clock::duration bound = 60s);
    // The states posted with the sync-state notification so far.
    std::vector<int64_t> states() const;
    // The line the controller's passes run in; the session makes the controller around it
    // before the wiring runs.
    static SyncPassLine& passLine();

    const plexo::test::TempHome& home() const { return *home_; }
    // The emulator this session started (none when it uses a running one).
    plexo::test::EmulatorProcess* emulator() const { return emu_.get(); }

    std::shared_ptr<KQDBMgr> db;
    std::string syncRoot;
    std::string rootKey;
    std::atomic<int> loginStatus{2};
    // The sign-in through the login library (made at the first sign-in).
    plexo::test::LibrarySignIn* librarySignIn() const { return library_.get(); }

private:
    std::unique_ptr<plexo::test::LibrarySignIn> library_;
    class StderrSink : public LogFileSink {
    public:
        void logInfo(const std::string& c, const std::string& m) override { out("I", c, m); }
        void logError(const std::string& c, const std::string& m) override { out("E", c, m); }
        void logFatal(const std::string& c, const std::string& m) override { out("F", c, m); }

    private:
        static void out(const char* level, const std::string& c, const std::string& m) {
            std::fprintf(stderr, "%s [%s] %s\n", level, c.c_str(), m.c_str());
        }
    };
    Options options_;
    std::unique_ptr<plexo::test::TempHome> home_;
    std::unique_ptr<plexo::test::EmulatorProcess> emu_;
    std::string hostTable_;
    std::map<std::string, std::string> urls_;
    StderrSink stderrSink_;
    mutable std::mutex mutex_;
    std::vector<int64_t> states_;
    platform::NotificationCenter::ObserverToken stateToken_ = 0;
    bool started_ = false;
};

}  // namespace plexo::e2e
