#pragma once

#include <string>

namespace XQLogin {

// The User-Agent text of every request and web view of the library, computed once at its
// first use from the configuration then stored.
class UserAgent {
public:
    static std::string userAgent();
    // "CFBundleVersion" of the application bundle's Info.plist, else "0".
    static std::string buildVersion();
    // The operating-system version as "major.minor.patch".
    static std::string systemVersion();
    // The hardware model, or "Apple Computer" when it cannot be read.
    static std::string deviceModelName();

    // The pure steps, for tests.
    static std::string formatVersion(const std::string& release);
};

}  // namespace XQLogin
