/*
 * Describes the single GET request for the viewer's format list. The host passes through
 * KQDomainConfig's domain replacement before use.
 */
#include "app/api/DocViewerApi.h"

#include "app/core/SessionCookies.h"
#include "app/transport/KQDomainConfig.h"
#include "app/transport/HostTable.h"

DocViewerApi::Ptr DocViewerApi::list() { return Ptr(new DocViewerApi(Case::list)); }

std::string DocViewerApi::baseURL() const {
    return KQDomainConfig::replaceDomain(HostTable::baseURL(HostTable::kDocViewer));
}

std::string DocViewerApi::path() const { return "/api/v1/document-formats"; }

ApiTask DocViewerApi::task() const {
    ApiTask task;
    task.kind = ApiTask::Kind::Parameters;
    task.urlParameters = {{"service", platform::Value("drive")}};
    return task;
}

std::map<std::string, std::string> DocViewerApi::headers() const {
    // The cookie text is read anew on each call; without one the header is still present, with an
    // empty value.
    return {{"cookie", SessionCookies::current().cookieHeader().value_or("")}};
}
