/*
 * Turns the change reports of a kernel backend into batches of numbered events for a callback.
 * start() checks the arguments, opens a backend and launches a thread on run(), which polls the
 * backend's descriptor together with a wake-up eventfd, passes what it reads through append() and
 * hands over the batch once its deadline is reached. The thread holds its own reference to the
 * shared State, so it can outlive the stream object. The mutex guards the callback and the running
 * state, while the pending batch belongs to the thread alone. stop() raises a flag and writes to
 * the eventfd to end the poll.
 */
#include "platform/fsevents/FileEventStream.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/fsevents/FanotifyWatcher.h"
#include "platform/fsevents/InotifyWatcher.h"

namespace platform {

namespace fe = file_event;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kMaxLatencySeconds = 3600.0;
// Events held for one batch at most; beyond this the batch is replaced by loss markers.
constexpr size_t kMaxPendingEvents = 256 * 1024;
constexpr auto kTickInterval = std::chrono::seconds(1);

Error invalid(const std::string& what) {
    return Error(Error::kPOSIXDomain, POSIXError::Invalid, {{Error::kDescriptionKey, what}});
}

// The character after the prefix must be a slash: "/a/b/c" is inside "/a/b", "/a/bc" is not. "/"
// is a case of its own because its slash is already part of the prefix.
bool isInsideFolder(const std::string& path, const std::string& dir) {
    if (path.size() < dir.size() || path.compare(0, dir.size(), dir) != 0) return false;
    return path.size() == dir.size() || dir == "/" || path[dir.size()] == '/';
}

}  // namespace

struct FileEventStream::State {
    // Fixed at construction.
    std::vector<std::string> requestedRoots;
    double latency = 0;
    uint32_t creationFlags = 0;
    Backend requested = Backend::Automatic;

    mutable std::mutex mutex;
    std::condition_variable exited;
    Callback callback;
    bool invalidated = false;
    bool running = false;
    std::thread thread;
    std::thread::id threadId;
    Backend active = Backend::Automatic;
    bool ignoreSelf = false;

    std::atomic<bool> stopRequested{false};
    // Created by the first start and kept for later ones. It is closed only with the State, so a
    // detached thread never polls a closed descriptor.
    int wakeFd = -1;
    std::atomic<uint64_t> lastId{0};

    // Used by the stream's thread only while it runs.
    std::unique_ptr<FileWatchBackend> watcher;
    std::vector<std::string> roots;
    bool gapBeforeNext = false;
    // The indexes hold only for the current batch, so this map has to be cleared whenever the
    // batch is.
    std::unordered_map<std::string, size_t> lastOfPath;  // index in the pending batch

    ~State() {
        if (wakeFd >= 0) ::close(wakeFd);
    }
};

FileEventStream::FileEventStream(std::vector<std::string> roots, double latencySeconds, uint32_t creationFlags,
                                 Callback callback, Backend backend)
    : state_(std::make_shared<State>()) {
    state_->requestedRoots = std::move(roots);
    state_->latency = latencySeconds;
    state_->creationFlags = creationFlags;
    state_->callback = std::move(callback);
    state_->requested = backend;
}

// May block for the default timeout of stop() while a callback is still running.
FileEventStream::~FileEventStream() { invalidate(); }

bool FileEventStream::isRunning() const {
    std::lock_guard lock(state_->mutex);
    return state_->running;
}

FileEventStream::Backend FileEventStream::backend() const {
    std::lock_guard lock(state_->mutex);
    return state_->active;
}

bool FileEventStream::ignoresSelf() const {
    std::lock_guard lock(state_->mutex);
    return state_->ignoreSelf;
}

namespace {

// Absolute, normalised folder paths with no root inside another.
std::optional<Error> normaliseRoots(const std::vector<std::string>& in, std::vector<std::string>& out) {
    if (in.empty()) return invalid("no folder to watch was given");
    std::vector<std::string> roots;
    for (const auto& raw : in) {
        if (raw.empty()) return invalid("an empty path cannot be watched");
        // The later stat() takes a C string and would silently check a shortened path.
        if (raw.find('\0') != std::string::npos) return invalid("a path to watch holds a NUL character");
        std::error_code ec;
        std::filesystem::path p = std::filesystem::absolute(raw, ec);
        if (ec) return Error::fromErrno(ec.value(), raw);
        // Works on the text alone, so ".." is resolved without looking at symbolic links:
        // "/a/./b/../c/" becomes "/a/c/", and the loop below then takes off the last slash.
        std::string path = p.lexically_normal().string();
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            // Saved first, since building the error may change errno.
            int err = errno;
            Error e = Error::fromErrno(err, path);
            if (err == ENOENT) e.setInfo(Error::kDescriptionKey, "the folder to watch does not exist: " + path);
            return e;
        }
        if (!S_ISDIR(st.st_mode)) {
            return Error::fromErrno(ENOTDIR, path).setInfo(Error::kDescriptionKey,
                                                           "the path to watch is not a folder: " + path);
        }
        roots.push_back(path);
    }
    // Sorting puts a folder before everything below it, so one pass finds all nesting. With "/a",
    // "/a-b" and "/a/c" the last is dropped against "/a" and "/a-b" stays. A duplicate goes too,
    // as a path counts as inside itself.
    std::sort(roots.begin(), roots.end());
    for (const auto& r : roots) {
        bool nested = std::any_of(out.begin(), out.end(), [&](const std::string& o) { return isInsideFolder(r, o); });
        if (!nested) out.push_back(r);
    }
    return std::nullopt;
}

// An unset variable and any value other than the two names, "auto" included, give Automatic.
FileEventStream::Backend backendFromEnvironment() {
    const char* env = std::getenv("PLEXO_FSEVENTS_BACKEND");
    if (!env) return FileEventStream::Backend::Automatic;
    if (std::strcmp(env, "fanotify") == 0) return FileEventStream::Backend::Fanotify;
    if (std::strcmp(env, "inotify") == 0) return FileEventStream::Backend::Inotify;
    return FileEventStream::Backend::Automatic;
}

// Automatic must be resolved by the caller; here it would simply yield inotify.
std::unique_ptr<FileWatchBackend> makeWatcher(FileEventStream::Backend backend) {
    if (backend == FileEventStream::Backend::Fanotify) return std::make_unique<FanotifyWatcher>();
    return std::make_unique<InotifyWatcher>();
}

}  // namespace

// Turns the backend's events into delivered ones: ids, per-folder mode, merging of repeats.
void FileEventStream::append(State& s, std::vector<RawFileEvent>& raw, std::vector<FileEvent>& pending) {
    auto& lastOfPath = s.lastOfPath;
    const bool fileEvents = s.creationFlags & fe::kCreateFileEvents;
    // Starts afresh on each call, so both halves of a rename must arrive in the same `raw`.
    bool partnerNext = false;
    for (auto& r : raw) {
        const bool partner = partnerNext;
        partnerNext = r.pairsWithNext;
        if (!fileEvents && !(r.flags & (fe::kRootChanged | fe::kLossMask))) {
            // Per-folder mode: the folder that holds the change, no item flags.
            bool isRoot = std::find(s.roots.begin(), s.roots.end(), r.path) != s.roots.end();
            // A change of "/a/b.txt" is reported as "/a", one of "/x" as "/". A root stays itself,
            // since its parent is not part of the watched tree.
            if (!isRoot) {
                auto slash = r.path.rfind('/');
                r.path = slash == 0 ? std::string("/") : r.path.substr(0, slash);
            }
            r.flags = 0;
            // The halves of a rename become two independent folder events. With the flags at zero,
            // a rename within one folder then collapses into a single event through the repeat
            // check below.
            r.pairsWithNext = false;
            partnerNext = false;
        }
        const bool single = !partner && !r.pairsWithNext;
        if (single && !(r.flags & fe::kRenamed)) {
            // The same change of the same path again (writes in a row, a created entry also
            // found by a folder scan) adds nothing to the batch.
            auto last = lastOfPath.find(r.path);
            // Only the newest event of the path is compared, so modified, removed, modified keeps
            // all three, while modified twice in a row keeps one.
            if (last != lastOfPath.end() && pending[last->second].flags == r.flags) continue;
        }
        if (pending.size() >= kMaxPendingEvents) {
            pending.clear();
            lastOfPath.clear();
            for (const auto& root : s.roots) {
                pending.push_back({root, fe::kUserDropped | fe::kMustScanSubdirs, ++s.lastId});
            }
            s.gapBeforeNext = false;
            if (partner) continue;  // the pair's first half went with the dropped events
        }
        // If a lone rename got id 7, the next event skips 8 and gets 9. The second half of a pair
        // never skips, which keeps its id right after the first.
        if (!partner && s.gapBeforeNext) ++s.lastId;
        uint64_t id = ++s.lastId;
        // After a lone rename half the next id skips one, so the two never read as a pair.
        s.gapBeforeNext = single && (r.flags & fe::kRenamed);
        // Must come before the push: the index is the size before it, and the path is moved away
        // there.
        lastOfPath[r.path] = pending.size();
        pending.push_back({std::move(r.path), r.flags, id});
    }
    raw.clear();
}

void FileEventStream::run(const std::shared_ptr<State>& sp) {
    State& s = *sp;
    const auto latency = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s.latency));
    const bool noDefer = s.creationFlags & fe::kCreateNoDefer;
    std::vector<RawFileEvent> raw;
    std::vector<FileEvent> pending;
    // When the pending batch is due; none (the far future) while nothing waits. A plain value,
    // not an optional: the compiler's uninitialised-use analysis misreads optional time points.
    constexpr Clock::time_point kNoDeadline = Clock::time_point::max();
    Clock::time_point deadline = kNoDeadline;
    // Set back by more than the latency, so that with no-defer the very first change counts as
    // following a quiet period.
    Clock::time_point lastDelivery = Clock::now() - latency - std::chrono::seconds(1);
    Clock::time_point nextTick = Clock::now() + kTickInterval;

    while (!s.stopRequested.load()) {
        auto now = Clock::now();
        // Sleeps on the kernel's queue and the wake-up descriptor; a timeout only for a batch
        // that is due or a lost root to look for again.
        const bool ticking = s.watcher->hasLostRoot();
        // Pushed ahead while no root is lost, so the first look for a lost root comes a full
        // interval later, not at once.
        if (!ticking) nextTick = now + kTickInterval;
        Clock::time_point until = ticking ? std::min(deadline, nextTick) : deadline;
        int timeoutMs = -1;
        if (until != kNoDeadline) {
            // Rounded up: with 0.4 ms left, rounding down would give a timeout of 0 and the loop
            // would spin until the deadline.
            auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
            timeoutMs = static_cast<int>(std::clamp<long long>(waitMs, 0, std::numeric_limits<int>::max()));
        }
        pollfd fds[2] = {{s.watcher->fd(), POLLIN, 0}, {s.wakeFd, POLLIN, 0}};
        int rc = ::poll(fds, 2, timeoutMs);
        if (rc < 0 && errno != EINTR) break;
        if (s.stopRequested.load()) break;
        if (rc > 0 && (fds[1].revents & POLLIN)) {
            uint64_t value = 0;
            // Resets the eventfd counter; left set, it would make each later poll return at once.
            [[maybe_unused]] auto n = ::read(s.wakeFd, &value, sizeof value);
        }
        if (rc > 0 && (fds[0].revents & POLLIN)) s.watcher->read(raw);
        now = Clock::now();
        if (ticking && now >= nextTick) {
            s.watcher->tick(raw);
            nextTick = now + kTickInterval;
        }
        if (!raw.empty()) append(s, raw, pending);
        if (pending.empty()) continue;
        if (deadline == kNoDeadline) {
            // With a latency of 2 s and the last delivery at 10 s, a change at 11 s is due at 12 s
            // and one at 15 s is due immediately. Without no-defer the change at 11 s is due at 13
            // s. Later changes do not move a deadline already set.
            if (noDefer) deadline = now - lastDelivery >= latency ? now : lastDelivery + latency;
            else deadline = now + latency;
        }
        if (now < deadline) continue;

        // Copied under the lock but called without it, so the callback may itself call stop() or
        // isRunning() without a deadlock. The copy also keeps the function alive if invalidate()
        // clears the stored one meanwhile.
        Callback callback;
        {
            std::lock_guard lock(s.mutex);
            if (!s.invalidated) callback = s.callback;
        }
        if (callback && !s.stopRequested.load()) {
            try {
                callback(pending);
            } catch (...) {
                // A throwing consumer must not end the process from this thread.
            }
        }
        pending.clear();
        s.lastOfPath.clear();
        deadline = kNoDeadline;
        lastDelivery = Clock::now();
    }
    // The backend is released before `running` turns false, so whoever sees the thread as ended
    // also finds the watches gone.
    s.watcher.reset();
    s.lastOfPath.clear();
    std::lock_guard lock(s.mutex);
    s.running = false;
    s.exited.notify_all();
}

std::optional<Error> FileEventStream::start() {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    if (s.invalidated) return invalid("the stream was invalidated and cannot start again");
    if (s.running) {
        return Error(Error::kPOSIXDomain, POSIXError::Busy, {{Error::kDescriptionKey, "the stream is running"}});
    }
    if (s.thread.joinable()) {
        if (s.thread.get_id() == std::this_thread::get_id()) {
            return Error(Error::kPOSIXDomain, POSIXError::Busy,
                         {{Error::kDescriptionKey, "the stream cannot be restarted from its own callback"}});
        }
        // Joins a thread that ended by itself or was stopped from its callback; assigning over a
        // joinable std::thread would terminate the process. Joining under the lock cannot
        // deadlock, because the thread cleared `running` as its last use of the mutex.
        s.thread.join();
    }
    // The finite test is needed for NaN, which would pass both range comparisons.
    if (!std::isfinite(s.latency) || s.latency < 0 || s.latency > kMaxLatencySeconds) {
        return invalid("the latency must be between 0 and 3600 seconds");
    }
    if (s.creationFlags & ~fe::kCreateKnownMask) return invalid("unknown creation flags");
    if (!s.callback) return invalid("no callback was given");

    std::vector<std::string> roots;
    // Done on every start, since the folders may have changed since the last one.
    if (auto err = normaliseRoots(s.requestedRoots, roots)) return err;

    WatchSettings settings;
    settings.roots = roots;
    settings.watchRoot = s.creationFlags & fe::kCreateWatchRoot;
    settings.ignoreSelf = s.creationFlags & fe::kCreateIgnoreSelf;

    Backend want = s.requested == Backend::Automatic ? backendFromEnvironment() : s.requested;
    std::unique_ptr<FileWatchBackend> watcher;
    Backend active = want;
    // Only this branch falls back. A backend named by the caller or by the environment either
    // opens or fails the start. When both fail, the inotify error carries the fanotify one as its
    // underlying error.
    if (want == Backend::Automatic) {
        watcher = makeWatcher(Backend::Fanotify);
        active = Backend::Fanotify;
        if (auto fanErr = watcher->open(settings)) {
            watcher = makeWatcher(Backend::Inotify);
            active = Backend::Inotify;
            if (auto err = watcher->open(settings)) {
                err->setUnderlying(*fanErr);
                return err;
            }
        }
    } else {
        watcher = makeWatcher(want);
        if (auto err = watcher->open(settings)) return err;
    }

    if (s.wakeFd < 0) {
        s.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (s.wakeFd < 0) return Error::fromErrno(errno);
    }
    uint64_t drainValue = 0;
    // Clears a wake-up left by an earlier stop(). The descriptor is non-blocking, so an empty
    // counter does not hang here.
    [[maybe_unused]] auto n = ::read(s.wakeFd, &drainValue, sizeof drainValue);

    s.watcher = std::move(watcher);
    s.roots = std::move(roots);
    s.active = active;
    s.ignoreSelf = settings.ignoreSelf && s.watcher->canIgnoreSelf();
    // Must be reset before the thread exists, or run() would leave its loop at once.
    s.stopRequested = false;
    s.running = true;
    std::shared_ptr<State> sp = state_;
    s.thread = std::thread([sp] { run(sp); });
    s.threadId = s.thread.get_id();
    return std::nullopt;
}

bool FileEventStream::stop(std::chrono::milliseconds timeout) {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    s.stopRequested = true;
    if (s.wakeFd >= 0) {
        uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(s.wakeFd, &one, sizeof one);
    }
    if (!s.thread.joinable()) return true;
    if (s.thread.get_id() == std::this_thread::get_id()) return false;  // inside the callback
    if (!s.exited.wait_for(lock, timeout, [&] { return !s.running; })) {
        // The callback does not return; the thread keeps the state alive and ends by itself.
        s.thread.detach();
        return false;
    }
    // Taken out under the lock, so that a concurrent stop() finds nothing to join a second time.
    std::thread t = std::move(s.thread);
    lock.unlock();
    t.join();
    return true;
}

void FileEventStream::invalidate() {
    stop();
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    s.invalidated = true;
    s.callback = nullptr;
    // Reached from inside the callback, where stop() cannot join. Without the detach, destroying
    // the State would destroy a joinable std::thread and terminate the process.
    if (s.thread.joinable() && s.thread.get_id() == std::this_thread::get_id()) s.thread.detach();
}

}  // namespace platform
