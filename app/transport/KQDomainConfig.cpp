#include "app/transport/KQDomainConfig.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <shared_mutex>

#include "app/core/KQFileManager.h"
#include "app/core/SessionCookies.h"
#include "app/transport/HostTable.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/PropertyList.h"
#include "platform/fs/FileManager.h"
#include "platform/fs/PathName.h"
#include "platform/net/URLParts.h"

namespace {

struct State {
    std::shared_mutex mutex;
    bool loaded = false;
    std::optional<std::string> environment;
    bool aclTest = false;
    std::string serviceType = KQDomainConfig::kDefaultClientServiceType;
    std::set<std::string> lists[4];
    std::map<std::string, int64_t> numbers;
};

State& state() {
    static auto* s = new State;  // never destroyed: request builders may run while the process exits
    return *s;
}

void ensureLoaded() {
    bool loaded;
    {
        std::shared_lock lock(state().mutex);
        loaded = state().loaded;
    }
    if (!loaded) KQDomainConfig::load();
}

std::optional<std::string> stringOf(const platform::Value::Dictionary& d, const std::string& key) {
    auto it = d.find(key);
    if (it == d.end() || !it->second.isString()) return std::nullopt;
    return it->second.stringValue();
}

std::string shortEnvironment(const std::string& env) {
    auto dash = env.rfind('-');
    return dash == std::string::npos ? env : env.substr(dash + 1);
}

}  // namespace

std::string KQDomainConfig::deploymentFilePath() {
    return KQFileManager::libPath(std::string("Application Support/ZPDrive/ZPDriveConfig.plist"));
}

platform::Value::Dictionary KQDomainConfig::readDeploymentFile() {
    auto value = platform::PropertyList::readFile(deploymentFilePath());
    if (value && value->isDictionary()) return *value->dictionaryPtr();
    return {};
}

void KQDomainConfig::load() {
    auto file = readDeploymentFile();
    bool exists = platform::PropertyList::readFile(deploymentFilePath()).has_value();
    std::optional<std::string> env = exists ? stringOf(file, kEnvironmentKey) : std::nullopt;
    if (!env) {
        auto bundle = platform::PropertyList::readFile(platform::Localization::bundleResourcesDirectory() /
                                                       "KQDrive_Sync-Info.plist");
        if (bundle && bundle->isDictionary()) env = stringOf(*bundle->dictionaryPtr(), kEnvironmentKey);
    }
    std::optional<std::string> current;
    if (env && !env->empty() && *env != "real") current = env;
    auto honour = file.find(kHonourTestSessionKey);
    if (honour != file.end() && honour->second.boolValue() && std::getenv(kTestSessionVariable)) current = "stage";

    HostTable::reload(file);
    auto& s = state();
    std::unique_lock lock(s.mutex);
    s.environment = current;
    s.aclTest = exists && file.count(kAclListKey) > 0;
    auto serviceType = stringOf(file, kClientServiceTypeKey);
    s.serviceType = serviceType && !serviceType->empty() ? *serviceType : kDefaultClientServiceType;
    s.numbers.clear();
    for (const auto& [key, value] : file)
        if (auto n = value.asInt()) s.numbers[key] = *n;
    using R = HostTable;
    for (auto& l : s.lists) l.clear();
    // A setting may carry a port; URLs are matched by their host alone, bare hosts as set.
    auto add = [&](int list, R::Role role) {
        const std::string hostPort = R::host(role);
        s.lists[list].insert(hostPort);
        auto colon = hostPort.rfind(':');
        if (colon != std::string::npos && hostPort.find(':') == colon) s.lists[list].insert(hostPort.substr(0, colon));
    };
    for (auto role : {R::kDriveApi, R::kServiceApi, R::kAuth, R::kStatistics, R::kStorage, R::kDocViewer,
                      R::kAdminApi, R::kClickStatistics, R::kDocuments})
        add(0, role);
    add(1, R::kDriveWeb);
    add(2, R::kAdminService);
    add(2, R::kNotice);
    add(3, R::kClassicFile);
    s.loaded = true;
}

std::optional<std::string> KQDomainConfig::localConfigEnv() {
    auto value = platform::PropertyList::readFile(deploymentFilePath());
    auto& s = state();
    if (!value || !value->isDictionary()) {
        std::unique_lock lock(s.mutex);
        s.aclTest = false;
        return std::nullopt;
    }
    const auto& d = *value->dictionaryPtr();
    {
        std::unique_lock lock(s.mutex);
        s.aclTest = d.count(kAclListKey) > 0;
    }
    return stringOf(d, kEnvironmentKey);
}

void KQDomainConfig::changeConfigEnv(const std::string& environment) {
    ensureLoaded();
    auto file = readDeploymentFile();
    file[kEnvironmentKey] = environment;
    platform::FileManager::createDirectory(platform::parentPath(deploymentFilePath()), true);
    platform::PropertyList::writeFile(deploymentFilePath(), platform::Value(file));
    std::unique_lock lock(state().mutex);
    state().environment = environment;
}

std::optional<std::string> KQDomainConfig::domainPrefix() {
    ensureLoaded();
    std::shared_lock lock(state().mutex);
    return state().environment;
}

std::optional<int64_t> KQDomainConfig::numberSetting(const std::string& key) {
    ensureLoaded();
    std::shared_lock lock(state().mutex);
    auto it = state().numbers.find(key);
    if (it == state().numbers.end()) return std::nullopt;
    return it->second;
}

bool KQDomainConfig::isAclTest() {
    ensureLoaded();
    std::shared_lock lock(state().mutex);
    return state().aclTest;
}

std::string KQDomainConfig::clientServiceType() {
    ensureLoaded();
    std::shared_lock lock(state().mutex);
    return state().serviceType;
}

std::optional<std::string> KQDomainConfig::domainPrefixWithHost(const std::string& host) {
    ensureLoaded();
    std::shared_lock lock(state().mutex);
    const auto& env = state().environment;
    if (host.empty() || !env || env->empty()) return env;
    std::string p;
    if (state().lists[0].count(host)) p = *env + "-";
    else if (state().lists[1].count(host)) p = *env + ".";
    else if (state().lists[2].count(host)) p = shortEnvironment(*env) + "-";
    else p = shortEnvironment(*env) + ".";
    if (p.rfind("jp1-", 0) == 0 || p.rfind("kr1-", 0) == 0) p = p.substr(4);
    return p;
}

std::optional<std::string> KQDomainConfig::domainPrefixWithUrl(const std::string& url) {
    if (url.empty()) return domainPrefix();
    auto parts = platform::URLParts::parse(url);
    return domainPrefixWithHost(parts ? parts->host : "");
}

std::string KQDomainConfig::replaceHost(const std::string& host) {
    if (host.empty()) return host;
    auto p = domainPrefixWithHost(host);
    return p && !p->empty() ? *p + host : host;
}

std::string KQDomainConfig::replaceDomain(const std::string& url) {
    auto env = domainPrefix();
    auto parts = platform::URLParts::parse(url);
    if (!env || env->empty() || !parts || parts->host.empty()) return url;
    auto at = url.find(parts->host);
    if (at == std::string::npos) return url;
    std::string copy = url;
    copy.replace(at, parts->host.size(), domainPrefixWithUrl(url).value_or("") + parts->host);
    return copy;
}

bool KQDomainConfig::isSafeRegion(const std::string& region) {
    static const std::regex pattern("^[a-z0-9-]{1,16}$");
    return std::regex_match(region, pattern);
}

std::string KQDomainConfig::replaceDomainRELOC(const std::string& url) {
    auto parts = platform::URLParts::parse(url);
    if (!parts || parts->host.empty()) return url;
    std::string h = parts->host;
    std::string env = domainPrefix().value_or("");
    auto endsWith = [&](const std::string& suffix) {
        return env.size() >= suffix.size() && env.compare(env.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    std::string h2 = h;
    if (endsWith("alpha")) h2 = "alpha-" + h;
    else if (endsWith("stage")) h2 = "stage-" + h;
    auto region = SessionCookies::current().regionCookie();
    if (!region || region->empty() || !isSafeRegion(*region)) return url;
    auto at = url.find(h);
    if (at == std::string::npos) return url;
    std::string copy = url;
    copy.replace(at, h.size(), *region + "-" + h2);
    return copy;
}
