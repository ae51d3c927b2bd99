#pragma once

#include <sys/fanotify.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/fsevents/FileWatchBackend.h"
#include "platform/fsevents/WatchedFolders.h"

namespace platform {

// Follows folder trees with fanotify: an inode mark on every folder, events naming the parent
// folder's file handle and the entry name, whole renames in one event. Works without privileges
// on kernels that allow it (5.13 and later; renames need 5.17). The reporting process id lets
// changes of this process be dropped.
class FanotifyWatcher : public FileWatchBackend {
public:
    FanotifyWatcher() = default;
    ~FanotifyWatcher() override;
    FanotifyWatcher(const FanotifyWatcher&) = delete;
    FanotifyWatcher& operator=(const FanotifyWatcher&) = delete;

    const char* name() const override { return "fanotify"; }
    std::optional<Error> open(const WatchSettings& settings) override;
    int fd() const override { return fd_; }
    void read(std::vector<RawFileEvent>& out) override;
    bool canIgnoreSelf() const override { return true; }

protected:
    std::optional<Error> armRoot(size_t index, std::vector<RawFileEvent>& out) override;
    void disarmRoot(size_t index) override;

private:
    // A file handle as bytes (type then handle), the key of a watched folder.
    using HandleKey = std::string;

    bool readOnce(std::vector<RawFileEvent>& out);
    void handle(const ::fanotify_event_metadata& meta, const char* base, std::vector<RawFileEvent>& out);
    // Marks `dir` (following a symbolic link only with `follow`) and gives its handle; false
    // with errno when it cannot be marked.
    bool mark(const std::string& dir, uint64_t mask, bool follow, HandleKey& key);
    void watchTree(const std::string& top, bool report, std::vector<RawFileEvent>& out);
    // Forgets the folders at or below `dir`; with `unmark` their marks are removed where the
    // kernel lets us reach them by handle.
    void forgetTree(const std::string& dir, bool unmark);
    void resync(std::vector<RawFileEvent>& out);
    static std::optional<HandleKey> handleOf(const std::string& path, bool follow);

    int fd_ = -1;
    pid_t self_ = 0;
    WatchedFolders<HandleKey> folders_;
    std::unordered_map<HandleKey, size_t> rootKeys_;
    std::unordered_map<HandleKey, size_t> ancestorKeys_;
};

}  // namespace platform
