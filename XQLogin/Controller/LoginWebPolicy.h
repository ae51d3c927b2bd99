#pragma once

#include <optional>
#include <string>
#include <vector>

#include "XQLogin/Controller/XQLoginManager.h"
#include "platform/net/HTTPHeaders.h"
#include "platform/web/WebView.h"

namespace XQLogin {

// Kind of account being entered or loaded.
enum class LoginType { zelta = 0, email, phone };
const char* caseName(LoginType type);

// The rules of the login page as plain functions of addresses, frames, statuses and headers:
// the view model asks them, tests call them with tables.
namespace LoginWebPolicy {

constexpr const char* kSessionCookie = "QEV_SES";
constexpr const char* kRenewPathSuffix = "/login/renew/mobilecookie";
constexpr const char* kSuccessPage = "mSuccess";
constexpr const char* kFailurePage = "mFail";
// Where the service sends the browser's sign-on back to (on the authentication host).
constexpr const char* kSSOCallbackPath = "/login/sso/callback";
constexpr const char* kSSOKeyMarker = "&key=";
constexpr const char* kSSONonceParameter = "nonce";

// What the navigation-action policy does with a navigation.
enum class ActionDecision {
    cancelBackForward,  // back and forward are never followed
    interceptLogout,    // the service's logout host: the page ends, the delegate is told
    interceptClose,     // the service's close host, or a request without address: the page ends
    mailGuard,          // the corporate mail host: cancelled, the session cookie leaves the web store
    refuseAddress,      // a main-frame address the login pages may not go to (see isNavigable)
    allow,
};
ActionDecision decideAction(const std::optional<std::string>& url, platform::web::NavigationType type,
                            const std::string& corporateMailHost, const std::vector<std::string>& serviceBaseURLs,
                            bool targetIsMainFrame = true);

// Where the login library's web views may go: https, http only to the origin (scheme, host and
// port) of a base URL that names http, and about:blank.
bool isNavigable(const std::string& url, const std::vector<std::string>& serviceBaseURLs);
// A refused address for a log line: without query and fragment, and only the scheme of an
// address without host (its text is its content).
std::string refusalText(const std::string& url);

// The intercepted hosts: "logout." or "close." followed exactly by a configured service
// domain (a base URL's host without its first label).
enum class Intercept { none, logout, close };
Intercept interceptKind(const std::string& url, const std::vector<std::string>& serviceBaseURLs);
// The configured authentication, administration, common and statistics base URLs.
std::vector<std::string> serviceBaseURLs();

// The kinds of page answers, by the address alone.
enum class ResponseKind { success, failure, renew, other };
ResponseKind responseKind(const std::optional<std::string>& url);
// The kind that counts: result pages and the renew answer only from the main frame and from one
// of the trusted origins (scheme, host and port equal); anything else is an other response.
ResponseKind trustedResponseKind(const std::optional<std::string>& url, bool isForMainFrame,
                                 const std::vector<std::string>& trustedBaseURLs);
// The renew answer is read but never shown.
platform::web::NavigationPolicy decideResponse(const std::optional<std::string>& url);

bool sameOrigin(const std::string& url, const std::string& baseURL);
// Whether a new window or an external link may go to the default browser: an address with a
// host that the login pages may go to (isNavigable).
bool isExternalLinkOpenable(const std::string& url, const std::vector<std::string>& serviceBaseURLs);
// The address with every query value replaced by "<redacted>", for log lines.
std::string redactedURL(const std::string& url);
// Header fields for a log line; the values of Cookie and Authorization left out.
std::string headersForLog(const platform::HTTPHeaders& headers);

// The account text as the checks see it: trimmed, full-width forms made half-width, and for a
// phone number its blanks, hyphens and full stops removed.
std::string cleanedText(const std::string& raw, TargetType target);
bool isPhoneType(const std::string& text, TargetType target);
bool isEmailAddress(const std::string& text);
// The kind a typed text is taken for on a click.
LoginType decideLoginType(const std::string& raw, TargetType target);
size_t characterCount(const std::string& text);

// The browser's sign-on address for an account, carrying the attempt's nonce last.
std::string browserSSOAddress(const XQLoginManager::Config& config, const std::string& authBaseURL,
                              const std::string& account, const std::string& nonce);
// Whether a callback address is the answer to the pending attempt: on the authentication host
// (scheme, host, port) at the callback path, carrying the attempt's nonce.
bool isSSOCallbackFor(const std::string& callback, const std::string& authBaseURL, const std::string& nonce);
// The callback with its key value replaced by the signature of it; none when the marker does not
// occur exactly once or signing fails.
std::optional<std::string> signedSSOAddress(const std::string& callback, const std::string& signingKey);

}  // namespace LoginWebPolicy

}  // namespace XQLogin
