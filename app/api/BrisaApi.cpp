/*
 * Describes four requests to the admin service: domain check, phone number check, function
 * authority and access-list check. A factory method picks the case and stores its arguments;
 * baseURL, path, method, task and headers then each derive their part of the request from that
 * case. Cookies and the MAC address are read when those methods run, not when the object is made.
 */
#include "app/api/BrisaApi.h"

#include "app/core/KQDevice.h"
#include "app/core/SessionCookies.h"
#include "app/transport/KQDomainConfig.h"
#include "app/transport/HostTable.h"
#include "app/transport/ParameterEncoding.h"

using Value = platform::Value;

BrisaApi::Ptr BrisaApi::verifyDomain(const std::string& domain) {
    std::shared_ptr<BrisaApi> api(new BrisaApi(Case::verifyDomain));
    api->first_ = domain;
    return api;
}

// The three text slots mean different things per case: here first_ is the phone number, while
// config puts the function code there. task() must read them in the same order.
BrisaApi::Ptr BrisaApi::verifyPhoneNumber(const std::string& phoneNumber, const std::string& country,
                                          const std::string& language) {
    std::shared_ptr<BrisaApi> api(new BrisaApi(Case::verifyPhoneNumber));
    api->first_ = phoneNumber;
    api->second_ = country;
    api->third_ = language;
    return api;
}

BrisaApi::Ptr BrisaApi::config(const std::string& code, const std::string& userIdNo) {
    std::shared_ptr<BrisaApi> api(new BrisaApi(Case::config));
    api->first_ = code;
    api->second_ = userIdNo;
    return api;
}

BrisaApi::Ptr BrisaApi::checkAcl() { return Ptr(new BrisaApi(Case::checkAcl)); }

std::string BrisaApi::baseURL() const {
    // The host table's address goes through the domain replacement on each call, for all four
    // cases alike.
    return KQDomainConfig::replaceDomain(HostTable::baseURL(HostTable::kAdminService));
}

std::string BrisaApi::path() const {
    switch (case_) {
        // One path segment: a typed "/", "?" or "#" cannot reach another endpoint.
        case Case::verifyDomain:
            return "/api/api/domain/verifyDomain/" + ParameterEncoding::encodeComponent(first_) + "/";
        case Case::verifyPhoneNumber: return "/auth/api/otherLogin/client/verify";
        case Case::config: return "/admin/authapi/functionauth/check/function";
        case Case::checkAcl: return "/auth/v1/domain-acl/user/check";
    }
    return "";
}

// Only the phone number check is a POST; a new case becomes a GET unless it is added here.
HTTPMethod BrisaApi::method() const {
    return case_ == Case::verifyPhoneNumber ? HTTPMethod::POST : HTTPMethod::GET;
}

ApiTask BrisaApi::task() const {
    ApiTask task;
    task.kind = ApiTask::Kind::Parameters;
    auto& p = task.urlParameters;
    switch (case_) {
        // The domain travels in the path, so "service" below is this request's only parameter.
        case Case::verifyDomain: break;
        case Case::verifyPhoneNumber:
            p["countryCode"] = Value(second_);
            p["phoneNo"] = Value(first_);
            p["language"] = Value(third_);
            break;
        case Case::config:
            p["functionCode"] = Value(first_);
            p["userIdNo"] = Value(second_);
            break;
        case Case::checkAcl: p["macAddress"] = Value(KQDevice::sharedDevice().primaryMacAddress()); break;
    }
    // Placed after the switch so that it is added in all four cases.
    p["service"] = Value("drive");
    return task;
}

std::map<std::string, std::string> BrisaApi::headers() const {
    switch (case_) {
        case Case::verifyDomain: return {};
        case Case::verifyPhoneNumber: return {{"Content-Type", "application/x-www-form-urlencoded"}};
        case Case::config:
        // With no session cookie the header is still present, with an empty value.
        case Case::checkAcl: return {{"cookie", SessionCookies::current().cookieHeader().value_or("")}};
    }
    return {};
}
