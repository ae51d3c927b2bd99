/*
 * Moves an item into a trash folder by renaming it, after writing a record of where it came from.
 * trashItem makes the path absolute, runs the handler, gets the folder from directoryFor, then
 * reserves a name by creating the info file before it renames the item. A name taken at either
 * step leads to the next candidate. The handler is process-wide state behind a mutex.
 */
#include "platform/fs/Trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/fs/FileError.h"
#include "platform/fs/FileManager.h"
#include "platform/fs/FileSystem.h"
#include "platform/text/PercentEncoding.h"

namespace platform {

namespace {

// Bounds the search for a free name; when all candidates are taken trashItem fails with EEXIST.
constexpr int kMaxCandidates = 100000;

// Statics inside functions are built on first use, so a handler can be set even while other
// globals are still being initialised.
std::mutex& handlerMutex() {
    static std::mutex m;
    return m;
}
Trash::PathHandler& trashHandler() {
    static Trash::PathHandler h;
    return h;
}

bool fail(Error* error, int err, FileAccess access, const std::string& path) {
    if (error) *error = FileError::fromErrno(err, access, path);
    return false;
}

// Expects no trailing slash: "/a/b" gives "/a", while "/a" and a name without any slash give "/".
std::string parentOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

// An existing folder owned by us that is no symbolic link, or a freshly made one (mode 0700).
bool ensurePrivateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) == 0) return true;
    if (errno != EEXIST) return false;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        // Callers build their error from errno, and no system call has failed at this point to set
        // it.
        errno = EACCES;
        return false;
    }
    return true;
}

bool ensureTrashLayout(const std::string& trash) {
    return ensurePrivateFolder(trash) && ensurePrivateFolder(trash + "/files") && ensurePrivateFolder(trash + "/info");
}

// The top folder of the file system that holds path: the highest ancestor on the same device.
std::string topDirectoryOf(const std::string& path, dev_t device) {
    // With a disk mounted at /mnt/usb, "/mnt/usb/a/b" climbs to "/mnt/usb/a", then "/mnt/usb", and
    // stops there because /mnt has another device number.
    std::string top = path;
    while (top != "/") {
        std::string up = parentOf(top);
        struct stat st;
        if (::lstat(up.c_str(), &st) != 0 || st.st_dev != device) break;
        top = up;
    }
    return top;
}

}  // namespace

std::string Trash::homeTrashDirectory() {
    const char* data = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored and the folder under HOME is used instead.
    if (data && *data == '/') return std::string(data) + "/Trash";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/") + "/.local/share/Trash";
}

std::optional<std::string> Trash::directoryFor(const std::string& path, Error* error) {
    struct stat item;
    // lstat judges a symbolic link by itself, as the rename moves the link and not its target.
    if (::lstat(path.c_str(), &item) != 0) {
        fail(error, errno, FileAccess::Write, path);
        return std::nullopt;
    }
    const std::string home = homeTrashDirectory();
    Error ignored;
    // The error is dropped because a missing data folder is not final: the stat below then fails
    // and the trash at the top of the item's file system is tried.
    FileManager::createDirectory(parentOf(home), true, &ignored, 0700);
    struct stat homeStat;
    // stat follows links, so a data folder linked to another disk is compared by the device it
    // really lies on. A rename cannot cross devices, hence the test.
    if (::stat(parentOf(home).c_str(), &homeStat) == 0 && homeStat.st_dev == item.st_dev) {
        if (!ensureTrashLayout(home)) {
            fail(error, errno, FileAccess::Write, home);
            return std::nullopt;
        }
        return home;
    }
    const std::string top = topDirectoryOf(path, item.st_dev);
    const std::string uid = std::to_string(::getuid());
    // An empty base for the root keeps the names below from starting with two slashes.
    const std::string base = top == "/" ? "" : top;
    // A shared ".Trash" with the sticky bit holds one folder per user.
    struct stat shared;
    const std::string sharedTrash = base + "/.Trash";
    if (::lstat(sharedTrash.c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX)) {
        // A failure here falls through to the user's own folder below.
        if (ensureTrashLayout(sharedTrash + "/" + uid)) return sharedTrash + "/" + uid;
    }
    const std::string own = base + "/.Trash-" + uid;
    if (ensureTrashLayout(own)) return own;
    fail(error, errno, FileAccess::Write, path);
    return std::nullopt;
}

std::string Trash::candidateName(const std::string& name, int n) {
    if (n <= 1) return name;
    auto dot = name.find_last_of('.');
    const std::string number = std::to_string(n);
    // A dot at the start is not taken for an extension: for n = 2 ".profile" gives ".profile.2",
    // while "a.tar.gz" gives "a.tar.2.gz".
    if (dot == std::string::npos || dot == 0) return name + "." + number;
    return name.substr(0, dot) + "." + number + name.substr(dot);
}

std::string Trash::infoText(const std::string& originalPath, std::time_t deletedAt) {
    struct tm local;
    ::localtime_r(&deletedAt, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    // Only letters, digits, "-._~" and the separators stay as they are, as file managers expect.
    static const PercentEncoding::Allowed pathCharacters = PercentEncoding::unreserved().with("/");
    // Encoding also turns a line break in the path into "%0A", so it cannot start a new line of
    // the record.
    return "[Trash Info]\nPath=" + PercentEncoding::encode(originalPath, pathCharacters) +
           "\nDeletionDate=" + date + "\n";
}

void Trash::setWillTrashHandler(PathHandler handler) {
    std::lock_guard<std::mutex> lock(handlerMutex());
    trashHandler() = std::move(handler);
}

std::optional<std::string> Trash::trashItem(const std::string& path, Error* error) {
    if (path.empty()) {
        fail(error, ENOENT, FileAccess::Write, path);
        return std::nullopt;
    }
    std::error_code ec;
    // Normalising works on the text alone and resolves no symbolic link, so a link given as the
    // item stays the link.
    std::string original = std::filesystem::absolute(path, ec).lexically_normal().string();
    if (ec) {
        fail(error, ec.value(), FileAccess::Write, path);
        return std::nullopt;
    }
    while (original.size() > 1 && original.back() == '/') original.pop_back();
    if (original == "/") {
        fail(error, EBUSY, FileAccess::Write, original);
        return std::nullopt;
    }
    PathHandler handler;
    {
        // The handler is copied under the lock and called after it is released, so it may itself
        // call setWillTrashHandler without a deadlock.
        std::lock_guard<std::mutex> lock(handlerMutex());
        handler = trashHandler();
    }
    if (handler) handler(original);

    auto trash = directoryFor(original, error);
    if (!trash) return std::nullopt;
    // The path is absolute, is not "/" and has no trailing slash, so the name is never empty.
    const std::string name = original.substr(original.find_last_of('/') + 1);
    const std::string text = infoText(original, std::time(nullptr));

    for (int n = 1; n <= kMaxCandidates; ++n) {
        const std::string candidate = candidateName(name, n);
        const std::string infoPath = *trash + "/info/" + candidate + ".trashinfo";
        const std::string target = *trash + "/files/" + candidate;
        // The info file is made first and exclusively: it reserves the name.
        int fd = ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            fail(error, errno, FileAccess::Write, infoPath);
            return std::nullopt;
        }
        // A short write counts as a failure too, since half a record would not lead back to the
        // original place.
        bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        int err = errno;
        if (::close(fd) != 0 && written) {
            written = false;
            err = errno;
        }
        if (!written) {
            ::unlink(infoPath.c_str());
            fail(error, err ? err : EIO, FileAccess::Write, infoPath);
            return std::nullopt;
        }
        // The item moves only once its record is complete: a stop between the two steps leaves a
        // stray info file, not an item of unknown origin.
        if (FileSystem::current().rename(original, target, /*noReplace=*/true) == 0) return target;
        err = errno;
        ::unlink(infoPath.c_str());
        if (err == EEXIST) continue;  // a file without its info file holds this name
        fail(error, err, FileAccess::Write, original);
        return std::nullopt;
    }
    fail(error, EEXIST, FileAccess::Write, original);
    return std::nullopt;
}

}  // namespace platform
