/*
 * A single background thread accepts and relays, one client at a time, from construction to
 * destruction, while the owner follows it through atomics. The port is chosen by the system before
 * that thread starts, so it can be read at once and stays the same. The byte count runs across
 * connections: once the limit is used up, a later client gets no answer bytes.
 */
#pragma once

// A loopback TCP relay to one upstream port that passes the answer's first bytes only: after
// `limit` bytes towards the client it closes both sides, or holds the connection open until
// released (so the client can be cancelled mid-transfer).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace plexo::test {

class CutOffProxy {
public:
    enum class Mode { Close, Hold };

    CutOffProxy(int upstreamPort, uint64_t limit, Mode mode) : upstream_(upstreamPort), limit_(limit), mode_(mode) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 4);
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Started last, because run() needs the listening socket. A client that connects earlier
        // waits in the backlog.
        thread_ = std::thread([this] { run(); });
    }
    ~CutOffProxy() {
        // stop_ ends the loops within one wait, and the join must come before the listener is
        // closed, since run() still polls it.
        stop_ = true;
        release();
        thread_.join();
        ::close(listener_);
    }

    int port() const { return port_; }
    uint64_t forwarded() const { return forwarded_.load(); }
    void release() { released_ = true; }

private:
    void run() {
        pollfd p{listener_, POLLIN, 0};
        while (!stop_) {
            if (::poll(&p, 1, 50) <= 0) continue;
            int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            relay(client);
            ::close(client);
        }
    }
    void relay(int client) {
        int up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(upstream_));
        // With no upstream, run() closes the client, which sees its connection end without an
        // answer.
        if (::connect(up, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(up);
            return;
        }
        char buf[65536];
        bool cut = false;
        while (!stop_ && !cut) {
            pollfd fds[2] = {{client, POLLIN, 0}, {up, POLLIN, 0}};
            if (::poll(fds, 2, 50) <= 0) continue;
            if (fds[0].revents & (POLLIN | POLLHUP)) {
                ssize_t n = ::read(client, buf, sizeof buf);
                if (n <= 0) break;
                if (::write(up, buf, static_cast<size_t>(n)) != n) break;
            }
            if (fds[1].revents & (POLLIN | POLLHUP)) {
                // Caps the read so the limit is exact: with a limit of 100 and 60 forwarded, at
                // most 40 bytes are taken. With no room left, the read returns 0 and the relay
                // ends.
                uint64_t room = limit_ - forwarded_.load();
                ssize_t n = ::read(up, buf, static_cast<size_t>(std::min<uint64_t>(sizeof buf, room)));
                if (n <= 0) break;
                if (::write(client, buf, static_cast<size_t>(n)) != n) break;
                // Added after the write, so bytes that could not be passed on are not counted.
                forwarded_ += static_cast<uint64_t>(n);
                if (forwarded_.load() >= limit_) cut = true;
            }
        }
        // Only a relay that reached the limit is held. One ended by either side closes at once.
        if (cut && mode_ == Mode::Hold)
            while (!stop_ && !released_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::close(up);
    }

    int upstream_;
    uint64_t limit_;
    Mode mode_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<uint64_t> forwarded_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> released_{false};
    std::thread thread_;
};

}  // namespace plexo::test
