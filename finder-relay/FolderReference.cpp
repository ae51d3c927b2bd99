/*
 * Pins a folder by an open descriptor and asks the kernel for its path on demand, so the answer
 * follows renames. The object owns the descriptor from construction until its destructor closes
 * it.
 */
#include "finder-relay/FolderReference.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

namespace relay {

std::shared_ptr<FolderReference> FolderReference::create(const std::string& path) {
    if (path.empty())
        return nullptr;
    const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return nullptr;
    }
    std::string text = "file:///.file/id=" + std::to_string(st.st_dev) + "." + std::to_string(st.st_ino);
    return std::shared_ptr<FolderReference>(new FolderReference(fd, std::move(text)));
}

FolderReference::~FolderReference() { ::close(fd_); }

std::string FolderReference::currentPath() const {
    char buffer[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd_);
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    // readlink cuts long results silently, so a completely filled buffer is treated as a failure.
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof buffer))
        return "";
    std::string path(buffer, static_cast<size_t>(n));
    struct stat st {};
    // For a deleted folder the link text still reads like a path, with a suffix added by the
    // kernel; the link count of 0 reveals it.
    if (::fstat(fd_, &st) != 0 || st.st_nlink == 0)
        return "";
    return path;
}

}  // namespace relay
