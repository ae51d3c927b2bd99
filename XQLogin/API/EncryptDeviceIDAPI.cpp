#include "XQLogin/API/EncryptDeviceIDAPI.h"

#include "XQLogin/API/AuthAPI.h"
#include "XQLogin/Struct/Hosts.h"
#include "platform/net/URLParts.h"

namespace XQLogin {

EncryptKeyAPI::Error EncryptKeyAPI::Error::badRequest(Json object) {
    Error e(Kind::badRequest);
    e.object_ = std::move(object);
    return e;
}

EncryptKeyAPI::Error EncryptKeyAPI::Error::network(const platform::Error& error) {
    Error e(Kind::network);
    e.wrapped_ = error;
    return e;
}

EncryptKeyAPI::Error EncryptKeyAPI::Error::networkCode(HTTPStatusCode status) {
    Error e(Kind::networkCode);
    e.status_ = status;
    return e;
}

EncryptKeyAPI::Error EncryptKeyAPI::Error::json(const platform::Error& error) {
    Error e(Kind::json);
    e.wrapped_ = error;
    return e;
}

std::string EncryptKeyAPI::Error::description() const {
    switch (kind_) {
    case Kind::unknown: return text_;
    case Kind::badRequest: {
        auto code = object_.find("code");
        if (code == object_.end()) return "code = BAD_REQUEST";
        return "code = " + (code->is_string() ? code->get<std::string>() : code->dump());
    }
    case Kind::network:
    case Kind::json: return wrapped_.description();
    case Kind::networkCode: return status_ ? status_->description() : "";
    }
    return text_;
}

RequestOrError EncryptKeyAPI::asURLRequest() const {
    const std::string base = Hosts::brisaUrl();
    if (!isValidBaseURL(base)) return RequestError::invalidURL(base);
    platform::HTTPRequest request(base + kFindKeyPath, "GET");
    if (!platform::URLParts::parse(request.url)) return platform::Error("asURLRequest()", 403, {{"errorUrl", kFindKeyPath}});
    request.timeout = std::chrono::seconds(60);
    RequestLayer::setDefaultConfiguration(request);
    request.method = "GET";
    return request;
}

ServerResult<EncryptKeyAPI::Error> EncryptKeyAPI::makeResult(const platform::HTTPRequest&, const Answer& answer) const {
    using Result = ServerResult<Error>;
    if (answer.error) return Result::failure(Error::network(*answer.error));
    const int status = answer.response ? answer.response->status : 0;
    const auto named = HTTPStatusCode::make(status);
    if (!answer.response || !named) {
        return Result::failure(Error::unknown(
            "(\"EncryptDeviceIDAPI.cpp\", \"init(_:)\", 1): (\"EncryptDeviceIDAPI.cpp\", \"makeResult(request:data:response:error:)\", " +
            std::to_string(__LINE__) + "): HTTPStatus error"));
    }
    const bool success = (status >= 200 && status <= 208) || status == 226;
    const std::string body = answer.data.value_or("");
    if (success) {
        if (body.empty()) return Result::success(Json::object());
        try {
            Json parsed = Json::parse(body);
            return Result::success(parsed.is_object() ? parsed : Json());
        } catch (const std::exception& e) {
            return Result::failure(
                Error::json(platform::Error(platform::Error::kCocoaDomain, 3840, {{platform::Error::kDescriptionKey, e.what()}})));
        }
    }
    try {
        Json parsed = Json::parse(body);
        if (parsed.is_object()) return Result::failure(Error::badRequest(parsed));
    } catch (const std::exception&) {
    }
    return Result::failure(Error::networkCode(*named));
}

}  // namespace XQLogin
