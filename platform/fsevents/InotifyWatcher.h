#pragma once

#include <sys/inotify.h>

#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/fsevents/FileWatchBackend.h"
#include "platform/fsevents/WatchedFolders.h"

namespace platform {

// Follows folder trees with inotify: one watch per folder, added as folders appear; the two
// halves of a move are joined by their cookie. inotify does not say which process made a change,
// so changes of this process are reported like any other.
class InotifyWatcher : public FileWatchBackend {
public:
    InotifyWatcher() = default;
    ~InotifyWatcher() override;
    InotifyWatcher(const InotifyWatcher&) = delete;
    InotifyWatcher& operator=(const InotifyWatcher&) = delete;

    const char* name() const override { return "inotify"; }
    std::optional<Error> open(const WatchSettings& settings) override;
    int fd() const override { return fd_; }
    void read(std::vector<RawFileEvent>& out) override;
    bool canIgnoreSelf() const override { return false; }

protected:
    std::optional<Error> armRoot(size_t index, std::vector<RawFileEvent>& out) override;
    void disarmRoot(size_t index) override;

private:
    struct PendingMove {
        uint32_t cookie = 0;
        std::string path;
        bool isDir = false;
    };

    // Reads one buffer; false when nothing was there.
    bool readOnce(std::vector<RawFileEvent>& out);
    void handle(const ::inotify_event& ev, std::vector<RawFileEvent>& out);
    // Watches `dir` and every folder below it; with `report`, what is found inside is reported
    // as created (it appeared before its folder was watched).
    void watchTree(const std::string& dir, bool report, std::vector<RawFileEvent>& out);
    // Watch descriptor of `dir`, or -1 with errno; `added` is false when it was watched already.
    int addWatch(const std::string& dir, bool isRoot, bool& added);
    void forgetTree(const std::string& dir, bool removeWatches);
    void finishPendingMove(std::vector<RawFileEvent>& out);
    // After a queue overflow: watch what is there now, forget what is gone.
    void resync(std::vector<RawFileEvent>& out);

    int fd_ = -1;
    WatchedFolders<int> folders_;
    std::unordered_map<int, size_t> rootWatches_;      // watch of a root folder -> root index
    std::unordered_map<int, size_t> ancestorWatches_;  // watch of a folder above a root
    std::optional<PendingMove> pendingMove_;
};

}  // namespace platform
