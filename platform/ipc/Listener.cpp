/*
 * Owns a service name through a lock file, listens on its Unix socket and turns admitted clients
 * into connections. create() takes the lock before it touches the socket file, and resume() starts
 * the acceptor thread. That thread passes each client to handleAccepted(), which checks its
 * credentials, lists the connection and lets the owner's handler decide on the queue. Teardown
 * takes the shared state out under mutex_, then stops the thread, closes the connections and gives
 * up the lock last.
 */
#include "platform/ipc/Listener.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/ipc/IpcLog.h"
#include "platform/ipc/UnixSocket.h"

namespace platform {

// The listening socket and the event the acceptor sleeps on beside it: a stop wakes it at
// once, so it never polls while no client comes.
struct Listener::Socket {
    static constexpr int kIdleWaitMs = 300000;  // bound of one sleep with no client
    static constexpr int kPollMs = 200;         // without the event: the stop is polled
    // If the event cannot be created, wake is negative and waitForClient() falls back to sleeps of
    // 200 ms, so a stop is still noticed.
    explicit Socket(int f) : fd(f), wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Socket() {
        ::close(fd);
        if (wake >= 0) ::close(wake);
    }
    void requestStop() {
        // The flag is set before the event is written, so the acceptor finds it true when it
        // wakes. The event is not read back, which keeps later polls from sleeping too.
        stop = true;
        uint64_t one = 1;
        if (wake >= 0 && ::write(wake, &one, sizeof one) < 0) {
            // The counter is full only after 2^64 - 1 stops: nothing to do.
        }
    }
    // True when a client is waiting to be accepted.
    bool waitForClient() const {
        pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        const bool withEvent = wake >= 0;
        // A time-out and an interrupted poll both count as no client; the caller's loop checks the
        // stop flag and waits again.
        if (::poll(p, withEvent ? 2 : 1, withEvent ? kIdleWaitMs : kPollMs) <= 0) return false;
        return (p[0].revents & POLLIN) != 0;
    }
    const int fd;
    const int wake;
    std::atomic<bool> stop{false};
};

Listener::Listener(std::string name, ListenerOptions options, std::shared_ptr<Queue> queue)
    : name_(std::move(name)), options_(std::move(options)), queue_(queue ? std::move(queue) : Queue::global()) {}

std::shared_ptr<Listener> Listener::create(const std::string& name, ListenerOptions options,
                                           std::shared_ptr<Queue> queue, Error* error) {
    Error err;
    auto path = options.location.socketPath(name, &err);
    if (!path || !options.location.prepareDirectory(options.openToOtherUsers, &err)) {
        if (error) *error = err;
        return nullptr;
    }
    auto listener = std::shared_ptr<Listener>(new Listener(name, std::move(options), std::move(queue)));
    listener->path_ = *path;
    // Whoever holds the lock owns the name; a socket file without a lock holder is stale.
    std::string lockPath = path->string();
    // The last five characters of the socket path are replaced, so the path must end in a suffix
    // of that length; "a.sock" would give "a.lock" beside it.
    lockPath.replace(lockPath.size() - 5, 5, ".lock");
    // An owner removes the lock file before letting it go: a lock taken on a file that is no
    // longer the one at the path was that owner's, and is taken again on the new file.
    int lockFd = -1;
    for (int attempt = 0; lockFd < 0; ++attempt) {
        lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lockFd < 0) {
            if (error) *error = Error::fromErrno(errno, lockPath);
            return nullptr;
        }
        // Non-blocking, so a name held by a running listener is reported at once instead of
        // waiting for its owner to go.
        if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
            ::close(lockFd);
            if (error)
                *error = Error::fromErrno(EADDRINUSE, path->string())
                             .setInfo(Error::kDescriptionKey, "service name " + name + " is already in use");
            return nullptr;
        }
        // Device and inode together identify a file. If they differ, or the path no longer exists,
        // the lock is on a removed file and protects nothing.
        struct stat held{}, linked{};
        if (::fstat(lockFd, &held) != 0 || ::stat(lockPath.c_str(), &linked) != 0 || held.st_dev != linked.st_dev ||
            held.st_ino != linked.st_ino) {
            ::close(lockFd);
            lockFd = -1;
            // Attempts count from 0, so the 101st lock on a replaced file gives up instead of
            // looping on.
            if (attempt >= 100) {
                if (error) *error = Error::fromErrno(EADDRINUSE, path->string());
                return nullptr;
            }
        }
    }
    // Stored before the remaining steps, so that each failure from here on releases the lock
    // through the destructor.
    listener->lockFd_ = lockFd;
    listener->lockPath_ = lockPath;
    ::unlink(path->c_str());
    int e = 0;
    const auto& o = listener->options_;
    // With a group, the socket starts as 0600 and is opened to 0660 only after its group is set,
    // so the wrong group has no access in between. Open without a group gives 0666, not open gives
    // 0600.
    const bool grouped = o.openToOtherUsers && o.socketGroup;
    int fd = UnixSocket::listenOn(*path, grouped ? 0600 : o.openToOtherUsers ? 0666 : 0600, &e);
    if (fd >= 0 && grouped && (::chown(path->c_str(), static_cast<uid_t>(-1), *o.socketGroup) != 0 ||
                               ::chmod(path->c_str(), 0660) != 0)) {
        // Saved first, because the cleanup calls below may overwrite errno.
        e = errno;
        ::close(fd);
        ::unlink(path->c_str());
        fd = -1;
    }
    if (fd < 0) {
        if (error) *error = Error::fromErrno(e, path->string());
        return nullptr;  // the destructor releases the lock
    }
    listener->socket_ = std::make_shared<Socket>(fd);
    return listener;
}

Listener::~Listener() {
    std::shared_ptr<Socket> socket;
    std::thread acceptor;
    std::set<std::shared_ptr<Connection>> connections;
    bool owned;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        socket = std::move(socket_);
        acceptor = std::move(acceptor_);
        connections.swap(connections_);
        // The socket file is removed only by a listener that is still valid and did listen. After
        // invalidate() the name may already belong to another listener, whose file must stay.
        owned = valid_ && socket;
    }
    if (socket) socket->requestStop();
    if (acceptor.joinable()) {
        // The acceptor holds a strong reference while it handles a client, so the last one can be
        // dropped on that very thread. It cannot join itself; it is detached and ends at the stop
        // flag, using its own reference to the socket.
        if (acceptor.get_id() == std::this_thread::get_id())
            acceptor.detach();
        else
            acceptor.join();
    }
    if (owned) ::unlink(path_.c_str());
    for (auto& c : connections) c->invalidate();
    releaseLock();
}

// The file is removed while the lock is still held; the other way round, it could be a new owner's
// file that is removed. Resetting the descriptor makes a second call, from the destructor after
// invalidate(), do nothing.
void Listener::releaseLock() {
    if (lockFd_ < 0) return;
    ::unlink(lockPath_.c_str());
    ::close(lockFd_);
    lockFd_ = -1;
}

void Listener::setNewConnectionHandler(NewConnectionHandler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
}

void Listener::resume() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (resumed_ || !valid_ || !socket_) return;
    resumed_ = true;
    // The thread gets a weak reference, so it does not keep the listener alive, and a shared one
    // to the socket, so the descriptor stays open while it polls.
    acceptor_ = std::thread(acceptLoop, weak_from_this(), socket_);
}

bool Listener::isValid() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return valid_;
}

void Listener::invalidate() {
    std::shared_ptr<Socket> socket;
    std::thread acceptor;
    std::set<std::shared_ptr<Connection>> connections;
    {
        // Only the call that finds the listener valid does the teardown. The lock is released
        // before the join because the acceptor may be waiting for it in handleAccepted().
        std::lock_guard<std::mutex> lock(mutex_);
        if (!valid_) return;
        valid_ = false;
        socket = std::move(socket_);
        acceptor = std::move(acceptor_);
        connections.swap(connections_);
        handler_ = nullptr;
    }
    if (socket) {
        socket->requestStop();
        ::unlink(path_.c_str());
    }
    if (acceptor.joinable()) {
        if (acceptor.get_id() == std::this_thread::get_id())
            acceptor.detach();
        else
            acceptor.join();
    }
    // Done without mutex_, which the close hook of each connection takes.
    for (auto& c : connections) c->invalidate();
    releaseLock();
}

void Listener::acceptLoop(std::weak_ptr<Listener> weak, std::shared_ptr<Socket> socket) {
    while (!socket->stop) {
        if (!socket->waitForClient()) continue;
        int fd = ::accept4(socket->fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // The client may have gone between the poll and the accept; that is no reason to stop
            // listening.
            if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                IpcLog::write(IpcLog::Level::Error, std::string("accept failed: ") + std::strerror(errno));
                // The waiting client keeps the socket readable, so without the pause the loop
                // would spin and flood the log until descriptors or memory are free again.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            IpcLog::write(IpcLog::Level::Error, std::string("listener stops: ") + std::strerror(errno));
            return;
        }
        auto self = weak.lock();
        // A stop can arrive while a client is being accepted; the new descriptor has no owner yet
        // and is closed here.
        if (!self || socket->stop) {
            ::close(fd);
            return;
        }
        self->handleAccepted(fd);
    }
}

void Listener::handleAccepted(int fd) {
    auto peer = PeerCredentials::of(fd);
    std::string reason = "no peer credentials";
    if (!peer || !options_.clients.admits(*peer, &reason)) {
        ::close(fd);
        // Without credentials, the log line and the refused handler get a default-constructed
        // value in their place.
        PeerCredentials who = peer.value_or(PeerCredentials{});
        IpcLog::write(IpcLog::Level::Warning, "[" + name_ + "] refused pid " + std::to_string(who.pid) + " uid " +
                                                  std::to_string(who.uid) + ": " + reason);
        if (options_.refusedHandler) {
            auto handler = options_.refusedHandler;
            queue_->async([handler, who, reason] { handler(who, reason); });
        }
        return;
    }
    auto connection = Connection::accepted(fd, *peer, name_, queue_);
    std::weak_ptr<Listener> weak = shared_from_this();
    Connection* raw = connection.get();
    // The hook belongs to the connection, so a strong reference to the connection would keep it
    // alive for good. The raw pointer is only compared with the listed ones, not followed.
    connection->closeHook_ = [weak, raw] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<Connection> keep;  // released outside the lock
        std::lock_guard<std::mutex> lock(self->mutex_);
        for (auto it = self->connections_.begin(); it != self->connections_.end(); ++it) {
            if (it->get() == raw) {
                keep = *it;
                self->connections_.erase(it);
                break;
            }
        }
    };
    NewConnectionHandler handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // invalidate() may have emptied the set since the client was accepted; a connection added
        // now would be missed by that teardown.
        if (!valid_) {
            connection->closeHook_ = nullptr;
            return;
        }
        connections_.insert(connection);
        handler = handler_;
    }
    queue_->async([connection, handler] {
        // Delivery starts only after the handler has accepted, which gives it time to set the
        // connection's own handlers. A refusal, or no handler at all, ends the connection.
        if (handler && handler(connection))
            connection->resume();
        else
            connection->invalidate();
    });
}

}  // namespace platform
