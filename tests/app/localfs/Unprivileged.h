#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "tests/support/TempHome.h"

namespace localfs_test {

constexpr uid_t kNobody = 65534;

// Runs the block in a child process with the identity of an unprivileged user, so permission
// checks apply also when the tests run as root; answers the block's result (false after 30 s).
inline bool asUnprivileged(const std::function<bool()>& block) {
    pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(3);
        _exit(block() ? 0 : 1);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Lets the unprivileged user reach the temporary folder.
inline void openToOthers(const plexo::test::TempHome& home) {
    namespace fs = std::filesystem;
    for (const auto& p : {home.root(), home.tmpDir()})
        fs::permissions(p, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
}

}  // namespace localfs_test
