#pragma once
// Stand-in: the least form of the application shell (login status, menu status refresh) until the shell is built.

#include <atomic>
#include <mutex>
#include <optional>

// The application shell.
class KQAppDelegate {
public:
    // Login states.
    enum LoginStatus : int { kLoggedOut = 0, kOfflineSession = 1, kLoggedIn = 2 };
    // What the menu's status row shows.
    struct SyncProgressInfo {
        long total = 0;
        long finish = 0;
    };

    static KQAppDelegate& shared();

    int loginStatus() const { return loginStatus_.load(); }
    void setLoginStatus(int status) { loginStatus_.store(status); }

    // Refreshes the menu's status row with {"total", "finish"}.
    void refreshMainMenuWithSyncProgressInfo(const SyncProgressInfo& info);
    // What the status row shows now; none before the first refresh.
    std::optional<SyncProgressInfo> menuSyncProgressInfo() const;

private:
    KQAppDelegate() = default;
    std::atomic<int> loginStatus_{kLoggedOut};
    mutable std::mutex mutex_;
    std::optional<SyncProgressInfo> menuInfo_;
};
