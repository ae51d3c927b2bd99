#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "app/session/KQLoginCookieManager.h"
#include "app/transport/KQDomainConfig.h"
#include "app/transport/HostTable.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Value.h"
#include "platform/net/Cookie.h"
#include "tests/support/Emulator.h"
#include "tests/support/HostSettingNames.h"

namespace plexo::test {

// The request layers reach the held cookies as the application wires them.
inline const bool kSessionCookiesInstalled = (KQLoginCookieManager::installAsSessionCookies(), true);

// The cookie set of the emulator's sign-in control answer, as the cookie holder keeps it.
inline std::vector<platform::Cookie> cookiesFromLogin(const nlohmann::json& login) {
    std::vector<platform::Cookie> cookies;
    for (const auto& c : login.value("cookies", nlohmann::json::array())) {
        platform::Cookie cookie;
        cookie.name = c.value("name", "");
        cookie.value = c.value("value", "");
        cookie.domain = c.value("domain", "127.0.0.1");
        if (cookie.domain.empty()) cookie.domain = "127.0.0.1";
        cookie.path = c.value("path", "/");
        cookies.push_back(cookie);
    }
    return cookies;
}

// The emulator's host kind behind each host setting ("" when it serves none).
inline const char* emulatorKind(HostTable::Role role) {
    switch (role) {
    case HostTable::kDriveApi: case HostTable::kServiceApi: return "api";
    case HostTable::kAuth: return "auth";
    case HostTable::kStatistics: case HostTable::kClickStatistics: return "statistics";
    case HostTable::kStorage: return "storage";
    case HostTable::kDocViewer: return "docviewer";
    case HostTable::kAdminApi: case HostTable::kAdminService: case HostTable::kAdminService2: return "admin";
    case HostTable::kDocuments: case HostTable::kDriveWeb: return "web";
    case HostTable::kNotice: return "notice";
    case HostTable::kClassicFile: return "file";
    default: return "";
    }
}

// Writes the deployment file naming every host (plus `extra`) and loads it. A role without an
// emulator host, or an emulator that did not start, gets a local port that refuses, never the
// built-in production name.
inline void writeEmulatorDeployment(const EmulatorProcess& emu, const platform::Value::Dictionary& extra = {}) {
    platform::Value::Dictionary hosts;
    for (auto role : HostTable::allRoles()) {
        std::string kind = emulatorKind(role);
        std::string url = kind.empty() ? std::string() : emu.url(kind);
        hosts[plexo::test::hostSettingName(role)] = url.empty() ? std::string("http://127.0.0.1:1") : url;
    }
    // The push brokers are the emulator's broker (plain MQTT on loopback).
    std::string broker = emu.brokerUri().empty() ? std::string("tcp://127.0.0.1:1") : emu.brokerUri();
    for (auto role : {HostTable::kBrokerProduction, HostTable::kBrokerAlpha, HostTable::kBrokerStage,
                      HostTable::kBrokerStageJp1})
        hosts[plexo::test::hostSettingName(role)] = broker;
    platform::Value::Dictionary file = extra;
    file[HostTable::kHostsKey] = platform::Value(hosts);
    std::filesystem::path path = KQDomainConfig::deploymentFilePath();
    std::filesystem::create_directories(path.parent_path());
    platform::PropertyList::writeFile(path, platform::Value(file));
    KQDomainConfig::load();
}

}  // namespace plexo::test
