#include "platform/system/ReachabilityMonitor.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system/DeviceInfo.h"

namespace platform {

namespace {
using Clock = std::chrono::steady_clock;

// Reads what is waiting on the socket and answers the change bits it carries.
unsigned drain(int fd) {
    unsigned changes = 0;
    alignas(nlmsghdr) char buffer[16384];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == ENOBUFS) {
            // The kernel dropped messages: anything may have changed.
            changes |= ReachabilityMonitor::Links | ReachabilityMonitor::Addresses | ReachabilityMonitor::Routes;
            continue;
        }
        if (n <= 0) break;
        int length = static_cast<int>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, static_cast<unsigned>(length)); h = NLMSG_NEXT(h, length)) {
            switch (h->nlmsg_type) {
            case RTM_NEWLINK:
            case RTM_DELLINK: changes |= ReachabilityMonitor::Links; break;
            case RTM_NEWADDR:
            case RTM_DELADDR: changes |= ReachabilityMonitor::Addresses; break;
            case RTM_NEWROUTE:
            case RTM_DELROUTE: changes |= ReachabilityMonitor::Routes; break;
            default: break;
            }
        }
    }
    return changes;
}
}  // namespace

ReachabilityMonitor::~ReachabilityMonitor() { stop(); }

ReachabilityMonitor::State ReachabilityMonitor::currentState() {
    State s;
    s.primaryInterface = DeviceInfo::primaryInterface();
    s.reachable = !s.primaryInterface.empty();
    return s;
}

bool ReachabilityMonitor::start(Callback callback) {
    if (running_ || thread_.joinable()) return false;
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) return false;
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return false;
    }
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        ::close(fd);
        return false;
    }
    socket_ = fd;
    wake_ = wake;
    callback_ = std::move(callback);
    {
        std::lock_guard lock(mutex_);
        state_ = currentState();
    }
    running_ = true;
    thread_ = std::thread([this] { run(); });
    return true;
}

void ReachabilityMonitor::stop() {
    if (!thread_.joinable()) return;
    running_ = false;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t w = ::write(wake_, &one, sizeof one);
    if (thread_.get_id() == std::this_thread::get_id()) return;  // the loop ends after the callback
    thread_.join();
    ::close(socket_);
    ::close(wake_);
    socket_ = wake_ = -1;
}

ReachabilityMonitor::State ReachabilityMonitor::state() const {
    if (!running_) return currentState();
    std::lock_guard lock(mutex_);
    return state_;
}

void ReachabilityMonitor::run() {
    while (running_) {
        pollfd fds[2] = {{socket_, POLLIN, 0}, {wake_, POLLIN, 0}};
        int ready = ::poll(fds, 2, -1);  // stop() writes to wake_
        if (!running_) break;
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0 || !(fds[0].revents & POLLIN)) continue;
        unsigned changes = drain(socket_);
        // Let the rest of a burst arrive, then report once.
        const auto until = Clock::now() + kCoalesceDelay;
        while (running_) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) break;
            pollfd more[2] = {{socket_, POLLIN, 0}, {wake_, POLLIN, 0}};
            if (::poll(more, 2, static_cast<int>(left)) > 0 && (more[0].revents & POLLIN)) changes |= drain(socket_);
            if (more[1].revents & POLLIN) break;
        }
        if (!running_ || changes == 0) continue;
        State now = currentState();
        {
            std::lock_guard lock(mutex_);
            if (now.reachable != state_.reachable || now.primaryInterface != state_.primaryInterface) {
                changes |= Reachability;
            }
            state_ = now;
        }
        if (callback_) callback_(now, changes);
    }
}

}  // namespace platform
