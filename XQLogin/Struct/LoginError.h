#pragma once

#include <string>

#include "platform/foundation/Error.h"

namespace XQLogin {

// The response of a failed login step, as far as the library keeps it.
struct URLResponseInfo {
    std::string url;
    int statusCode = 0;
    std::string description() const;
};

// The library's failures, handed to the delegates; never thrown.
struct LoginError {
    enum class Kind {
        loginFailed = 0,
        unAuthentication,
        webFailProvisionalNavigation,
        custom,
        needSetupBeforeCall,
        invalidAccountType,
        needLoginBeforeCall,
        maxRetried,
        userInfoError,
        tokenExpired,
        tokenError,
    };
    Kind kind = Kind::tokenError;
    URLResponseInfo response;      // loginFailed
    std::string text;              // unAuthentication (requestStr), custom (error)
    platform::Error error;         // webFailProvisionalNavigation

    static LoginError make(Kind kind) { return LoginError{kind, {}, {}, {}}; }
    static LoginError custom(std::string text) { return LoginError{Kind::custom, {}, std::move(text), {}}; }
    static LoginError loginFailed(URLResponseInfo response) { return LoginError{Kind::loginFailed, std::move(response), {}, {}}; }

    bool operator==(Kind k) const { return kind == k; }
    // The case name, with its payload for cases that carry one: custom(error: "Request is empty").
    std::string description() const;
};

}  // namespace XQLogin
