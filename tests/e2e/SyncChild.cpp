// A client process for the crash loop: adopts a home and a running emulator, syncs the personal
// drive until idle, keeps one folder on the device, writes a report and signs out (which
// encrypts a plain database at close). It can stop itself with SIGKILL at a chosen point:
//   --kill <marker>:<occurrence>:<delay ms>
// where marker is a fragment of a log line, "row batch" (a batch of item rows was written) or a
// step of the database conversion ("log emptied", "copy written", "copy in place").
// As a second home running beside a scenario's client: --ready FILE is written once the first
// sync is done, and the client keeps running until FILE given by --until exists; with
// --machine-id HEX (as root) it is another device, with that machine id.
// --move-root PATH moves the sync root there through the preferences document once the first
// sync is done; its file calls pass as markers "created <path>" and "removed <path>". With
// --keep-root 1 the process syncs the root the home's settings name (a killed move's).
#include <execinfo.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "app/sync/engine/ConflictPrompt.h"
#include "app/ui/preferences/KQPreferenceDocument.h"
#include "tests/e2e/SyncSession.h"
#include "tests/support/ConversionSteps.h"

namespace plexo::e2e {
namespace {

struct KillPoint {
    std::string marker;
    int occurrence = 0;
    int delayMs = 0;
};

// Read by the log lines of worker threads until the process ends: never destroyed at exit.
KillPoint& gKill = *new KillPoint;
std::atomic<int> gSeen{0};
std::atomic<bool> gArmed{false};

[[noreturn]] void killNow() {
    ::kill(::getpid(), SIGKILL);
    for (;;) ::pause();
}

// Counts one passing of a marker; at the chosen one, SIGKILL now or after the delay.
void passed(const std::string& where) {
    if (gKill.marker.empty() || where.find(gKill.marker) == std::string::npos) return;
    if (gSeen.fetch_add(1) + 1 != gKill.occurrence || gArmed.exchange(true)) return;
    std::fprintf(stderr, "crash point: %s #%d +%d ms\n", gKill.marker.c_str(), gKill.occurrence, gKill.delayMs);
    std::fflush(stderr);
    if (gKill.delayMs <= 0) killNow();
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(gKill.delayMs));
        killNow();
    }).detach();
}

// The conversion's steps, and the files a move of the sync root makes and removes.
class FileSteps : public plexo::test::ConversionSteps {
public:
    using ConversionSteps::ConversionSteps;
    int open(const std::string& path, int flags, mode_t mode) override {
        const int fd = target().open(path, flags, mode);
        const int err = errno;
        if (fd >= 0 && (flags & O_CREAT)) passed("created " + path);
        errno = err;
        return fd;
    }
    int unlink(const std::string& path) override {
        const int rc = target().unlink(path);
        const int err = errno;
        if (rc == 0) passed("removed " + path);
        errno = err;
        return rc;
    }
};

// Every log line goes to the error stream (the parent keeps it in a file) and past the markers.
class MarkerSink : public LogFileSink {
public:
    void logInfo(const std::string& c, const std::string& m) override { out("I", c, m); }
    void logError(const std::string& c, const std::string& m) override { out("E", c, m); }
    void logFatal(const std::string& c, const std::string& m) override { out("F", c, m); }

private:
    void out(const char* level, const std::string& c, const std::string& m) {
        {
            std::lock_guard lock(mutex_);
            std::fprintf(stderr, "%s [%s] %s\n", level, c.c_str(), m.c_str());
        }
        passed(m);
    }
    std::mutex mutex_;
};

// An abort leaves its stack in the log.
void onAbort(int) {
    void* frames[64];
    int n = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, n, 2);
    ::signal(SIGABRT, SIG_DFL);
    ::raise(SIGABRT);
}

// Conflicts the engine raised (a process that was only killed, never raced by an edit,
// should find none); each is skipped.
std::mutex gConflictsMutex;
json gConflicts = json::array();

long answerConflict(const ConflictAlertRequest& request) {
    const std::string text = request.view.localFileInfo + " | local " + request.view.timeTextField + " | server " +
                             request.view.serverTimeTextField + (request.hasDatabaseRecord ? " | with row" : " | no row");
    std::fprintf(stderr, "conflict: %s\n", text.c_str());
    std::lock_guard lock(gConflictsMutex);
    gConflicts.push_back(text);
    return ConflictPrompt::kResponseSkip;
}

// A mount namespace of its own in which a file of the home stands over /etc/machine-id.
bool becomeAnotherDevice(const std::string& home, const std::string& machineId) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    const std::string file = home + "/machine-id";
    std::ofstream(file) << machineId << "\n";
    return ::mount(file.c_str(), "/etc/machine-id", nullptr, MS_BIND, nullptr) == 0;
}

bool parseKill(const std::string& text, KillPoint* out) {
    size_t a = text.rfind(':');
    if (a == std::string::npos || a == 0) return false;
    size_t b = text.rfind(':', a - 1);
    if (b == std::string::npos) return false;
    out->marker = text.substr(0, b);
    out->occurrence = std::atoi(text.substr(b + 1, a - b - 1).c_str());
    out->delayMs = std::atoi(text.substr(a + 1).c_str());
    return !out->marker.empty() && out->occurrence > 0;
}

int run(int argc, char** argv) {
    std::string home, hosts, report, keep, ready, until, moveRoot, machineId;
    bool keepRoot = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i], value = argv[i + 1];
        if (key == "--home") home = value;
        else if (key == "--hosts") hosts = value;
        else if (key == "--report") report = value;
        else if (key == "--keep") keep = value;
        else if (key == "--ready") ready = value;
        else if (key == "--until") until = value;
        else if (key == "--move-root") moveRoot = value;
        else if (key == "--keep-root") keepRoot = value == "1";
        else if (key == "--machine-id") machineId = value;
        else if (key == "--kill" && !parseKill(value, &gKill)) return 64;
    }
    if (home.empty() || hosts.empty() || report.empty()) {
        std::fprintf(stderr, "usage: --home DIR --hosts JSON --report FILE [--keep FOLDER] [--kill M:N:MS] [--ready FILE --until FILE] [--move-root PATH] [--keep-root 1] [--machine-id HEX]\n");
        return 64;
    }
    // Another device: this process alone sees its own machine id (root only).
    if (!machineId.empty() && !becomeAnotherDevice(home, machineId)) {
        std::fprintf(stderr, "cannot take the machine id %s: %s\n", machineId.c_str(), std::strerror(errno));
        return 65;
    }
    ::signal(SIGABRT, onAbort);
    // The markers need this process's own sink.
    ::unsetenv("PLEXO_E2E_LOG");
    // Worker threads may still log while the process exits: the sink is never destroyed (held
    // by a global, so the leak checker sees it kept).
    static MarkerSink* const sink = new MarkerSink;
    KQLogSetFileSink(sink);
    // The database conversion's steps are seen in its file calls; kept for the process's life,
    // as every thread reaches it.
    platform::FileSystem::setCurrent(new FileSteps([](const char* step) { passed(step); }));

    // Rows are written soon after they queue up, so kills land between many row writes.
    SyncSession::Options options{home, hosts, false};
    options.keepStoredRoot = keepRoot;
    options.writerTiming = KQSyncDataBaseMgr::Timing{std::chrono::milliseconds(200), std::chrono::milliseconds(100)};
    options.batchObserver = [](const std::vector<KQFileInformationDB>&, bool stored) {
        if (stored) passed("row batch");
    };
    SyncSession session(options);
    try {
        session.setUp();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "set-up failed: %s\n", e.what());
        return 2;
    }
    // The wiring installs the application's own sink and conflict prompt.
    KQLogSetFileSink(sink);
    ConflictPrompt::setAlertPresenter(answerConflict);
    // The synced folder is added once; a later process finds it in the database.
    auto pairs = session.db->getConfigInfoList();
    if (!pairs || pairs->empty()) session.syncPersonalDrive();
    try {
        session.startSync();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sign-in failed: %s\n", e.what());
        return 2;
    }
    bool idle = session.waitUntilIdle(90s);
    if (idle && !keep.empty()) {
        // Kept on the device: its files come down with their content.
        passed("kept on the device");
        KQCoreSyncController::addTaskToJobQueue(session.my() + keep + "/", kKQChangeEventLocalUserStore);
        idle = session.waitUntilIdle(90s);
    }
    if (idle && !moveRoot.empty()) {
        session.pumpUntil([] { return KQSyncDataBaseMgr::shareManager().isCompletedSaveFilesToDB(); }, 20s);
        const json whole = {{"fullPath", std::string("/") + KQCommonDef::kPersonalRootName}, {"isFolder", 1},
                            {"syncType", 0}, {"resourceKey", session.rootKey}, {"resourceLocation", 0}};
        auto doc = std::make_shared<KQPreferenceDocument>();
        const bool moved = doc->startSyncWithSyncPath(moveRoot, json::array({whole}), {});
        std::fprintf(stderr, "sync root move answered %d\n", moved ? 1 : 0);
        idle = session.waitUntilIdle(90s);
    }
    if (idle && !ready.empty()) {
        std::ofstream(ready) << "ready\n";
        session.pumpUntil([&] { return std::filesystem::exists(until); }, 120s);
        idle = session.waitUntilIdle(90s);
    }
    // Every local item has its row once the row writer has caught up.
    session.pumpUntil([] { return KQSyncDataBaseMgr::shareManager().isCompletedSaveFilesToDB(); }, 20s);
    json missing = json::array();
    Snapshot local = SyncSession::localTree(session.my());
    for (const auto& [path, entry] : local)
        if (!session.hasRow(std::string("/") + KQCommonDef::kPersonalRootName + path)) missing.push_back(path);
    const std::string rows = session.rowDifferences(std::string("/") + KQCommonDef::kPersonalRootName);
    const std::vector<std::string> failed = session.failedItems();
    const std::string root = KQPreferences::getUrlFormatRootDirectory().value_or("");
    session.tearDown();
    KQLogSetFileSink(nullptr);
    json conflicts;
    {
        std::lock_guard lock(gConflictsMutex);
        conflicts = gConflicts;
    }
    std::ofstream(report) << json{{"idle", idle}, {"missingRows", missing}, {"rowDifferences", rows}, {"failedItems", failed},
                          {"conflicts", conflicts}, {"root", root}}.dump() << "\n";
    std::fprintf(stderr, "child done, idle %d\n", idle ? 1 : 0);
    return idle ? 0 : 3;
}

}  // namespace
}  // namespace plexo::e2e

int main(int argc, char** argv) { return plexo::e2e::run(argc, argv); }
