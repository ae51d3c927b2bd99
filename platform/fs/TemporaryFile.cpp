/*
 * Makes a private folder with mkdtemp and one file inside it with mkstemp, and ties both to the
 * lifetime of one object. Data goes through the open descriptor until close() flushes it and sets
 * fd_ to -1; from then on a write fails with EBADF. moveTo() closes first, so the file is moved
 * only after its data was flushed. The destructor reads kept_ and moved_ to decide what is left to
 * remove.
 */
#include "platform/fs/TemporaryFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/fs/FileError.h"
#include "platform/fs/FileManager.h"
#include "platform/fs/FileSystem.h"

namespace platform {

namespace {

bool fail(Error* error, int err, const std::string& path) {
    if (error) *error = FileError::fromErrno(err, FileAccess::Write, path);
    return false;
}

// The prefix has to stay a single path component; create() uses its default name when this answers
// false.
bool safePrefix(const std::string& prefix) {
    return !prefix.empty() && prefix.find('/') == std::string::npos && prefix != "." && prefix != "..";
}

}  // namespace

TemporaryFile::TemporaryFile(std::string directory, std::string path, int fd)
    : directory_(std::move(directory)), path_(std::move(path)), fd_(fd) {}

std::unique_ptr<TemporaryFile> TemporaryFile::create(const std::string& prefix, const std::string& folder,
                                                     Error* error) {
    std::string base = folder;
    if (base.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        base = tmp && *tmp ? tmp : "/tmp";
    }
    const std::string name = safePrefix(prefix) ? prefix : "plexo";
    std::string dirPattern = base + "/" + name + "-XXXXXX";
    if (!::mkdtemp(dirPattern.data())) {
        fail(error, errno, base);
        return nullptr;
    }
    std::string filePattern = dirPattern + "/" + name + "-XXXXXX";
    int fd = ::mkstemp(filePattern.data());
    if (fd < 0) {
        // rmdir may change errno, so the mkstemp error is saved first.
        int err = errno;
        ::rmdir(dirPattern.c_str());
        fail(error, err, dirPattern);
        return nullptr;
    }
    return std::unique_ptr<TemporaryFile>(new TemporaryFile(dirPattern, filePattern, fd));
}

TemporaryFile::~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (kept_) return;
    // rmdir removes only an empty folder, so the file has to go first.
    if (!moved_) ::unlink(path_.c_str());
    ::rmdir(directory_.c_str());
}

bool TemporaryFile::write(const std::string& data, Error* error) {
    if (fd_ < 0) return fail(error, EBADF, path_);
    if (int err = FileSystem::current().writeAll(fd_, data.data(), data.size())) return fail(error, err, path_);
    return true;
}

bool TemporaryFile::close(Error* error) {
    if (fd_ < 0) return true;
    FileSystem& fs = FileSystem::current();
    bool ok = fs.fsync(fd_) == 0;
    int err = errno;
    if (fs.close(fd_) != 0 && ok) {
        ok = false;
        err = errno;
    }
    // Given up even on failure, so that neither a second close() nor the destructor closes the
    // same number again.
    fd_ = -1;
    return ok || fail(error, err, path_);
}

bool TemporaryFile::moveTo(const std::string& destination, Error* error) {
    if (!close(error)) return false;
    if (!FileManager::moveItem(path_, destination, error)) return false;
    moved_ = true;
    return true;
}

}  // namespace platform
