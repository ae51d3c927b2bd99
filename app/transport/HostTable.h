#pragma once

#include <string>
#include <vector>

#include "platform/foundation/Value.h"

// The service's hosts by role. Every host is a setting: the deployment file's "Hosts"
// dictionary (role name -> "host", "host:port" or "http[s]://host[:port]") overrides the
// built-in production names, which lie under a reserved domain and so never resolve. A value
// without a scheme means https (TLS for the push brokers).
class HostTable {
public:
    enum Role : int {
        kDriveApi = 0,      // drive API host (classic and REST endpoints)
        kServiceApi,        // service API host
        kAuth,              // authentication host
        kStatistics,        // statistics receiver
        kStorage,           // storage servers
        kDocViewer,         // document viewer
        kAdminApi,          // administration API host
        kClickStatistics,   // click statistics
        kDocuments,         // documents host
        kDriveWeb,          // drive web host
        kAdminService,      // administration service host
        kNotice,            // drive notice API host
        kClassicFile,       // classic file host
        kAdminService2,     // second administration service host (access-domain lookup)
        kBrokerProduction,  // push brokers
        kBrokerAlpha,
        kBrokerStage,
        kBrokerStageJp1,
        kRoleCount
    };

    static constexpr const char* kHostsKey = "Hosts";

    static std::vector<Role> allRoles();

    // Re-reads the deployment file's host settings (done by KQDomainConfig::load).
    static void reload(const platform::Value::Dictionary& deploymentFile);

    // "host" or "host:port" of the role.
    static std::string host(Role role);
    // False only when the setting names a plain scheme ("http", or "tcp" and "mqtt" for brokers).
    static bool isSecure(Role role);
    // "https://host[:port]" (or "http://..."); no trailing "/".
    static std::string baseURL(Role role);

    // Splits a setting value into host[:port] and the secure flag.
    static void parseValue(const std::string& value, std::string& hostPort, bool& secure);
};
