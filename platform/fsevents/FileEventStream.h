#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/fsevents/FileEventFlags.h"

namespace platform {

struct RawFileEvent;

// One delivered change: the path, its flag bits (file_event::k...) and the stream's event id.
struct FileEvent {
    std::string path;
    uint32_t flags = 0;
    uint64_t id = 0;
};

// Watches folder trees and delivers batches of changes to a callback on a thread of its own.
//
// Ids grow over the stream's whole life (also across stop and start). A rename whose both paths
// are watched comes as two events with consecutive ids, old path first; a rename with only one
// side watched (moved in, moved out) is one event followed by a gap in the ids, so that it never
// looks like half of a pair. Batches: the first change after a quiet period of `latency` goes out
// at once with the no-defer flag; the changes that follow are gathered until `latency` has passed
// since the end of the previous delivery. Without no-defer every batch waits `latency` after its
// first change. Lost events are never silent: a queue overflow gives a user-dropped +
// must-scan-subdirs event on each root, a folder that cannot be watched a kernel-dropped +
// must-scan-subdirs event on that folder.
//
// Backends: fanotify (kernel 5.17 or later, allowed for this user) and inotify. Automatic picks
// fanotify and falls back to inotify when fanotify is refused; the environment variable
// PLEXO_FSEVENTS_BACKEND=fanotify|inotify|auto overrides Automatic. Ignore-self needs fanotify;
// with inotify changes of this process are delivered too (see ignoresSelf()).
class FileEventStream {
public:
    enum class Backend { Automatic, Fanotify, Inotify };
    using Callback = std::function<void(const std::vector<FileEvent>&)>;

    FileEventStream(std::vector<std::string> roots, double latencySeconds, uint32_t creationFlags, Callback callback,
                    Backend backend = Backend::Automatic);
    ~FileEventStream();
    FileEventStream(const FileEventStream&) = delete;
    FileEventStream& operator=(const FileEventStream&) = delete;

    // Sets up the watches and starts the thread. Errors (POSIX domain): no roots, a root that is
    // missing (ENOENT) or not a folder (ENOTDIR), a bad latency, unknown creation flags or no
    // callback (EINVAL), already running or invalidated (EBUSY / EINVAL), or no backend usable.
    std::optional<Error> start();
    // Stops delivery (changes not yet delivered are dropped; the next start begins at "now");
    // callable from any thread. From inside the callback it only asks the thread
    // to end after the callback returns. Otherwise waits up to `timeout` for the thread and
    // answers whether it has ended (a callback that does not return keeps it alive; it is then
    // left to finish on its own and no further batch is delivered).
    bool stop(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Stops and drops the callback; the stream cannot be started again.
    void invalidate();

    bool isRunning() const;
    // The backend in use since the last successful start (Automatic before).
    Backend backend() const;
    // Whether changes of this process are dropped (asked for, and the backend can tell).
    bool ignoresSelf() const;

private:
    struct State;
    static void run(const std::shared_ptr<State>& state);
    static void append(State& s, std::vector<RawFileEvent>& raw, std::vector<FileEvent>& pending);
    std::shared_ptr<State> state_;
};

}  // namespace platform
