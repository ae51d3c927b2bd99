#include "app/api/DocViewerApi.h"

#include "app/core/SessionCookies.h"
#include "app/transport/KQDomainConfig.h"
#include "app/transport/KQHostTable.h"

DocViewerApi::Ptr DocViewerApi::list() { return Ptr(new DocViewerApi(Case::list)); }

std::string DocViewerApi::baseURL() const {
    return KQDomainConfig::replaceDomain(KQHostTable::baseURL(KQHostTable::kDocViewer));
}

std::string DocViewerApi::path() const { return "/api/v1/document-formats"; }

KQApiTask DocViewerApi::task() const {
    KQApiTask task;
    task.kind = KQApiTask::Kind::Parameters;
    task.urlParameters = {{"service", platform::Value("drive")}};
    return task;
}

std::map<std::string, std::string> DocViewerApi::headers() const {
    return {{"cookie", SessionCookies::current().cookieHeader().value_or("")}};
}
