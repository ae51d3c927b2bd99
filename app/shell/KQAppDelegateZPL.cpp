// The set-up of the log-collection companion from the signed-in session.
#include "app/core/KQDevice.h"
#include "app/core/KQPreferences.h"
#include "app/log/KQLog.h"
#include "app/logging/KQLogRecord.h"
#include "app/logging/KQSendLogChainManager.h"
#include "app/logging/ZPLManager.h"
#include "app/session/KQLoginCookieManager.h"
#include "app/session/KQLoginManager.h"
#include "app/shell/KQAppDelegate.h"
#include "app/transport/KQDomainConfig.h"
#include "platform/net/URLParts.h"

using json = nlohmann::json;

namespace {

std::optional<std::string> text(const platform::UserInfo& session, const char* key) {
    auto it = session.find(key);
    if (it == session.end()) return std::nullopt;
    return it->second.asString();
}

// The environment's name; none in production.
std::optional<std::string> environment() {
    auto env = KQDomainConfig::domainPrefix();
    if (!env || env->empty() || *env == "real") return std::nullopt;
    return env;
}

std::string region(const std::vector<platform::Cookie>& cookies) {
    for (const auto& c : cookies)
        if (c.name == "PLEXO_RE_LOC") return c.value.empty() ? "kr0" : c.value;
    return "kr0";
}

// The log-storage host over https, with "<environment>-" before the host outside production.
std::string logStorageBase() {
    const std::string server = KQSendLogChainManager::logStorageServer();
    auto env = environment();
    if (!env) return server;
    auto scheme = server.find("://");
    if (scheme == std::string::npos) return *env + "-" + server;
    return server.substr(0, scheme + 3) + *env + "-" + server.substr(scheme + 3);
}

}  // namespace

json KQAppDelegate::zplApiConfig(const ZPLManager& zpl, const platform::UserInfo& session,
                                 const std::vector<platform::Cookie>& cookies) {
    return json{{"baseURL", logStorageBase()},
                {"serviceId", "zmb"},
                {"userNo", text(session, "userId").value_or("")},
                {"customCookie", text(session, "cookie").value_or("")},
                {"plexoLocale", region(cookies)},
                {"domainId", text(session, "domainID").value_or("")},
                {"tenantId", ""},
                {"email", text(session, "loginID").value_or("")},
                {"appContentURL", zpl.bundlePath().string() + "/Contents"},
                {"serverType", environment().value_or("real")},
                {"applicationTarget", "drive"},
                {"logDirectory", KQPreferences::newPersonalLogDirectory()}};
}

json KQAppDelegate::zplAppConfig() {
    return json{{"language", KQDevice::sharedDevice().systemLanguage()}, {"titleApp", ZPLManager::kAppTitle}};
}

void KQAppDelegate::configZPL(ZPLManager& zpl, const platform::UserInfo& session,
                              const std::vector<platform::Cookie>& cookies) {
    for (const char* key : {"userId", "cookie", "domainID", "loginID"}) {
        if (!text(session, key)) {
            KQLogInfo(kKQLogCategoryZpl, "ZPL Initialization failed");
            return;
        }
    }
    zpl.startZPLService();
    zpl.getTicketIdWithUserNo(*text(session, "userId"), [](const std::string& ticket) {
        if (auto logger = KQLogRecord::shared().logger()) logger->addAttribute("C_TicketId", ticket);
    });
    KQLogInfo(kKQLogCategoryZpl, "ZPL Initialization");
    zpl.setupConfigWithApiConfig(zplApiConfig(zpl, session, cookies), zplAppConfig());
    zpl.getCommandOnFinished([&zpl](const std::optional<json>& command, const std::optional<json>&) {
        if (command) zpl.launchZPLWithCommand(command);
    });
}

void KQAppDelegate::configZPL() {
    configZPL(ZPLManager::shared(), KQLoginManager::defaultManager().loginInfo(),
              KQLoginCookieManager::getCookies().value_or(std::vector<platform::Cookie>{}));
}
