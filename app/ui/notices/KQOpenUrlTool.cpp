/*
 * Opens web pages in the browser, carrying a signed-in session over where there is one. openWebUrl
 * first records the login domain, then either opens the page directly when no cookie is present or
 * asks for a token code and builds the final address from it. Both paths end in openHttpUrl, which
 * lets only web addresses through. The last known domain is shared by all callers, guarded by a
 * mutex, and outlives the login information it came from.
 */
#include "app/ui/notices/KQOpenUrlTool.h"

#include <cctype>
#include <memory>
#include <mutex>

#include "app/core/KQStringHelper.h"
#include "app/log/KQLog.h"
#include "app/session/KQLoginCookieManager.h"
#include "app/session/KQLoginManager.h"
#include "app/transport/HostTable.h"
#include "app/transport/KQAPIConnector.h"
#include "app/transport/KQDomainConfig.h"
#include "app/ui/notices/LocalizedFormat.h"
#include "platform/system/Workspace.h"

namespace {

std::mutex gDomainMutex;
std::optional<std::string> gLastDomain;

constexpr int32_t kCookieLanguage = 4;
constexpr int32_t kCookieTimezone = 5;

bool hasPlaceholder(const std::string& text) { return text.find("%@") != std::string::npos; }

}  // namespace

std::string KQOpenUrlTool::driveWebUrl() { return HostTable::baseURL(HostTable::kDriveWeb); }

std::optional<std::string> KQOpenUrlTool::lastKnownDomain() {
    std::lock_guard lock(gDomainMutex);
    return gLastDomain;
}

void KQOpenUrlTool::setLastKnownDomain(const std::optional<std::string>& domain) {
    std::lock_guard lock(gDomainMutex);
    // A missing or empty domain is ignored, so the last usable one survives for the signed-out
    // case.
    if (domain && !domain->empty()) gLastDomain = domain;
}

std::string KQOpenUrlTool::encodedValue(const std::string& value) {
    // Base64 comes first and its result is then URL-encoded, because base64 can contain "+", "/"
    // and "=", which have their own meaning in a query. For example, "en" becomes "ZW4=" before
    // the second step.
    return KQStringHelper::URLEncodedString(KQStringHelper::base64String(value));
}

bool KQOpenUrlTool::openHttpUrl(const std::string& url) {
    std::string lower = url.substr(0, 8);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0) {
        KQLOG_WARN(kKQLogCategoryUserAction, "not opened, no web address: {}", url);
        return false;
    }
    return platform::Workspace::openURL(url);
}

void KQOpenUrlTool::openWebUrl(const std::string& urlFormat, const std::optional<std::string>& redirectUrl,
                               bool addDomain, bool adaptEnv) {
    const auto info = KQLoginManager::defaultManager().loginInfo();
    const auto cookie = info.find("cookie");
    const auto domainEntry = info.find("domain");
    // Done before the cookie test, so a domain is remembered even when the session has no cookie.
    if (domainEntry != info.end()) setLastKnownDomain(domainEntry->second.asString());
    if (cookie == info.end() || cookie->second.stringValue().empty()) {
        // Signed out: a placeholder takes the last known login domain; without one the drive opens.
        std::string page = redirectUrl.value_or(driveWebUrl());
        if (addDomain && hasPlaceholder(page)) {
            const auto domain = lastKnownDomain();
            page = domain ? fillLocalizedFormat(page, {*domain}) : driveWebUrl();
        }
        openHttpUrl(KQDomainConfig::replaceDomain(page));
        return;
    }
    const std::string domain = domainEntry == info.end() ? "" : domainEntry->second.stringValue();
    std::optional<std::string> page = redirectUrl;
    if (page && addDomain) page = fillLocalizedFormat(*page, {domain});
    if (page && adaptEnv) {
        // A domain prefix containing "stage" selects the second replacement rule; any other
        // prefix, or none, uses the ordinary one.
        const auto prefix = KQDomainConfig::domainPrefix();
        page = prefix && prefix->find("stage") != std::string::npos ? KQDomainConfig::replaceDomain2(*page)
                                                                   : KQDomainConfig::replaceDomain(*page);
    }
    const std::string timezone = KQLoginCookieManager::cookieForType(kCookieTimezone).value_or("");
    const std::string language = KQLoginCookieManager::cookieForType(kCookieLanguage).value_or("");
    auto connector = std::make_shared<KQAPIConnector>(std::nullopt, std::nullopt, std::nullopt);
    const std::string redirect = page.value_or("");
    connector->sendGetTokenCodeRequestSuccess(
        [connector, urlFormat, domain, redirect, timezone, language](const KQAPIConnector::Answer& answer) {
            std::string code;
            if (answer.contains("data") && answer["data"].is_string()) code = answer["data"].get<std::string>();
            // The values fill the placeholders by position, so their order has to match the
            // format. Without a text in "data" the code is empty and the address is opened all the
            // same.
            const std::string url = fillLocalizedFormat(
                urlFormat, {domain, encodedValue(redirect), code, encodedValue(timezone), encodedValue(language)});
            openHttpUrl(KQDomainConfig::replaceDomainRELOC(url));
        },
        [connector, page](const platform::Error& error) {
            // Without a token the page itself is opened, or the drive when none was given. This is
            // why `page` stays optional here, while `redirect` turns a missing page into an empty
            // text.
            openHttpUrl(KQDomainConfig::replaceDomainRELOC(page.value_or(driveWebUrl())));
            KQLOG_ERROR(kKQLogCategoryUserAction, "Open web-link Error:{}", error.localizedDescription());
        });
}
