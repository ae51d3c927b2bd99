#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Value.h"

// The deployment environment (production, or a test form such as "stage" or "kr1-alpha") and
// the rewriting of host names and URLs for it. Decided once per process by load(); the
// deployment file also carries the host settings (HostTable).
class KQDomainConfig {
public:
    static constexpr const char* kEnvironmentKey = "DEPLOY_ENVIRONMENT";
    static constexpr const char* kAclListKey = "ACL List";
    // Whether the test-session variable may force the stage hosts (off unless set).
    static constexpr const char* kHonourTestSessionKey = "HonourTestSessionEnvironment";
    static constexpr const char* kTestSessionVariable = "XCTestSessionIdentifier";
    // The client identification text in front of the device GUID in "KQDriveSvcType".
    static constexpr const char* kClientServiceTypeKey = "ClientServiceType";
    static constexpr const char* kDefaultClientServiceType = "QRV/KQ-ZODUVEDODU Ver 0.1|";

    // Reads the deployment file (and the bundle's fallback), sets the environment and the host
    // lists. Runs on first use; tests call it again after changing the file.
    static void load();

    // "Application Support/ZPDrive/ZPDriveConfig.plist" in the user's library folder.
    static std::string deploymentFilePath();
    // The deployment file's dictionary; empty when missing or unreadable.
    static platform::Value::Dictionary readDeploymentFile();

    static std::optional<std::string> localConfigEnv();
    static void changeConfigEnv(const std::string& environment);
    static std::optional<std::string> domainPrefix();
    static bool isAclTest();
    // A whole number of the deployment file as last loaded; none when missing or not a number.
    static std::optional<int64_t> numberSetting(const std::string& key);
    // The client identification setting (the built-in text unless the deployment file says).
    static std::string clientServiceType();

    static std::optional<std::string> domainPrefixWithHost(const std::string& host);
    static std::optional<std::string> domainPrefixWithUrl(const std::string& url);
    static std::string replaceDomain(const std::string& url);
    static std::string replaceDomain2(const std::string& url) { return replaceDomain(url); }
    static std::string replaceDomainRELOC(const std::string& url);
    static std::string replaceHost(const std::string& host);
    static std::string replaceHost1(const std::string& host) { return replaceHost(host); }
    static std::string replaceHost2(const std::string& host) { return replaceHost(host); }

    // Whether a region cookie value may enter a host name: 1 to 16 of [a-z0-9-].
    static bool isSafeRegion(const std::string& region);
};
