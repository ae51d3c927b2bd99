#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "app/transport/KQDomainConfig.h"
#include "app/transport/KQHostTable.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Value.h"
#include "platform/net/Cookie.h"
#include "tests/support/Emulator.h"

namespace plexo::test {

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
inline const char* emulatorKind(KQHostTable::Role role) {
    switch (role) {
    case KQHostTable::kDriveApi: case KQHostTable::kServiceApi: return "api";
    case KQHostTable::kAuth: return "auth";
    case KQHostTable::kStatistics: case KQHostTable::kClickStatistics: return "statistics";
    case KQHostTable::kStorage: return "storage";
    case KQHostTable::kDocViewer: return "docviewer";
    case KQHostTable::kAdminApi: case KQHostTable::kAdminService: case KQHostTable::kAdminService2: return "admin";
    case KQHostTable::kDocuments: case KQHostTable::kDriveWeb: return "web";
    case KQHostTable::kNotice: return "notice";
    case KQHostTable::kClassicFile: return "file";
    default: return "";
    }
}

// Writes the deployment file naming every host (plus `extra`) and loads it. A role without an
// emulator host, or an emulator that did not start, gets a local port that refuses, never the
// built-in production name.
inline void writeEmulatorDeployment(const EmulatorProcess& emu, const platform::Value::Dictionary& extra = {}) {
    platform::Value::Dictionary hosts;
    for (auto role : KQHostTable::allRoles()) {
        std::string kind = emulatorKind(role);
        std::string url = kind.empty() ? std::string() : emu.url(kind);
        hosts[KQHostTable::roleName(role)] = url.empty() ? std::string("http://127.0.0.1:1") : url;
    }
    // The push brokers are the emulator's broker (plain MQTT on loopback).
    std::string broker = emu.brokerUri().empty() ? std::string("tcp://127.0.0.1:1") : emu.brokerUri();
    for (auto role : {KQHostTable::kBrokerProduction, KQHostTable::kBrokerAlpha, KQHostTable::kBrokerStage,
                      KQHostTable::kBrokerStageJp1})
        hosts[KQHostTable::roleName(role)] = broker;
    platform::Value::Dictionary file = extra;
    file[KQHostTable::kHostsKey] = platform::Value(hosts);
    std::filesystem::path path = KQDomainConfig::deploymentFilePath();
    std::filesystem::create_directories(path.parent_path());
    platform::PropertyList::writeFile(path, platform::Value(file));
    KQDomainConfig::load();
}

}  // namespace plexo::test
