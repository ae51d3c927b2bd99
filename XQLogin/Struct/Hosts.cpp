#include "XQLogin/Struct/Hosts.h"

#include "XQLogin/Controller/XQLoginManager.h"
#include "platform/foundation/UserDefaults.h"

namespace XQLogin {

namespace {

const char* serverName(Hosts::Server server) {
    switch (server) {
    case Hosts::Server::admin: return "admin";
    case Hosts::Server::auth: return "auth";
    case Hosts::Server::common: return "common";
    case Hosts::Server::statistics: return "statistics";
    }
    return "admin";
}

std::string compute(Hosts::Server server) {
    auto config = XQLoginManager::shared().config();
    if (!config) return "";
    auto kind = Hosts::kindName(server, config->serviceName(), config->serviceMode());
    return kind.empty() ? "" : Hosts::baseURL(kind);
}

}  // namespace

std::string Hosts::kindName(Server server, TargetType target, ServiceMode mode) {
    std::string family;
    std::string environment = caseName(mode);
    switch (target) {
    case TargetType::zorpPlexo:
    case TargetType::zeltaplexo:
        family = "global";
        if (mode == ServiceMode::cb) environment = server == Server::auth ? "stage" : "real";
        break;
    case TargetType::plexo:
        family = "plexo";
        if (mode == ServiceMode::cb && server == Server::admin) environment = "real";
        break;
    case TargetType::zeltaplexoGov:
        family = "government";
        if (mode == ServiceMode::cb) {
            if (server != Server::statistics) return "";
            environment = "real";
        }
        break;
    }
    return family + "." + serverName(server) + "." + environment;
}

std::string Hosts::baseURL(const std::string& kindName) {
    std::string value;
    if (auto hosts = platform::UserDefaults::standard().dictionaryForKey(kHostsSettingKey)) {
        if (auto it = hosts->find(kindName); it != hosts->end() && it->second.isString()) value = *it->second.asString();
    }
    if (value.empty()) {
        // "global.auth.stage" -> "auth-stage.global.plexodrive.invalid"
        auto first = kindName.find('.');
        auto second = kindName.find('.', first + 1);
        value = kindName.substr(first + 1, second - first - 1) + "-" + kindName.substr(second + 1) + "." +
                kindName.substr(0, first) + ".plexodrive.invalid";
    }
    while (!value.empty() && value.back() == '/') value.pop_back();
    if (value.rfind("http://", 0) == 0 || value.rfind("https://", 0) == 0) return value;
    return "https://" + value;
}

// The values are never destroyed: a request may still be built while the process exits.
std::string Hosts::brisaUrl() {
    static const std::string* value = new std::string(compute(Server::admin));
    return *value;
}

std::string Hosts::authUrl() {
    static const std::string* value = new std::string(compute(Server::auth));
    return *value;
}

std::string Hosts::forgetIdAccessUrl() {
    static const std::string* value = new std::string(compute(Server::common));
    return *value;
}

std::string Hosts::statisticUrl() {
    static const std::string* value = new std::string(compute(Server::statistics));
    return *value;
}

}  // namespace XQLogin
