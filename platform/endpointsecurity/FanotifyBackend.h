#pragma once

#include <sys/types.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/endpointsecurity/Backend.h"

namespace platform::es {

// Events from fanotify (needs root). Opens under the watched folders are permission events
// (FAN_OPEN_PERM), held until answered; creations, deletions and renames arrive afterwards as
// notifications (directory marks with names). Mark scope:
//  - Tree (the default): every folder under a root gets its own inode mark (new folders are
//    marked when they appear; the groups take more marks than the per-user limit); nothing
//    outside the roots is ever held.
//  - Mount: the mount of each root carries the open mark, so files that reach the roots by any
//    way are covered; every open of every program on that mount then waits for the guard.
// The guard's own opens are allowed without a decision. Walks use lstat, follow no link and
// are bounded in depth and count.
class FanotifyBackend : public Backend {
public:
    enum class MarkScope { Tree, Mount };
    static constexpr int kMaxDepth = 64;
    static constexpr size_t kMaxFolders = 100000;

    explicit FanotifyBackend(MarkScope scope = MarkScope::Tree);
    ~FanotifyBackend() override;

    NewClientResult start(Sink sink) override;
    void respond(const Message& message, bool allow) override;
    bool watch(const std::vector<std::string>& roots) override;
    void stop() override;
    void setOpenFilter(OpenFilter filter) override;
    void setHeartbeat(Heartbeat beat, std::chrono::milliseconds interval) override;
    Counters counters() const override;

    // Whether a group for permission events can be made here (root with fanotify).
    static bool canCreatePermissionGroup();
    // How the thread tid (blocked in its open call) opens its file.
    static AccessMode accessModeOf(pid_t tid);

private:
    void readerLoop();
    void readPermissionEvents();
    void readNotifications();
    // Adds (FAN_MARK_ADD) or removes (FAN_MARK_REMOVE) the marks of every folder of the tree,
    // leaving the folders under keep alone; answers whether every folder took the change.
    bool markTree(const std::string& root, unsigned int action, const std::vector<std::string>& keep = {});
    bool markFolder(const std::string& folder, unsigned int action);
    std::string pathOfHandle(const void* fidInfo, std::string* name);

    const MarkScope scope_;
    int permFd_ = -1;
    int notifyFd_ = -1;
    int stopFd_ = -1;
    Sink sink_;
    std::shared_ptr<const OpenFilter> filter_;  // read by the reader thread, replaced under mutex_
    std::thread reader_;
    std::atomic<uint64_t> nextId_{1};
    std::atomic<uint64_t> openEvents_{0};
    std::atomic<uint64_t> openDecisions_{0};
    Heartbeat beat_;  // set before start, used by the reader thread only
    std::chrono::milliseconds beatInterval_{0};

    mutable std::mutex mutex_;
    std::map<uint64_t, int> outstanding_;  // message id -> event fd
    std::vector<std::string> roots_;
    std::vector<int> rootFds_;  // descriptors of the roots, to resolve file handles
    bool stopped_ = false;
};

}  // namespace platform::es
