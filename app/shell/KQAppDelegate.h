#pragma once

#include <atomic>
#include <chrono>
#include <memory>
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
class KQDocument;
struct KQLogin;
namespace platform {
class ReachabilitySource;
class WorkItem;
}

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

    // The clock storage sense reads "now" from (the system's when empty).
    using Clock = std::function<platform::Date()>;
    explicit KQAppDelegate(Clock clock = {}) : clock_(std::move(clock)) {}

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


    // Start-up (KQAppDelegateLaunch.cpp), in the order the main program calls it:
    // awakeFromNib, applicationWillFinishLaunching, applicationDidFinishLaunching.
    //
    // What the rest of the shell gives the start-up; set on the main thread before the main
    // loop runs. An empty one is skipped, except openURL, which then only logs the URL's
    // scheme and host.
    struct Hooks {
        std::function<void()> initMainMenuStatus;          // builds the status menu
        std::function<void()> addObservers;                // registers the delegate's observers
        std::function<void()> configMenuLanguage;          // menu titles in the user's language
        std::function<void(bool)> setLoginMenuItemEnable;  // the login item (tag 108)
        std::function<void()> loginKQDrive;                // starts the sign-in (no sender)
        std::function<void()> openKQDrivePath;             // opens the sync root (no sender)
        std::function<void()> startSync;                   // resumes the chain once the guard runs
        std::function<bool()> hasOpenDocument;             // a window document is open
        std::function<void()> turnOnFinderSyncExtension;   // the installer's marker was found
        std::function<void(const std::string&)> openURL;   // a URL given to the application
        std::function<void()> applicationWillTerminate;    // the main loop is ending (quit, SIGTERM)
    };
    Hooks& hooks() { return hooks_; }

    // The reachability monitor's changes, posted on the main thread with {"status": 0 | 2}.
    static constexpr const char* kReachabilityChangedNotification = "KQNetworkReachabilityChangedNotification";
    // The launch asks once more this long after finding no network.
    static constexpr std::chrono::seconds kLaunchLoginRetryDelay{10};
    // The key that enciphers the last user name for the remote log; its default is derived
    // from the product's display name.
    static constexpr const char* kLogUserNameKeyKey = "KQLogUserNameKey";
    static std::string logUserNameKey();
    static std::string defaultLogUserNameKey();
    // The installer's marker beside the installed application bundle.
    static std::string installerMarkerPath();

    void awakeFromNib();
    void applicationWillFinishLaunching(const std::vector<std::string>& arguments);
    void applicationDidFinishLaunching();
    void setup();
    void servicesReady();
    void recordUserInfo();
    void updateFolderLocalized();
    // Before sign-in: the completion gets true when a forced update was started.
    void updateDrive(const std::function<void(bool)>& completion);
    void tryOpenLoginAfterLaunchDrive();
    void readyForHybrid();
    // The user opened the running application again.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    // The URLs among arguments given at start or handed over by a later start go to openURL.
    void openURLs(const std::vector<std::string>& arguments);
    // Whether the network is reachable now.
    static bool isNetworkReachable();


    // ---- Sign-in chain to the start of synchronisation (KQAppDelegateSignIn.cpp) ----
    // The menu's login command and the event handlers: the login page, silently with the held
    // cookies where they may be used.
    void loginKQDrive();
    void openLogin();
    void openLoginDocument();
    void ssoLoginFinished(const platform::Notification& notification);
    void loginFinished(const platform::Notification& notification);
    void checkUpdate(const KQLogin& login);
    void loginDidFinish(const platform::Notification& notification);
    // The sign-in's steps after the shared-folder question (main thread).
    void continueSignIn(bool shareFolderMigrationNeeded);
    void shareFolderMigrateComplete(const std::shared_ptr<KQDocument>& window);
    // The shared-folder migration that opened the window at start has ended (main thread).
    void shareFolderMigrationEnded(const std::shared_ptr<KQDocument>& window, std::chrono::system_clock::time_point start,
                                   bool success);
    void processAfterLoginSuc();
    void processAfterDidLoginBlock();
    void ChooseFolderFinished();
    void prepareForLaunchSync();
    void startSync();
    void showPlexoDriveMissAlert();

    // ---- Session, network, sleep and wake events, logout and quit (KQAppDelegateEvents.cpp) ----
    // Registers the observers of every session and sync event. Once.
    void addObservers();
    // Starts the sleep and wake monitor (logind) and the network monitor (the routing table);
    // their reports reach receiveSleepNote, receiveWakeNote and netWorkStatusChanged. Once.
    void startSystemMonitors();
    // An address the desktop opened with this program (the URL scheme's desktop entry), as a
    // second start hands it over: a browser sign-on's callback signs in.
    void openURL(const std::string& url);
    // Makes refreshCookieFail the one owner of the request layers' session ends (the wiring).
    void installSessionExpiryOwner();
    void updateLoginMenuItem(const platform::Notification& notification);
    void ssoLoginFailed(const platform::Notification& notification);
    void sessionSSOLoginDidFail(const platform::Notification& notification);
    void sessionDidDisconnect(const platform::Notification* notification);
    // The one owner of an ended session: the request layers' session codes and the login
    // library's token failures reach it (userInfo holds "error" when the end is certain).
    void refreshCookieFail(const platform::UserInfo& userInfo);
    void readOnlyLogout(const platform::Notification& notification);
    void openIPRestritchPopup(const platform::Notification& notification);
    void getUserConfig(const platform::Notification& notification);
    void loginWithAnotherAccount();
    void reloadPersonalFolder(const platform::Notification& notification);
    // Reachability: 0 or -1 not reachable, 2 reachable.
    void netWorkStatusChanged(int64_t status);
    void receiveSleepNote(const std::string& name);
    void receiveWakeNote(const std::string& name);
    void loginOutKQDrive();
    void quitApp();
    void applicationWillTerminate();
    // Shared logout steps.
    void SSOLoginOut();
    void logoutDidFinishWithoutRefreshMainMenu();
    void logoutDidFinish();
    void displayLoginInterfaceWithErrorInfo(const std::string& text);
    static std::string getLoginFailedString(int64_t code);
    void pauseSync();
    // Sync-root loss and sync-state events.
    void dissmissSyncLocation(const platform::Notification& notification);
    void dissmissedFirstLayerRootFolderLocation(const platform::Notification& notification);
    void syncStopOperationFailed(const platform::Notification& notification);
    void syncStatusChanged(const platform::Notification& notification);
    void syncFailedNote(const platform::Notification& notification);
    void nBadgeStatusChanged(const platform::Notification& notification);

    // Waits of the chain and the handlers, each read from its user-default key (milliseconds);
    // unset, the defaults below hold.
    static constexpr const char* kMigrationWindowMinimumKey = "KQMigrationWindowMinimum";
    static constexpr const char* kDisconnectPauseKey = "KQDisconnectPause";
    static constexpr const char* kACLTextDelayKey = "KQACLTextDelay";
    static constexpr const char* kRenewalTextDelayKey = "KQRenewalTextDelay";
    static constexpr const char* kDisconnectTextDelayKey = "KQDisconnectTextDelay";
    static constexpr const char* kWakeSignInDelayKey = "KQWakeSignInDelay";
    struct Timing {
        std::chrono::milliseconds migrationWindowMinimum{10000};
        std::chrono::milliseconds disconnectPause{1000};
        std::chrono::milliseconds aclTextDelay{2000};
        std::chrono::milliseconds renewalTextDelay{500};
        std::chrono::milliseconds disconnectTextDelay{1000};
        std::chrono::milliseconds wakeSignInDelay{2000};
    };
    static Timing timing();
    // What tells the chain and the handlers whether the network is reachable (the wiring hands
    // it the system's; none installed, the default route is asked).
    static void setReachabilitySource(std::shared_ptr<const platform::ReachabilitySource> source);
    // Whether the file-access guard or its rights are missing (the guard's own check by default).
    static void setPermissionCheck(std::function<bool()> check);
    static std::function<bool()> permissionCheck();
    // Drops the migration window's hold timer when one is armed (the menu's logout).
    void stopMigrateTimer();

private:
    Hooks hooks_;
    // The question after the sync root was lost or found owned by another user.
    static long askForNewSyncFolder();
    bool isReachable() const;
    void sessionDidDisconnectAfterPause(const platform::UserInfo& userInfo);
    std::shared_ptr<platform::WorkItem> migrateTimer_;
    std::atomic<bool> observing_{false};
    std::atomic<bool> endingSession_{false};
    std::atomic<int64_t> loginStatus_{kLoggedOut};
    std::atomic<bool> callLoginMethod_{false};
    std::atomic<bool> haveShowAlert_{false};
    // Counts the sign-ins that reached the shared-folder question; an answer for an older one is dropped.
    std::atomic<uint64_t> signInAttempt_{0};
    std::string sUserName_;
    mutable std::mutex mutex_;
    const Clock clock_;
};
