#pragma once

#include <optional>
#include <string>

// Opens a page of the service's web front end in the default browser, signed in through a
// one-time transfer code when a session is held, directly otherwise. Only http and https
// addresses reach the browser.
class KQOpenUrlTool {
public:
    // Host "auth." + login domain; redirect URL, code, time zone and language.
    static constexpr const char* kTransferUrlFormat =
        "https://auth.%@/login/web/transferByCode?redirectUrl=%@&code=%@&timezone=%@&language=%@";

    static void openWebUrl(const std::string& urlFormat, const std::optional<std::string>& redirectUrl, bool addDomain,
                           bool adaptEnv);
    static void openWebUrl(const std::string& urlFormat, const std::optional<std::string>& redirectUrl, bool addDomain) {
        openWebUrl(urlFormat, redirectUrl, addDomain, true);
    }
    // The drive service's web address.
    static std::string driveWebUrl();
    // The login domain of the last session seen (filled into a redirect while signed out).
    static std::optional<std::string> lastKnownDomain();
    static void setLastKnownDomain(const std::optional<std::string>& domain);
    // Base64 of the UTF-8 bytes, then percent-encoded but for ":/?&=;+!@#$()',*".
    static std::string encodedValue(const std::string& value);
    // Opens the address when it is http or https; false otherwise.
    static bool openHttpUrl(const std::string& url);
};
