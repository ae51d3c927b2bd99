#pragma once

#include <functional>
#include <optional>
#include <string>

// What the engine and the controller need of the account session and of the application shell.
// The session and the shell sit above the engine, so the composition root installs these.
class SessionServices {
public:
    // The signed-in user's id; none while nobody is signed in.
    static void setUserIdProvider(std::function<std::optional<std::string>()> provider);
    static std::optional<std::string> userID();
    // Signs the session out (push channel closed, login and user records forgotten).
    static void setLogOutAction(std::function<void()> action);
    static void logOut();
    // The "domainID" of the session's login dictionary; none without one.
    static void setDomainIdProvider(std::function<std::optional<std::string>()> provider);
    static std::optional<std::string> domainID();

    // The shell's login status (0 logged out, 1 session kept while offline, 2 logged in); read on
    // the main thread. 0 while nothing is installed.
    static void setLoginStatusProvider(std::function<int()> provider);
    static int loginStatus();
    // Refreshes the menu's status row; false when the shell takes no refresh. Main thread.
    static void setMainMenuRefresher(std::function<void(long total, long finish)> refresher);
    static bool refreshMainMenuWithSyncProgressInfo(long total, long finish);
};
