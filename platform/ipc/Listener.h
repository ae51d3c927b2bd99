#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Error.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/PeerCredentials.h"
#include "platform/ipc/ServiceLocation.h"

namespace platform {

struct ListenerOptions {
    ServiceLocation location;
    // Who may connect (default: processes of our own uid). Everyone else is closed at once.
    PeerRequirement clients;
    // A root daemon that users' processes must reach: the socket folder becomes 0755 and the
    // socket 0666, so any local process can connect; the peer check above is then what
    // decides (typically anyUid plus the expected executable). Off: folder 0700, socket 0600,
    // and only our own uid can even reach the socket.
    bool openToOtherUsers = false;
    // With openToOtherUsers: give the socket to this group with mode 0660 instead of 0666, so
    // only members of the group can connect at all (the peer check still follows).
    std::optional<gid_t> socketGroup;
    // Told (on the listener's queue) about every refused peer and why.
    std::function<void(const PeerCredentials& peer, const std::string& reason)> refusedHandler;
};

// A named service endpoint. Binding happens at creation, so a name already served by a live
// process fails there (a lock file beside the socket tells a live owner from a stale socket;
// the owner removes both when it ends).
// Accepted connections are offered to the new-connection handler on the listener's queue;
// accepting resumes them, refusing invalidates them. The listener keeps its connections alive
// until they are invalidated.
class Listener : public std::enable_shared_from_this<Listener> {
public:
    using NewConnectionHandler = std::function<bool(const std::shared_ptr<Connection>& connection)>;

    static std::shared_ptr<Listener> create(const std::string& name, ListenerOptions options,
                                            std::shared_ptr<Queue> queue, Error* error = nullptr);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    void setNewConnectionHandler(NewConnectionHandler handler);
    // Starts accepting.
    void resume();
    // Stops accepting, removes the socket and invalidates every connection it accepted.
    void invalidate();
    bool isValid() const;

    const std::string& name() const { return name_; }
    const std::filesystem::path& socketPath() const { return path_; }

private:
    struct Socket;
    Listener(std::string name, ListenerOptions options, std::shared_ptr<Queue> queue);
    static void acceptLoop(std::weak_ptr<Listener> weak, std::shared_ptr<Socket> socket);
    void handleAccepted(int fd);

    const std::string name_;
    const ListenerOptions options_;
    const std::shared_ptr<Queue> queue_;
    std::filesystem::path path_;
    std::filesystem::path lockPath_;
    int lockFd_ = -1;
    // Removes the lock file while it is still held, then lets it go.
    void releaseLock();

    mutable std::mutex mutex_;
    std::shared_ptr<Socket> socket_;
    std::thread acceptor_;
    bool resumed_ = false;
    bool valid_ = true;
    NewConnectionHandler handler_;
    std::set<std::shared_ptr<Connection>> connections_;
};

}  // namespace platform
