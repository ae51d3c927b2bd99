#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Error.h"

namespace platform {

// A temporary file made with mkstemp inside its own private (0700) folder, under $TMPDIR (or
// /tmp) or a given folder. The file and its folder are removed when the object goes, unless the
// file was moved away or kept.
class TemporaryFile {
public:
    static std::unique_ptr<TemporaryFile> create(const std::string& prefix = "plexo", const std::string& folder = "",
                                                 Error* error = nullptr);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::string& path() const { return path_; }
    const std::string& directory() const { return directory_; }
    int descriptor() const { return fd_; }

    // Appends data at the current position.
    bool write(const std::string& data, Error* error = nullptr);
    // Flushes and closes the descriptor; the file stays until the object goes.
    bool close(Error* error = nullptr);
    // Moves the file to its final place (same rules as FileManager::moveItem) and forgets it.
    bool moveTo(const std::string& destination, Error* error = nullptr);
    // Leaves the file (and its folder) on disk.
    void keep() { kept_ = true; }

private:
    TemporaryFile(std::string directory, std::string path, int fd);
    std::string directory_;
    std::string path_;
    int fd_ = -1;
    bool kept_ = false;
    bool moved_ = false;
};

}  // namespace platform
