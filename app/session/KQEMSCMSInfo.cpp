#include "app/session/KQEMSCMSInfo.h"

#include "app/log/KQLog.h"
#include "app/transport/HostTable.h"
#include "app/transport/KQDomainConfig.h"
#include "platform/net/HostLookup.h"

std::optional<platform::UserInfo> KQEMSCMSInfo::getCmsInfoWithUserInfo(const std::optional<KQLogin>& login) {
    if (!login) return std::nullopt;
    const std::string host = KQDomainConfig::replaceHost(HostTable::host(HostTable::kClassicFile));
    auto ip = queryIpWithDomain(host);
    if (!ip) {
        KQLOG_ERROR(kKQLogCategoryLogin, "get ip from cms info failed with domain: {}", host);
        ip = "";
    }
    return platform::UserInfo{{"serverip", *ip}, {"serverport", std::string("443")}, {"serverdomain", host}};
}

std::optional<std::string> KQEMSCMSInfo::queryIpWithDomain(const std::string& host) {
    // A "host:port" setting resolves by its host part.
    std::string name = host;
    if (auto colon = name.rfind(':'); colon != std::string::npos && name.find(']') == std::string::npos)
        name = name.substr(0, colon);
    return platform::resolveIPv4(name);
}
