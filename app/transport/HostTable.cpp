#include "app/transport/HostTable.h"

#include <array>
#include <mutex>

namespace {

struct Entry {
    const char* name;
    const char* fallback;
};

constexpr std::array<Entry, HostTable::kRoleCount> kEntries{{
    {"driveApi", "api.plexodrive.invalid"},
    {"serviceApi", "service.plexodrive.invalid"},
    {"auth", "auth.plexodrive.invalid"},
    {"statistics", "stats.plexodrive.invalid"},
    {"storage", "storage.plexodrive.invalid"},
    {"docViewer", "docviewer.plexodrive.invalid"},
    {"adminApi", "admin-api.plexodrive.invalid"},
    {"clickStatistics", "click.plexodrive.invalid"},
    {"documents", "docs.plexodrive.invalid"},
    {"driveWeb", "drive.plexodrive.invalid"},
    {"adminService", "admin.plexodrive.invalid"},
    {"notice", "notice.plexodrive.invalid"},
    {"classicFile", "file.plexodrive.invalid"},
    {"adminService2", "admin2.plexodrive.invalid"},
    {"brokerProduction", "push.plexodrive.invalid"},
    {"brokerAlpha", "alpha-push.plexodrive.invalid"},
    {"brokerStage", "stage-push.plexodrive.invalid"},
    {"brokerStageJp1", "jp1-stage-push.plexodrive.invalid"},
}};

struct State {
    std::mutex mutex;
    std::array<std::string, HostTable::kRoleCount> hosts;
    std::array<bool, HostTable::kRoleCount> secure{};
    bool loaded = false;
};

State& state() {
    static auto* s = new State;  // never destroyed: request builders may run while the process exits
    return *s;
}

void fillLocked(State& s, const platform::Value::Dictionary* settings) {
    for (int i = 0; i < HostTable::kRoleCount; ++i) {
        std::string value = kEntries[i].fallback;
        if (settings) {
            auto it = settings->find(kEntries[i].name);
            if (it != settings->end() && it->second.isString() && !it->second.stringValue().empty())
                value = it->second.stringValue();
        }
        HostTable::parseValue(value, s.hosts[i], s.secure[i]);
    }
    s.loaded = true;
}

}  // namespace


std::vector<HostTable::Role> HostTable::allRoles() {
    std::vector<Role> roles;
    for (int i = 0; i < kRoleCount; ++i) roles.push_back(static_cast<Role>(i));
    return roles;
}

void HostTable::parseValue(const std::string& value, std::string& hostPort, bool& secure) {
    secure = true;
    std::string rest = value;
    // Plain schemes of the web and of the push broker; every other value is secure.
    for (const char* plain : {"http://", "tcp://", "mqtt://"})
        if (rest.rfind(plain, 0) == 0) {
            secure = false;
            rest = rest.substr(std::char_traits<char>::length(plain));
        }
    for (const char* tls : {"https://", "ssl://", "mqtts://"})
        if (rest.rfind(tls, 0) == 0) rest = rest.substr(std::char_traits<char>::length(tls));
    auto slash = rest.find('/');
    if (slash != std::string::npos) rest = rest.substr(0, slash);
    hostPort = rest;
}

void HostTable::reload(const platform::Value::Dictionary& deploymentFile) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto it = deploymentFile.find(kHostsKey);
    fillLocked(s, it != deploymentFile.end() ? it->second.dictionaryPtr() : nullptr);
}

std::string HostTable::host(Role role) {
    if (role >= kRoleCount) return "";
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.loaded) fillLocked(s, nullptr);
    return s.hosts[role];
}

bool HostTable::isSecure(Role role) {
    if (role >= kRoleCount) return true;
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.loaded) fillLocked(s, nullptr);
    return s.secure[role];
}

std::string HostTable::baseURL(Role role) {
    return std::string(isSecure(role) ? "https://" : "http://") + host(role);
}
