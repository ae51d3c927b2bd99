/*
 * Gives the IPC tests bounded waiting, a plain client socket and a capture of log lines.
 * waitForSocket builds on the other two helpers: it connects and closes again and again until a
 * server takes the connection. LogCapture installs its handler through a static setter, and its
 * destructor sets the handler to null, not back to an earlier one.
 */
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipc/IpcLog.h"

namespace ipctest {

inline const std::string kPeer = IPC_PEER_PATH;

// Polls until the condition holds or the time-out passes.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    // The condition runs before the clock is read, so it is tried at least once even with a zero
    // time-out.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A plain blocking client socket connected to path, or -1.
inline int rawConnect(const std::filesystem::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    // A read gives up after 10 s, so a silent server fails a test instead of hanging it.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

inline bool waitForSocket(const std::filesystem::path& path) {
    return waitUntil([&] {
        int fd = rawConnect(path);
        if (fd < 0) return false;
        ::close(fd);
        return true;
    });
}

// Collects the IPC layer's log lines while it lives.
class LogCapture {
public:
    LogCapture() : state_(std::make_shared<State>()) {
        // The handler holds its own reference to the state, so a copy of it that outlives this
        // object still finds a live mutex and vector.
        auto state = state_;
        platform::IpcLog::setHandler([state](platform::IpcLog::Level, const std::string& line) {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->lines.push_back(line);
        });
    }
    ~LogCapture() { platform::IpcLog::setHandler(nullptr); }
    bool contains(const std::string& part) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        for (const auto& l : state_->lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->lines.clear();
    }

private:
    struct State {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    std::shared_ptr<State> state_;
};

}  // namespace ipctest
