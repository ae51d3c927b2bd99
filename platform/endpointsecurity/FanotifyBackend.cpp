/*
 * Turns fanotify events into messages and writes the verdicts back to the kernel. One group
 * (permFd_) holds opens until they are answered, a second (notifyFd_) reports creations, deletions
 * and renames; a single reader thread polls both, together with an eventfd that stop() writes to
 * end it. The descriptor of a held open stays in outstanding_ under its message id until respond()
 * or stop() answers and closes it. watch() places the marks and works only between a successful
 * start() and stop().
 */
#include "platform/endpointsecurity/FanotifyBackend.h"

#include "platform/endpointsecurity/Client.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fstream>
#include <sstream>

namespace platform::es {

namespace {
// Lets the kernel resolve an open descriptor to its path; empty on failure. For a file already
// unlinked, the kernel adds " (deleted)" to the name.
std::string fdPath(int fd) {
    char buffer[4096];
    ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

std::string join(const std::string& dir, const std::string& name) {
    // An empty name means the directory itself. The next check makes "/" and "etc" give "/etc",
    // not "//etc".
    if (name.empty()) return dir;
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// FAN_ONDIR asks for events about subfolders too and comes back in the event mask, which is how
// readNotifications() recognises a folder that needs marks of its own.
constexpr uint64_t kDirentEvents = FAN_CREATE | FAN_DELETE | FAN_RENAME | FAN_ONDIR | FAN_EVENT_ON_CHILD;
}  // namespace

FanotifyBackend::FanotifyBackend(MarkScope scope) : scope_(scope) {}

FanotifyBackend::~FanotifyBackend() { stop(); }

bool FanotifyBackend::canCreatePermissionGroup() {
    int fd = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

NewClientResult FanotifyBackend::start(Sink sink) {
    // Unlimited marks: a tree of more folders than the per-user mark limit is covered whole.
    permFd_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_TID | FAN_UNLIMITED_MARKS,
                              O_RDONLY | O_LARGEFILE | O_CLOEXEC);
    if (permFd_ < 0) return errno == EPERM ? NewClientResult::ErrNotPermitted : NewClientResult::ErrInternal;
    // With the moved item's own handle: a rename out of the roots names no watched new folder.
    notifyFd_ = ::fanotify_init(
        FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_DFID_NAME_TARGET | FAN_UNLIMITED_MARKS,
        O_RDONLY | O_CLOEXEC);
    // A failed notifyFd_ is tolerated: opens are still decided and only the name events are
    // absent. Without stopFd_ the reader could not be woken from its poll, so that failure ends
    // the start.
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ < 0) {
        ::close(permFd_);
        permFd_ = -1;
        return NewClientResult::ErrInternal;
    }
    // Set before the thread exists, so the reader can use it without a lock.
    sink_ = std::move(sink);
    reader_ = std::thread([this] {
        ::pthread_setname_np(::pthread_self(), "guard events");
        readerLoop();
    });
    return NewClientResult::Success;
}

// Ends the reader first and answers the leftovers second, so no new entry can appear in
// outstanding_ during the loop. Must not be called from the sink, because the reader thread would
// then join itself.
void FanotifyBackend::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
    }
    if (stopFd_ >= 0) {
        uint64_t one = 1;
        (void)!::write(stopFd_, &one, sizeof one);
    }
    // Joined without mutex_, which the reader may need to finish its current event.
    if (reader_.joinable()) reader_.join();
    std::lock_guard lock(mutex_);
    for (auto& [id, fd] : outstanding_) {
        struct fanotify_response response{fd, FAN_ALLOW};
        (void)!::write(permFd_, &response, sizeof response);
        ::close(fd);
    }
    // A respond() that comes later finds no entry and returns before it would use the closed
    // group.
    outstanding_.clear();
    for (int fd : rootFds_) ::close(fd);
    rootFds_.clear();
    for (int* fd : {&permFd_, &notifyFd_, &stopFd_})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
}

void FanotifyBackend::setOpenFilter(OpenFilter filter) {
    std::lock_guard lock(mutex_);
    // Held by shared pointer so that the reader can take a reference under the lock and run the
    // filter outside it, even if it is replaced meanwhile.
    filter_ = filter ? std::make_shared<const OpenFilter>(std::move(filter)) : nullptr;
}

void FanotifyBackend::setHeartbeat(Heartbeat beat, std::chrono::milliseconds interval) {
    std::lock_guard lock(mutex_);
    if (reader_.joinable()) return;  // only before start: the reader reads it without a lock
    beat_ = std::move(beat);
    beatInterval_ = interval;
}

FanotifyBackend::Counters FanotifyBackend::counters() const {
    // The two values are loaded one after the other, not as one snapshot.
    return {openEvents_.load(), openDecisions_.load()};
}

void FanotifyBackend::respond(const Message& message, bool allow) {
    int fd = -1;
    {
        std::lock_guard lock(mutex_);
        auto it = outstanding_.find(message.id);
        // Unknown ids are ignored, which covers a message answered before or released by stop().
        if (it == outstanding_.end()) return;
        fd = it->second;
        outstanding_.erase(it);
        // The kernel matches an answer to its event by descriptor number, so the write must come
        // before the close. Holding the mutex keeps stop() from closing permFd_ in between.
        struct fanotify_response response{fd, static_cast<__u32>(allow ? FAN_ALLOW : FAN_DENY)};
        (void)!::write(permFd_, &response, sizeof response);
    }
    ::close(fd);
}

// Marks one folder. FAN_EVENT_ON_CHILD reaches its direct children but nothing deeper, which is
// why markTree() visits each folder. In Mount scope watch() sets one mark for all opens, so only
// the name events are marked here.
bool FanotifyBackend::markFolder(const std::string& folder, unsigned int action) {
    bool ok = true;
    if (scope_ == MarkScope::Tree)
        ok = ::fanotify_mark(permFd_, action | FAN_MARK_ONLYDIR, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD,
                             folder.c_str()) == 0;
    // The outcome is left out of the result, which speaks for the permission marks alone.
    if (notifyFd_ >= 0) ::fanotify_mark(notifyFd_, action | FAN_MARK_ONLYDIR, kDirentEvents, AT_FDCWD, folder.c_str());
    return ok;
}

// Adds or removes marks over a tree, sparing what lies under keep. Removing "/a" with "/a/b" kept
// unmarks "/a" and "/a/c" but leaves "/a/b" and everything below it.
bool FanotifyBackend::markTree(const std::string& root, unsigned int action, const std::vector<std::string>& keep) {
    auto kept = [&](const std::string& folder) {
        for (const auto& k : keep)
            if (Client::isUnderPrefix(folder, k)) return true;
        return false;
    };
    bool ok = true;
    // Breadth first, lstat only: links are never followed, and depth and count are bounded.
    std::deque<std::pair<std::string, int>> folders{{root, 0}};
    size_t count = 0;
    while (!folders.empty() && count < kMaxFolders) {
        auto [folder, depth] = folders.front();
        folders.pop_front();
        struct stat st{};
        // Skipping a folder here also skips its subtree, since its children are not queued. One
        // that vanished since it was listed is no failure.
        if (kept(folder) || ::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        // Marked before it is listed: a subfolder created in between shows up in the listing or as
        // a create event. The call stands left of && so that an earlier failure does not keep
        // later folders from being marked.
        ok = markFolder(folder, action) && ok;
        ++count;
        if (depth >= kMaxDepth) continue;
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) continue;
        while (auto* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            // Some file systems report no entry type; such entries are queued and the lstat above
            // sorts them out.
            if (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN) folders.emplace_back(join(folder, name), depth + 1);
        }
        ::closedir(dir);
    }
    // A tree larger than the bound is not covered whole.
    return ok && folders.empty();
}

bool FanotifyBackend::watch(const std::vector<std::string>& roots) {
    std::lock_guard lock(mutex_);
    if (permFd_ < 0 || stopped_) return false;
    bool ok = true;
    std::vector<std::string> kept;
    for (const auto& root : roots) {
        struct stat st{};
        // An unusable root, including a symbolic link, makes the result false, but the remaining
        // roots are still applied.
        if (root.empty() || root.front() != '/' || ::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            ok = false;
            continue;
        }
        kept.push_back(root);
    }
    // The new roots are marked before the old ones lose their marks: a root in both lists is
    // never without them, whoever's roots changed.
    std::vector<int> fds;
    for (const auto& root : kept) {
        // Kept open for pathOfHandle(), which needs a descriptor on the same file system to turn a
        // file handle into a path.
        int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) fds.push_back(fd);
        if (scope_ == MarkScope::Mount &&
            ::fanotify_mark(permFd_, FAN_MARK_ADD | FAN_MARK_MOUNT, FAN_OPEN_PERM, AT_FDCWD, root.c_str()) != 0)
            ok = false;
        ok = markTree(root, FAN_MARK_ADD) && ok;
    }
    for (const auto& old : roots_) {
        if (std::find(kept.begin(), kept.end(), old) != kept.end()) continue;
        // What lies under a kept root keeps its marks.
        markTree(old, FAN_MARK_REMOVE, kept);
        if (scope_ != MarkScope::Mount) continue;
        struct stat gone{};
        bool shared = ::stat(old.c_str(), &gone) != 0;  // unknown mount: the mark stays
        for (const auto& root : kept) {
            struct stat st{};
            // A mount mark serves every root on that mount. If "/srv/a" is dropped while "/srv/b"
            // on the same device stays, removing it would end open events for "/srv/b" too.
            shared = shared || (::stat(root.c_str(), &st) == 0 && st.st_dev == gone.st_dev);
        }
        if (!shared) ::fanotify_mark(permFd_, FAN_MARK_REMOVE | FAN_MARK_MOUNT, FAN_OPEN_PERM, AT_FDCWD, old.c_str());
    }
    for (int fd : rootFds_) ::close(fd);
    rootFds_ = std::move(fds);
    roots_ = std::move(kept);
    return ok;
}

// The event does not carry the open flags, but the thread is still blocked in its call, so /proc
// shows the call number and six arguments in hex. For openat on x86-64, "257 0xffffff9c 0x7ffd1000
// 0x241 ..." puts 0x241 (O_WRONLY, O_CREAT, O_TRUNC) in args[2], which gives Write.
AccessMode FanotifyBackend::accessModeOf(pid_t tid) {
    std::ifstream file("/proc/" + std::to_string(tid) + "/syscall");
    std::string first;
    if (!(file >> first)) return AccessMode::Unknown;
    char* end = nullptr;
    long nr = std::strtol(first.c_str(), &end, 10);
    // A thread that is not blocked shows the word "running" instead of a number.
    if (end == first.c_str() || *end) return AccessMode::Unknown;
    unsigned long long args[6] = {};
    for (auto& arg : args) {
        std::string text;
        if (!(file >> text)) return AccessMode::Unknown;
        arg = std::strtoull(text.c_str(), nullptr, 16);
    }
    auto byFlags = [](unsigned long long flags) {
        // O_TRUNC counts as writing even with O_RDONLY, because it can empty the file.
        return ((flags & O_ACCMODE) != O_RDONLY || (flags & O_TRUNC)) ? AccessMode::Write : AccessMode::Read;
    };
#ifdef __NR_open
    if (nr == __NR_open) return byFlags(args[1]);
#endif
#ifdef __NR_creat
    if (nr == __NR_creat) return AccessMode::Write;
#endif
    if (nr == __NR_openat) return byFlags(args[2]);
#ifdef __NR_openat2
    if (nr == __NR_openat2) {
        // The first member of the caller's open_how is its flags.
        unsigned long long flags = 0;
        struct iovec local{&flags, sizeof flags};
        // args[2] is an address in the caller's memory, so the flags have to be copied from that
        // process; a failed or short copy ends in Unknown.
        struct iovec remote{reinterpret_cast<void*>(args[2]), sizeof flags};
        if (::process_vm_readv(tid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(sizeof flags))
            return byFlags(flags);
    }
#endif
    // Opens made by other calls end here, such as execve loading a program.
    return AccessMode::Unknown;
}

void FanotifyBackend::readerLoop() {
    using Clock = std::chrono::steady_clock;
    const bool beating = beat_ && beatInterval_.count() > 0;
    // Due at once, so the first beat comes before the first wait.
    auto nextBeat = Clock::now();
    while (true) {
        int timeout = -1;
        if (beating) {
            auto now = Clock::now();
            if (now >= nextBeat) {
                beat_();
                nextBeat = now + beatInterval_;
            }
            // Rounded up: with 0.4 ms left, a timeout of 0 would make the loop spin until the beat
            // is due.
            timeout = static_cast<int>(
                std::chrono::ceil<std::chrono::milliseconds>(nextBeat - Clock::now()).count());
            // If the beat itself took longer than the interval, the rest is negative, and poll
            // would take that as waiting without limit.
            if (timeout < 0) timeout = 0;
        }
        struct pollfd fds[3] = {{stopFd_, POLLIN, 0}, {permFd_, POLLIN, 0}, {notifyFd_, POLLIN, 0}};
        int n = ::poll(fds, notifyFd_ >= 0 ? 3 : 2, timeout);
        if (n < 0 && errno == EINTR) continue;
        // Stopping goes before waiting events; opens not read yet are released by the kernel when
        // stop() closes permFd_.
        if (n < 0 || (fds[0].revents & POLLIN)) return;
        if (fds[1].revents & POLLIN) readPermissionEvents();
        if (notifyFd_ >= 0 && (fds[2].revents & POLLIN)) readNotifications();
    }
}

void FanotifyBackend::readPermissionEvents() {
    alignas(struct fanotify_event_metadata) char buffer[64 * 1024];
    ssize_t length = ::read(permFd_, buffer, sizeof buffer);
    if (length <= 0) return;
    auto* metadata = reinterpret_cast<struct fanotify_event_metadata*>(buffer);
    for (; FAN_EVENT_OK(metadata, length); metadata = FAN_EVENT_NEXT(metadata, length)) {
        // A queue overflow event has no descriptor, so there is nothing to answer or close.
        if (metadata->vers != FANOTIFY_METADATA_VERSION || metadata->fd < 0) continue;
        int fd = metadata->fd;
        if (!(metadata->mask & FAN_OPEN_PERM)) {
            ::close(fd);
            continue;
        }
        Message message;
        message.id = nextId_++;
        message.event = EventType::AuthOpen;
        message.action = ActionType::Auth;
        message.fd = fd;
        ++openEvents_;
        std::shared_ptr<const OpenFilter> filter;
        {
            std::lock_guard lock(mutex_);
            // Registered before the filter or the sink runs, since respond() acts only on ids it
            // finds here.
            outstanding_[message.id] = fd;
            filter = filter_;
        }
        // The common case (a file the decisions have nothing to say about) costs one attribute
        // read and no look at the process.
        if (filter && !(*filter)(fd)) {
            respond(message, true);
            continue;
        }
        // FAN_REPORT_TID makes metadata->pid a thread id; the process id compared below is the
        // thread group read from /proc.
        message.process = ProcessFacts::of(metadata->pid);
        if (message.process.pid == ::getpid()) {
            // Held for a decision, an open made by the handler itself could wait for its own
            // answer.
            respond(message, true);
            continue;
        }
        message.path = fdPath(fd);
        message.access = accessModeOf(metadata->pid);
        ++openDecisions_;
        // Runs on the reader thread: until the sink returns, no further event is read and no beat
        // is sent.
        sink_(std::move(message));
    }
}

std::string FanotifyBackend::pathOfHandle(const void* info, std::string* name) {
    auto* fid = static_cast<const struct fanotify_event_info_fid*>(info);
    auto* handle = reinterpret_cast<struct file_handle*>(const_cast<unsigned char*>(fid->handle));
    // The name follows the handle bytes directly, ending in a null: with handle_bytes 8 it starts
    // at f_handle + 8.
    if (name) *name = reinterpret_cast<const char*>(handle->f_handle) + handle->handle_bytes;
    std::vector<int> mounts;
    {
        std::lock_guard lock(mutex_);
        mounts = rootFds_;
    }
    // The roots may lie on different file systems, so each is tried until one can open the handle.
    // The result is empty when none can, for example because the folder is gone.
    for (int mount : mounts) {
        int dirFd = ::open_by_handle_at(mount, handle, O_PATH | O_CLOEXEC);
        if (dirFd < 0) continue;
        std::string path = fdPath(dirFd);
        ::close(dirFd);
        return path;
    }
    return {};
}

void FanotifyBackend::readNotifications() {
    alignas(struct fanotify_event_metadata) char buffer[64 * 1024];
    ssize_t length = ::read(notifyFd_, buffer, sizeof buffer);
    if (length <= 0) return;
    // Events with name records need not end on an 8-byte boundary: each one's fixed part is
    // copied out before it is read.
    for (ssize_t at = 0; at + ssize_t(sizeof(struct fanotify_event_metadata)) <= length;) {
        struct fanotify_event_metadata event;
        std::memcpy(&event, buffer + at, sizeof event);
        const auto* metadata = &event;
        char* const start = buffer + at;
        // A length below the fixed part would keep the loop from advancing properly, so the rest
        // of the batch is dropped.
        if (metadata->event_len < sizeof event || at + ssize_t(metadata->event_len) > length) break;
        at += metadata->event_len;
        if (metadata->vers != FANOTIFY_METADATA_VERSION) continue;
        std::string dir, name, oldDir, oldName, newDir, newName, item;
        char* info = start + metadata->metadata_len;
        char* end = start + metadata->event_len;
        while (info + sizeof(struct fanotify_event_info_header) <= end) {
            auto* header = reinterpret_cast<struct fanotify_event_info_header*>(info);
            // A zero length would repeat the same record forever.
            if (header->len == 0 || info + header->len > end) break;
            if (header->info_type == FAN_EVENT_INFO_TYPE_DFID_NAME) dir = pathOfHandle(info, &name);
            else if (header->info_type == FAN_EVENT_INFO_TYPE_OLD_DFID_NAME) oldDir = pathOfHandle(info, &oldName);
            else if (header->info_type == FAN_EVENT_INFO_TYPE_NEW_DFID_NAME) newDir = pathOfHandle(info, &newName);
            else if (header->info_type == FAN_EVENT_INFO_TYPE_FID) item = pathOfHandle(info, nullptr);
            info += header->len;
        }
        Message message;
        message.id = nextId_++;
        message.action = ActionType::Notify;
        // Read after the operation finished; if the process has ended by now, only the id from the
        // event remains.
        message.process = ProcessFacts::of(metadata->pid);
        if (metadata->mask & FAN_RENAME) {
            if (oldDir.empty()) continue;
            // The target folder is not known, so it is taken from the item's own path:
            // "/tmp/x/a.txt" gives "/tmp/x" and "a.txt", and "/a" gives "/" and "a".
            if (newDir.empty() && !item.empty()) {
                auto slash = item.find_last_of('/');
                newDir = slash == 0 ? "/" : item.substr(0, slash);
                newName = item.substr(slash + 1);
            }
            message.event = EventType::AuthRename;
            message.path = join(oldDir, oldName);
            message.destination = newDir;
            message.newName = newName;
            // A folder moved in from elsewhere brings subfolders without marks, so the whole tree
            // is marked.
            if ((metadata->mask & FAN_ONDIR) && !newDir.empty())
                markTree(join(newDir, newName), FAN_MARK_ADD);
        } else if (metadata->mask & FAN_CREATE) {
            if (dir.empty()) continue;
            message.event = EventType::AuthCreate;
            message.destination = dir;
            message.newName = name;
            // Subfolders may already exist by the time this event is read, hence the tree and not
            // just the new folder.
            if (metadata->mask & FAN_ONDIR) markTree(join(dir, name), FAN_MARK_ADD);
        } else if (metadata->mask & FAN_DELETE) {
            if (dir.empty()) continue;
            message.event = EventType::AuthUnlink;
            message.path = join(dir, name);
        } else {
            continue;
        }
        // Notify messages are not entered in outstanding_, because no operation waits for them.
        sink_(std::move(message));
    }
}

}  // namespace platform::es
