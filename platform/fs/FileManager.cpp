/*
 * Carries out file operations on single items and whole trees: facts, walks, copies, moves,
 * removals, permissions and contents. Public calls turn an errno into an Error through fail, while
 * copyTree, removeTree and walkFolder do the recursion underneath. Those three look at items
 * without following links, so a link is handled as a link and its target is left alone. A move
 * tries a rename first and copies only when that fails with EXDEV. Beside the current FileSystem,
 * calls share the will-remove handler, guarded by its mutex, and the LateRelease queue, which
 * closes replaced files.
 */
#include "platform/fs/FileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/fs/ConfinedRoots.h"
#include "platform/fs/ExtendedAttributes.h"
#include "platform/fs/FileError.h"
#include "platform/fs/FileSystem.h"
#include "platform/fs/PathName.h"

namespace platform {

namespace {

// 1 MiB per round, which also bounds the buffer copyRange allocates when it must read and write by
// itself.
constexpr size_t kCopyChunk = 1 << 20;

std::mutex& handlerMutex() {
    static std::mutex m;
    return m;
}
// Read or assign the handler only while holding handlerMutex. Both are function-local statics, so
// they are ready at first use, even from another static initialiser.
FileManager::PathHandler& removeHandler() {
    static FileManager::PathHandler h;
    return h;
}

// Returns false in every case, so a bool function can report and leave in one statement. With a
// null error nothing is built. Pass a saved errno if another call, such as close, has run since
// the failure.
bool fail(Error* error, int err, FileAccess access, const std::string& path) {
    if (error) *error = FileError::fromErrno(err, access, path);
    return false;
}

double seconds(const struct statx_timestamp& t) { return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9; }

ItemType typeOf(mode_t mode) {
    if (S_ISREG(mode)) return ItemType::File;
    if (S_ISDIR(mode)) return ItemType::Directory;
    if (S_ISLNK(mode)) return ItemType::Symlink;
    return ItemType::Other;
}

// Sorted entry names of a folder, without "." and "..".
std::optional<std::vector<std::string>> entries(const std::string& dir, int& err) {
    std::vector<std::string> names;
    if (FileSystem::current().listFolder(dir, names) != 0) {
        err = errno;
        return std::nullopt;
    }
    err = 0;
    // Folder order is up to the file system; sorting makes walks, copies and removals go through
    // entries in the same order each time.
    std::sort(names.begin(), names.end());
    return names;
}

// FileSystem::writeAll hands back the error number itself. It is put into errno because copyTree
// reads errno after copyContents fails, whichever call failed.
bool writeAll(int fd, const char* data, size_t size, off_t offset) {
    int err = FileSystem::current().writeAll(fd, data, size, offset);
    errno = err;
    return err == 0;
}

// Copies [offset, end) from one descriptor to the other, kernel-side where possible.
bool copyRange(int in, int out, off_t offset, off_t end) {
    while (offset < end) {
        // With explicit offsets the kernel ignores both descriptors' file positions, so the lseek
        // calls in copyContents cannot shift where bytes are read or written.
        loff_t inOff = offset, outOff = offset;
        size_t want = static_cast<size_t>(std::min<off_t>(end - offset, kCopyChunk));
        ssize_t n = ::copy_file_range(in, &inOff, out, &outOff, want, 0);
        if (n < 0 && errno == EINTR) continue;
        // The kernel cannot copy between these two files, so this one chunk goes through memory.
        // The next round tries the kernel call again from the new offset.
        if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
            std::vector<char> buf(want);
            ssize_t r = ::pread(in, buf.data(), want, offset);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return false;
            if (r == 0) return true;
            if (!writeAll(out, buf.data(), static_cast<size_t>(r), offset)) return false;
            offset += r;
            continue;
        }
        if (n < 0) return false;
        // The source ended before end, for example because it shrank during the copy. That counts
        // as success.
        if (n == 0) return true;
        offset += n;
    }
    return true;
}

// Copies the data regions of a file, leaving its holes as holes.
bool copyContents(int in, int out, off_t size) {
    // For 8192 bytes with data only in the first 4096, SEEK_DATA gives 0 and SEEK_HOLE 4096, so
    // one range is copied. The next SEEK_DATA at 4096 fails with ENXIO, and ftruncate sets the
    // length to 8192.
    off_t pos = 0;
    while (pos < size) {
        off_t data = ::lseek(in, pos, SEEK_DATA);
        if (data < 0 && errno == ENXIO) break;  // only a hole remains
        if (data < 0) return copyRange(in, out, pos, size);  // no hole support: copy all
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0) hole = size;
        // Bytes added to the source after copyTree measured it are left out, as size is the limit.
        if (!copyRange(in, out, data, std::min(hole, size))) return false;
        pos = hole;
    }
    // A trailing hole is never written, so without this the copy would end at its last data byte.
    return ::ftruncate(out, size) == 0;
}

// Best effort: a target that cannot hold attributes still gets its contents, and one failing
// attribute does not keep the rest from being tried. Names are the stored ones, prefix included,
// so they go through the SystemName calls unchanged.
void copyAttributes(const std::string& from, const std::string& to) {
    Error ignored;
    auto names = ExtendedAttributes::listSystemNames(from, &ignored, LinkMode::NoFollow);
    if (!names) return;
    for (const auto& n : *names) {
        if (auto v = ExtendedAttributes::getSystemName(from, n, &ignored, LinkMode::NoFollow))
            ExtendedAttributes::setSystemName(to, n, *v, &ignored, LinkMode::NoFollow);
    }
}

// Call it after everything that writes to the item or adds entries to it, since those change the
// modification time. A failure is ignored.
void copyTimes(const struct stat& st, const std::string& to) {
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

bool removeTree(const std::string& path, Error* error);

// Recreates from at to, which must not exist yet. On failure it can leave a partly filled folder
// behind; copyItem clears that away.
bool copyTree(const std::string& from, const std::string& to, Error* error) {
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) return fail(error, errno, FileAccess::Read, from);
    if (S_ISDIR(st.st_mode)) {
        // The source's mode waits until the children exist: with 0500, for instance, an ordinary
        // owner could not create anything inside.
        if (FileSystem::current().mkdir(to, 0700) != 0) return fail(error, errno, FileAccess::Write, to);
        int err = 0;
        auto names = entries(from, err);
        if (!names) return fail(error, err, FileAccess::Read, from);
        for (const auto& n : *names)
            if (!copyTree(joinPath(from, n), joinPath(to, n), error)) return false;
        copyAttributes(from, to);
        // Both steps follow the children: the mode may take away write access, and each new entry
        // would have changed the times.
        FileSystem::current().chmod(to, st.st_mode & 07777);
        copyTimes(st, to);
        return true;
    }
    if (S_ISLNK(st.st_mode)) {
        // st_size is the target's length, but some file systems, such as /proc, report 0, hence
        // the 4096. readlink adds no terminator, so the string is cut to the count it returns: for
        // "a/b" the buffer has 4 bytes and 3 are kept.
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
        if (n < 0) return fail(error, errno, FileAccess::Read, from);
        target.resize(static_cast<size_t>(n));
        if (::symlink(target.c_str(), to.c_str()) != 0) return fail(error, errno, FileAccess::Write, to);
        copyTimes(st, to);
        return true;
    }
    if (S_ISFIFO(st.st_mode)) {
        if (::mkfifo(to.c_str(), st.st_mode & 07777) != 0) return fail(error, errno, FileAccess::Write, to);
        copyAttributes(from, to);
        copyTimes(st, to);
        return true;
    }
    // Sockets and devices cannot be copied, and one of them anywhere in a tree fails the whole
    // copy.
    if (!S_ISREG(st.st_mode)) return fail(error, ENOTSUP, FileAccess::Write, from);
    int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return fail(error, errno, FileAccess::Read, from);
    // O_EXCL makes this fail if something has appeared at the path since copyItem looked. With
    // 0600 other users cannot open the copy while it is being filled.
    int out = FileSystem::current().open(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        int err = errno;
        ::close(in);
        return fail(error, err, FileAccess::Write, to);
    }
    bool ok = copyContents(in, out, st.st_size);
    // Kept now because the close that follows may overwrite errno.
    int err = errno;
    ::close(in);
    // Set after the last write, because writing to a file can clear its set-user-ID and
    // set-group-ID bits.
    if (ok) {
        ::fchmod(out, st.st_mode & 07777);
    }
    // Some file systems report a failed write only at close, so a failure here makes the copy
    // fail. An earlier error is kept in preference to this one.
    if (FileSystem::current().close(out) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        FileSystem::current().unlink(to);
        return fail(error, err, FileAccess::Write, to);
    }
    copyAttributes(from, to);
    copyTimes(st, to);
    return true;
}

// Removes children before their folder, since only an empty folder can be removed. It stops at the
// first failure and leaves the rest in place, which moveTree has to allow for. It does not call
// the will-remove handler.
bool removeTree(const std::string& path, Error* error) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return fail(error, errno, FileAccess::Write, path);
    if (S_ISDIR(st.st_mode)) {
        int err = 0;
        auto names = entries(path, err);
        if (!names) return fail(error, err, FileAccess::Write, path);
        for (const auto& n : *names)
            if (!removeTree(joinPath(path, n), error)) return false;
        if (FileSystem::current().removeDirectory(path) != 0) return fail(error, errno, FileAccess::Write, path);
        return true;
    }
    if (FileSystem::current().unlink(path) != 0) return fail(error, errno, FileAccess::Write, path);
    return true;
}

// A relative path is resolved against folder, and AT_FDCWD stands for the working directory. On
// failure err holds the errno; on success it is left as it was.
std::optional<ItemFacts> factsOf(int folder, const std::string& path, int flags, int& err) {
    struct statx sx;
    if (FileSystem::current().statx(folder, path, flags, &sx) != 0) {
        err = errno;
        return std::nullopt;
    }
    ItemFacts f;
    f.type = typeOf(sx.stx_mode);
    f.size = sx.stx_size;
    f.modificationDate = seconds(sx.stx_mtime);
    // The exact value for comparisons: for present-day dates a double of seconds can only step by
    // about 240 nanoseconds.
    f.modificationNanoseconds = static_cast<int64_t>(sx.stx_mtime.tv_sec) * 1000000000 + sx.stx_mtime.tv_nsec;
    f.accessDate = seconds(sx.stx_atime);
    f.changeDate = seconds(sx.stx_ctime);
    // Where the file system records no birth time, the modification date stands in and
    // hasBirthTime is false.
    f.creationDate = (sx.stx_mask & STATX_BTIME) ? seconds(sx.stx_btime) : f.modificationDate;
    f.hasBirthTime = (sx.stx_mask & STATX_BTIME) != 0;
    f.fileNumber = sx.stx_ino;
    f.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);  // as stat reports it
    f.mode = sx.stx_mode & 07777;
    f.linkCount = sx.stx_nlink;
    f.owner = sx.stx_uid;
    f.group = sx.stx_gid;
    // stx_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks are
    // 4096 bytes. For a sparse file this can be less than size.
    f.allocatedSize = sx.stx_blocks * 512;
    return f;
}

// Visits a folder before its contents, with depth 0 for the entries of the root. False means the
// whole walk ends, and each level passes it up; stopped tells walk the same.
bool walkFolder(const std::string& dir, int depth, const FileManager::Visitor& visitor,
                const FileManager::WalkErrorHandler& onError, bool& stopped) {
    int err = 0;
    auto names = entries(dir, err);
    if (!names) {
        // A true answer from the handler skips just this folder and the walk goes on with its
        // siblings. Without a handler the first error ends the walk.
        if (onError && onError(dir, FileError::fromErrno(err, FileAccess::Read, dir))) return true;
        stopped = true;
        return false;
    }
    for (const auto& n : *names) {
        std::string child = joinPath(dir, n);
        auto f = factsOf(AT_FDCWD, child, AT_SYMLINK_NOFOLLOW, err);
        if (!f) {
            if (err == ENOENT) continue;  // gone since the listing
            if (onError && onError(child, FileError::fromErrno(err, FileAccess::Read, child))) continue;
            stopped = true;
            return false;
        }
        WalkAction action = visitor(child, *f, depth);
        if (action == WalkAction::Stop) {
            stopped = true;
            return false;
        }
        // Links have type Symlink here, so a link to a folder is visited but not entered and
        // cannot lead the walk in circles.
        if (action == WalkAction::Continue && f->type == ItemType::Directory) {
            if (!walkFolder(child, depth + 1, visitor, onError, stopped)) return false;
        }
    }
    return true;
}

}  // namespace

std::optional<ItemFacts> FileManager::facts(const std::string& path, Error* error, LinkMode links) {
    int err = 0;
    auto f = factsOf(AT_FDCWD, path, links == LinkMode::Follow ? 0 : AT_SYMLINK_NOFOLLOW, err);
    if (!f) fail(error, err, FileAccess::Read, path);
    return f;
}

// Only folder and name locate the item; path is used for the error alone.
std::optional<ItemFacts> FileManager::factsAt(int folder, const std::string& name, const std::string& path,
                                              Error* error, LinkMode links) {
    int err = 0;
    auto f = factsOf(folder, name, links == LinkMode::Follow ? 0 : AT_SYMLINK_NOFOLLOW, err);
    if (!f) fail(error, err, FileAccess::Read, path);
    return f;
}

// A link whose target is gone still exists here. Any failure gives false, so an item that cannot
// be reached looks the same as a missing one.
bool FileManager::exists(const std::string& path) {
    struct statx sx;
    return FileSystem::current().statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, &sx) == 0;
}

bool FileManager::isDirectory(const std::string& path) {
    struct statx sx;
    return FileSystem::current().statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, &sx) == 0 && S_ISDIR(sx.stx_mode);
}

// O_EXCL makes an existing item an EEXIST error, so its contents are never cut off.
bool FileManager::createFile(const std::string& path, Error* error, mode_t mode) {
    FileSystem& fs = FileSystem::current();
    int fd = fs.open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return fail(error, errno, FileAccess::Write, path);
    fs.close(fd);
    return true;
}

bool FileManager::createDirectory(const std::string& path, bool withIntermediates, Error* error, mode_t mode) {
    if (path.empty()) return fail(error, ENOENT, FileAccess::Write, path);
    if (!withIntermediates) {
        if (FileSystem::current().mkdir(path, mode) != 0) return fail(error, errno, FileAccess::Write, path);
        return true;
    }
    // An existing folder outside any confined root needs no walk (under one, each component is
    // checked for links below).
    if (!ConfinedRoots::rootOf(path)) {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    }
    // Create each missing component from the top down.
    size_t pos = 0;
    // The search starts at 1, past a leading slash. "/a/b" gives "/a" and then, once no slash is
    // left, the full path. Trying mkdir first and looking only after a failure also copes with a
    // folder another process creates meanwhile.
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        std::string part = path.substr(0, pos);
        if (part.empty() || part == "/") continue;
        if (FileSystem::current().mkdir(part, mode) == 0) continue;
        int err = errno;
        struct stat st;
        // Under a confined root an existing link to a folder is no folder.
        const bool folder = ConfinedRoots::rootOf(part) ? ::lstat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)
                                                        : ::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        if (err == EEXIST && folder) continue;
        return fail(error, err, FileAccess::Write, part == path || pos == std::string::npos ? path : part);
    }
    return true;
}

// Makes the folder and everything already in it private to the owner. Failures to change an item
// inside are remembered in ok while the walk continues, so as much as possible is closed off.
bool FileManager::makePrivateFolder(const std::string& path, Error* error) {
    if (!createDirectory(path, true, error, 0700)) return false;
    // Does not follow links, so a link to a folder, which createDirectory can accept, is refused
    // below with ENOTDIR.
    auto top = facts(path, error);
    if (!top) return false;
    if (top->type != ItemType::Directory) return fail(error, ENOTDIR, FileAccess::Write, path);
    if (top->mode != 0700 && !setPermissions(path, 0700, error)) return false;
    bool ok = true;
    walk(
        path,
        [&](const std::string& item, const ItemFacts& f, int) {
            // The visitor runs before the walk lists the folder, so one that was unreadable to its
            // owner, say 0300, can be entered after this.
            if (f.type == ItemType::Directory && f.mode != 0700) ok = setPermissions(item, 0700, error) && ok;
            // Drops group and other bits and keeps the owner's: 0644 becomes 0600, 0755 becomes
            // 0700.
            if (f.type == ItemType::File && (f.mode & 077) != 0) ok = setPermissions(item, f.mode & 07700, error) && ok;
            return WalkAction::Continue;
        },
        [](const std::string&, const Error&) { return true; });
    return ok;
}

// Anything but a regular file is left as it is and counts as success.
bool FileManager::makePrivateFile(const std::string& path, Error* error) {
    auto f = facts(path, error);
    if (!f) return false;
    if (f->type != ItemType::File || (f->mode & 077) == 0) return true;
    return setPermissions(path, f->mode & 07700, error);
}

bool FileManager::moveItem(const std::string& from, const std::string& to, Error* error) {
    return moveTree(from, to, error) == MoveOutcome::Moved;
}

// Moves without ever replacing to. The outcome tells which side is complete, because across file
// systems the move is a copy and then a removal, and either can fail. Folders are handled like
// files.
FileManager::MoveOutcome FileManager::moveTree(const std::string& from, const std::string& to, Error* error,
                                               const std::function<bool()>& beforeRemovingSource) {
    if (FileSystem::current().rename(from, to, /*noReplace=*/true) == 0) return MoveOutcome::Moved;
    int err = errno;
    if (err != EXDEV) {
        fail(error, err, FileAccess::Write, err == EEXIST ? to : from);
        return MoveOutcome::NotMoved;
    }
    if (!copyItem(from, to, error)) return MoveOutcome::NotMoved;
    // The last point at which the caller can call off the removal. The copy is complete by then
    // and stays, so both sides exist after SourceKept.
    if (beforeRemovingSource && !beforeRemovingSource()) {
        fail(error, ECANCELED, FileAccess::Write, from);
        return MoveOutcome::SourceKept;
    }
    if (removeTree(from, error)) return MoveOutcome::Moved;
    // The removal stopped part way: what it took is put back from the complete copy, which
    // stays, so that nothing is lost whichever step fails next.
    Error ignored;
    return copyMissingItems(to, from, &ignored) ? MoveOutcome::SourceRestored : MoveOutcome::SourcePartlyRemoved;
}

// Fills gaps only: an item missing from to is copied whole, and an existing one stays even if it
// differs. If a removal took "a" out of a folder with "a" and "b", just "a" is put back.
bool FileManager::copyMissingItems(const std::string& from, const std::string& to, Error* error) {
    struct stat st;
    if (::lstat(to.c_str(), &st) != 0) {
        if (errno != ENOENT) return fail(error, errno, FileAccess::Read, to);
        return copyItem(from, to, error);
    }
    struct stat source;
    if (::lstat(from.c_str(), &source) != 0) return fail(error, errno, FileAccess::Read, from);
    // Something is already there: never replaced; a folder on both sides is merged below.
    if (!S_ISDIR(st.st_mode) || !S_ISDIR(source.st_mode)) return true;
    int err = 0;
    auto names = entries(from, err);
    if (!names) return fail(error, err, FileAccess::Read, from);
    bool ok = true;
    // The call stands before && so that a failed entry does not keep the later ones from being
    // tried; error then describes the last failure.
    for (const auto& n : *names) ok = copyMissingItems(joinPath(from, n), joinPath(to, n), error) && ok;
    return ok;
}

bool FileManager::copyItem(const std::string& from, const std::string& to, Error* error) {
    struct stat st;
    // Must come before copyTree: the cleanup below deletes whatever is at to, which is only right
    // if nothing was there at the start.
    if (::lstat(to.c_str(), &st) == 0) return fail(error, EEXIST, FileAccess::Write, to);
    if (copyTree(from, to, error)) return true;
    if (::lstat(to.c_str(), &st) == 0) {
        Error ignored;
        removeTree(to, &ignored);
    }
    return false;
}

bool FileManager::removeItem(const std::string& path, Error* error) {
    // Copied under the lock and called outside it, so the handler may itself call removeItem or
    // setWillRemoveHandler without a deadlock.
    PathHandler handler;
    {
        std::lock_guard<std::mutex> lock(handlerMutex());
        handler = removeHandler();
    }
    // Runs before the removal, and so also when that removal then fails.
    if (handler) handler(path);
    return removeTree(path, error);
}

void FileManager::setWillRemoveHandler(PathHandler handler) {
    std::lock_guard<std::mutex> lock(handlerMutex());
    removeHandler() = std::move(handler);
}

// False when the visitor asked to stop or an error was not waved through by onError; errors that
// were skipped still give true.
bool FileManager::walk(const std::string& root, const Visitor& visitor, const WalkErrorHandler& onError) {
    bool stopped = false;
    walkFolder(root, 0, visitor, onError, stopped);
    return !stopped;
}

std::optional<uint32_t> FileManager::permissions(const std::string& path, Error* error) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        fail(error, errno, FileAccess::Read, path);
        return std::nullopt;
    }
    return st.st_mode & 07777;
}

bool FileManager::setPermissions(const std::string& path, uint32_t mode, Error* error) {
    if (FileSystem::current().chmod(path, mode & 07777) != 0) return fail(error, errno, FileAccess::Write, path);
    return true;
}

bool FileManager::setImmutable(const std::string& path, bool immutable, Error* error) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(error, errno, FileAccess::Write, path);
    int flags = 0;
    // The flags are read first because setting replaces the whole set; without this, the item's
    // other flags would be lost.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    int err = errno;
    ::close(fd);
    if (!ok) return fail(error, err, FileAccess::Write, path);
    return true;
}

bool FileManager::setModificationDate(const std::string& path, double secs, Error* error) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    // Rounding down keeps the nanoseconds from being negative, as utimensat requires: -0.25
    // becomes -1 second and 750000000 nanoseconds. The access time is left alone through
    // UTIME_OMIT.
    double whole = std::floor(secs);
    times[1].tv_sec = static_cast<time_t>(whole);
    times[1].tv_nsec = static_cast<long>((secs - whole) * 1e9);
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(error, errno, FileAccess::Write, path);
    return true;
}

std::optional<std::string> FileManager::contents(const std::string& path, Error* error) {
    int fd = FileSystem::current().open(path, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        fail(error, errno, FileAccess::Read, path);
        return std::nullopt;
    }
    std::string data;
    char buf[65536];
    // Reads until the end rather than trusting a size, so files that report 0 bytes, as many in
    // /proc do, come back whole.
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            fail(error, err, FileAccess::Read, path);
            return std::nullopt;
        }
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return data;
}

std::optional<std::string> FileManager::contents(const std::string& path, uint64_t offset, size_t length,
                                                Error* error) {
    FileSystem& fs = FileSystem::current();
    int fd = fs.open(path, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        fail(error, errno, FileAccess::Read, path);
        return std::nullopt;
    }
    std::string data(length, '\0');
    size_t got = 0;
    while (got < length) {
        ssize_t n = ::pread(fd, data.data() + got, length - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            fs.close(fd);
            fail(error, err, FileAccess::Read, path);
            return std::nullopt;
        }
        // The end of the file gives a short result, not an error: offset 8 and length 5 in a
        // 10-byte file return 2 bytes, and an offset past the end returns an empty string.
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    fs.close(fd);
    data.resize(got);
    return data;
}

std::optional<std::vector<std::string>> FileManager::contentsOfDirectory(const std::string& path, Error* error) {
    int err = 0;
    auto names = entries(path, err);
    if (!names) fail(error, err, FileAccess::Read, path);
    return names;
}

bool FileManager::writeAtomically(const std::string& path, const std::string& data, Error* error,
                                  std::optional<uint32_t> mode) {
    std::optional<mode_t> m;
    if (mode) m = static_cast<mode_t>(*mode);
    // FileSystem returns the error number directly here, with 0 for success, so errno is not
    // consulted. The same holds for replaceWith below.
    if (int err = FileSystem::current().replaceContents(path, data, m)) return fail(error, err, FileAccess::Write, path);
    return true;
}

bool FileManager::replaceItem(const std::string& staged, const std::string& path, Error* error) {
    if (int err = FileSystem::current().replaceWith(staged, path)) return fail(error, err, FileAccess::Write, path);
    return true;
}

namespace {

// Closes, on a queue of its own, descriptors that hold the files a rename replaced. The last
// reference to a replaced file frees its blocks and its attribute block (on ext4, with a discard
// each on a discard mount): done in the rename, that costs several times the rename itself.
class LateRelease {
public:
    static LateRelease& shared() {
        static auto* release = new LateRelease();  // lives until exit; what waits then the exit closes
        return *release;
    }

    void close(int fd) {
        // fetch_add gives the count before this call, so with 256 already waiting the next
        // descriptor is closed here. The limit keeps a fast run of replacements from using up the
        // process's descriptors.
        if (waiting_.fetch_add(1) >= kMostWaiting) {
            waiting_.fetch_sub(1);
            ::close(fd);  // far behind: this caller pays, as without the queue
            return;
        }
        queue_->async([this, fd] {
            ::close(fd);
            waiting_.fetch_sub(1);
        });
    }

    // Queues an empty block and waits for it, relying on the queue to finish earlier blocks first.
    void waitUntilDone() { queue_->sync([] {}); }

private:
    static constexpr int kMostWaiting = 256;

    std::shared_ptr<Queue> queue_ = Queue::create("file.release");
    std::atomic<int> waiting_{0};
};

}  // namespace

void FileManager::waitForReplacedFilesReleased() { LateRelease::shared().waitUntilDone(); }

bool FileManager::moveReplacing(const std::string& from, const std::string& path, Error* error) {
    FileSystem& fs = FileSystem::current();
    // Holds the file about to be replaced, so that its release happens after the rename, off this thread.
    const int replaced = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    // The old file was opened before this because afterwards the path names the new one. If
    // nothing was there, replaced is negative and there is nothing to release.
    if (fs.rename(from, path) == 0) {
        if (replaced >= 0) LateRelease::shared().close(replaced);
        return true;
    }
    const int err = errno;
    if (replaced >= 0) ::close(replaced);
    if (err != EXDEV) return fail(error, err, FileAccess::Write, path);
    // The slow copy goes to a staging path, so path keeps its old contents until a complete copy
    // is ready to take its place.
    const std::string staged = FileSystem::stagingPathFor(path);
    if (!copyItem(from, staged, error)) return false;
    if (!replaceItem(staged, path, error)) {
        Error ignored;
        removeTree(staged, &ignored);
        return false;
    }
    // Last, so the source still exists if the copy or the replacement fails. The result does not
    // depend on it.
    fs.unlink(from);
    return true;
}

}  // namespace platform
