#include "XQLogin/API/AuthAPI.h"

#include "XQLogin/Struct/Hosts.h"
#include "platform/net/URLParts.h"

namespace XQLogin {

namespace {

constexpr const char* kErrorDomain = "XQLogin.AuthAPI.Error";

std::string location(const char* function, int line) {
    return std::string("(\"AuthAPI.cpp\", \"") + function + "\", " + std::to_string(line) + ")";
}

bool isSuccessStatus(int status) { return (status >= 200 && status <= 208) || status == 226; }

}  // namespace

bool isValidBaseURL(const std::string& text) {
    auto parts = platform::URLParts::parse(text);
    return parts && !parts->host.empty();
}

AuthAPI::Error AuthAPI::Error::make(const std::optional<std::string>& code, const char* function, int line) {
    if (code == std::optional<std::string>("1")) return Error(Kind::notAvailableParam);
    if (code == std::optional<std::string>("10")) return Error(Kind::notExistCookie);
    if (code == std::optional<std::string>("20")) return Error(Kind::invalidToken);
    if (code == std::optional<std::string>("21")) return Error(Kind::tokenInfo);
    if (code == std::optional<std::string>("22")) return Error(Kind::setCookie);
    return Error(Kind::unknown, location(function, line) + ": " + (code ? *code : std::string("nil")));
}

AuthAPI::Error AuthAPI::Error::network(const platform::Error& error) {
    Error e(Kind::network);
    e.wrapped_ = error;
    return e;
}

AuthAPI::Error AuthAPI::Error::networkCode(HTTPStatusCode status) {
    Error e(Kind::networkCode);
    e.status_ = status;
    return e;
}

AuthAPI::Error AuthAPI::Error::json(const platform::Error& error) {
    Error e(Kind::json);
    e.wrapped_ = error;
    return e;
}

AuthAPI::Error AuthAPI::Error::buildFailure(const platform::Error& error) {
    return unknown("request make incorrect: " + error.description());
}

platform::Error AuthAPI::Error::asPlatformError() const {
    return platform::Error(kErrorDomain, static_cast<int64_t>(kind_), {{platform::Error::kDescriptionKey, description()}});
}

std::string AuthAPI::Error::description() const {
    switch (kind_) {
    case Kind::unknown: return text_;
    case Kind::network:
    case Kind::json:
        return wrapped_.domain() == kErrorDomain ? wrapped_.localizedDescription() : wrapped_.description();
    case Kind::networkCode: return std::to_string(status_ ? status_->rawValue() : 0);
    case Kind::notAvailableParam: return "code = 1: parameters missed.";
    case Kind::notExistCookie: return "code = 10: No value in a cookie (oxa_zkg no cookie value)";
    case Kind::invalidToken: return "code = 20: Authentication token is invalid (oxa_zkg is invalid)";
    case Kind::tokenInfo: return "code = 21: The updated token information lookup failure";
    case Kind::setCookie: return "code = 22: Token has been extended, renewed failure cookies";
    }
    return text_;
}

const char* AuthAPI::Error::caseName() const {
    switch (kind_) {
    case Kind::unknown: return "unknown";
    case Kind::network: return "network";
    case Kind::networkCode: return "networkCode";
    case Kind::json: return "json";
    case Kind::notAvailableParam: return "notAvailableParam";
    case Kind::notExistCookie: return "notExistCookie";
    case Kind::invalidToken: return "invalidToken";
    case Kind::tokenInfo: return "tokenInfo";
    case Kind::setCookie: return "setCookie";
    }
    return "unknown";
}

bool AuthAPI::Error::isUnstableNetwork() const {
    if (kind_ != Kind::network || wrapped_.domain() != platform::Error::kURLDomain) return false;
    auto code = wrapped_.code();
    return code == platform::URLError::NotConnectedToInternet || code == platform::URLError::NetworkConnectionLost ||
           code == platform::URLError::CannotConnectToHost || code == platform::URLError::TimedOut;
}

std::optional<AuthAPI> AuthAPI::fromRawValue(const std::string& path) {
    for (int i = 0; i <= static_cast<int>(Case::serviceCheck2); ++i) {
        AuthAPI api(static_cast<Case>(i));
        if (api.rawValue() == path) return api;
    }
    return std::nullopt;
}

std::string AuthAPI::rawValue() const {
    switch (case_) {
    case Case::login: return "/login/device/application";
    case Case::zeltaLogin: return "/login/snslogin/zelta";
    case Case::logout: return "/logout/mLogout";
    case Case::tokenInfo: return "/api/tokenInfo/get";
    case Case::refreshToken: return "/api/token/expiretime/refresh";
    case Case::otherLogin: return "/otherLogin/mLogin";
    case Case::phoneVerify: return "/api/otherLogin/client/verify";
    case Case::findId: return "/view/find/id?accessUrl=";
    case Case::renew: return "/login/renew/mobilecookie";
    case Case::aclCheck: return "/auth/v1/domain-acl/user/check";
    case Case::statistics: return "/v2/statistics/app/history";
    case Case::accessLog: return "/v3/users/urlValue/access-log/app";
    case Case::serviceCheck: return "/admin/authapi/plexoapp/urlValue";
    case Case::serviceCheck2: return "/admin/v1.0/domains/urlValue/service-auth";
    }
    return "";
}

const char* AuthAPI::caseName() const {
    static const char* names[] = {"login", "zeltaLogin", "logout", "tokenInfo", "refreshToken", "otherLogin", "phoneVerify",
                                  "findId", "renew", "aclCheck", "statistics", "accessLog", "serviceCheck", "serviceCheck2"};
    return names[static_cast<int>(case_)];
}

std::string AuthAPI::name() const { return std::string("AuthAPI.") + caseName(); }

RequestOrError AuthAPI::asURLRequest() const {
    std::string base;
    switch (case_) {
    case Case::zeltaLogin:
    case Case::phoneVerify:
    case Case::renew:
    case Case::aclCheck:
    case Case::serviceCheck:
    case Case::serviceCheck2: base = Hosts::brisaUrl(); break;
    case Case::statistics: base = Hosts::statisticUrl(); break;
    default: base = Hosts::authUrl(); break;
    }
    if (!isValidBaseURL(base)) return RequestError::invalidURL(base);
    std::string path = rawValue();
    if (case_ == Case::phoneVerify) path = "/auth" + path;
    if (case_ == Case::findId) path += Hosts::forgetIdAccessUrl() + "/proxy/my";
    platform::HTTPRequest request(base + path);
    if (!platform::URLParts::parse(request.url)) return RequestError::invalidURL(path);
    request.timeout = std::chrono::seconds(60);
    RequestLayer::setDefaultConfiguration(request);
    const std::string accept = HTTPHeaderField::value(HTTPHeaderField::Format::json);
    switch (case_) {
    case Case::tokenInfo:
    case Case::refreshToken:
    case Case::phoneVerify:
        request.method = "POST";
        request.headers.set("Accept", accept);
        break;
    case Case::renew: request.method = "PUT"; break;
    case Case::statistics:
        request.method = "POST";
        request.headers.set("Accept", accept);
        request.headers.set("Content-Type", HTTPHeaderField::value(HTTPHeaderField::Format::json));
        break;
    case Case::accessLog:
        request.method = "POST";
        request.headers.set("Accept", accept);
        request.headers.set("Content-Type", HTTPHeaderField::value(HTTPHeaderField::Format::jsonUTF8));
        break;
    default: request.method = "GET"; break;
    }
    return request;
}

RequestOrError AuthAPI::adjust(platform::HTTPRequest request, const std::optional<Json>& parameters) const {
    switch (case_) {
    case Case::login:
    case Case::zeltaLogin:
    case Case::logout:
    case Case::otherLogin:
    case Case::aclCheck: request.timeout = std::chrono::seconds(3); return request;
    case Case::accessLog: {
        auto rebuilt = asURLRequest();
        if (auto* fresh = std::get_if<platform::HTTPRequest>(&rebuilt)) return URLEncoding::jsonEncode(std::move(*fresh), parameters);
        return rebuilt;
    }
    default: return request;
    }
}

ServerResult<AuthAPI::Error> AuthAPI::makeResult(const platform::HTTPRequest&, const Answer& answer) const {
    using Result = ServerResult<Error>;
    static const char* function = "makeResult(request:data:response:error:)";
    if (answer.error) return Result::failure(Error::network(*answer.error));
    const int status = answer.response ? answer.response->status : 0;
    const auto named = HTTPStatusCode::make(status);
    if (answer.data && answer.response && named && isSuccessStatus(status)) {
        if (status == 204 && case_ == Case::accessLog) return Result::success(Json::object());
        Json parsed;
        try {
            parsed = Json::parse(*answer.data);
        } catch (const std::exception& e) {
            return Result::failure(Error::json(platform::Error(platform::Error::kCocoaDomain, 3840,
                                                               {{platform::Error::kDescriptionKey, e.what()}})));
        }
        const Json dictionary = parsed.is_object() ? parsed : Json();
        if (case_ != Case::phoneVerify && dictionary.is_object() && !dictionary.empty()) {
            auto code = dictionary.find("returnCode");
            if (code != dictionary.end() && code->is_string()) {
                if (code->get<std::string>() == "00") return Result::success(dictionary);
                return Result::failure(Error::make(code->get<std::string>(), function, __LINE__));
            }
        }
        if (case_ == Case::phoneVerify && dictionary.is_object()) {
            if (auto code = dictionary.find("code"); code != dictionary.end() && code->is_string()) {
                return Result::success(dictionary);
            }
        }
        if (case_ == Case::aclCheck || case_ == Case::serviceCheck || case_ == Case::serviceCheck2 ||
            case_ == Case::statistics) {
            return Result::success(dictionary);
        }
        return Result::failure(Error::json(Error::make("required field not found", function, __LINE__).asPlatformError()));
    }
    if (answer.response && named) {
        if (case_ == Case::aclCheck) return Result::failure(Error::networkCode(*named));
        return Result::failure(Error::network(
            Error::make(named->description(), function, __LINE__).asPlatformError()));
    }
    return Result::failure(Error::network(Error::make("HTTPStatus error", function, __LINE__).asPlatformError()));
}

}  // namespace XQLogin
