#pragma once

#include <functional>
#include <optional>
#include <string>

#include "XQLogin/Library/Network/HTTPVocabulary.h"
#include "XQLogin/Library/Network/ServerRequestable.h"
#include "XQLogin/Struct/Configuration.h"

namespace XQLogin {

struct LoginViewModelInnerError;

// The company-domain check of a typed account.
class SSOAuthAPI {
public:
    enum class Case { zmbDomainVerify, plexoDomainVerify };

    class Error {
    public:
        enum class Kind { unknown, network, json, badRequest, notFound, internalServerError };
        static Error make(const std::optional<std::string>& code, int line = 0);
        static Error unknown(std::string text) { return Error(Kind::unknown, std::move(text)); }
        static Error network(const platform::Error& error);
        static Error json(const platform::Error& error);
        static Error buildFailure(const platform::Error& error) { return unknown("request make incorrect: " + error.description()); }
        Kind kind() const { return kind_; }
        const platform::Error& wrapped() const { return wrapped_; }
        std::string description() const;
        // The localisation key the login screen shows.
        std::optional<std::string> displayErrorText() const;
        bool isUnstableNetwork() const { return false; }

    private:
        Error(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}
        Kind kind_;
        std::string text_;
        platform::Error wrapped_;
    };
    using ErrorType = Error;
    using Completion = std::function<void(bool, const std::optional<Json>&, const std::optional<LoginViewModelInnerError>&)>;

    SSOAuthAPI(Case c, std::string value) : case_(c), value_(std::move(value)) {}
    // "/authapi/v2/domains/" + the value + "/verify"; the value travels as one escaped segment.
    std::string rawValue() const;
    RequestOrError asURLRequest() const;
    ServerResult<Error> makeResult(const platform::HTTPRequest& request, const Answer& answer) const;
    std::string name() const { return case_ == Case::zmbDomainVerify ? "SSOAuthAPI.zmbDomainVerify" : "SSOAuthAPI.plexoDomainVerify"; }

    // Checks the account's form, sends the check and answers on the main queue (local
    // failures synchronously).
    static void verifyDomain(const std::optional<std::string>& account, const std::optional<std::string>& countryCode,
                             Completion completion);

    // The account's value to check, or none when it is neither a phone number nor an e-mail.
    static std::optional<std::string> checkedValue(const std::string& account, TargetType target);

private:
    Case case_;
    std::string value_;
};

// The view model's errors of the account step, as far as the domain check makes them.
struct LoginViewModelInnerError {
    enum class Kind {
        invalidPhoneNo,
        checkPhoneNoFailed,
        checkPhoneNoErrorByServer,
        accountLocalVerifyError,
        checkSSODomainFailed,
        loadAccountWebView,
        auth,
        custom,
        unknown,
        networkUnreachable,
        accountIsBlank,
    };
    Kind kind = Kind::unknown;
    std::string text;                           // accountLocalVerifyError: the account text; custom,
                                                // checkPhoneNoErrorByServer: the message; invalidPhoneNo: the number
    std::optional<SSOAuthAPI::Error> error;     // checkSSODomainFailed
    bool alert = false;                         // checkPhoneNoErrorByServer
    bool networkFailure = false;                // checkPhoneNoFailed: a transport failure
    std::optional<std::string> url;             // loadAccountWebView: the page's address
    platform::Error loadError;                  // loadAccountWebView

    static LoginViewModelInnerError make(Kind kind, std::string text = {}) {
        LoginViewModelInnerError e;
        e.kind = kind;
        e.text = std::move(text);
        return e;
    }
    // The text under the entry field, looked up (none: nothing to show).
    std::optional<std::string> displayErrorText() const;
    // The text of an alert, shown unchanged.
    std::optional<std::string> alertErrorText() const;
    const char* caseName() const;
};

}  // namespace XQLogin
