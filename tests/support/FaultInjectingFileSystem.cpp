#include "tests/support/FaultInjectingFileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace plexo::test {

void FaultInjectingFileSystem::failCall(FileCall kind, int n, int err, std::string pathPart) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_[static_cast<size_t>(kind)] = Fault{true, n, err, std::move(pathPart)};
}

void FaultInjectingFileSystem::clearFaults() {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_ = {};
}

int FaultInjectingFileSystem::calls(FileCall kind) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_[static_cast<size_t>(kind)];
}

bool FaultInjectingFileSystem::shouldFail(FileCall kind, const std::string& path) {
    auto i = static_cast<size_t>(kind);
    ++calls_[i];
    Fault& f = faults_[i];
    if (!f.armed || path.find(f.pathPart) == std::string::npos) return false;
    if (f.remaining > 0) {
        if (--f.remaining > 0) return false;
        f.armed = false;  // a counted fault fires once
    }
    errno = f.err;
    return true;
}

int FaultInjectingFileSystem::open(const std::string& path, int flags, mode_t mode) {
    bool writing = (flags & O_ACCMODE) != O_RDONLY;
    bool existed = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (shouldFail(FileCall::Open, path)) return -1;
        struct stat st;
        existed = ::stat(path.c_str(), &st) == 0;
        if (writing && !syncedSizes_.count(path))
            syncedSizes_[path] = existed && !(flags & O_TRUNC) ? st.st_size : 0;
    }
    int fd = target().open(path, flags, mode);
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd >= 0) openPaths_[fd] = path;
    else if (writing && !existed) syncedSizes_.erase(path);
    return fd;
}

ssize_t FaultInjectingFileSystem::write(int fd, const void* data, size_t size, off_t offset) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = openPaths_.find(fd);
        if (shouldFail(FileCall::Write, it == openPaths_.end() ? std::string() : it->second)) return -1;
    }
    return target().write(fd, data, size, offset);
}

int FaultInjectingFileSystem::fsync(int fd) {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = openPaths_.find(fd);
        if (it != openPaths_.end()) path = it->second;
        if (shouldFail(FileCall::Fsync, path)) return -1;
    }
    int rc = target().fsync(fd);
    struct stat st;
    if (rc == 0 && !path.empty() && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::lock_guard<std::mutex> lock(mutex_);
        syncedSizes_[path] = st.st_size;
    }
    return rc;
}

int FaultInjectingFileSystem::close(int fd) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        openPaths_.erase(fd);
    }
    return target().close(fd);
}

int FaultInjectingFileSystem::rename(const std::string& from, const std::string& to, bool noReplace) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (shouldFail(FileCall::Rename, from + "\n" + to)) return -1;
    }
    int rc = target().rename(from, to, noReplace);
    if (rc == 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        syncedSizes_.erase(to);
        if (auto it = syncedSizes_.find(from); it != syncedSizes_.end()) {
            syncedSizes_[to] = it->second;
            syncedSizes_.erase(it);
        }
    }
    return rc;
}

int FaultInjectingFileSystem::unlink(const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (shouldFail(FileCall::Unlink, path)) return -1;
    }
    int rc = target().unlink(path);
    if (rc == 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        syncedSizes_.erase(path);
    }
    return rc;
}

int FaultInjectingFileSystem::setxattr(const std::string& path, const std::string& name, const std::string& value,
                                       bool followLinks) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (shouldFail(FileCall::SetXattr, path)) return -1;
    }
    return target().setxattr(path, name, value, followLinks);
}

int FaultInjectingFileSystem::statx(int folder, const std::string& path, int flags, struct ::statx* out) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (shouldFail(FileCall::Stat, path)) return -1;
    }
    return target().statx(folder, path, flags, out);
}

int FaultInjectingFileSystem::listFolder(const std::string& path, std::vector<std::string>& names) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (shouldFail(FileCall::List, path)) return -1;
    }
    return target().listFolder(path, names);
}

void FaultInjectingFileSystem::dropUnsyncedWrites() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [path, size] : syncedSizes_) {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > size)
            ::truncate(path.c_str(), size);
    }
}

}  // namespace plexo::test
