// The start-up of the application delegate: before and when launch finishes, the update check
// before sign-in and the first sign-in.
#include <cctype>
#include <filesystem>
#include <optional>
#include <memory>
#include <mutex>

#include "app/api/StorageNetwork.h"
#include "app/core/KQCommonTool.h"
#include "app/core/KQDevice.h"
#include "app/core/KQPreferences.h"
#include "app/core/KQStringHelper.h"
#include "app/integration/KQESConnector.h"
#include "app/integration/KQSystemExtensionPermission.h"
#include "app/localfs/KQFileOperation.h"
#include "app/log/KQLog.h"
#include "app/logging/KQLogRecord.h"
#include "app/session/KQLoginSDK.h"
#include "app/shell/AppWiring.h"
#include "app/shell/KQAppDelegate.h"
#include "app/shell/KQMigrationController.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/ui/notices/KQNoticeManager.h"
#include "app/ui/notices/KQTipsAlert.h"
#include "app/ui/notices/KQUserNotificationManager.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/fs/FileManager.h"
#include "platform/system/ReachabilityMonitor.h"

namespace {

constexpr const char* kRedirectLogArgument = "-redirectLog";
// Buttons of the two permission alerts that lead to the settings pages.
constexpr long kOpenSettingsButton = 1001;
constexpr long kConfirmButton = 1000;

// The monitor lives as long as the process; its thread posts only on the main queue.
struct Reachability {
    std::mutex mutex;
    std::unique_ptr<platform::ReachabilityMonitor> monitor;
    bool lastReachable = false;
};
Reachability& reachability() {
    static auto* r = new Reachability();
    return *r;
}

void startReachabilityMonitor() {
    auto& r = reachability();
    std::lock_guard lock(r.mutex);
    if (r.monitor) return;
    r.monitor = std::make_unique<platform::ReachabilityMonitor>();
    // The state at start is not reported: only changes from it are.
    r.lastReachable = platform::ReachabilityMonitor::isReachableNow();
    const bool started = r.monitor->start([](const platform::ReachabilityMonitor::State& state, unsigned) {
        auto& r = reachability();
        {
            std::lock_guard lock(r.mutex);
            if (state.reachable == r.lastReachable) return;
            r.lastReachable = state.reachable;
        }
        platform::NotificationCenter::defaultCenter().postOnMainThread(
            KQAppDelegate::kReachabilityChangedNotification, nullptr,
            {{"status", platform::Value(int64_t{state.reachable ? 2 : 0})}});
    });
    if (!started) KQLOG_ERROR(kKQLogCategorySystemStateChanged, "network reachability monitor not started");
}

// The scheme of a URL ("plexodrive" of "plexodrive://…"), none for anything else (RFC 3986).
std::optional<std::string> schemeOf(const std::string& text) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
    for (size_t i = 1; i < colon; ++i) {
        const char c = text[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    return text.substr(0, colon);
}

// A URL's scheme and host only: the rest may carry a sign-on code.
std::string urlForLog(const std::string& url) {
    const std::string scheme = schemeOf(url).value_or("");
    std::string rest = url.substr(scheme.size() + 1);
    if (rest.rfind("//", 0) != 0) return scheme + ":";
    rest = rest.substr(2);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    // No user name or password either.
    if (auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
    return scheme + "://" + rest;
}

}  // namespace

std::string KQAppDelegate::defaultLogUserNameKey() {
    // The key block holds 16 bytes: the display name, cut on a character boundary.
    std::string name = KQDevice::sharedDevice().productName();
    if (name.size() <= 16) return name;
    size_t cut = 16;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut);
}

std::string KQAppDelegate::logUserNameKey() {
    auto key = platform::UserDefaults::standard().stringForKey(kLogUserNameKeyKey);
    return key && !key->empty() ? *key : defaultLogUserNameKey();
}

std::string KQAppDelegate::installerMarkerPath() {
    // <folder>/PlexoDriveApp.app/Contents/Resources: the marker lies in <folder>.
    const auto bundle = platform::Localization::bundleResourcesDirectory().parent_path().parent_path();
    return (bundle.parent_path() / ".install_plexo.txt").string();
}

bool KQAppDelegate::isNetworkReachable() { return platform::ReachabilityMonitor::isReachableNow(); }

void KQAppDelegate::awakeFromNib() {
    if (hooks_.initMainMenuStatus) hooks_.initMainMenuStatus();
}

void KQAppDelegate::applicationWillFinishLaunching(const std::vector<std::string>& arguments) {
    // A tray application has no Dock icon to hide: the Dock setting changes nothing here.
    KQMigrationController::migrateUserDefaultsDataFromBundle(KQMigrationController::kFormerBundleIdentifier);
    const std::string marker = installerMarkerPath();
    if (platform::FileManager::exists(marker)) {
        if (hooks_.turnOnFinderSyncExtension) hooks_.turnOnFinderSyncExtension();
        platform::FileManager::removeItem(marker);
    }
    for (const auto& argument : arguments) {
        if (argument != kRedirectLogArgument) continue;
        KQCommonTool::redirectLogToDocumentFolder();
        break;
    }
}

void KQAppDelegate::applicationDidFinishLaunching() {
    // The read-notice list is loaded by the notice manager's sign-in path; it has no launch step yet.
    setup();
    KQUserNotificationManager::defaultCenter();
    startReachabilityMonitor();
    // The sync controller with its engine, watcher and queues was made by the wiring; partial
    // downloads a crash left behind go before anything can start a download.
    KQCoreSyncController::sharedInstance();
    StorageNetwork::removeUnrecordedPartials();
    if (hooks_.setLoginMenuItemEnable) hooks_.setLoginMenuItemEnable(false);
    updateDrive([this](bool forcedUpdate) {
        if (forcedUpdate) return;
        KQNoticeManager::shareNoticeManager().startRequestTimer();
        if (hooks_.setLoginMenuItemEnable) hooks_.setLoginMenuItemEnable(true);
        tryOpenLoginAfterLaunchDrive();
    });
}

void KQAppDelegate::setup() {
    // The composition root, which creates the log manager first.
    wireApplication();
    if (hooks_.addObservers) hooks_.addObservers();
    if (hooks_.configMenuLanguage) hooks_.configMenuLanguage();
    servicesReady();
    recordUserInfo();
    updateFolderLocalized();
    if (auto logger = KQLogRecord::shared().logger())
        logger->addAttribute("C_OSVersion", KQDevice::sharedDevice().systemVersion());
}

void KQAppDelegate::servicesReady() {
    KQSystemExtensionPermission::shared().setAlerts(
        {[] {
             if (KQTipsAlert::showOpenPrivateSecuritySettingAlert() == kOpenSettingsButton)
                 KQCommonTool::openSecurityPrivacySetting();
         },
         [] {
             if (KQTipsAlert::showFullDiskSettingAlert() == kConfirmButton) KQCommonTool::openFullDiskAccessSetting();
         }});
    // The guard says its client runs: a signed-in user whose sync waits for it gets it now.
    KQESConnector::shareInstance().setLaunchHandler([this] {
        if (!KQCoreSyncController::sharedInstance().isSyncEngineStoped() || loginStatus() != kLoggedIn) return;
        if (hooks_.startSync) hooks_.startSync();
    });
    KQSystemExtensionPermission::shared().setupCommunicateWithES();
}

void KQAppDelegate::recordUserInfo() {
    auto logger = KQLogRecord::shared().logger();
    if (!logger) return;
    if (auto id = KQPreferences::getUserIDNum(); id && !id->empty()) {
        logger->setUserId(*id);
        logger->addAttribute("C_UserID", *id);
    }
    const std::string name = KQPreferences::lastUsername();
    if (name.empty()) return;
    const auto at = name.find('@');
    if (at != std::string::npos && name.find('@', at + 1) == std::string::npos)
        logger->addAttribute("C_UserDomain", name.substr(at + 1));
    if (auto enciphered = KQStringHelper::AESEncrypt(name, logUserNameKey()))
        logger->addAttribute("C_UserEmail", *enciphered);
}

void KQAppDelegate::updateFolderLocalized() {
    if (!KQPreferences::isFolderLocalizedUpdateNeeded()) return;
    const std::string root = KQPreferences::getLocationSyncRootPath();
    if (root.empty()) return;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_directory(ec) || it->is_symlink(ec)) continue;
        const std::string folder = it->path().string();
        if (!platform::FileManager::exists(folder + "/.localized")) continue;
        KQFileOperation::removeFolderLocalized(folder);
        KQFileOperation::copyFolderLocalized(folder);
    }
}

void KQAppDelegate::updateDrive(const std::function<void(bool)>& completion) {
    // The check waits up to 30 s for the notice host: off the main thread, answered on it.
    platform::Queue::global()->async([completion] {
        auto& notices = KQNoticeManager::shareNoticeManager();
        auto notice = notices.getUpdateNoticeBeforeLogin();
        const bool forced = notice && notice->forceUpdate();
        if (forced) notices.downLoadAndInstall(notice, false);
        platform::Queue::main()->async([completion, forced] { completion(forced); });
    });
}

void KQAppDelegate::tryOpenLoginAfterLaunchDrive() {
    readyForHybrid();
    auto login = [this] {
        if (hooks_.loginKQDrive) hooks_.loginKQDrive();
    };
    if (isNetworkReachable()) {
        login();
        return;
    }
    platform::Queue::main()->after(kLaunchLoginRetryDelay, [login] {
        if (isNetworkReachable()) login();
    });
}

void KQAppDelegate::readyForHybrid() { startPlaceholderOpening(); }

bool KQAppDelegate::applicationShouldHandleReopen(bool) {
    switch (loginStatus()) {
    case kOfflineSession: return false;
    case kLoggedOut:
        if (hooks_.loginKQDrive) hooks_.loginKQDrive();
        return true;
    default:
        if (hooks_.hasOpenDocument && hooks_.hasOpenDocument()) return false;
        if (hooks_.openKQDrivePath) hooks_.openKQDrivePath();
        return true;
    }
}

void KQAppDelegate::openURLs(const std::vector<std::string>& arguments) {
    for (const auto& argument : arguments) {
        // Only this application's own scheme is its to open.
        auto scheme = schemeOf(argument);
        if (!scheme) continue;
        for (auto& c : *scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (*scheme != KQLoginSDK::kURLScheme) continue;
        if (hooks_.openURL) {
            hooks_.openURL(argument);
            continue;
        }
        KQLOG_INFO(kKQLogCategoryLogin, "URL handed to the application, nobody takes it: {}", urlForLog(argument));
    }
}
