#include "app/core/QFKeychain.h"

#include "platform/security/Keychain.h"

namespace {
bool fail(int32_t status, platform::Error* error) {
    if (error) {
        *error = platform::Error(QFKeychain::kErrorDomain, status,
                                 {{platform::Error::kDescriptionKey, platform::Keychain::messageForStatus(status)}});
    }
    return false;
}
}  // namespace

bool QFKeychain::deletePasswordForUsername(const std::string& username, const std::string& domain,
                                           platform::Error* error) {
    platform::KeychainQuery query;
    query.service = domain;
    query.account = username;
    int32_t status = platform::Keychain::remove(query);
    return status == platform::KeychainStatus::Success ? true : fail(status, error);
}

bool QFKeychain::setPassword(const std::string& password, const std::string& username, const std::string& domain,
                             platform::Error* error) {
    platform::KeychainQuery query;
    query.service = domain;
    query.account = username;
    std::vector<uint8_t> data(password.begin(), password.end());
    std::vector<uint8_t> existing;
    int32_t status = platform::Keychain::copyMatching(query, &existing);
    if (status == platform::KeychainStatus::Success) {
        status = platform::Keychain::update(query, data);
    } else if (status == platform::KeychainStatus::ItemNotFound) {
        query.label = domain + " (" + username + ")";
        status = platform::Keychain::add(query, data);
    }
    return status == platform::KeychainStatus::Success ? true : fail(status, error);
}
