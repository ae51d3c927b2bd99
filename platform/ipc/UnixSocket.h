#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>

#include "platform/ipc/Message.h"

namespace platform {

// The socket calls the IPC classes share. Every descriptor is non-blocking and close-on-exec;
// every wait has a deadline.
class UnixSocket {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    // Connects to the socket at path, retrying while the listener's backlog is full until the
    // deadline. Answers the descriptor, or -1 with *err set (ENOENT/ECONNREFUSED: nobody
    // listens; ETIMEDOUT: the listener did not take us in time).
    static int connectTo(const std::filesystem::path& path, Deadline deadline, int* err);
    // Binds and listens at path (the caller has removed any stale file), then sets the mode.
    static int listenOn(const std::filesystem::path& path, mode_t mode, int* err);
    // Writes one frame: 4-byte big-endian length, then the payload. False with *err on failure
    // (ETIMEDOUT when the peer did not take it before the deadline; part of it may be sent).
    static bool writeFrame(int fd, const Bytes& payload, Deadline deadline, int* err);
    // Waits until fd is readable, the deadline passes or poll fails; true when readable.
    static bool waitReadable(int fd, std::chrono::milliseconds timeout);
};

// Cuts a byte stream into frames. A length of zero or above the frame limit is a protocol
// error: the stream cannot be resynchronised and the connection has to go.
class FrameReader {
public:
    enum class Result { NeedMore, Frame, Malformed };

    void append(const uint8_t* data, size_t size);
    // Takes the next complete frame into payload, or says what is wrong.
    Result next(Bytes& payload, std::string* error);

private:
    Bytes buffer_;
    size_t start_ = 0;
};

}  // namespace platform
