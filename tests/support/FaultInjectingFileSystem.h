#pragma once

#include <sys/types.h>

#include <array>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fs/FileSystem.h"

namespace plexo::test {

// The calls of the file system a test can fail.
enum class FileCall { Open, Write, Fsync, Rename, Unlink, SetXattr, Stat, List };
constexpr size_t kFileCallKinds = 8;

// Fails the n-th call of a kind, counts calls, and can drop what was written but not flushed,
// as a crash would.
class FaultInjectingFileSystem : public platform::FileSystemWrapper {
public:
    explicit FaultInjectingFileSystem(platform::FileSystem& target = platform::FileSystem::posix())
        : FileSystemWrapper(target) {}

    // The n-th call of the kind from now (1 = the next) fails with err and changes nothing. Only
    // calls on paths containing pathPart count (write and fsync go by the path their descriptor was
    // opened with); an empty pathPart counts every call. n = 0 fails every such call.
    void failCall(FileCall kind, int n, int err = 5 /* EIO */, std::string pathPart = "");
    void clearFaults();
    // Calls of the kind seen so far (failed ones included).
    int calls(FileCall kind) const;
    // Cuts every file written through this wrapper back to its length at its last fsync (0 for a
    // file created and never flushed).
    void dropUnsyncedWrites();

    int open(const std::string& path, int flags, mode_t mode) override;
    ssize_t write(int fd, const void* data, size_t size, off_t offset) override;
    int fsync(int fd) override;
    int close(int fd) override;
    int rename(const std::string& from, const std::string& to, bool noReplace) override;
    int unlink(const std::string& path) override;
    int setxattr(const std::string& path, const std::string& name, const std::string& value,
                 bool followLinks) override;
    int statx(int folder, const std::string& path, int flags, struct ::statx* out) override;
    int listFolder(const std::string& path, std::vector<std::string>& names) override;

private:
    struct Fault {
        bool armed = false;
        int remaining = 0;  // 0: every matching call
        int err = 0;
        std::string pathPart;
    };
    // True (errno set) when this call is to fail.
    bool shouldFail(FileCall kind, const std::string& path);

    mutable std::mutex mutex_;
    std::array<Fault, kFileCallKinds> faults_{};
    std::array<int, kFileCallKinds> calls_{};
    std::map<int, std::string> openPaths_;     // descriptor -> path it was opened with
    std::map<std::string, off_t> syncedSizes_;  // path -> length at its last fsync
};

}  // namespace plexo::test
