#pragma once

#include <string>

#include "platform/foundation/Error.h"

// Passwords kept as generic items of the user's keychain, one per (domain, user name).
class QFKeychain {
public:
    static constexpr const char* kErrorDomain = "QFKeychainErrorDomain";

    // Deletes the item; false (with the error) when there is none or the deletion fails.
    static bool deletePasswordForUsername(const std::string& username, const std::string& domain,
                                          platform::Error* error = nullptr);
    // Replaces the item's secret, or adds an item labelled "<domain> (<user name>)".
    static bool setPassword(const std::string& password, const std::string& username, const std::string& domain,
                            platform::Error* error = nullptr);
};
