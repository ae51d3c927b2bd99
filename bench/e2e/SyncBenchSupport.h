#pragma once

// What the end-to-end sync benchmarks share: server trees made through the emulator's control
// interface, the controller's idle test, counts of the local tree, curl fetching the same
// objects from the same emulator, and the process figures read from /proc.
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/localfs/KQFileTypeManager.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "tests/e2e/SyncSession.h"
#include "tests/support/Process.h"

namespace plexo::bench::e2e {

namespace fs = std::filesystem;
using plexo::e2e::SyncSession;
using Clock = std::chrono::steady_clock;

// The controller has reported every task finished and holds none.
inline bool controllerIdle(const SyncSession& s) {
    auto& c = KQCoreSyncController::sharedInstance();
    auto states = s.states();
    return !states.empty() && states.back() == KQCoreSyncController::kSyncStateFinished && c.isReadyForSync() &&
           !c.isExistSyncTask();
}

// Runs the main queue until the controller is idle and done() holds; answers the seconds from
// start until then (negative when the bound passed first). The check of done() is made only
// when the controller is idle, so it may be costly.
inline double secondsUntil(SyncSession& s, Clock::time_point start, const std::function<bool()>& done,
                           Clock::duration bound) {
    bool ok = s.pumpUntil([&] { return controllerIdle(s) && done(); }, bound);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return ok ? seconds : -1;
}

// The small-file drives: group k's files are 1 KiB + (k mod 16) * 63/15 KiB (1-64 KiB).
inline int64_t smallFileSize(int group) { return 1024 + int64_t(group % 16) * 63 * 1024 / 15; }

struct LocalCount {
    size_t files = 0, placeholders = 0, folders = 0;
    uint64_t bytes = 0;  // sizes of the files that are not placeholders
};

inline LocalCount countLocal(const std::string& folder) {
    LocalCount c;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.empty() && name[0] == '.') {
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        if (it->is_directory(ec)) {
            ++c.folders;
        } else if (KQFileTypeManager::isSparseFileOf(it->path().string())) {
            ++c.placeholders;
        } else {
            ++c.files;
            c.bytes += it->file_size(ec);
        }
    }
    return c;
}

// Folder `path` of the drive holding `groups` folders "gNN", each made by the emulator's
// populate call with `folders` folders of `filesPerFolder` files; group k's files are
// sizeOf(k) bytes. Answers the number of files.
inline size_t populate(const SyncSession& s, const std::string& path, int groups, int folders, int filesPerFolder,
                       const std::function<int64_t(int)>& sizeOf) {
    const std::string name = path.substr(1);
    s.act({{"op", "mkdir"}, {"parentPath", "/"}, {"name", name}});
    size_t files = 0;
    for (int g = 0; g < groups; ++g) {
        char group[16];
        std::snprintf(group, sizeof group, "g%02d", g);
        s.act({{"op", "mkdir"}, {"parentPath", path}, {"name", group}});
        auto made = s.act({{"op", "populate"}, {"parentPath", path + "/" + group}, {"folders", folders},
                           {"filesPerFolder", filesPerFolder}, {"size", sizeOf(g)}});
        files += made.value("files", size_t{0});
    }
    // The emulator's notices of all that are out here, before any clock starts: a large drive
    // leaves a long queue of them, and the sign-in (inside the first sync's clock) waits for it.
    s.flushNotices();
    return files;
}

// One file below a drive folder: its path relative to the folder, download address and key.
struct DriveFile {
    std::string relative, downloadUrl, resourceKey;
};

inline std::vector<DriveFile> driveFiles(const SyncSession& s, const std::string& path) {
    std::vector<DriveFile> out;
    std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& folder,
                                                                         const std::string& relative) {
        auto info = s.item(folder);
        for (const auto& child : info.value("children", nlohmann::json::array())) {
            const std::string name = child.get<std::string>();
            auto file = s.item(folder + "/" + name);
            const std::string where = file.value("path", "");
            if (!where.empty() && where.back() == '/')
                walk(folder + "/" + name, relative + "/" + name);
            else
                out.push_back({relative + "/" + name, file.value("downloadUrl", ""), file.value("resourceKey", "")});
        }
    };
    walk(path, "");
    return out;
}

// The download address of every file below a drive folder, with its path relative to it.
inline std::vector<std::pair<std::string, std::string>> downloadUrls(const SyncSession& s, const std::string& path) {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& f : driveFiles(s, path)) out.emplace_back(std::move(f.relative), std::move(f.downloadUrl));
    return out;
}

// curl running the transfers of a config text (`-K`), `parallel` at a time in one process
// (connections kept alive), into files below `into`. Answers whether every transfer succeeded.
inline bool curlRun(const std::string& transfers, const fs::path& into, int parallel) {
    const std::string curl = plexo::test::findProgram("curl");
    if (curl.empty()) return false;
    fs::remove_all(into);
    fs::create_directories(into);
    const fs::path config = into.parent_path() / (into.filename().string() + ".curl");
    std::ofstream(config) << transfers;
    std::string log;
    int rc = plexo::test::runCommand({curl, "-sS", "-f", "--create-dirs", "--max-time", "1200", "--parallel",
                                      "--parallel-max", std::to_string(parallel), "-K", config.string()},
                                     &log);
    if (rc != 0) std::fprintf(stderr, "curl: %s\n", log.substr(0, 2000).c_str());
    fs::remove(config);
    return rc == 0;
}

// curl fetching every address into files below `into`, `parallel` at a time, in one process
// (connections kept alive). Answers whether every transfer succeeded.
inline bool curlFetch(const std::vector<std::pair<std::string, std::string>>& urls, const fs::path& into,
                      int parallel) {
    std::ostringstream out;
    for (const auto& [relative, url] : urls)
        out << "url = \"" << url << "\"\noutput = \"" << (into.string() + relative) << "\"\n";
    return curlRun(out.str(), into, parallel);
}

// curl asking for each file's information (the drive API's file request, signed in as the
// user) and then fetching its content, `parallel` transfers at a time in one process: the two
// requests the client makes per downloaded file, against the same emulator.
inline bool curlFetchWithInfo(const SyncSession& s, const std::vector<DriveFile>& files, const fs::path& into,
                              int parallel) {
    auto login = s.control("/_control/login", {{"user", plexo::e2e::SyncSession::kUser}, {"clientKey", "bench-curl"}});
    std::string cookie;
    for (const auto& c : login.value("cookies", nlohmann::json::array()))
        cookie += (cookie.empty() ? "" : "; ") + c.value("name", "") + "=" + c.value("value", "");
    if (cookie.empty()) return false;
    std::ostringstream out;
    out << "header = \"Cookie: " << cookie << "\"\n";
    for (const auto& f : files) {
        out << "url = \"" << s.url("api") << "/service/file/get?resourceKey=" << f.resourceKey
            << "\"\noutput = \"/dev/null\"\n";
        out << "url = \"" << f.downloadUrl << "\"\noutput = \"" << (into.string() + f.relative) << "\"\n";
    }
    return curlRun(out.str(), into, parallel);
}

// ---- process figures ----

// Resident set in bytes (VmRSS of /proc/self/status).
inline uint64_t residentBytes() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

// User plus system CPU seconds of the whole process (/proc/self/stat).
inline double cpuSeconds() {
    std::ifstream in("/proc/self/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold spaces: fields are counted after its closing parenthesis.
    std::istringstream rest(all.substr(all.rfind(')') + 2));
    std::string field;
    uint64_t utime = 0, stime = 0;
    for (int i = 3; rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

struct ThreadSwitches {
    pid_t tid = 0;
    std::string name, wchan;
    uint64_t voluntary = 0, involuntary = 0;
};

// Context switches of every thread of this process (/proc/self/task/*/status).
inline std::vector<ThreadSwitches> threadSwitches() {
    std::vector<ThreadSwitches> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/task", ec)) {
        ThreadSwitches t;
        t.tid = static_cast<pid_t>(std::stol(entry.path().filename().string()));
        std::ifstream status(entry.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("Name:", 0) == 0) t.name = line.substr(line.find_first_not_of(" \t", 5));
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) t.voluntary = std::stoull(line.substr(24));
            if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) t.involuntary = std::stoull(line.substr(27));
        }
        std::ifstream(entry.path() / "wchan") >> t.wchan;
        out.push_back(t);
    }
    return out;
}

}  // namespace plexo::bench::e2e
