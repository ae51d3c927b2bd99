#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {
class ReachabilityMonitor;
}

class KQIPMonitorDelegate {
public:
    virtual ~KQIPMonitorDelegate() = default;
    // On the main thread, with the new address.
    virtual void ipMonitorDidChangeIP(const std::string& ip) = 0;
};

// Watches the IPv4 address the service sees this machine by: a tunnel interface's address
// first (tun*, wg*, ppp*), else the address of the default route's interface. Address, link
// and route changes arrive over rtnetlink; each runs the change step on the main queue.
class KQIPMonitor {
public:
    // The network as the monitor reads it: interfaces in order with their IPv4 addresses, and
    // the interface of the default route ("" when none).
    struct Snapshot {
        std::vector<std::pair<std::string, std::vector<std::string>>> interfaces;
        std::string primaryInterface;
    };
    // The keys a change names.
    static constexpr const char* kGlobalIPv4Key = "State:/Network/Global/IPv4";
    static constexpr const char* kInterfaceKey = "State:/Network/Interface";

    // Made on first use, never destroyed; starts watching.
    static KQIPMonitor& shared();

    std::shared_ptr<KQIPMonitorDelegate> delegate() const;
    void setDelegate(const std::shared_ptr<KQIPMonitorDelegate>& delegate);

    static bool isTunnelInterface(const std::string& name);
    static std::optional<std::string> determineAddress(const Snapshot& snapshot);
    static Snapshot currentSnapshot();

    // The change callback (main thread); tests call it with the network they describe.
    void networkChanged(const std::vector<std::string>& changedKeys, const Snapshot& snapshot);

private:
    KQIPMonitor();
    void setLastAddress(const std::optional<std::string>& address);

    mutable std::mutex mutex_;
    std::weak_ptr<KQIPMonitorDelegate> delegate_;
    std::optional<std::string> lastAddress_;
    std::unique_ptr<platform::ReachabilityMonitor> monitor_;
};
