#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

namespace plexo::test {

// Probe files are named so from here: tests leave their events out of what they expect.
inline constexpr const char* kWatchProbeName = "watch-probe-";

inline bool isWatchProbe(const std::string& path) {
    const auto slash = path.rfind('/');
    return path.compare(slash == std::string::npos ? 0 : slash + 1, std::char_traits<char>::length(kWatchProbeName),
                        kWatchProbeName) == 0;
}

// Makes an empty file from a child process: a watcher that leaves out its own process's
// changes reports it all the same.
inline bool createFromAnotherProcess(const std::string& path) {
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
        ::_exit(fd >= 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Makes probe files in a watched folder, a new one each time the last went unreported, until
// `reported` sees one within `each` (a probe made before the watcher ran is never reported);
// false when `timeout` passed first.
inline bool waitUntilWatching(const std::string& folder,
                              const std::function<bool(const std::string& probe, std::chrono::milliseconds each)>& reported,
                              std::chrono::milliseconds timeout, std::chrono::milliseconds each = std::chrono::seconds(2)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (int n = 1; std::chrono::steady_clock::now() < deadline; ++n) {
        const std::string probe = folder + "/" + kWatchProbeName + std::to_string(n);
        if (!createFromAnotherProcess(probe)) return false;
        if (reported(probe, each)) return true;
    }
    return false;
}

}  // namespace plexo::test
