#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <cstdlib>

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

// A private folder that the unprivileged user can reach (the test home's parents may not let
// it through), removed at destruction.
class ReachableDir {
public:
    ReachableDir() {
        char pattern[] = "/tmp/plexo-localfs-XXXXXX";
        if (::mkdtemp(pattern)) path_ = pattern;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                                std::filesystem::perms::others_exec);
    }
    ~ReachableDir() {
        std::error_code ec;
        for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ec))
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    ReachableDir(const ReachableDir&) = delete;
    ReachableDir& operator=(const ReachableDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace localfs_test
