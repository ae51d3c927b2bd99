#pragma once

#include <optional>
#include <string>

#include "app/session/KQLogin.h"
#include "platform/foundation/NotificationCenter.h"

// The server info of a session: the classic file host of the environment, its IPv4 address
// and the port text.
class KQEMSCMSInfo {
public:
    // {"serverip", "serverport" = "443", "serverdomain"}; none without a record. Blocks on the
    // host lookup.
    static std::optional<platform::UserInfo> getCmsInfoWithUserInfo(const std::optional<KQLogin>& login);
    static std::optional<std::string> queryIpWithDomain(const std::string& host);
};
