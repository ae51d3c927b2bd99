#include "platform/system/Subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

int statusOf(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

// Waits for the child until the deadline; true with *raw set when it ended.
bool waitUntil(pid_t pid, Clock::time_point deadline, int* raw) {
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        pid_t r = ::waitpid(pid, raw, WNOHANG);
        if (r == pid) return true;
        if (r < 0 && errno != EINTR) {
            *raw = -1;
            return true;
        }
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pause);
        if (pause < std::chrono::milliseconds(20)) pause *= 2;
    }
}

}  // namespace

Subprocess::Result Subprocess::run(const std::vector<std::string>& argv, const Options& options) {
    Result result;
    if (argv.empty() || argv[0].empty()) {
        result.launchError = EINVAL;
        return result;
    }
    for (const auto& arg : argv) {
        if (arg.find('\0') != std::string::npos) {
            result.launchError = EINVAL;
            return result;
        }
    }
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    int pipefd[2] = {-1, -1};
    if (options.captureOutput && ::pipe2(pipefd, O_CLOEXEC) != 0) {
        result.launchError = errno;
        return result;
    }
    int inputfd[2] = {-1, -1};
    if (options.input && ::pipe2(inputfd, O_CLOEXEC) != 0) {
        result.launchError = errno;
        if (options.captureOutput) {
            ::close(pipefd[0]);
            ::close(pipefd[1]);
        }
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.input) posix_spawn_file_actions_adddup2(&actions, inputfd[0], 0);
    else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (options.captureOutput) {
        posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
        if (!options.discardErrors) posix_spawn_file_actions_adddup2(&actions, pipefd[1], 2);
    }
    if (options.discardErrors) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (!options.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with default signal handling and no blocked signals.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (options.captureOutput) ::close(pipefd[1]);
    if (options.input) ::close(inputfd[0]);
    if (rc != 0) {
        if (options.captureOutput) ::close(pipefd[0]);
        if (options.input) ::close(inputfd[1]);
        result.launchError = rc;
        return result;
    }
    // The input goes in from its own thread, so a child that writes much before reading cannot
    // stall us; a child that stops reading ends it with EPIPE (SIGPIPE blocked in that thread).
    std::thread feeder;
    if (options.input) {
        feeder = std::thread([fd = inputfd[1], data = *options.input] {
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            size_t at = 0;
            while (at < data.size()) {
                ssize_t n = ::write(fd, data.data() + at, data.size() - at);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                at += static_cast<size_t>(n);
            }
            ::close(fd);
        });
    }
    struct JoinFeeder {
        std::thread& t;
        ~JoinFeeder() {
            if (t.joinable()) t.join();
        }
    } joinFeeder{feeder};

    const auto deadline = Clock::now() + options.timeout;
    int raw = 0;
    bool ended = false;
    if (options.captureOutput) {
        // Read until end of file; a grandchild that keeps the pipe open does not hold us once the
        // child itself has ended.
        char buffer[4096];
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) break;
            pollfd pfd{pipefd[0], POLLIN, 0};
            int ready = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 50)));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) break;
            if (ready == 0) {
                if (ended) break;
                pid_t r = ::waitpid(pid, &raw, WNOHANG);
                if (r == pid) ended = true;  // one more round drains what is left
                continue;
            }
            ssize_t n = ::read(pipefd[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            result.output.append(buffer, static_cast<size_t>(n));
        }
        ::close(pipefd[0]);
    }
    if (ended || waitUntil(pid, deadline, &raw)) {
        result.exitStatus = raw == -1 ? -1 : statusOf(raw);
        return result;
    }
    result.timedOut = true;
    if (options.killOnTimeout) {
        ::kill(pid, SIGKILL);
        if (::waitpid(pid, &raw, 0) == pid) result.exitStatus = statusOf(raw);
    } else {
        try {
            std::thread([pid] {
                int ignored = 0;
                while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
                }
            }).detach();
        } catch (const std::system_error&) {
            // No thread to spare: the child stays unreaped until it ends and we exit.
        }
    }
    return result;
}

bool Subprocess::Launched::hasTerminated() const { return !ended_ || ended_->load(); }

std::optional<Subprocess::Launched> Subprocess::launch(const std::vector<std::string>& argv,
                                                       const std::vector<std::string>& environment,
                                                       int* launchError) {
    auto refuse = [&](int e) -> std::optional<Launched> {
        if (launchError) *launchError = e;
        return std::nullopt;
    };
    if (argv.empty() || argv[0].empty()) return refuse(EINVAL);
    for (const auto& arg : argv)
        if (arg.find('\0') != std::string::npos) return refuse(EINVAL);
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        const auto name = entry.substr(0, entry.find('='));
        bool replaced = std::any_of(environment.begin(), environment.end(), [&](const std::string& extra) {
            return extra.substr(0, extra.find('=')) == name;
        });
        if (!replaced) env.push_back(std::move(entry));
    }
    for (const auto& extra : environment) {
        if (extra.find('=') == std::string::npos || extra.find('\0') != std::string::npos) return refuse(EINVAL);
        env.push_back(extra);
    }
    std::vector<char*> args, envp;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    for (const auto& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return refuse(rc);
    Launched launched;
    launched.pid_ = pid;
    launched.ended_ = std::make_shared<std::atomic<bool>>(false);
    std::thread([pid, ended = launched.ended_] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ended->store(true);
    }).detach();
    return launched;
}

}  // namespace platform
