#include "XQLogin/Struct/LoginError.h"

namespace XQLogin {

std::string URLResponseInfo::description() const {
    return "<HTTPURLResponse> { URL: " + url + " } { Status Code: " + std::to_string(statusCode) + " }";
}

std::string LoginError::description() const {
    switch (kind) {
    case Kind::loginFailed: return "loginFailed(response: " + response.description() + ")";
    case Kind::unAuthentication: return "unAuthentication(requestStr: \"" + text + "\")";
    case Kind::webFailProvisionalNavigation: return "webFailProvisionalNavigation(error: " + error.description() + ")";
    case Kind::custom: return "custom(error: \"" + text + "\")";
    case Kind::needSetupBeforeCall: return "needSetupBeforeCall";
    case Kind::invalidAccountType: return "invalidAccountType";
    case Kind::needLoginBeforeCall: return "needLoginBeforeCall";
    case Kind::maxRetried: return "maxRetried";
    case Kind::userInfoError: return "userInfoError";
    case Kind::tokenExpired: return "tokenExpired";
    case Kind::tokenError: return "tokenError";
    }
    return "tokenError";
}

}  // namespace XQLogin
