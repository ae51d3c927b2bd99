/*
 * Builds the parts of a GET request for notices from values captured once by noticeList. The
 * sign-in flag steers two places together: path chooses the after or before endpoint, and headers
 * adds the session cookie only for the after one.
 */
#include "app/api/NoticeApi.h"

#include "app/core/SessionCookies.h"
#include "app/transport/KQDomainConfig.h"
#include "app/transport/HostTable.h"

using Value = platform::Value;

NoticeApi::Ptr NoticeApi::noticeList(bool isLogin, const std::string& appName, const std::string& osVersion,
                                     const std::string& appVersion, const std::string& language,
                                     const std::string& guid, const std::string& domainId) {
    // The constructor is private, so std::make_shared could not reach it; the fields are filled
    // here before the object is shared as const.
    std::shared_ptr<NoticeApi> api(new NoticeApi());
    api->isLogin_ = isLogin;
    api->appName_ = appName;
    api->osVersion_ = osVersion;
    api->appVersion_ = appVersion;
    api->language_ = language;
    api->guid_ = guid;
    api->domainId_ = domainId;
    return api;
}

std::string NoticeApi::baseURL() const {
    return KQDomainConfig::replaceDomain(HostTable::baseURL(HostTable::kNotice));
}

std::string NoticeApi::path() const {
    return isLogin_ ? "/drive/api/after/getnotices" : "/drive/api/before/getnotices";
}

ApiTask NoticeApi::task() const {
    ApiTask task;
    task.kind = ApiTask::Kind::Parameters;
    // The fields go in as they are, empty ones included; guid travels in the x-request-id header
    // instead.
    task.urlParameters = {{"archive", Value("Y")},           {"os", Value("dmac")},
                          {"ver", Value("4.0")},             {"app", Value(appName_)},
                          {"osVer", Value(osVersion_)},      {"appVer", Value(appVersion_)},
                          {"language", Value(language_)},    {"domainId", Value(domainId_)},
                          {"service", Value("drive")}};
    return task;
}

std::map<std::string, std::string> NoticeApi::headers() const {
    std::map<std::string, std::string> h{{"Content-Type", "charset=UTF-8"}, {"x-request-id", guid_}};
    // Looked up on each call and not stored with the request; with no cookie the header is still
    // set, to empty text.
    if (isLogin_) h["Cookie"] = SessionCookies::current().cookieHeader().value_or("");
    return h;
}
