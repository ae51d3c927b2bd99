/*
 * Performs file operations through POSIX calls and decides which FileSystem object a thread's
 * calls reach. Under a confined root, changes act on a parent descriptor and a leaf name, while
 * statx and listFolder take the path as given. current() tries the thread's pointer, then the
 * process-wide atomic, then the POSIX object; process() leaves the thread's pointer out. The
 * replace helpers run on the virtual calls, so an installed object sees their opens, writes,
 * flushes and renames. They flush the staged file before the rename and the folder after it.
 */
#include "platform/fs/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>

#include "platform/fs/ConfinedRoots.h"
#include "platform/fs/PathName.h"

namespace platform {

namespace {

// Closes a descriptor, keeping errno.
void closeKeepingErrno(int fd) {
    int err = errno;
    ::close(fd);
    errno = err;
}

// Runs call(parentFd, leaf) for a path under a confined root; -1 with errno when the parent
// cannot be opened without following a link.
template <class Call>
int beneathRoot(const std::string& root, const std::string& path, Call call) {
    std::string leaf;
    int parent = ConfinedRoots::openParent(root, path, &leaf);
    if (parent < 0) return -1;
    // The parent descriptor is valid only during the call, so call must not keep it. Closing it
    // keeps errno, and the caller reads the failure of call itself.
    int rc = call(parent, leaf);
    closeKeepingErrno(parent);
    return rc;
}

// Runs call(procPath) on the item itself (never a link) of a path under a confined root, by
// its descriptor's /proc name: the item cannot be swapped between the check and the call.
template <class Call>
int onItemBeneathRoot(const std::string& root, const std::string& path, Call call) {
    return beneathRoot(root, path, [&](int parent, const std::string& leaf) {
        // O_PATH opens the item without needing read or write permission on it. With O_NOFOLLOW a
        // link in the last place is opened as the link itself, which the S_ISLNK test then turns
        // into ELOOP.
        int fd = ::openat(parent, leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return -1;
        struct stat st;
        // Stays -1 when fstat fails: that branch is empty because errno already holds the reason.
        int rc = -1;
        if (::fstat(fd, &st) != 0) {
        } else if (S_ISLNK(st.st_mode)) {
            errno = ELOOP;
        } else {
            // The /proc name leads to the opened inode even if the path is renamed meanwhile. It
            // is itself a link, so call has to use a function that follows links, such as chmod
            // and not lsetxattr.
            rc = call("/proc/self/fd/" + std::to_string(fd));
        }
        closeKeepingErrno(fd);
        return rc;
    });
}

int renameAt(int fromDir, const std::string& from, int toDir, const std::string& to, bool noReplace) {
    if (!noReplace) return ::renameat(fromDir, from.c_str(), toDir, to.c_str());
    if (::renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // Only these two errors mean that the no-replace flag is not supported. Others, EEXIST among
    // them, are real answers and must not reach the plain rename below, which would replace the
    // destination.
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // File systems without no-replace renames: check, then rename.
    struct stat st;
    if (::fstatat(toDir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::renameat(fromDir, from.c_str(), toDir, to.c_str());
}

class PosixFileSystem final : public FileSystem {
public:
    int open(const std::string& path, int flags, mode_t mode) override {
        // The root is looked up once, but each retry after EINTR opens the parent again, since
        // beneathRoot has closed the earlier one. Under a root O_NOFOLLOW is added to the caller's
        // flags; elsewhere the flags are passed on unchanged.
        auto root = ConfinedRoots::rootOf(path);
        int fd;
        do {
            fd = root ? beneathRoot(*root, path, [&](int parent, const std::string& leaf) {
                return ::openat(parent, leaf.c_str(), flags | O_NOFOLLOW, mode);
            })
                      : ::open(path.c_str(), flags, mode);
        } while (fd < 0 && errno == EINTR);
        return fd;
    }
    ssize_t write(int fd, const void* data, size_t size, off_t offset) override {
        // pwrite leaves the descriptor's position alone, while write advances it. An offset of 0
        // is therefore a real position, and only negative values mean the current one.
        return offset < 0 ? ::write(fd, data, size) : ::pwrite(fd, data, size, offset);
    }
    int fsync(int fd) override { return ::fsync(fd); }
    int close(int fd) override { return ::close(fd); }
    int rename(const std::string& from, const std::string& to, bool noReplace) override {
        // One confined side is enough to send both through openParentOf, because renameAt then
        // needs a descriptor and a leaf for each. Both descriptors are closed on every way out,
        // with errno kept for the caller.
        if (!ConfinedRoots::rootOf(from) && !ConfinedRoots::rootOf(to))
            return renameAt(AT_FDCWD, from, AT_FDCWD, to, noReplace);
        std::string fromLeaf, toLeaf;
        int fromDir = ConfinedRoots::openParentOf(from, &fromLeaf);
        if (fromDir < 0) return -1;
        int toDir = ConfinedRoots::openParentOf(to, &toLeaf);
        if (toDir < 0) {
            closeKeepingErrno(fromDir);
            return -1;
        }
        int rc = renameAt(fromDir, fromLeaf, toDir, toLeaf, noReplace);
        closeKeepingErrno(fromDir);
        closeKeepingErrno(toDir);
        return rc;
    }
    // Flag 0 makes unlinkat refuse a directory, as unlink does; removeDirectory passes
    // AT_REMOVEDIR, which takes only an empty one.
    int unlink(const std::string& path) override {
        if (auto root = ConfinedRoots::rootOf(path))
            return beneathRoot(*root, path, [](int parent, const std::string& leaf) { return ::unlinkat(parent, leaf.c_str(), 0); });
        return ::unlink(path.c_str());
    }
    int removeDirectory(const std::string& path) override {
        if (auto root = ConfinedRoots::rootOf(path))
            return beneathRoot(*root, path,
                               [](int parent, const std::string& leaf) { return ::unlinkat(parent, leaf.c_str(), AT_REMOVEDIR); });
        return ::rmdir(path.c_str());
    }
    int setxattr(const std::string& path, const std::string& name, const std::string& value,
                 bool followLinks) override {
        // followLinks counts only outside a confined root. Under one, a link in the last place
        // answers ELOOP even when followLinks is true.
        if (auto root = ConfinedRoots::rootOf(path))
            return onItemBeneathRoot(*root, path, [&](const std::string& item) {
                return ::setxattr(item.c_str(), name.c_str(), value.data(), value.size(), 0);
            });
        return followLinks ? ::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0)
                           : ::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0);
    }
    int removexattr(const std::string& path, const std::string& name, bool followLinks) override {
        if (auto root = ConfinedRoots::rootOf(path))
            return onItemBeneathRoot(*root, path,
                                     [&](const std::string& item) { return ::removexattr(item.c_str(), name.c_str()); });
        return followLinks ? ::removexattr(path.c_str(), name.c_str()) : ::lremovexattr(path.c_str(), name.c_str());
    }
    int mkdir(const std::string& path, mode_t mode) override {
        if (auto root = ConfinedRoots::rootOf(path))
            return beneathRoot(*root, path, [&](int parent, const std::string& leaf) { return ::mkdirat(parent, leaf.c_str(), mode); });
        return ::mkdir(path.c_str(), mode);
    }
    int chmod(const std::string& path, mode_t mode) override {
        if (auto root = ConfinedRoots::rootOf(path))
            return onItemBeneathRoot(*root, path, [&](const std::string& item) { return ::chmod(item.c_str(), mode); });
        return ::chmod(path.c_str(), mode);
    }
    int statx(int folder, const std::string& path, int flags, struct ::statx* out) override {
        return ::statx(folder, path.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, out);
    }
    int listFolder(const std::string& path, std::vector<std::string>& names) override {
        DIR* d = ::opendir(path.c_str());
        if (!d) return -1;
        // Cleared only after the folder has opened, so a failed open leaves the caller's list as
        // it was. A read error later on can leave part of the names in it along with the -1.
        names.clear();
        // readdir answers null both at the end and on an error; only errno tells them apart, so it
        // has to be zero beforehand.
        errno = 0;
        while (struct dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(std::move(n));
        }
        int err = errno;
        ::closedir(d);
        errno = err;
        return err == 0 ? 0 : -1;
    }
};

// Null stands for the POSIX object. As a function's static it is initialized on first use,
// whatever the order in which other globals are set up.
std::atomic<FileSystem*>& installed() {
    static std::atomic<FileSystem*> fs{nullptr};
    return fs;
}

// Null in each new thread, so a thread started under a ThreadFileSystem does not inherit its
// creator's object.
thread_local FileSystem* threadInstalled = nullptr;

FileSystem& processWide() {
    // The acquire pairs with the exchange in setCurrent: a thread that sees the new pointer also
    // sees the object it points to fully built.
    FileSystem* fs = installed().load(std::memory_order_acquire);
    return fs ? *fs : FileSystem::posix();
}

// Resolves the process's one at each call, so that a thread can hold it while a test swaps it.
class ProcessFileSystem final : public FileSystem {
public:
    // The inherited helpers resolve at each step too. If the process's object is swapped during
    // replaceContents, the remaining steps go to the new one, with descriptors that the old one
    // opened.
    int open(const std::string& path, int flags, mode_t mode) override { return processWide().open(path, flags, mode); }
    ssize_t write(int fd, const void* data, size_t size, off_t offset) override {
        return processWide().write(fd, data, size, offset);
    }
    int fsync(int fd) override { return processWide().fsync(fd); }
    int close(int fd) override { return processWide().close(fd); }
    int rename(const std::string& from, const std::string& to, bool noReplace) override {
        return processWide().rename(from, to, noReplace);
    }
    int unlink(const std::string& path) override { return processWide().unlink(path); }
    int removeDirectory(const std::string& path) override { return processWide().removeDirectory(path); }
    int setxattr(const std::string& path, const std::string& name, const std::string& value,
                 bool followLinks) override {
        return processWide().setxattr(path, name, value, followLinks);
    }
    int removexattr(const std::string& path, const std::string& name, bool followLinks) override {
        return processWide().removexattr(path, name, followLinks);
    }
    int mkdir(const std::string& path, mode_t mode) override { return processWide().mkdir(path, mode); }
    int chmod(const std::string& path, mode_t mode) override { return processWide().chmod(path, mode); }
    int statx(int folder, const std::string& path, int flags, struct ::statx* out) override {
        return processWide().statx(folder, path, flags, out);
    }
    int listFolder(const std::string& path, std::vector<std::string>& names) override {
        return processWide().listFolder(path, names);
    }
};

}  // namespace

std::string FileSystem::stagingPathFor(const std::string& path) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // One generator per thread, so no lock is needed.
    thread_local std::mt19937_64 rng{std::random_device{}()};
    auto slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string out = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    out += "." + name + ".";
    // The -1 leaves out the terminating null, giving 62 letters and digits. For "/a/b.txt" the
    // result looks like "/a/.b.txt.k3Zq9B". Nothing checks that the name is free; replaceContents
    // does so with O_EXCL.
    for (int i = 0; i < 6; ++i) out += kLetters[rng() % (sizeof kLetters - 1)];
    return out;
}

// This and the four defaults below let a subclass leave these calls out and still reach the disk.
// PosixFileSystem must override all five, or posix() would call the default again without end.
int FileSystem::removexattr(const std::string& path, const std::string& name, bool followLinks) {
    return posix().removexattr(path, name, followLinks);
}
int FileSystem::mkdir(const std::string& path, mode_t mode) { return posix().mkdir(path, mode); }
int FileSystem::chmod(const std::string& path, mode_t mode) { return posix().chmod(path, mode); }
int FileSystem::statx(int folder, const std::string& path, int flags, struct ::statx* out) {
    return posix().statx(folder, path, flags, out);
}
int FileSystem::listFolder(const std::string& path, std::vector<std::string>& names) {
    return posix().listFolder(path, names);
}

FileSystem& FileSystem::posix() {
    static PosixFileSystem* fs = new PosixFileSystem;  // left alive for threads still running at exit
    return *fs;
}

FileSystem& FileSystem::current() { return threadInstalled ? *threadInstalled : processWide(); }

FileSystem& FileSystem::process() {
    static ProcessFileSystem* fs = new ProcessFileSystem;  // left alive for threads still running at exit
    return *fs;
}

// Saving the previous pointer allows nesting: an inner object hides the outer one until it is
// destroyed. Objects must go in reverse order and on the thread that made them, as the destructor
// writes that thread's pointer. Passing nullptr inside an outer scope exposes the process's
// object.
ThreadFileSystem::ThreadFileSystem(FileSystem* fs) : previous_(threadInstalled) { threadInstalled = fs; }
ThreadFileSystem::~ThreadFileSystem() { threadInstalled = previous_; }

// Ownership does not move: fs must live as long as any thread may still call it, and the caller
// gets the old pointer back to restore it later.
FileSystem* FileSystem::setCurrent(FileSystem* fs) { return installed().exchange(fs, std::memory_order_acq_rel); }

int FileSystem::writeAll(int fd, const char* data, size_t size, off_t offset) {
    while (size > 0) {
        ssize_t n = write(fd, data, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // A write of nothing without an error would repeat forever, so it counts as an I/O error.
        if (n == 0) return EIO;
        data += n;
        size -= static_cast<size_t>(n);
        // With 10 bytes at offset 100 and a first write of 4, the next one puts 6 bytes at 104. A
        // negative offset stays as it is, since the descriptor's own position has moved.
        if (offset >= 0) offset += n;
    }
    return 0;
}

int FileSystem::syncFolder(const std::string& folder) {
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return errno;
    int err = fsync(fd) == 0 ? 0 : errno;
    close(fd);
    return err;
}

int FileSystem::replaceWith(const std::string& staged, const std::string& path) {
    int fd = open(staged, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return errno;
    // Flushed before the rename, so that after a crash the name does not lead to data that never
    // reached the disk. A read-only descriptor is enough for fsync. On failure the staged file
    // stays for the caller to deal with.
    int err = fsync(fd) == 0 ? 0 : errno;
    close(fd);
    if (err != 0) return err;
    if (rename(staged, path) != 0) return errno;
    // The data is in place; a folder that cannot be flushed leaves the rename to the next sync.
    syncFolder(parentPath(path));
    return 0;
}

int FileSystem::replaceContents(const std::string& path, const std::string& data, std::optional<mode_t> mode) {
    if (!mode) {
        struct stat st;
        // stat follows a link, so the mode is that of the file it points to, while the rename
        // later replaces the link itself.
        mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    }
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = stagingPathFor(path);
        // O_EXCL guarantees a new file, and only a name already taken is worth another try. Mode
        // 0600 keeps other users out until the final mode is set.
        fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return errno;
    }
    if (fd < 0) return EEXIST;
    int err = writeAll(fd, data.data(), data.size(), 0);
    // fchmod ignores the umask. It comes after the write because writing can clear the set-user-ID
    // and set-group-ID bits.
    if (err == 0 && ::fchmod(fd, *mode) != 0) err = errno;
    if (err == 0 && fsync(fd) != 0) err = errno;
    // Closed whatever happened before, but its error counts only when there is no earlier one. The
    // rename runs only if every step succeeded, so a failure leaves the old file in place.
    if (close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && rename(temp, path) != 0) err = errno;
    if (err != 0) {
        unlink(temp);
        return err;
    }
    syncFolder(parentPath(path));
    return 0;
}

}  // namespace platform
