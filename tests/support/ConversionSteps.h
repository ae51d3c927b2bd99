#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <string>

#include "platform/fs/FileSystem.h"

namespace plexo::test {

// Tells the steps of a database file's conversion as its file calls pass: "log emptied" once the
// write-ahead log was found empty (the one look at a "-wal" that follows links), "copy written"
// before the ".tmp.db" copy is renamed over its file, "copy in place" once it was. Installed with
// ScopedFileSystem, so a test can stop the process at a step.
class ConversionSteps : public platform::FileSystemWrapper {
public:
    using Step = std::function<void(const char* step)>;
    explicit ConversionSteps(Step step, platform::FileSystem& target = platform::FileSystem::posix())
        : FileSystemWrapper(target), step_(std::move(step)) {}

    int statx(int folder, const std::string& path, int flags, struct ::statx* out) override {
        int rc = target().statx(folder, path, flags, out);
        const int err = errno;
        const bool log = (flags & AT_SYMLINK_NOFOLLOW) == 0 && endsWith(path, "-wal");
        if (log && (rc == 0 ? out->stx_size == 0 : err == ENOENT)) step_("log emptied");
        errno = err;
        return rc;
    }
    int rename(const std::string& from, const std::string& to, bool noReplace) override {
        const bool copy = from == to + kCopySuffix;
        if (copy) step_("copy written");
        int rc = target().rename(from, to, noReplace);
        const int err = errno;
        if (copy && rc == 0) step_("copy in place");
        errno = err;
        return rc;
    }

private:
    static constexpr const char* kCopySuffix = ".tmp.db";
    static bool endsWith(const std::string& text, const std::string& end) {
        return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
    }
    Step step_;
};

}  // namespace plexo::test
