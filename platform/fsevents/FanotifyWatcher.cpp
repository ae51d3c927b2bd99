/*
 * Follows folder trees through fanotify marks and turns kernel events into RawFileEvent records
 * with full paths. The kernel names a folder by its file handle, so each mark is paired with a key
 * made from that handle; folders_ maps keys to paths, while rootKeys_ and ancestorKeys_ map them
 * to the index of a root. open() creates the descriptor and arms the roots, read() drains it, and
 * handle() translates each event and keeps folders_ in step as folders appear, move and vanish.
 * After a queue overflow resync() lists the trees again.
 */
#include "platform/fsevents/FanotifyWatcher.h"

#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/fsevents/FileEventFlags.h"

namespace platform {

namespace fe = file_event;

namespace {

// FAN_EVENT_ON_CHILD brings events of the items in a marked folder and FAN_ONDIR those about
// folders. Neither reaches deeper levels, so every subfolder needs a mark of its own.
constexpr uint64_t kFolderMask =
    FAN_CREATE | FAN_DELETE | FAN_RENAME | FAN_MODIFY | FAN_ATTRIB | FAN_ONDIR | FAN_EVENT_ON_CHILD;
constexpr uint64_t kRootMask = kFolderMask | FAN_DELETE_SELF | FAN_MOVE_SELF;
// Moving or deleting an ancestor can change what a root path leads to without an event on the
// root, so only these self events are asked for.
constexpr uint64_t kAncestorMask = FAN_DELETE_SELF | FAN_MOVE_SELF | FAN_ONDIR;
// One call takes at most 64 × 64 KiB = 4 MiB of events, so a steady stream cannot hold the caller
// for ever.
constexpr int kMaxReadsPerCall = 64;

// One folder-and-name record of an event.
struct NamedHandle {
    std::string key;
    std::string name;
};

// file_handle ends in an array without a size of its own; bytes gives that array room for the
// largest handle.
struct HandleBuffer {
    struct file_handle fh;
    unsigned char bytes[MAX_HANDLE_SZ];
};

// The key is the handle type followed by the handle bytes: an 8-byte handle gives 4 + 8 = 12
// bytes. forgetTree takes keys apart by the same layout, so the two must change together.
std::string keyFrom(const struct file_handle& fh) {
    std::string key(reinterpret_cast<const char*>(&fh.handle_type), sizeof fh.handle_type);
    key.append(reinterpret_cast<const char*>(fh.f_handle), fh.handle_bytes);
    return key;
}

}  // namespace

FanotifyWatcher::~FanotifyWatcher() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<FanotifyWatcher::HandleKey> FanotifyWatcher::handleOf(const std::string& path, bool follow) {
    HandleBuffer h{};
    // Tells the kernel how much room there is; on return it holds the length in use, which keyFrom
    // reads.
    h.fh.handle_bytes = MAX_HANDLE_SZ;
    int mountId = 0;
    if (::name_to_handle_at(AT_FDCWD, path.c_str(), &h.fh, &mountId, follow ? AT_SYMLINK_FOLLOW : 0) != 0) return std::nullopt;
    return keyFrom(h.fh);
}

std::optional<Error> FanotifyWatcher::open(const WatchSettings& settings) {
    if (auto err = initRoots(settings)) return err;
    self_ = ::getpid();
    // Non-blocking, so that read() can drain the queue and return. Name reporting gives a folder
    // handle plus an entry name, from which handle() builds every path.
    fd_ = ::fanotify_init(FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_DFID_NAME_TARGET, O_RDONLY | O_LARGEFILE);
    if (fd_ < 0) {
        int err = errno;
        return Error::fromErrno(err).setInfo(
            Error::kDescriptionKey,
            std::string("fanotify with name reporting is not available: ") + std::strerror(err));
    }
    std::vector<RawFileEvent> ignored;
    for (size_t i = 0; i < roots_.size(); ++i) {
        if (auto err = armRoot(i, ignored)) return err;
    }
    return std::nullopt;
}

bool FanotifyWatcher::mark(const std::string& dir, uint64_t mask, bool follow, HandleKey& key) {
    // Without following, a subfolder replaced by a symbolic link between listing and marking is
    // refused rather than entered.
    unsigned flags = FAN_MARK_ADD | FAN_MARK_ONLYDIR | (follow ? 0 : FAN_MARK_DONT_FOLLOW);
    if (::fanotify_mark(fd_, flags, mask, AT_FDCWD, dir.c_str()) != 0) return false;
    auto handle = handleOf(dir, follow);
    if (!handle) return false;
    key = std::move(*handle);
    return true;
}

std::optional<Error> FanotifyWatcher::armRoot(size_t index, std::vector<RawFileEvent>& out) {
    const std::string& path = roots_[index].path;
    HandleKey key;
    // A root that cannot be marked is an error, unlike a subfolder, which watchTree skips.
    if (!mark(path, kRootMask, true, key)) {
        int err = errno;
        return Error::fromErrno(err, path).setInfo(
            Error::kDescriptionKey, "cannot watch " + path + " with fanotify: " + std::strerror(err));
    }
    folders_.add(key, path);
    rootKeys_[key] = index;
    if (settings_.watchRoot) {
        std::filesystem::path p(path);
        for (auto parent = p.parent_path(); !parent.empty(); parent = parent.parent_path()) {
            HandleKey akey;
            if (mark(parent.string(), kAncestorMask, true, akey)) ancestorKeys_[akey] = index;
            // The parent of "/" is "/" again, so without this test the loop would not end.
            if (parent == parent.root_path()) break;
        }
    }
    // The root is marked before it is listed: a folder made in between is then found by the
    // listing, by its event, or by both.
    listDirectory(path, [&](const std::string& child, bool isDir) {
        if (isDir) watchTree(child, false, out);
    });
    return std::nullopt;
}

void FanotifyWatcher::disarmRoot(size_t index) {
    for (auto it = rootKeys_.begin(); it != rootKeys_.end();) {
        it = it->second == index ? rootKeys_.erase(it) : std::next(it);
    }
    forgetTree(roots_[index].path, true);
}

void FanotifyWatcher::watchTree(const std::string& top, bool report, std::vector<RawFileEvent>& out) {
    // A list of pending folders instead of recursion, so a deep tree does not use up the call
    // stack.
    std::vector<std::string> todo{top};
    while (!todo.empty()) {
        std::string dir = std::move(todo.back());
        todo.pop_back();
        HandleKey key;
        if (!mark(dir, kFolderMask, false, key)) {
            // Out of marks or memory, part of the tree stays unwatched, so the receiver is told to
            // scan it. Other failures, such as a folder already gone, are passed over.
            if (errno == ENOSPC || errno == ENOMEM) {
                out.push_back({dir, fe::kKernelDropped | fe::kMustScanSubdirs | fe::kIsDir, false});
            }
            continue;
        }
        // A new folder "a" with "b" inside shows the need: listing "a" marks "b", then the create
        // event of "b" leads here again and must not list it twice.
        if (!folders_.add(key, dir)) continue;  // already followed
        listDirectory(dir, [&](const std::string& child, bool isDir) {
            // Children may have been made before their folder had its mark, in which case no event
            // comes for them; the listing stands in for it.
            if (report) out.push_back({child, fe::kCreated | typeFlags(child, isDir), false});
            if (isDir) todo.push_back(child);
        });
    }
}

// A deleted folder loses its marks along with its inode, so unmark is needed only for folders that
// live on, such as those moved out of a root.
void FanotifyWatcher::forgetTree(const std::string& dir, bool unmark) {
    auto keys = folders_.removeTree(dir);
    if (!unmark || keys.empty()) return;
    // Any open folder of the file system serves to reopen handles; no folder of a root is kept
    // open, as that would hold back the report of its deletion.
    int mountFd = -1;
    // Climbs to the nearest ancestor that can be opened, as dir itself may be gone already.
    for (std::filesystem::path p(dir); mountFd < 0 && !p.empty(); p = p.parent_path()) {
        mountFd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (p == p.root_path()) break;
    }
    if (mountFd < 0) return;
    for (const HandleKey& key : keys) {
        // Reopening by handle needs privileges; without them the mark stays and its events,
        // naming a folder we no longer know, are skipped.
        HandleBuffer h{};
        int type = 0;
        // Keeps the copy below within the room of HandleBuffer.
        if (key.size() < sizeof type || key.size() - sizeof type > MAX_HANDLE_SZ) continue;
        std::memcpy(&type, key.data(), sizeof type);
        h.fh.handle_type = type;
        h.fh.handle_bytes = static_cast<unsigned>(key.size() - sizeof type);
        std::memcpy(h.fh.f_handle, key.data() + sizeof type, h.fh.handle_bytes);
        int f = ::open_by_handle_at(mountFd, &h.fh, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (f < 0) {
            if (errno == EPERM) break;  // not privileged: the same for every handle
            continue;
        }
        ::fanotify_mark(fd_, FAN_MARK_REMOVE, kRootMask, f, nullptr);
        ::close(f);
    }
    ::close(mountFd);
}

void FanotifyWatcher::read(std::vector<RawFileEvent>& out) {
    for (int i = 0; i < kMaxReadsPerCall; ++i) {
        if (!readOnce(out)) break;
    }
}

bool FanotifyWatcher::readOnce(std::vector<RawFileEvent>& out) {
    alignas(struct fanotify_event_metadata) char buffer[64 * 1024];
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) return false;
    // Events are packed at 4-byte boundaries, so the 8-byte-aligned header is copied out.
    size_t off = 0;
    const size_t total = static_cast<size_t>(n);
    while (off + sizeof(struct fanotify_event_metadata) <= total) {
        struct fanotify_event_metadata meta;
        std::memcpy(&meta, buffer + off, sizeof meta);
        // A length below the header size might never move the offset on, and one past the end
        // would reach beyond the data read; both end the buffer.
        if (meta.event_len < sizeof meta || off + meta.event_len > total) break;
        handle(meta, buffer + off, out);
        off += meta.event_len;
    }
    return true;
}

void FanotifyWatcher::handle(const struct fanotify_event_metadata& meta, const char* base,
                             std::vector<RawFileEvent>& out) {
    // Comes before every return, so a descriptor delivered with an event is not leaked.
    if (meta.fd >= 0) ::close(meta.fd);
    if (meta.vers != FANOTIFY_METADATA_VERSION) return;
    // Events were lost, so folders_ may no longer match the disk. This event names no folder and
    // has to be dealt with before the records are parsed.
    if (meta.mask & FAN_Q_OVERFLOW) {
        reportOverflow(out);
        resync(out);
        return;
    }
    // Events of this process are only left out of the output; the updates of folders_ below still
    // run, or later paths would be wrong.
    const bool own = settings_.ignoreSelf && meta.pid == self_;
    const bool isDir = meta.mask & FAN_ONDIR;

    std::optional<NamedHandle> dirName, oldName, newName;
    // Records follow one another, each with its own length: after a 24-byte header a record of 40
    // bytes puts the next one at 64.
    for (size_t off = meta.metadata_len; off + sizeof(fanotify_event_info_header) <= meta.event_len;) {
        auto* hdr = reinterpret_cast<const fanotify_event_info_header*>(base + off);
        if (hdr->len < sizeof *hdr || off + hdr->len > meta.event_len) break;
        const int type = hdr->info_type;
        if ((type == FAN_EVENT_INFO_TYPE_DFID_NAME || type == FAN_EVENT_INFO_TYPE_OLD_DFID_NAME ||
             type == FAN_EVENT_INFO_TYPE_NEW_DFID_NAME) &&
            hdr->len >= sizeof(fanotify_event_info_fid) + sizeof(struct file_handle)) {
            auto* info = reinterpret_cast<const fanotify_event_info_fid*>(hdr);
            auto* fh = reinterpret_cast<const struct file_handle*>(info->handle);
            // The name lies right behind the handle, padded with zeros. An 8-byte handle gives 12
            // + 8 + 8 = 28 fixed bytes; in a record of 36 that leaves 8 for the name, and strnlen
            // cuts "a.txt" at 5.
            size_t fixed = sizeof(fanotify_event_info_fid) + sizeof(struct file_handle) + fh->handle_bytes;
            if (fixed < hdr->len) {
                const char* name = reinterpret_cast<const char*>(fh->f_handle) + fh->handle_bytes;
                NamedHandle named{keyFrom(*fh), std::string(name, ::strnlen(name, hdr->len - fixed))};
                if (type == FAN_EVENT_INFO_TYPE_DFID_NAME) dirName = std::move(named);
                else if (type == FAN_EVENT_INFO_TYPE_OLD_DFID_NAME) oldName = std::move(named);
                else newName = std::move(named);
            }
        }
        off += hdr->len;
    }

    if (meta.mask & FAN_RENAME) {
        // A null path means that side lies outside the followed folders, so the three branches are
        // a move within, into and out of them.
        const std::string* oldDir = oldName ? folders_.pathOf(oldName->key) : nullptr;
        const std::string* newDir = newName ? folders_.pathOf(newName->key) : nullptr;
        std::string oldPath = oldDir ? join(*oldDir, oldName->name) : std::string();
        std::string newPath = newDir ? join(*newDir, newName->name) : std::string();
        if (oldDir && newDir) {
            uint32_t type = isDir ? fe::kIsDir : typeFlags(newPath, false);
            if (!own) {
                out.push_back({oldPath, fe::kRenamed | type, true});
                out.push_back({newPath, fe::kRenamed | type, false});
            }
            // Marks and handles belong to the folder and survive the move; only the paths stored
            // for it and its subfolders change.
            if (isDir) folders_.rename(oldPath, newPath);
        } else if (newDir) {
            if (!own) out.push_back({newPath, fe::kRenamed | typeFlags(newPath, isDir), false});
            if (isDir) watchTree(newPath, false, out);
        } else if (oldDir) {
            if (!own) out.push_back({oldPath, fe::kRenamed | (isDir ? fe::kIsDir : fe::kIsFile), false});
            // The folder lives on elsewhere with its marks, so these are to be removed as well as
            // the entries.
            if (isDir) forgetTree(oldPath, true);
        }
        return;
    }
    if (!dirName) return;

    if (dirName->name == ".") {
        // About a marked folder itself.
        if (ancestorKeys_.count(dirName->key)) {
            if (meta.mask & (FAN_MOVE_SELF | FAN_DELETE_SELF)) checkRoots(out);
            return;
        }
        const std::string* dirPath = folders_.pathOf(dirName->key);
        if (!dirPath) return;
        if ((meta.mask & FAN_ATTRIB) && !own) out.push_back({*dirPath, fe::kInodeMetaModified | fe::kIsDir, false});
        // What becomes of a root is left to checkRoots; any other deleted folder just loses its
        // entry.
        if (rootKeys_.count(dirName->key)) {
            if (meta.mask & (FAN_MOVE_SELF | FAN_DELETE_SELF)) checkRoots(out);
        } else if (meta.mask & FAN_DELETE_SELF) {
            folders_.eraseKey(dirName->key);
        }
        return;
    }

    const std::string* dirPath = folders_.pathOf(dirName->key);
    if (!dirPath) return;  // a folder we no longer follow
    const std::string path = join(*dirPath, dirName->name);
    struct stat st {};
    // This is the state at reading time, which may be later than the event; it decides whether a
    // removal is given before or after a creation.
    const bool exists = ::lstat(path.c_str(), &st) == 0;
    const uint32_t type = typeFlags(path, isDir);
    // A removal carries the kind of the item removed: another kind may stand at the name now.
    const uint32_t removedType = isDir ? fe::kIsDir : fe::kIsFile;
    auto emit = [&](uint32_t flags) {
        if (!own) out.push_back({path, flags, false});
    };
    // The kernel merges changes of one name into one event; they are given back in an order
    // that ends in the state found now.
    if ((meta.mask & FAN_DELETE) && exists) {
        emit(fe::kRemoved | removedType);
        // The old folder's entries must go before watchTree below adds those of the new folder at
        // the same path.
        if (isDir) forgetTree(path, false);
    }
    if (meta.mask & FAN_CREATE) {
        emit(fe::kCreated | type);
        if (isDir && exists) watchTree(path, !own, out);
    }
    if ((meta.mask & FAN_MODIFY) && !isDir) emit(fe::kModified | fe::kIsFile);
    if (meta.mask & FAN_ATTRIB) emit(fe::kInodeMetaModified | type);
    if ((meta.mask & FAN_DELETE) && !exists) {
        emit(fe::kRemoved | removedType);
        if (isDir) forgetTree(path, false);
    }
}

void FanotifyWatcher::resync(std::vector<RawFileEvent>& out) {
    checkRoots(out);
    for (const auto& root : roots_) {
        // Lost roots have nothing to list, which is why checkRoots runs before this loop.
        if (root.lost) continue;
        for (const auto& [dir, key] : folders_.entriesUnder(root.path)) {
            // Entries have to go first, as watchTree stops at a folder it already knows and would
            // miss new subfolders below it. Marks may stay: adding one again only merges the
            // masks. The root keeps its entry because only its children are walked again.
            if (dir != root.path) folders_.eraseKey(key);
        }
        listDirectory(root.path, [&](const std::string& child, bool isDir) {
            if (isDir) watchTree(child, false, out);
        });
    }
}

}  // namespace platform
