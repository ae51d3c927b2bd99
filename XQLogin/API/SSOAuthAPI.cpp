#include "XQLogin/API/SSOAuthAPI.h"

#include <regex>

#include "XQLogin/API/AuthAPI.h"
#include "XQLogin/Controller/XQLoginManager.h"
#include "XQLogin/Library/Cocoa Extension/TextUtilities.h"
#include "XQLogin/Struct/Hosts.h"
#include "platform/dispatch/Queue.h"
#include "platform/net/HTTPSession.h"
#include "platform/net/URLParts.h"

namespace XQLogin {

namespace {

size_t characterCount(const std::string& text) {
    size_t count = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++count;
    }
    return count;
}

}  // namespace

SSOAuthAPI::Error SSOAuthAPI::Error::make(const std::optional<std::string>& code, int line) {
    if (code == std::optional<std::string>("BAD_REQUEST")) return Error(Kind::badRequest);
    if (code == std::optional<std::string>("NOT_FOUND")) return Error(Kind::notFound);
    if (code == std::optional<std::string>("INTERNAL_SERVER_ERROR")) return Error(Kind::internalServerError);
    return Error(Kind::unknown, "(\"SSOAuthAPI.cpp\", \"init(_:)\", " + std::to_string(line) + "): " +
                                    (code ? *code : std::string("nil")));
}

SSOAuthAPI::Error SSOAuthAPI::Error::network(const platform::Error& error) {
    Error e(Kind::network);
    e.wrapped_ = error;
    return e;
}

SSOAuthAPI::Error SSOAuthAPI::Error::json(const platform::Error& error) {
    Error e(Kind::json);
    e.wrapped_ = error;
    return e;
}

std::string SSOAuthAPI::Error::description() const {
    switch (kind_) {
    case Kind::unknown: return text_;
    case Kind::network:
    case Kind::json: return wrapped_.description();
    case Kind::badRequest: return "code = BAD_REQUEST";
    case Kind::notFound: return "code = NOT_FOUND: Not found.";
    case Kind::internalServerError: return "code = INTERNAL_SERVER_ERROR, Internal server error.";
    }
    return text_;
}

std::optional<std::string> SSOAuthAPI::Error::displayErrorText() const {
    switch (kind_) {
    case Kind::unknown:
    case Kind::json:
    case Kind::internalServerError: return "login_error_step1_server";
    case Kind::network: {
        const auto code = wrapped_.code();
        if (wrapped_.domain() == platform::Error::kURLDomain && code >= -1206 && code <= -1200) return "login_ssl_domain_error";
        return "login_error_step1_network";
    }
    case Kind::badRequest: {
        auto config = XQLoginManager::shared().config();
        if (config && config->serviceName() == TargetType::plexo) return "login_error_step1_invalid_domain";
        return "login_error_step1_invalid_account";
    }
    case Kind::notFound: return "welogin_search_account_error";
    }
    return "login_error_step1_server";
}

std::string SSOAuthAPI::rawValue() const {
    return "/authapi/v2/domains/" + TextUtilities::pathSegmentEncoded(value_) + "/verify";
}

RequestOrError SSOAuthAPI::asURLRequest() const {
    const std::string base = Hosts::brisaUrl();
    if (!isValidBaseURL(base)) return RequestError::invalidURL(base);
    platform::HTTPRequest request(base + rawValue(), "GET");
    if (!platform::URLParts::parse(request.url)) return platform::Error("asURLRequest()", 403, {{"errorUrl", rawValue()}});
    request.timeout = std::chrono::seconds(60);
    RequestLayer::setDefaultConfiguration(request);
    request.method = "GET";
    return request;
}

ServerResult<SSOAuthAPI::Error> SSOAuthAPI::makeResult(const platform::HTTPRequest&, const Answer& answer) const {
    using Result = ServerResult<Error>;
    if (answer.error) return Result::failure(Error::network(*answer.error));
    const int status = answer.response ? answer.response->status : 0;
    const auto named = HTTPStatusCode::make(status);
    if (!answer.response || !named) return Result::failure(Error::unknown("HTTPStatus error"));
    if (!answer.data || answer.data->empty()) {
        return Result::failure(Error::unknown("failed to verify domain: " + named->description()));
    }
    Json parsed;
    try {
        parsed = Json::parse(*answer.data);
    } catch (const std::exception& e) {
        return Result::failure(
            Error::json(platform::Error(platform::Error::kCocoaDomain, 3840, {{platform::Error::kDescriptionKey, e.what()}})));
    }
    if (parsed.is_object() && !parsed.empty()) {
        if (auto code = parsed.find("code"); code != parsed.end() && code->is_string()) {
            return Result::failure(Error::make(code->get<std::string>(), __LINE__));
        }
    }
    return Result::success(parsed.is_object() ? parsed : Json());
}

std::optional<std::string> SSOAuthAPI::checkedValue(const std::string& account, TargetType target) {
    static const std::regex phone("^[0-9\\s-]+$");
    static const std::regex email("^[A-Za-z0-9\\-_.!]+@[a-z0-9][a-z0-9\\-.!]*[a-z0-9]$");
    const size_t count = characterCount(account);
    if (target != TargetType::plexo && count <= 999 && count > 6 && std::regex_match(account, phone)) {
        // Dashes and blanks go: the number travels as one path segment.
        std::string value;
        for (char c : account) {
            if (c != '-' && !std::isspace(static_cast<unsigned char>(c))) value.push_back(c);
        }
        return value;
    }
    size_t pieces = 0;
    for (size_t start = 0; start <= account.size();) {
        size_t at = account.find('@', start);
        if ((at == std::string::npos ? account.size() : at) > start) ++pieces;
        if (at == std::string::npos) break;
        start = at + 1;
    }
    if (pieces <= 2 && count < 1000 && std::regex_match(account, email)) return account;
    return std::nullopt;
}

void SSOAuthAPI::verifyDomain(const std::optional<std::string>& account, const std::optional<std::string>& countryCode,
                              Completion completion) {
    auto localFailure = [&](const std::string& text) {
        completion(false, std::nullopt,
                   LoginViewModelInnerError::make(LoginViewModelInnerError::Kind::accountLocalVerifyError, text));
    };
    if (!account) return localFailure("");
    auto config = XQLoginManager::shared().config();
    const TargetType target = config ? config->serviceName() : TargetType::zorpPlexo;
    auto value = checkedValue(*account, target);
    if (!value) return localFailure(*account);
    SSOAuthAPI api(target == TargetType::plexo ? Case::zmbDomainVerify : Case::plexoDomainVerify, *value);
    Json parameters = Json::object();
    if (countryCode) parameters["countryCode"] = *countryCode;
    parameters["deviceId"] = config ? config->deviceId() : "";
    parameters["language"] = localeText(config ? config->languageId() : Language::english);
    auto built = URLEncoding().encode(api, parameters);
    auto* request = std::get_if<platform::HTTPRequest>(&built);
    if (!request) return localFailure(*account);
    const platform::HTTPRequest sent = *request;
    RequestLayer::session().send(sent, [api, sent, completion](const platform::HTTPResponse& response) {
        auto result = api.makeResult(sent, Answer::from(response));
        platform::Queue::main()->async([result, completion] {
            static const char* function = "verifyDomain(_:_:completion:)";
            if (result.isSuccess()) {
                bool external = false;
                if (result.json.is_object()) {
                    auto it = result.json.find("isUsingExternalBrowser");
                    external = it != result.json.end() && it->is_boolean() && it->get<bool>();
                }
                XQ_LOG_INFO(function, "[Login] verifyDomain response: jsonObject: " + result.json.dump() + ", error nil");
                completion(external, result.json.is_object() ? std::optional<Json>(result.json) : std::nullopt, std::nullopt);
            } else {
                XQ_LOG_INFO(function, "[Login] verifyDomain response: jsonObject: " + result.description() +
                                          ", error: " + result.error->description());
                completion(false, std::nullopt,
                           [&] {
                               auto e = LoginViewModelInnerError::make(LoginViewModelInnerError::Kind::checkSSODomainFailed,
                                                                       result.error->description());
                               e.error = result.error;
                               return e;
                           }());
            }
        });
    });
}

}  // namespace XQLogin
