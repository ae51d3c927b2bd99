#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct statx;

namespace platform {

// The one object through which this program changes files, and reads their facts and folder
// listings (FileManager's facts, exists, isDirectory, listings and walks). Each call answers like its POSIX
// namesake: -1 with errno set on failure. Under a confined root (ConfinedRoots) the POSIX one
// makes every change relative to a parent descriptor opened from the root without following
// links, and never follows a link in the last component either. FileManager, ExtendedAttributes, SparseFile and the
// atomic replace below all go through FileSystem::current(), so a test can install a wrapper
// that fails or counts chosen calls.
class FileSystem {
public:
    virtual ~FileSystem() = default;

    virtual int open(const std::string& path, int flags, mode_t mode = 0644) = 0;
    // offset < 0 writes at the descriptor's position; a short write is retried by callers.
    virtual ssize_t write(int fd, const void* data, size_t size, off_t offset = -1) = 0;
    virtual int fsync(int fd) = 0;
    virtual int close(int fd) = 0;
    // Replaces an existing destination unless noReplace.
    virtual int rename(const std::string& from, const std::string& to, bool noReplace = false) = 0;
    virtual int unlink(const std::string& path) = 0;
    virtual int removeDirectory(const std::string& path) = 0;
    virtual int setxattr(const std::string& path, const std::string& name, const std::string& value,
                         bool followLinks) = 0;
    virtual int removexattr(const std::string& path, const std::string& name, bool followLinks);
    virtual int mkdir(const std::string& path, mode_t mode);
    // Never follows a link under a confined root (there a link answers ELOOP).
    virtual int chmod(const std::string& path, mode_t mode);

    // Reads. The basic facts and birth time of path (relative to folder; AT_FDCWD for none), as
    // statx answers them.
    virtual int statx(int folder, const std::string& path, int flags, struct ::statx* out);
    // A folder's entry names without "." and "..", in the folder's own order.
    virtual int listFolder(const std::string& path, std::vector<std::string>& names);

    // Atomic replace: writes data to a new file beside path, flushes it, renames it over path and
    // flushes the folder. The mode defaults to the replaced file's, else 0644. 0 or an errno.
    int replaceContents(const std::string& path, const std::string& data, std::optional<mode_t> mode = std::nullopt);
    // The same for data already staged in a file of path's file system: flushes staged, renames it
    // over path and flushes the folder. 0 or an errno.
    int replaceWith(const std::string& staged, const std::string& path);
    // Writes all of data (retrying short writes and EINTR); 0 or an errno.
    int writeAll(int fd, const char* data, size_t size, off_t offset = -1);
    // Flushes a folder so that a rename into it is on disk; 0 or an errno.
    int syncFolder(const std::string& folder);
    // A fresh name beside path (same folder, hidden, random suffix) for staging its replacement.
    static std::string stagingPathFor(const std::string& path);

    // The one in use: the calling thread's (ThreadFileSystem), else the process's (the POSIX one
    // unless a test installed another).
    static FileSystem& current();
    // Forwards each call to the process's one at the time of the call, whatever the thread has.
    static FileSystem& process();
    static FileSystem& posix();
    // Installs fs (nullptr: the POSIX one) and answers the one it replaced.
    static FileSystem* setCurrent(FileSystem* fs);
};

// Forwards every call to another file system; wrappers override what they change.
class FileSystemWrapper : public FileSystem {
public:
    explicit FileSystemWrapper(FileSystem& target) : target_(target) {}
    int open(const std::string& path, int flags, mode_t mode) override { return target_.open(path, flags, mode); }
    ssize_t write(int fd, const void* data, size_t size, off_t offset) override {
        return target_.write(fd, data, size, offset);
    }
    int fsync(int fd) override { return target_.fsync(fd); }
    int close(int fd) override { return target_.close(fd); }
    int rename(const std::string& from, const std::string& to, bool noReplace) override {
        return target_.rename(from, to, noReplace);
    }
    int unlink(const std::string& path) override { return target_.unlink(path); }
    int removeDirectory(const std::string& path) override { return target_.removeDirectory(path); }
    int setxattr(const std::string& path, const std::string& name, const std::string& value,
                 bool followLinks) override {
        return target_.setxattr(path, name, value, followLinks);
    }
    int removexattr(const std::string& path, const std::string& name, bool followLinks) override {
        return target_.removexattr(path, name, followLinks);
    }
    int mkdir(const std::string& path, mode_t mode) override { return target_.mkdir(path, mode); }
    int chmod(const std::string& path, mode_t mode) override { return target_.chmod(path, mode); }
    int statx(int folder, const std::string& path, int flags, struct ::statx* out) override {
        return target_.statx(folder, path, flags, out);
    }
    int listFolder(const std::string& path, std::vector<std::string>& names) override {
        return target_.listFolder(path, names);
    }

protected:
    FileSystem& target() { return target_; }

private:
    FileSystem& target_;
};

// Installs a file system for the calling thread only, for the life of the object: a sync
// engine runs its passes and jobs against its own one. nullptr: the process's.
class ThreadFileSystem {
public:
    explicit ThreadFileSystem(FileSystem* fs);
    ~ThreadFileSystem();
    ThreadFileSystem(const ThreadFileSystem&) = delete;
    ThreadFileSystem& operator=(const ThreadFileSystem&) = delete;

private:
    FileSystem* previous_;
};

}  // namespace platform
