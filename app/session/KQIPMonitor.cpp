#include "app/session/KQIPMonitor.h"

#include <sys/socket.h>

#include <algorithm>

#include "app/log/KQLog.h"
#include "app/transport/KQUserInfo.h"
#include "platform/dispatch/Queue.h"
#include "platform/system/DeviceInfo.h"
#include "platform/system/ReachabilityMonitor.h"

namespace {
std::string printed(const std::optional<std::string>& text) { return text ? *text : std::string("(null)"); }
}  // namespace

KQIPMonitor& KQIPMonitor::shared() {
    static KQIPMonitor* monitor = new KQIPMonitor();  // watches until the process ends
    return *monitor;
}

KQIPMonitor::KQIPMonitor() : monitor_(std::make_unique<platform::ReachabilityMonitor>()) {
    bool started = monitor_->start([this](const platform::ReachabilityMonitor::State&, unsigned changes) {
        std::vector<std::string> keys;
        if (changes & (platform::ReachabilityMonitor::Addresses | platform::ReachabilityMonitor::Routes |
                       platform::ReachabilityMonitor::Reachability))
            keys.push_back(kGlobalIPv4Key);
        if (changes & platform::ReachabilityMonitor::Links) keys.push_back(kInterfaceKey);
        auto snapshot = currentSnapshot();
        platform::Queue::main()->async([this, keys, snapshot] { networkChanged(keys, snapshot); });
    });
    if (!started) KQLogError(kKQLogCategoryLogin, "[Login] the IP address monitor could not start");
}

std::shared_ptr<KQIPMonitorDelegate> KQIPMonitor::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void KQIPMonitor::setDelegate(const std::shared_ptr<KQIPMonitorDelegate>& delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = delegate;
}

bool KQIPMonitor::isTunnelInterface(const std::string& name) {
    for (const char* prefix : {"tun", "wg", "ppp"})
        if (name.rfind(prefix, 0) == 0) return true;
    return false;
}

std::optional<std::string> KQIPMonitor::determineAddress(const Snapshot& snapshot) {
    for (const auto& [name, addresses] : snapshot.interfaces)
        if (isTunnelInterface(name) && !addresses.empty()) return addresses.front();
    if (snapshot.primaryInterface.empty()) return std::nullopt;
    for (const auto& [name, addresses] : snapshot.interfaces)
        if (name == snapshot.primaryInterface && !addresses.empty()) return addresses.front();
    return std::nullopt;
}

KQIPMonitor::Snapshot KQIPMonitor::currentSnapshot() {
    Snapshot s;
    for (const auto& a : platform::DeviceInfo::interfaceAddresses()) {
        if (a.family != AF_INET || !a.isUp) continue;
        auto it = std::find_if(s.interfaces.begin(), s.interfaces.end(), [&](const auto& e) { return e.first == a.interface; });
        if (it == s.interfaces.end()) {
            s.interfaces.push_back({a.interface, {}});
            it = s.interfaces.end() - 1;
        }
        it->second.push_back(a.address);
    }
    s.primaryInterface = platform::DeviceInfo::primaryInterface();
    return s;
}

void KQIPMonitor::networkChanged(const std::vector<std::string>& changedKeys, const Snapshot& snapshot) {
    auto address = determineAddress(snapshot);
    if (changedKeys.empty() || !address) {
        std::string keys;
        for (const auto& k : changedKeys) keys += (keys.empty() ? "" : ", ") + k;
        KQLogError(kKQLogCategoryLogin, "[Login]ip changed keys:(" + keys + "), ip is:" + printed(address));
        return;
    }
    KQLogInfo(kKQLogCategoryLogin, "[Login] new ip is:" + *address);
    setLastAddress(address);
}

void KQIPMonitor::setLastAddress(const std::optional<std::string>& address) {
    std::optional<std::string> previous;
    std::shared_ptr<KQIPMonitorDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        previous = lastAddress_;
        lastAddress_ = address;
        delegate = delegate_.lock();
    }
    KQLogInfo(kKQLogCategoryLogin, "[Login] set new ip:" + printed(address) + ", old ip:" + printed(previous));
    KQUserInfo::singleUserInfo().setCurrentIp(previous);
    if (address && previous != address && delegate) delegate->ipMonitorDidChangeIP(*address);
}
