#include "platform/fsevents/InotifyWatcher.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>

#include "platform/fsevents/FileEventFlags.h"

namespace platform {

namespace fe = file_event;

namespace {

constexpr uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                 IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
// A root given as a symbolic link to a folder is followed.
constexpr uint32_t kRootMask = (kFolderMask & ~IN_DONT_FOLLOW) | IN_MOVE_SELF | IN_DELETE_SELF;
constexpr uint32_t kAncestorMask = IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR;
// Reads per call, so that a flood does not hold back delivery for ever.
constexpr int kMaxReadsPerCall = 64;
// How long the second half of a move is waited for once the queue is empty.
constexpr int kMoveWaitMs = 20;
constexpr int kMoveWaitRounds = 3;

}  // namespace

InotifyWatcher::~InotifyWatcher() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<Error> InotifyWatcher::open(const WatchSettings& settings) {
    if (auto err = initRoots(settings)) return err;
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return Error::fromErrno(errno).setInfo(Error::kDescriptionKey, "inotify is not available");
    std::vector<RawFileEvent> ignored;
    for (size_t i = 0; i < roots_.size(); ++i) {
        if (auto err = armRoot(i, ignored)) return err;
    }
    return std::nullopt;
}

int InotifyWatcher::addWatch(const std::string& dir, bool isRoot, bool& added) {
    added = false;
    int wd = ::inotify_add_watch(fd_, dir.c_str(), isRoot ? kRootMask : kFolderMask);
    if (wd < 0) return -1;
    added = folders_.add(wd, dir);
    return wd;
}

std::optional<Error> InotifyWatcher::armRoot(size_t index, std::vector<RawFileEvent>& out) {
    const std::string& path = roots_[index].path;
    bool added = false;
    int wd = addWatch(path, true, added);
    if (wd < 0) return Error::fromErrno(errno, path);
    rootWatches_[wd] = index;
    if (settings_.watchRoot) {
        std::filesystem::path p(path);
        for (auto parent = p.parent_path(); !parent.empty(); parent = parent.parent_path()) {
            int awd = ::inotify_add_watch(fd_, parent.c_str(), kAncestorMask);
            if (awd >= 0) ancestorWatches_[awd] = index;
            if (parent == parent.root_path()) break;
        }
    }
    // The root's own watch exists; the folders below are added without reporting anything.
    listDirectory(path, [&](const std::string& child, bool isDir) {
        if (isDir) watchTree(child, false, out);
    });
    return std::nullopt;
}

void InotifyWatcher::disarmRoot(size_t index) {
    const std::string& path = roots_[index].path;
    for (auto it = rootWatches_.begin(); it != rootWatches_.end();) {
        it = it->second == index ? rootWatches_.erase(it) : std::next(it);
    }
    if (pendingMove_ && isInside(pendingMove_->path, path)) pendingMove_.reset();
    forgetTree(path, true);
}

void InotifyWatcher::watchTree(const std::string& top, bool report, std::vector<RawFileEvent>& out) {
    std::vector<std::string> todo{top};
    while (!todo.empty()) {
        std::string dir = std::move(todo.back());
        todo.pop_back();
        bool added = false;
        if (addWatch(dir, false, added) < 0) {
            if (errno == ENOSPC || errno == ENOMEM) {
                // Out of watches: say so rather than miss what happens below.
                out.push_back({dir, fe::kKernelDropped | fe::kMustScanSubdirs | fe::kIsDir, false});
            }
            continue;  // gone again, or not a folder any more
        }
        if (!added) continue;  // already followed: its own events tell what happens inside
        listDirectory(dir, [&](const std::string& child, bool isDir) {
            if (report) out.push_back({child, fe::kCreated | typeFlags(child, isDir), false});
            if (isDir) todo.push_back(child);
        });
    }
}

void InotifyWatcher::forgetTree(const std::string& dir, bool removeWatches) {
    for (int wd : folders_.removeTree(dir)) {
        if (removeWatches) ::inotify_rm_watch(fd_, wd);
    }
}

void InotifyWatcher::read(std::vector<RawFileEvent>& out) {
    for (int i = 0; i < kMaxReadsPerCall; ++i) {
        if (!readOnce(out)) break;
    }
    // A move's first half stays until its second half is read or is clearly not coming.
    for (int round = 0; pendingMove_ && round < kMoveWaitRounds; ++round) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, kMoveWaitMs) <= 0) break;
        readOnce(out);
    }
    if (pendingMove_) finishPendingMove(out);
}

bool InotifyWatcher::readOnce(std::vector<RawFileEvent>& out) {
    alignas(struct inotify_event) char buffer[64 * 1024];
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) return false;
    for (char* p = buffer; p < buffer + n;) {
        auto* ev = reinterpret_cast<struct inotify_event*>(p);
        handle(*ev, out);
        p += sizeof(struct inotify_event) + ev->len;
    }
    return true;
}

void InotifyWatcher::finishPendingMove(std::vector<RawFileEvent>& out) {
    // Moved out of every watched tree (or its partner was lost).
    PendingMove move = std::move(*pendingMove_);
    pendingMove_.reset();
    out.push_back({move.path, fe::kRenamed | (move.isDir ? fe::kIsDir : fe::kIsFile), false});
    if (move.isDir) forgetTree(move.path, true);
}

void InotifyWatcher::handle(const struct inotify_event& ev, std::vector<RawFileEvent>& out) {
    if (ev.mask & IN_Q_OVERFLOW) {
        if (pendingMove_) finishPendingMove(out);
        reportOverflow(out);
        resync(out);
        return;
    }
    if (ancestorWatches_.count(ev.wd)) {
        if (ev.mask & (IN_MOVE_SELF | IN_DELETE_SELF)) checkRoots(out);
        if (ev.mask & IN_IGNORED) ancestorWatches_.erase(ev.wd);
        return;
    }
    const std::string* dirPath = folders_.pathOf(ev.wd);
    if (ev.len == 0 || ev.name[0] == '\0') {
        // An event about a watched folder itself.
        auto root = rootWatches_.find(ev.wd);
        if (root != rootWatches_.end()) {
            if ((ev.mask & IN_ATTRIB) && dirPath) out.push_back({*dirPath, fe::kInodeMetaModified | fe::kIsDir, false});
            if (ev.mask & (IN_MOVE_SELF | IN_DELETE_SELF | IN_IGNORED)) checkRoots(out);
        }
        if (ev.mask & IN_IGNORED) {
            rootWatches_.erase(ev.wd);
            folders_.eraseKey(ev.wd);
        }
        return;
    }
    if (!dirPath) return;  // from a watch we no longer follow
    const std::string path = join(*dirPath, ev.name);
    const bool isDir = ev.mask & IN_ISDIR;

    if (ev.mask & IN_MOVED_TO) {
        if (pendingMove_ && pendingMove_->cookie == ev.cookie) {
            PendingMove from = std::move(*pendingMove_);
            pendingMove_.reset();
            uint32_t type = isDir ? fe::kIsDir : typeFlags(path, false);
            out.push_back({from.path, fe::kRenamed | type, true});
            out.push_back({path, fe::kRenamed | type, false});
            if (isDir) folders_.rename(from.path, path);
            return;
        }
        // Moved in from outside.
        out.push_back({path, fe::kRenamed | typeFlags(path, isDir), false});
        if (isDir) watchTree(path, false, out);
        return;
    }
    if (ev.mask & IN_MOVED_FROM) {
        if (pendingMove_) finishPendingMove(out);
        pendingMove_ = PendingMove{ev.cookie, path, isDir};
        return;
    }
    if (ev.mask & IN_CREATE) {
        out.push_back({path, fe::kCreated | typeFlags(path, isDir), false});
        if (isDir) watchTree(path, true, out);
        return;
    }
    if (ev.mask & IN_DELETE) {
        out.push_back({path, fe::kRemoved | (isDir ? fe::kIsDir : fe::kIsFile), false});
        if (isDir) forgetTree(path, false);
        return;
    }
    if (ev.mask & IN_MODIFY) {
        if (!isDir) out.push_back({path, fe::kModified | fe::kIsFile, false});
        return;
    }
    if (ev.mask & IN_ATTRIB) {
        // A sub-folder's own watch reports this too; only the parent's report is kept.
        out.push_back({path, fe::kInodeMetaModified | typeFlags(path, isDir), false});
    }
}

void InotifyWatcher::resync(std::vector<RawFileEvent>& out) {
    checkRoots(out);
    for (size_t i = 0; i < roots_.size(); ++i) {
        if (roots_[i].lost) continue;
        // Stale entries (renamed or removed while events were lost) are dropped and the tree
        // is walked again; adding a watch that exists returns the same descriptor.
        const std::string& path = roots_[i].path;
        auto before = folders_.entriesUnder(path);
        for (const auto& [dir, wd] : before) {
            if (dir != path) folders_.eraseKey(wd);
        }
        std::vector<RawFileEvent> ignored;
        listDirectory(path, [&](const std::string& child, bool isDir) {
            if (isDir) watchTree(child, false, ignored);
        });
        for (auto& e : ignored) out.push_back(std::move(e));  // only loss markers come out
        for (const auto& [dir, wd] : before) {
            if (dir != path && !folders_.pathOf(wd)) ::inotify_rm_watch(fd_, wd);
        }
    }
}

}  // namespace platform
