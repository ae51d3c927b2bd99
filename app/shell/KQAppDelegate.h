#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/Date.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/net/Cookie.h"

class ZPLManager;

// The application delegate: the state the start-up, the sign-in chain, the event handlers,
// the menu and the desktop integration share.
class KQAppDelegate {
public:
    // Login states.
    enum LoginStatus : int { kLoggedOut = 0, kOfflineSession = 1, kLoggedIn = 2 };
    // What the menu's status row shows.
    struct SyncProgressInfo {
        long total = 0;
        long finish = 0;
    };

    // The application's delegate.
    static KQAppDelegate& shared();

    // Storage sense: Cache files unchanged since their sync and not opened for the chosen number
    // of days become placeholders of the same size again (Online). Runs once per sign-in, before
    // synchronisation starts.
    void checkStorageSence();
    // The later of the file's birth time and last access, in whole seconds since 1970; 0 when
    // the file cannot be opened for reading and writing or its status cannot be read.
    double getLastAccessTime(const std::string& path);

    // The clock storage sense reads "now" from; empty restores the system clock.
    using Clock = std::function<platform::Date()>;
    static void setClock(Clock clock);

    // Sets up the log-collection companion from the signed-in session (KQAppDelegateZPL.cpp).
    void configZPL();
    // The same with a given link, session values ("userId", "cookie", "domainID", "loginID")
    // and cookies.
    static void configZPL(ZPLManager& zpl, const platform::UserInfo& session,
                          const std::vector<platform::Cookie>& cookies);
    // The companion's API configuration (twelve entries) and application configuration.
    static nlohmann::json zplApiConfig(const ZPLManager& zpl, const platform::UserInfo& session,
                                       const std::vector<platform::Cookie>& cookies);
    static nlohmann::json zplAppConfig();

    // 0 signed out, 1 session kept while the network is down, 2 signed in. Setting it also
    // sets the session manager's login state (2 for 2, else 0).
    int64_t loginStatus() const { return loginStatus_.load(); }
    void setLoginStatus(int64_t status);
    // Sets the status alone, leaving the session manager's state (the menu's IP-restricted pause).
    void setLoginStatusOnly(int64_t status) { loginStatus_.store(status); }
    // Whether the next sign-in may use the held cookies: automatic login on, or the session
    // kept while the network was down.
    bool shouldLoginWithCookie() const;

    // A sign-in started by the network or wake handler that has not ended yet.
    bool callLoginMethod() const { return callLoginMethod_.load(); }
    void setCallLoginMethod(bool on) { callLoginMethod_.store(on); }
    // A sync-root alert is on screen.
    bool haveShowAlert() const { return haveShowAlert_.load(); }
    void setHaveShowAlert(bool on) { haveShowAlert_.store(on); }
    // The signed-in user's login name, for the status row.
    std::string sUserName() const;
    void setSUserName(const std::string& name);
    // Refreshes the menu's status row with {"total", "finish"} (on the main queue; from any thread).
    void refreshMainMenuWithSyncProgressInfo(const SyncProgressInfo& info);
    // What the status row shows now; none before the first refresh.
    std::optional<SyncProgressInfo> menuSyncProgressInfo() const;

private:
    std::atomic<int64_t> loginStatus_{kLoggedOut};
    std::atomic<bool> callLoginMethod_{false};
    std::atomic<bool> haveShowAlert_{false};
    std::string sUserName_;
    mutable std::mutex mutex_;
    std::optional<SyncProgressInfo> menuInfo_;
};
