#pragma once
// Stand-in: the least form of the account session (user id, log-out, login dictionary) until the session is built.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

// The application's account session.
class KQLoginManager {
public:
    // The record of the signed-in user.
    struct UserInfo {
        std::string userID;
    };

    static KQLoginManager& defaultManager();

    // The current session's user record; null after logout.
    std::shared_ptr<const UserInfo> userInfo() const;
    void setUserInfo(std::shared_ptr<const UserInfo> info);
    // The session's login dictionary (holds "domainID"); null after logout.
    platform::Value loginInfo() const;
    void setLoginInfo(platform::Value info);
    // The login dictionary's "domainID" when it is a string.
    std::optional<std::string> domainID() const;

    // Forgets the login and user records and clears the user-option cache.
    void logOut();

private:
    KQLoginManager() = default;
    mutable std::mutex mutex_;
    std::shared_ptr<const UserInfo> userInfo_;
    platform::Value loginInfo_;
};
