#pragma once

#include <optional>
#include <string>

#include "XQLogin/Library/Network/HTTPVocabulary.h"
#include "XQLogin/Library/Network/ServerRequestable.h"
#include "XQLogin/Struct/Configuration.h"

namespace XQLogin {

// Endpoints of the authentication, administration and statistics servers.
class AuthAPI {
public:
    enum class Case {
        login = 0,
        zeltaLogin,
        logout,
        tokenInfo,
        refreshToken,
        otherLogin,
        phoneVerify,
        findId,
        renew,
        aclCheck,
        statistics,
        accessLog,
        serviceCheck,
        serviceCheck2,
    };

    class Error {
    public:
        enum class Kind { unknown, network, networkCode, json, notAvailableParam, notExistCookie, invalidToken, tokenInfo, setCookie };
        // From a result code: "1", "10", "20", "21", "22", else unknown with the code (": nil" without one).
        static Error make(const std::optional<std::string>& code, const char* function = "init(_:)", int line = 0);
        static Error unknown(std::string text) { return Error(Kind::unknown, std::move(text)); }
        static Error network(const platform::Error& error);
        static Error networkCode(HTTPStatusCode status);
        static Error json(const platform::Error& error);
        // A request that could not be built.
        static Error buildFailure(const platform::Error& error);

        Kind kind() const { return kind_; }
        const platform::Error& wrapped() const { return wrapped_; }
        std::optional<HTTPStatusCode> status() const { return status_; }
        const std::string& text() const { return text_; }
        std::string description() const;
        const char* caseName() const;
        // A transport failure of an unstable network (-1009, -1005, -1004, -1001).
        bool isUnstableNetwork() const;
        // The platform error for an unknown error, so it can be wrapped.
        platform::Error asPlatformError() const;

    private:
        Error(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}
        Kind kind_;
        std::string text_;
        platform::Error wrapped_;
        std::optional<HTTPStatusCode> status_;
    };
    using ErrorType = Error;

    explicit AuthAPI(Case c) : case_(c) {}
    static std::optional<AuthAPI> fromRawValue(const std::string& path);
    Case endpoint() const { return case_; }
    std::string rawValue() const;
    bool operator==(const AuthAPI& other) const { return case_ == other.case_; }

    RequestOrError asURLRequest() const;
    // The request layer's adjustments: 3 s time-outs, the JSON body of the access log.
    RequestOrError adjust(platform::HTTPRequest request, const std::optional<Json>& parameters) const;
    ServerResult<Error> makeResult(const platform::HTTPRequest& request, const Answer& answer) const;
    std::string name() const;
    const char* caseName() const;

private:
    Case case_;
};

// The guest web login page.
class GuestLoginAPI {
public:
    using ErrorType = AuthAPI::Error;
    explicit GuestLoginAPI(std::string url) : url_(std::move(url)) {}
    const std::string& rawValue() const { return url_; }
    RequestOrError asURLRequest() const;

private:
    std::string url_;
};

// The parameters of a guest login.
struct LoginGuestParams {
    std::string m_resourceId;
    std::string m_nTenantid;
    std::string m_nCategory;
    std::string m_nDomainid;
    std::string m_nInstancecode;
    std::string m_strUrl;

    // The validation word agreed with the guest login service: the user-defaults setting
    // "XQLoginGuestValidationWord" (seven capital letters) or the built-in default.
    static std::string validationWord();
    Json requestGuestParams() const;
    std::optional<platform::HTTPRequest> guestLoginRequest() const;
};

bool isValidBaseURL(const std::string& text);

}  // namespace XQLogin
