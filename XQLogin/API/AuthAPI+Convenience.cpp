#include "XQLogin/API/AuthAPI.h"
#include "XQLogin/Controller/XQLoginManager.h"
#include "XQLogin/Library/Cocoa Extension/TextUtilities.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/URLParts.h"

namespace XQLogin {

RequestOrError GuestLoginAPI::asURLRequest() const {
    auto parts = platform::URLParts::parse(url_);
    if (!parts || parts->host.empty()) {
        return platform::Error("asURLRequest()", 403, {{"errorUrl", url_}});
    }
    platform::HTTPRequest request(url_, "GET");
    request.timeout = std::chrono::seconds(60);
    return request;
}

std::string LoginGuestParams::validationWord() {
    if (auto word = platform::UserDefaults::standard().stringForKey("XQLoginGuestValidationWord"); word && !word->empty()) {
        return *word;
    }
    return "PLEXOGV";
}

Json LoginGuestParams::requestGuestParams() const {
    const std::string validation =
        TextUtilities::sha256(validationWord() + m_nTenantid + m_nDomainid + m_resourceId + m_nInstancecode);
    return Json{{"tenantId", m_nTenantid},
                {"domainId", m_nDomainid},
                {"instance", m_nInstancecode},
                {"hashCode", m_resourceId},
                {"validation", validation}};
}

std::optional<platform::HTTPRequest> LoginGuestParams::guestLoginRequest() const {
    auto config = XQLoginManager::shared().config();
    if (!config) return std::nullopt;
    Json parameters = requestGuestParams();
    parameters["language"] = rawValue(config->languageId());
    parameters["serviceCode"] = "uno_pc";
    // The guest service expects the hardware addresses in "addInfo"; this is its protocol.
    std::string joined;
    for (const auto& mac : config->macAddress()) joined += (joined.empty() ? "" : ",") + mac;
    std::string addInfo;
    try {
        addInfo = Json{{"macAddress", joined}}.dump(2);
        std::string flat;
        for (size_t i = 0; i < addInfo.size(); ++i) {
            if (addInfo[i] == '\n') continue;
            // The platform's pretty form puts " : " between a member's name and value.
            if (addInfo[i] == ':' && i > 0 && addInfo[i - 1] == '"' && i + 1 < addInfo.size() && addInfo[i + 1] == ' ') {
                flat += " :";
                continue;
            }
            flat.push_back(addInfo[i]);
        }
        addInfo = flat;
    } catch (const std::exception&) {
        addInfo.clear();
    }
    parameters["addInfo"] = addInfo;
    auto built = URLEncoding().encode(GuestLoginAPI(m_strUrl), parameters);
    if (auto* request = std::get_if<platform::HTTPRequest>(&built)) return *request;
    return std::nullopt;
}

}  // namespace XQLogin
