#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/session/LoginEntry.h"

// The other signed-in clients of the account as both device lists use them: their row texts,
// the list without this client, and signing one of them out.
class LoginDevices {
public:
    // The sign-in time as "yyyy.MM.dd HH:mm:ss" in the local time zone.
    static std::string clientLoginTime(const LoginEntry& device);
    // "IP: <ip>\n<client loginTime>: <time>" (two lines).
    static std::string clientLoginInfo(const LoginEntry& device);
    // "IP: <ip> / <client loginTime>: <time>" (one line).
    static std::string clientSetLoginInfo(const LoginEntry& device);

    // The account's clients without this one (by its push client key); answers arrive on a
    // background queue, a failure as ok false with an empty list.
    static void loadOthers(std::function<void(bool ok, const std::vector<LoginEntry>& list)> done);
    // Signs the client out from a global queue; `done` runs whether or not it worked.
    static void kickOut(const LoginEntry& device, std::function<void()> done);

private:
    LoginDevices() = delete;
};
