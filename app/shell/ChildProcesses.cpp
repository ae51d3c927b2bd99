/*
 * Finds chosen descendants of a process through Linux's /proc and ends them. find takes one
 * snapshot of parents and start times, walks down the tree from the root and matches each program
 * file. end then works from the pid and start time pairs find returned, reading /proc again before
 * each signal because a process may have gone in the meantime.
 */
#include "app/shell/ChildProcesses.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "app/integration/KQOpenWithBridge.h"

namespace {

// Parent id and start time from /proc/<pid>/stat (the fields after the parenthesised name); an
// ended process not yet reaped counts as gone.
bool readStat(pid_t pid, pid_t* parent, unsigned long long* start) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    // The name may itself hold spaces or parentheses, so the last ')' is the one that ends it.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    long long ppid = 0;
    rest >> state >> ppid;
    if (state == "Z" || state == "X") return false;
    std::string skip;
    // Field 4, the parent, has been read; skipping 17 more leaves the stream at field 22, the
    // start time.
    for (int field = 5; field < 22 && rest >> skip;) ++field;  // fields 5 to 21
    unsigned long long started = 0;
    if (!(rest >> started)) return false;
    *parent = static_cast<pid_t>(ppid);
    *start = started;
    return true;
}

bool alive(const ChildProcesses::Process& p) {
    pid_t parent = 0;
    unsigned long long start = 0;
    // A pid reused by a newer process has another start time, so it counts as gone and gets no
    // signal.
    return readStat(p.pid, &parent, &start) && start == p.startTime;
}

}  // namespace

std::vector<ChildProcesses::Process> ChildProcesses::find(pid_t root, const std::vector<std::string>& programs,
                                                          const std::vector<std::string>& paths) {
    std::map<pid_t, std::vector<pid_t>> children;
    std::map<pid_t, unsigned long long> starts;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        pid_t parent = 0;
        unsigned long long start = 0;
        if (!readStat(pid, &parent, &start)) continue;
        children[parent].push_back(pid);
        starts[pid] = start;
    }
    const std::set<std::string> names(programs.begin(), programs.end());
    const std::set<std::string> files(paths.begin(), paths.end());
    std::vector<Process> found;
    std::vector<pid_t> pending = children[root];
    while (!pending.empty()) {
        const pid_t pid = pending.back();
        pending.pop_back();
        // Children are queued before any check on this process, so a helper below a non-matching
        // or unreadable parent is still reached.
        for (pid_t child : children[pid]) pending.push_back(child);
        std::error_code linkError;
        std::string exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", linkError).string();
        if (linkError) continue;
        // Linux adds this suffix to the link once the running program's file is removed or
        // replaced; "/a/helper (deleted)" must still match "/a/helper".
        const std::string deleted = " (deleted)";
        if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
            exe.resize(exe.size() - deleted.size());
        if (names.count(std::filesystem::path(exe).filename().string()) || files.count(exe))
            found.push_back({pid, starts[pid]});
    }
    return found;
}

void ChildProcesses::end(const std::vector<Process>& processes, int waitMs) {
    for (const auto& p : processes)
        if (alive(p)) ::kill(p.pid, SIGTERM);
    // One deadline covers the whole list, not each process; with 0 the survivors are killed
    // straight after the first check.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    auto anyAlive = [&] {
        for (const auto& p : processes)
            if (alive(p)) return true;
        return false;
    };
    while (anyAlive() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (const auto& p : processes)
        if (alive(p)) ::kill(p.pid, SIGKILL);
}

std::vector<ChildProcesses::Process> ChildProcesses::ownHelpers() {
    std::error_code ec;
    // The exe link holds a path with symbolic links resolved, so the resolved form is passed
    // beside the path as installed.
    const auto helper = std::filesystem::weakly_canonical(KQOpenWithBridge::installedHelperExecutable(), ec);
    return find(::getpid(), {"QtWebEngineProcess"}, {helper.string(), KQOpenWithBridge::installedHelperExecutable().string()});
}
