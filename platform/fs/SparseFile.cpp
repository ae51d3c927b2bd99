/*
 * Creates files of a given size without writing data, and gives their storage back while keeping
 * the size. createMarked builds the file unnamed and links it in when finished, falling back to
 * create and then marking by path where unnamed files are not supported. release is punchHole over
 * the whole file, and allocatedSize reports what is still stored. Failures become an Error through
 * fail.
 */
#include "platform/fs/SparseFile.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>

#include "platform/fs/ExtendedAttributes.h"
#include "platform/fs/FileError.h"
#include "platform/fs/FileSystem.h"

namespace platform {

namespace {

// The constant false lets callers report and return in one statement. err is passed by value
// because errno may change before the error is built.
bool fail(Error* error, int err, FileAccess access, const std::string& path) {
    if (error) *error = FileError::fromErrno(err, access, path);
    return false;
}

// Times for utimensat/futimens: the access time left as it is.
std::array<struct timespec, 2> modificationTimes(double secs) {
    std::array<struct timespec, 2> times{};
    times[0].tv_nsec = UTIME_OMIT;
    // floor keeps the nanoseconds from going negative for dates before 1970: -1.25 becomes -2
    // seconds and 750000000 ns.
    const double whole = std::floor(secs);
    times[1].tv_sec = static_cast<time_t>(whole);
    times[1].tv_nsec = static_cast<long>((secs - whole) * 1e9);
    return times;
}

}  // namespace

bool SparseFile::create(const std::string& path, uint64_t size, bool exclusive, Error* error, mode_t mode,
                        bool* sizingFailed) {
    if (sizingFailed) *sizingFailed = false;
    // Without exclusive an existing file is opened and resized, and the data within the new size
    // stays, as there is no O_TRUNC.
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (exclusive ? O_EXCL : 0);
    FileSystem& fs = FileSystem::current();
    int fd = fs.open(path, flags, mode);
    if (fd < 0) return fail(error, errno, FileAccess::Write, path);
    bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    int err = errno;
    fs.close(fd);
    if (!ok && sizingFailed) *sizingFailed = true;
    if (!ok) return fail(error, err, FileAccess::Write, path);
    return true;
}

bool SparseFile::createMarked(const std::string& path, uint64_t size, const std::string& attribute,
                              const std::string& value, Error* error, mode_t mode, bool* sizingFailed) {
    return createMarked(path, size, Attributes{{attribute, value}}, error, mode, sizingFailed);
}

bool SparseFile::createMarked(const std::string& path, uint64_t size, const Attributes& attributes, Error* error,
                              mode_t mode, bool* sizingFailed, std::optional<double> modified) {
    if (sizingFailed) *sizingFailed = false;
    const auto slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    FileSystem& fs = FileSystem::current();
    // The unnamed file must be made in the destination's own folder, because a hard link cannot
    // cross file systems.
    int fd = fs.open(folder, O_WRONLY | O_TMPFILE | O_CLOEXEC, mode);
    // These errors are how a file system or kernel without O_TMPFILE answers. In this branch path
    // is visible while it is being marked, so a failed mark or date removes it again.
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        if (!create(path, size, /*exclusive=*/true, error, mode, sizingFailed)) return false;
        for (const auto& [name, value] : attributes) {
            const std::string stored = ExtendedAttributes::systemName(name);
            if (::setxattr(path.c_str(), stored.c_str(), value.data(), value.size(), 0) == 0) continue;
            const int err = errno;
            fs.unlink(path);
            return fail(error, err, FileAccess::Write, path);
        }
        if (modified && ::utimensat(AT_FDCWD, path.c_str(), modificationTimes(*modified).data(), AT_SYMLINK_NOFOLLOW) != 0) {
            const int err = errno;
            fs.unlink(path);
            return fail(error, err, FileAccess::Write, path);
        }
        return true;
    }
    if (fd < 0) return fail(error, errno, FileAccess::Write, path);
    int err = 0;
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        err = errno;
        if (sizingFailed) *sizingFailed = true;
    }
    for (const auto& [name, value] : attributes) {
        if (err != 0) break;
        const std::string stored = ExtendedAttributes::systemName(name);
        if (::fsetxattr(fd, stored.c_str(), value.data(), value.size(), 0) != 0) err = errno;
    }
    // Set after the sizing, which would otherwise move the modification date to now.
    if (err == 0 && modified && ::futimens(fd, modificationTimes(*modified).data()) != 0) err = errno;
    if (err == 0) {
        // Linked by its descriptor's name, which needs no privilege (AT_EMPTY_PATH would).
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        // linkat does not replace, so an existing path fails with EEXIST. AT_SYMLINK_FOLLOW is
        // needed to link the file behind the /proc name and not that name.
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) err = errno;
    }
    // If the link was not made, this close drops the last reference and the unnamed file vanishes,
    // so no cleanup is needed.
    fs.close(fd);
    if (err != 0) return fail(error, err, FileAccess::Write, path);
    return true;
}

bool SparseFile::punchHole(const std::string& path, uint64_t offset, uint64_t length, Error* error) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(error, errno, FileAccess::Write, path);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return fail(error, err, FileAccess::Read, path);
    }
    int err = 0;
    // fallocate rejects a length of 0, so an empty range succeeds without calling it.
    if (length > 0 &&
        ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                    static_cast<off_t>(length)) != 0) {
        err = errno;
        // For a file of 10 bytes, offset 0 with length 10 or more is the whole file. Only then may
        // truncation stand in for the hole, since it drops all data; a partial range reports the
        // error.
        const bool whole = offset == 0 && offset + length >= static_cast<uint64_t>(st.st_size);
        if ((err == EOPNOTSUPP || err == ENOSYS) && whole) {
            err = 0;
            // Cutting to 0 frees the storage, and growing back to the old size leaves one hole
            // that reads as zeros.
            if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, st.st_size) != 0) err = errno;
        }
    }
    ::close(fd);
    if (err != 0) return fail(error, err, FileAccess::Write, path);
    return true;
}

bool SparseFile::release(const std::string& path, Error* error) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return fail(error, errno, FileAccess::Write, path);
    // An empty file gives length 0 and is only opened. A link fails there, because punchHole opens
    // with O_NOFOLLOW.
    return punchHole(path, 0, static_cast<uint64_t>(st.st_size), error);
}

std::optional<uint64_t> SparseFile::allocatedSize(const std::string& path, Error* error) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        fail(error, errno, FileAccess::Read, path);
        return std::nullopt;
    }
    // st_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks are 4096
    // bytes.
    return static_cast<uint64_t>(st.st_blocks) * 512;
}

}  // namespace platform
