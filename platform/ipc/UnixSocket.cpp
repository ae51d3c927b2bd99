/*
 * Opens Unix-domain stream sockets and carries length-prefixed frames over them. connectTo and
 * listenOn hand out non-blocking descriptors that the caller then owns, which is why writeFrame
 * has to wait in poll when the peer reads slowly. On the receiving side the caller feeds the bytes
 * it has read to FrameReader::append, then calls next until it no longer answers Frame. The reader
 * keeps incomplete frames between calls, so each connection needs a reader of its own.
 */
#include "platform/ipc/UnixSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace platform {

namespace {

bool fillAddress(const std::filesystem::path& path, sockaddr_un& addr, int* err) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // An equal length is refused too: the zeroed array must keep one byte for the terminating NUL.
    if (path.native().size() >= sizeof addr.sun_path) {
        *err = ENAMETOOLONG;
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.native().size());
    return true;
}

// Milliseconds left, cut to 0..1000: a past deadline gives 0 and one 5 s away gives 1000, so
// callers must loop and check the deadline themselves.
int msUntil(UnixSocket::Deadline deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1000));
}

}  // namespace

int UnixSocket::connectTo(const std::filesystem::path& path, Deadline deadline, int* err) {
    sockaddr_un addr;
    if (!fillAddress(path, addr, err)) return -1;
    for (;;) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            *err = errno;
            return -1;
        }
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
        int e = errno;
        ::close(fd);
        // A full backlog answers EAGAIN on Unix-domain sockets; anything else is final.
        if (e != EAGAIN && e != EINTR) {
            *err = e;
            return -1;
        }
        // Checked after an attempt, so even a deadline already past gets one try.
        if (std::chrono::steady_clock::now() >= deadline) {
            *err = ETIMEDOUT;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int UnixSocket::listenOn(const std::filesystem::path& path, mode_t mode, int* err) {
    sockaddr_un addr;
    if (!fillAddress(path, addr, err)) return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *err = errno;
        return -1;
    }
    // The mode is set between bind and listen: no client can connect before listen, so none gets
    // in under the mode bind left.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::chmod(path.c_str(), mode) != 0 ||
        ::listen(fd, 64) != 0) {
        *err = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

bool UnixSocket::writeFrame(int fd, const Bytes& payload, Deadline deadline, int* err) {
    if (payload.size() > Message::kMaxFrameSize) {
        *err = EMSGSIZE;
        return false;
    }
    uint32_t n = static_cast<uint32_t>(payload.size());
    // A payload of 300 bytes gets the header 00 00 01 2C.
    uint8_t header[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    const uint8_t* parts[2] = {header, payload.data()};
    size_t sizes[2] = {4, payload.size()};
    for (int i = 0; i < 2; ++i) {
        size_t done = 0;
        while (done < sizes[i]) {
            ssize_t w = ::send(fd, parts[i] + done, sizes[i] - done, MSG_NOSIGNAL);
            if (w > 0) {
                done += static_cast<size_t>(w);
                continue;
            }
            if (w < 0 && errno == EINTR) continue;
            if (w < 0 && errno != EAGAIN) {
                *err = errno;
                return false;
            }
            // The deadline counts only once the socket takes no more; data the kernel accepts at
            // once is sent even when it has passed.
            if (std::chrono::steady_clock::now() >= deadline) {
                *err = ETIMEDOUT;
                return false;
            }
            // msUntil rounds down, so the last fraction of a millisecond would give 0 and spin;
            // hence at least 1.
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, std::max(1, msUntil(deadline)));
        }
    }
    return true;
}

bool UnixSocket::waitReadable(int fd, std::chrono::milliseconds timeout) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    // A hang-up or socket error counts as readable as well, and the read that follows reports it.
    return r > 0;
}

void FrameReader::append(const uint8_t* data, size_t size) {
    if (start_ > 0 && start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), data, data + size);
}

FrameReader::Result FrameReader::next(Bytes& payload, std::string* error) {
    size_t avail = buffer_.size() - start_;
    if (avail < 4) return Result::NeedMore;
    const uint8_t* p = buffer_.data() + start_;
    uint32_t n = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
    // The length is judged before its payload arrives, so an oversized frame is refused without
    // buffering it. start_ stays put, and a further call answers Malformed again.
    if (n == 0 || n > Message::kMaxFrameSize) {
        if (error)
            *error = n == 0 ? "empty frame"
                            : "frame length " + std::to_string(n) + " exceeds the limit of " +
                                  std::to_string(Message::kMaxFrameSize);
        return Result::Malformed;
    }
    // Nothing is consumed here; the header is parsed again once more bytes are in. avail is at
    // least 4, so the subtraction cannot wrap.
    if (avail - 4 < n) return Result::NeedMore;
    payload.assign(p + 4, p + 4 + n);
    start_ += 4 + n;
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    } else if (start_ > (1u << 20)) {
        // Erasing moves the unread tail to the front, so it waits until over 1 MiB has been
        // consumed instead of running for every small frame.
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(start_));
        start_ = 0;
    }
    return Result::Frame;
}

}  // namespace platform
