#pragma once

#include <string>

#include "XQLogin/Struct/Configuration.h"

namespace XQLogin {

// Base URLs of the four servers, each chosen once at its first use from the edition and the
// environment then configured, and kept for the life of the process. Every host kind is a
// setting: the standard user defaults' dictionary "XQLoginHosts" maps a kind name
// ("global.auth.stage", "plexo.admin.cb", "government.statistics.real", ...) to "host",
// "host:port" or "http[s]://host[:port]"; without a scheme https is used. The defaults lie
// under a reserved domain and never resolve.
class Hosts {
public:
    static constexpr const char* kHostsSettingKey = "XQLoginHosts";
    enum class Server { admin, auth, common, statistics };

    static std::string brisaUrl();
    static std::string authUrl();
    static std::string forgetIdAccessUrl();
    static std::string statisticUrl();

    // The kind name of a cell ("" where the edition has no host), and its base URL now.
    static std::string kindName(Server server, TargetType target, ServiceMode mode);
    static std::string baseURL(const std::string& kindName);
};

}  // namespace XQLogin
