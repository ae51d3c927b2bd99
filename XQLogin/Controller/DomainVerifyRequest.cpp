#include "XQLogin/Controller/DomainVerifyRequest.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "XQLogin/API/AuthAPI.h"
#include "XQLogin/Controller/XQLoginManager.h"

namespace XQLogin {


std::string DomainVerifyRequest::addInfo(const std::vector<std::string>& macAddress) {
    std::string joined;
    for (size_t i = 0; i < macAddress.size(); ++i) joined += (i ? "," : "") + macAddress[i];
    // The platform writer's pretty form is "{\n  \"macAddress\" : \"...\"\n}".
    return "{  \"macAddress\" : " + nlohmann::json(joined).dump() + "}";
}

std::optional<platform::HTTPRequest> DomainVerifyRequest::urlRequest() {
    if (!urlRequestVar_) urlRequestVar_ = build();
    return urlRequestVar_;
}

std::optional<platform::HTTPRequest> DomainVerifyRequest::build() const {
    auto config = XQLoginManager::shared().config();
    if (!config) return std::nullopt;
    Json parameters = Json::object();
    parameters["addInfo"] = addInfo(config->macAddress());
    parameters["language"] = localeText(config->languageId());
    parameters["serviceCode"] = serviceCodeText(config->appType());
    parameters["deviceId"] = config->deviceId();
    AuthAPI endpoint(AuthAPI::Case::login);
    switch (account_.kind) {
    case Account::Kind::phone: {
        std::string code = account_.countryCodeViewStr;
        if (code.rfind("+", 0) == 0) code.erase(std::remove(code.begin(), code.end(), '+'), code.end());
        parameters["countryCode"] = code;
        parameters["loginParam"] = account_.phoneNo;
        [[fallthrough]];
    }
    case Account::Kind::email:
        if (account_.kind == Account::Kind::email) parameters["loginParam"] = account_.email;
        parameters["plexoAppType"] = plexoAppTypeText(config->serviceName());
        parameters["timezone"] = config->timezone();
        parameters["isExternalBrowser"] = "false";
        break;
    case Account::Kind::zelta: endpoint = AuthAPI(AuthAPI::Case::zeltaLogin); break;
    }
    auto built = URLEncoding().encode(endpoint, parameters);
    auto* request = std::get_if<platform::HTTPRequest>(&built);
    if (!request) return std::nullopt;
    request->timeout = kTimeout;
    request->noCache = true;
    return *request;
}

std::string DomainVerifyRequest::description() const {
    return "DomainVerifyRequest(account: " + account_.logValue() + ", maxRequestCount: " + std::to_string(maxRequestCount_) +
           ", retriedRequestCount: " + std::to_string(retriedRequestCount_) + ")";
}

}  // namespace XQLogin
