// What ends, keeps or restarts a session: failed sign-ins, a session ended by the service or
// expired, a read-only account, an IP restriction, network changes, sleep and wake, logout and
// quit; and the sync root's loss and the sync-state events of the menu.

#include "app/api/KQNetwork.h"
#include "app/api/KQNetworkConfig.h"
#include "app/api/KQUserConfig.h"
#include "app/core/KQPreferences.h"
#include "app/core/TimingSetting.h"
#include "app/shared/core/AppHooks.h"
#include "app/facade/KQServerDataModel.h"
#include "app/localfs/KQWatchFileSystemMgr.h"
#include "app/log/KQLog.h"
#include "app/session/KQLoginCookieManager.h"
#include "app/session/KQLoginManager.h"
#include "app/session/KQLoginSDK.h"
#include "app/shell/AppWiring.h"
#include "app/shell/KQAppDelegate.h"
#include "app/shell/ShellPresenter.h"
#include "app/store/KQDBMgr.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/transport/KQHTTPNetWorkMannager.h"
#include "app/transport/KQUserInfo.h"
#include "app/transport/SessionExpiry.h"
#include "app/ui/documents/KQDocumentController.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Localization.h"
#include "platform/system/ReachabilityMonitor.h"
#include "platform/system/ReachabilitySource.h"
#include "platform/system/SystemEventMonitor.h"

namespace {

// Menu item tags.
constexpr int kOpenFolderTag = 100;
constexpr int kWebPageTag = 101;
constexpr int kFailedItemsTag = 103;
constexpr int kPauseTag = 112;
constexpr int kNoticesTag = 120;
constexpr int kResyncTag = 124;

std::string text(const std::string& key) { return platform::Localization::main().localizedString(key); }
ShellPresenter& ui() { return ShellPresenter::shared(); }

std::mutex gMutex;
std::shared_ptr<const platform::ReachabilitySource> gReachability;
std::function<bool()> gPermissionCheck;
const bool gRegistered = AppHooks::add("shell permission check", [] {
    std::lock_guard lock(gMutex);
    return static_cast<bool>(gPermissionCheck);
});
const bool gReachabilityRegistered = AppHooks::add("shell reachability", [] {
    std::lock_guard lock(gMutex);
    return gReachability != nullptr;
});

// "%@" and "%d" of a localized format, filled in order.
std::string formatted(std::string format, const std::vector<std::string>& args) {
    size_t at = 0;
    for (const auto& arg : args) {
        size_t pos = std::string::npos;
        for (const char* spec : {"%@", "%d", "%ld"}) {
            auto p = format.find(spec, at);
            if (p < pos) pos = p;
        }
        if (pos == std::string::npos) break;
        const size_t len = format.compare(pos, 3, "%ld") == 0 ? 3 : 2;
        format.replace(pos, len, arg);
        at = pos + arg.size();
    }
    return format;
}

void after(std::chrono::milliseconds delay, platform::Block block) {
    platform::Queue::main()->after(delay, std::move(block));
}

int64_t codeOf(const platform::UserInfo& info) {
    if (auto it = info.find("error"); it != info.end()) {
        if (auto code = it->second.asString()) return std::atoll(code->c_str());
        return it->second.intValue();
    }
    if (auto it = info.find("resultCode"); it != info.end()) {
        if (auto code = it->second.asString()) return static_cast<int32_t>(std::atoll(code->c_str()));
        return static_cast<int32_t>(it->second.intValue());
    }
    return 0;
}

}  // namespace

KQAppDelegate::Timing KQAppDelegate::timing() {
    const Timing d;
    return {timingSetting(kMigrationWindowMinimumKey, d.migrationWindowMinimum, 0),
            timingSetting(kDisconnectPauseKey, d.disconnectPause, 0),
            timingSetting(kACLTextDelayKey, d.aclTextDelay, 0),
            timingSetting(kRenewalTextDelayKey, d.renewalTextDelay, 0),
            timingSetting(kDisconnectTextDelayKey, d.disconnectTextDelay, 0),
            timingSetting(kWakeSignInDelayKey, d.wakeSignInDelay, 0)};
}

void KQAppDelegate::setReachabilitySource(std::shared_ptr<const platform::ReachabilitySource> source) {
    std::lock_guard lock(gMutex);
    gReachability = std::move(source);
}

bool KQAppDelegate::isReachable() const {
    std::shared_ptr<const platform::ReachabilitySource> source;
    {
        std::lock_guard lock(gMutex);
        source = gReachability;
    }
    return source ? source->isReachable() : platform::ReachabilityMonitor::isReachableNow();
}

void KQAppDelegate::setPermissionCheck(std::function<bool()> check) {
    std::lock_guard lock(gMutex);
    gPermissionCheck = std::move(check);
}

std::function<bool()> KQAppDelegate::permissionCheck() {
    std::lock_guard lock(gMutex);
    if (gPermissionCheck) return gPermissionCheck;
    return [] { return false; };
}

void KQAppDelegate::addObservers() {
    if (observing_.exchange(true)) return;
    auto& center = platform::NotificationCenter::defaultCenter();
    using N = const platform::Notification&;
    const std::pair<const char*, std::function<void(N)>> table[] = {
        {KQLoginManager::kUpdateLoginButtonNotification, [this](N n) { updateLoginMenuItem(n); }},
        {KQLoginSDK::kSSOLoginDidFinishedNotification, [this](N n) { ssoLoginFinished(n); }},
        {KQLoginSDK::kSSOLoginDidFailedNotification, [this](N n) { ssoLoginFailed(n); }},
        {KQLoginManager::kLoginDidFinishedNotification, [this](N n) { loginDidFinish(n); }},
        {KQLoginManager::kLoginDidFailedNotification, [this](N n) { sessionSSOLoginDidFail(n); }},
        {KQLoginManager::kDidDisconnectedNotification, [this](N n) { sessionDidDisconnect(&n); }},
        {KQCoreSyncController::kSyncStateChangedNotification, [this](N n) { syncStatusChanged(n); }},
        {"KQSyncFailedNotification", [this](N n) { syncFailedNote(n); }},
        {KQWatchFileSystemMgr::kDissmissSyncLocationNotification, [this](N n) { dissmissSyncLocation(n); }},
        // The root is another file system or folder: the same question, with the rows and the root kept.
        {KQCoreSyncController::kSyncRootNotSyncedNotification, [](N) { askForNewSyncFolder(); }},
        {KQWatchFileSystemMgr::kFirstLayerRootFolderChange, [this](N n) { dissmissedFirstLayerRootFolderLocation(n); }},
        {KQHTTPNetWorkMannager::kReadOnlyLogoutNotification, [this](N n) { readOnlyLogout(n); }},
        {"KQNBadgeStatusChangedNotification", [this](N n) { nBadgeStatusChanged(n); }},
        {KQCoreSyncController::kSyncStopOperationFailedNotification, [this](N n) { syncStopOperationFailed(n); }},
        {KQHTTPNetWorkMannager::kIpRestrictNotification, [this](N n) { openIPRestritchPopup(n); }},
        {KQLoginSDK::kGetUserConfigNotification, [this](N n) { getUserConfig(n); }},
        {"KQLoginWithAnotherAccountNotification", [this](N) { loginWithAnotherAccount(); }},
        {KQNetwork::kReloadPersonalFolderNotification, [this](N n) { reloadPersonalFolder(n); }},
    };
    for (const auto& [name, handler] : table) center.addObserver(name, nullptr, handler, this);
}

void KQAppDelegate::startSystemMonitors() {
    // Sleep and wake from logind, network changes from the routing table; both on the main queue.
    static auto* system = new platform::SystemEventMonitor();  // lives until the process ends
    system->start([this](platform::SystemEventMonitor::Event event) {
        using Event = platform::SystemEventMonitor::Event;
        if (event == Event::WillSleep) platform::Queue::main()->async([this] { receiveSleepNote("system will sleep"); });
        if (event == Event::DidWake) platform::Queue::main()->async([this] { receiveWakeNote("system did wake"); });
    });
    static auto* network = new platform::ReachabilityMonitor();  // lives until the process ends
    network->start([this](const platform::ReachabilityMonitor::State& state, unsigned changes) {
        if (!(changes & platform::ReachabilityMonitor::Reachability)) return;
        const int64_t status = state.reachable ? 2 : 0;
        platform::Queue::main()->async([this, status] { netWorkStatusChanged(status); });
    });
}

void KQAppDelegate::installSessionExpiryOwner() {
    SessionExpiry::setOwner([this](int64_t code, bool certain) {
        platform::UserInfo info;
        if (certain) info["error"] = platform::Value(code);
        platform::Queue::main()->async([this, info] { refreshCookieFail(info); });
    });
}

void KQAppDelegate::openURL(const std::string& url) {
    // Only a sign-on callback from the authentication host goes on to the login library.
    if (platform::Queue::isMainThread()) return KQLoginSDK::sharedSDK()->handleURLEvent(url);
    platform::Queue::main()->async([url] { KQLoginSDK::sharedSDK()->handleURLEvent(url); });
}

// ---- shared logout steps ----

void KQAppDelegate::SSOLoginOut() {
    KQLoginSDK::sharedSDK()->logout();
    stopSyncAtLogout();
}

void KQAppDelegate::logoutDidFinishWithoutRefreshMainMenu() {
    setLoginStatus(kLoggedOut);
    setCallLoginMethod(false);
    KQDocumentController::closeAllDocuments();
    ui().cancelIconSyncTimer();
}

void KQAppDelegate::logoutDidFinish() {
    logoutDidFinishWithoutRefreshMainMenu();
    ui().refreshMainMenuAfrerLogout();
    KQNetworkConfig::clearResourceLocation();
}

void KQAppDelegate::displayLoginInterfaceWithErrorInfo(const std::string& errorText) {
    KQLoginSDK::sharedSDK()->showLoginPageWith(errorText, nullptr);
}

std::string KQAppDelegate::getLoginFailedString(int64_t code) {
    switch (code) {
    case 1: return text("incorrect username or password");
    case 9: return text("user id unable");
    case 21:
    case 501: return text("no internet, cannot login");
    case 22:
    case 40: return formatted(text("incorrect username or password"), {std::to_string(code)});
    case 49: return text("use real ID error");
    case 491:
        ui().openPolicyTransferPage();
        return text("Policy auth error");
    case 502: return formatted(text("IDS_WEB_LOGIN_ERROR14"), {""});
    case 1001: return text("no connection info");
    case 1002: return text("Cannot connect to KQDrive server");
    case 1100: return text("login user max count");
    case 2101: return text("login_svcauth_denied_title");
    default: return text("IDS_WEB_LOGIN_ERROR_DEFAULT");
    }
}

void KQAppDelegate::pauseSync() {
    KQCoreSyncController::sharedInstance().pauseSyncTask(true);
    ui().refreshMainMenuWithPauseStatue(true);
}

// ---- handlers ----

void KQAppDelegate::updateLoginMenuItem(const platform::Notification& notification) {
    auto it = notification.userInfo.find("loginEnable");
    if (it == notification.userInfo.end()) return;
    ui().setLoginMenuItemEnable(it->second.boolValue());
}

void KQAppDelegate::ssoLoginFailed(const platform::Notification&) {
    platform::Queue::main()->async([] { ui().setLoginMenuItemEnable(true); });
    SSOLoginOut();
    logoutDidFinish();
    KQLoginCookieManager::cleanUpCookie(KQPreferences::lastUsername());
    openLoginDocument();
}

void KQAppDelegate::sessionSSOLoginDidFail(const platform::Notification& notification) {
    ui().setLoginMenuItemEnable(true);
    SSOLoginOut();
    setLoginStatus(kLoggedOut);
    KQLoginCookieManager::clearCookies();
    setCallLoginMethod(false);
    const auto& info = notification.userInfo;
    if (info.empty()) {
        KQDocumentController::closeAllDocuments();
        openLoginDocument();
    } else {
        const int64_t code = codeOf(info);
        const std::string failure = getLoginFailedString(code);
        if (code == 502) {
            openLoginDocument();
            std::string ip;
            if (auto it = info.find("userIP"); it != info.end()) ip = it->second.asString().value_or("");
            after(timing().aclTextDelay,
                  [ip] { ui().showAlertOnLoginWindow(formatted(text("IDS_WEB_LOGIN_ERROR14"), {ip})); });
        } else if (code == 1998) {
            ShellPresenter::Alert alert{text("readOnly error title"), text("readOnly error content"),
                                        text("readOnly error button"), "", true};
            ui().activateApplication();
            ui().runAlert(alert);
        } else {
            displayLoginInterfaceWithErrorInfo(failure);
        }
        KQLOG_ERROR(kKQLogCategoryLogin, "login failed! error={}, errorcode = {}", code, code);
    }
    ui().refreshMainMenuAfrerLogout();
}

void KQAppDelegate::sessionDidDisconnect(const platform::Notification* notification) {
    setHaveShowAlert(false);
    stopSyncAtLogout();
    // The pause before the reachability checks runs as a continuation: the main thread goes on.
    platform::UserInfo info;
    if (notification) info = notification->userInfo;
    after(timing().disconnectPause, [this, info] { sessionDidDisconnectAfterPause(info); });
}

void KQAppDelegate::sessionDidDisconnectAfterPause(const platform::UserInfo& userInfo) {
    const bool up = isReachable() && isReachable();
    if (!up && loginStatus() == kLoggedIn) {
        logoutDidFinishWithoutRefreshMainMenu();
        setLoginStatus(kOfflineSession);
        ui().refreshMainMenuAfterKeepLogin();
        return;
    }
    logoutDidFinishWithoutRefreshMainMenu();
    std::optional<std::string> errorText;
    bool displayPage = false;
    if (auto it = userInfo.find(KQLoginManager::kDidDisconnectedErrorKey); it != userInfo.end())
        errorText = it->second.asString();
    if (auto it = userInfo.find(KQLoginManager::kDidDisconnectedErrorDisplayPageKey); it != userInfo.end())
        displayPage = it->second.boolValue();
    if (errorText) {
        SSOLoginOut();
        KQLoginCookieManager::cleanUpCookie(KQPreferences::lastUsername());
        auto delay = timing().disconnectTextDelay;
        if (displayPage) {
            KQPreferences::removeLastUser();
            delay = std::chrono::milliseconds(0);
        }
        const std::string shown = *errorText;
        KQLoginSDK::sharedSDK()->showLoginPageWith(std::string(), [delay, shown] {
            after(delay, [shown] { ui().showAlertOnLoginWindow(shown); });
        });
        setLoginStatus(kLoggedOut);
        ui().refreshMainMenuAfrerLogout();
        ui().stopShareFolderMigrate();
    } else if (isReachable()) {
        loginKQDrive();
    }
}

void KQAppDelegate::refreshCookieFail(const platform::UserInfo& userInfo) {
    if (!userInfo.count("error") && loginStatus() != kLoggedIn) return;
    // A burst of answers ends the session once: the logout below lets the main queue run while
    // it waits for the pass, and the reports queued behind the first one arrive there.
    if (endingSession_.exchange(true)) return;
    struct Ended {
        std::atomic<bool>& flag;
        ~Ended() { flag.store(false); }
    } ended{endingSession_};
    KQLogInfo(kKQLogCategoryLogin, "the session ended: signing in again");
    ui().setLoginMenuItemEnable(true);
    SSOLoginOut();
    logoutDidFinish();
    KQLoginCookieManager::cleanUpCookie(KQPreferences::lastUsername());
    openLoginDocument();
    after(timing().renewalTextDelay, [] { ui().showAlertOnLoginWindow(text("com_login_autologout")); });
}

void KQAppDelegate::readOnlyLogout(const platform::Notification&) {
    SSOLoginOut();
    logoutDidFinish();
    ShellPresenter::Alert alert{text("readOnly error title"), text("readOnly error content"),
                                text("readOnly error button"), "", true};
    ui().activateApplication();
    ui().runAlert(alert);
}

void KQAppDelegate::loginWithAnotherAccount() {
    SSOLoginOut();
    KQLoginCookieManager::cleanUpCookie(KQPreferences::lastUsername());
    logoutDidFinish();
    KQPreferences::removeLastUser();
    displayLoginInterfaceWithErrorInfo("");
}

void KQAppDelegate::openIPRestritchPopup(const platform::Notification& notification) {
    auto it = notification.userInfo.find("ip");
    if (it == notification.userInfo.end()) return;
    KQUserInfo::singleUserInfo().setCurrentIp(it->second.asString());
    KQUserInfo::singleUserInfo().setIsIpRestrict(true);
    KQDocumentController::closeAllDocumentsExcept(std::string("KQNoPermissionDocumentType"));
    if (!KQCoreSyncController::sharedInstance().isSyncEnginePaused()) pauseSync();
    ui().refreshMainMenuAfterNoPermissionPauseSync();
    ui().openNoPermissionPopup();
}

void KQAppDelegate::getUserConfig(const platform::Notification& notification) {
    bool retry = false;
    if (auto it = notification.userInfo.find("isRetry"); it != notification.userInfo.end()) retry = it->second.boolValue();
    KQNetwork::getUserConfigWithSuccess(
        [this, retry](const KQUserConfig&) {
            KQLoginSDK::sharedSDK()->checkAcl();
            if (retry) platform::Queue::main()->async([this] { loginKQDrive(); });
        },
        [](const platform::Error& error) {
            if (error.code() != 5202) KQLoginSDK::sharedSDK()->checkAcl();
        });
}

void KQAppDelegate::reloadPersonalFolder(const platform::Notification&) {
    // The reload waits for the user configuration: on a global queue, whichever thread posted.
    platform::Queue::global()->async([] { KQServerDataModel::loadUsePrivateFolder(); });
}

void KQAppDelegate::netWorkStatusChanged(int64_t status) {
    KQLOG_INFO(kKQLogCategorySystemStateChanged, "network connection changed: {}", status);
    if (status == 0 || status == -1) {
        setCallLoginMethod(false);
        ui().setMenuItemHidden(kOpenFolderTag, true);
        ui().setMenuItemHidden(kWebPageTag, true);
        ui().setSyncStatusRow("ic_networkError", text("tray_syncinfo_network"), text("tray_syncinfo_notstable"));
        ui().setMenuItemHidden(kResyncTag, true);
        ui().setStatusToolTip(text("tray_syncinfo_notstable"));
        if (loginStatus() != kLoggedOut) sessionDidDisconnect(nullptr);
        return;
    }
    if (callLoginMethod() && !shouldLoginWithCookie()) return;
    setCallLoginMethod(true);
    loginKQDrive();
}

void KQAppDelegate::receiveSleepNote(const std::string& name) {
    KQLOG_INFO(kKQLogCategorySystemStateChanged, "receiveSleepNote: {}", name);
    KQDocumentController::closeAllDocuments();
    loginOutKQDrive();
}

void KQAppDelegate::loginOutKQDrive() {
    stopSyncAtLogout();
    logoutDidFinish();
    ui().stopShareFolderMigrate();
}

void KQAppDelegate::receiveWakeNote(const std::string& name) {
    KQLOG_INFO(kKQLogCategorySystemStateChanged, "receiveWakeNote: {},  callLoinMethod: {}", name,
               callLoginMethod() ? 1 : 0);
    if (KQLoginCookieManager::saveCookieDataToKeyChain(KQPreferences::lastUsername())) {
        KQLogInfo(kKQLogCategoryLogin, "relaunch set, will relaunch");
        KQPreferences::setAutoRelaunchEnabled(true);
        if (ui().relaunchApplication()) return;
        // Nothing replaced this process: it signs in itself, silently from the saved copy.
        KQLogError(kKQLogCategoryLogin, "relaunch failed, signing in again");
    } else {
        KQLogInfo(kKQLogCategoryLogin, "relaunch set failed, will not relaunch");
        if (KQPreferences::isAutoRelaunchEnabled()) KQPreferences::setAutoRelaunchEnabled(false);
    }
    if (!callLoginMethod() && isReachable()) {
        setCallLoginMethod(true);
        after(timing().wakeSignInDelay, [this] { loginKQDrive(); });
    }
}

void KQAppDelegate::quitApp() {
    KQDocumentController::closeAllDocuments();
    KQLogInfo(kKQLogCategoryLogin, "User Quit App");
    stopSyncAtLogout();
    ui().terminate();
}

void KQAppDelegate::applicationWillTerminate() {
    KQDocumentController::closeAllDocuments();
    ui().removeDeliveredNotifications();
    stopSyncAtLogout();
    platform::NotificationCenter::defaultCenter().removeObservers(this);
    observing_.store(false);
    ui().clearFinderSyncStatus();
    // Logout closed the user's database already; one still open is closed (and encrypted) here.
    if (auto db = KQSyncDataBaseMgr::shareManager().getDBMgr()) db->closeDB();
    KQSyncDataBaseMgr::clear();
}

// ---- sync root and sync state ----

void KQAppDelegate::dissmissSyncLocation(const platform::Notification&) {
    // The controller stops synchronisation and clears the file rows and the last sync time in
    // that order (it hears the same notice); here the rest of the local state and the question.
    KQLOG_INFO(kKQLogCategoryRootFolderMissing, "user syncpath is missing with last username\xEF\xBC\x9A{}",
               KQPreferences::lastUsername());
    ui().clearFinderSyncStatus();
    KQPreferences::removeUrlFormatRootDirectory();
    ui().refreshMainMenuWithSyncConfigEmpted(true);
    askForNewSyncFolder();
}

void KQAppDelegate::dissmissedFirstLayerRootFolderLocation(const platform::Notification& notification) {
    if (haveShowAlert()) return;
    setHaveShowAlert(true);
    const platform::UserInfo info = notification.userInfo;
    platform::Queue::main()->async([this, info] {
        KQLOG_WARN(kKQLogCategoryRootFolderMissing, "received dissmissShareAndGroupSyncLocation notification");
        KQCoreSyncController::sharedInstance().stopSyncTask();
        ui().refreshMainMenuAfterRootFolderChanged();
        ui().showShareRootMissedAlert();
        std::optional<std::string> path = KQPreferences::getShareFolderRootDirectory();
        if (!info.empty()) {
            auto it = info.find("sharedFolderName");
            path = it == info.end() ? std::nullopt : it->second.asString();
        }
        if (path) ui().updateFinderStatus(*path, 0);
        if (ui().showContinueSetingAlert() == ShellPresenter::kSecondButton) {
            startSyncAfterSignIn();
            if (path) ui().updateFinderStatus(*path, 0);
        } else {
            KQDocumentController::openDocumentWithType(KQDocumentController::kPreferenceDocumentType, true, false);
            startSyncAfterSignIn();
            ui().updateFinderStatus(KQPreferences::getShareFolderRootDirectory(), 0);
        }
        setHaveShowAlert(false);
    });
}

void KQAppDelegate::syncStopOperationFailed(const platform::Notification&) {
    ui().setStatusImage(ShellPresenter::StatusImage::SyncFail);
    for (int tag : {kPauseTag, kFailedItemsTag, kNoticesTag, kOpenFolderTag, kResyncTag, kWebPageTag})
        ui().setMenuItemHidden(tag, true);
    ui().setSyncStatusRow("ic_error", text("tray_syncinfo_exception"), text("tray_syncinfo_quitApp"));
    KQDocumentController::closeAllDocuments();
    ui().cancelIconSyncTimer();
}

void KQAppDelegate::syncStatusChanged(const platform::Notification& notification) {
    if (loginStatus() != kLoggedIn) return;
    auto it = notification.userInfo.find("progressstate");
    if (it == notification.userInfo.end()) return;
    ui().refreshMainMeunWithSyncStatus(static_cast<int>(it->second.intValue()));
}

void KQAppDelegate::syncFailedNote(const platform::Notification&) { ui().refreshMainMenuAfterFailureListsChanged(); }

void KQAppDelegate::nBadgeStatusChanged(const platform::Notification& notification) {
    const bool unread = notification.object && *static_cast<const bool*>(notification.object);
    const std::string title = text("Notice_key");
    platform::Queue::main()->async([title, unread] { ui().setNoticesItemTitle(unread ? title + " " : title, unread); });
}
