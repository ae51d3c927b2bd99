// The tray menu's wiring: the model's facts and effects from the layers below and the shell.
#include <QApplication>
#include <memory>

#include "app/core/KQCommonDef.h"
#include "app/core/KQPreferences.h"
#include "app/integration/KQSystemExtensionPermission.h"
#include "app/log/KQLog.h"
#include "app/usage/KQClick.h"
#include "app/session/KQLoginCookieManager.h"
#include "app/session/KQLoginManager.h"
#include "app/shell/KQAppDelegate.h"
#include "app/shell/KQAppDelegateMainMenu.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/nodes/KQMergeFile.h"
#include "app/transport/KQDomainConfig.h"
#include "app/transport/KQUserInfo.h"
#include "app/ui/documents/KQDocumentController.h"
#include "app/ui/menu/StatusMenuModel.h"
#include "app/ui/menu/StatusMenuTray.h"
#include "app/ui/menu/TrayImages.h"
#include "app/ui/notices/KQAlertManager.h"
#include "app/ui/notices/KQCapacityFormatter.h"
#include "app/ui/notices/KQOpenUrlTool.h"
#include "app/ui/notices/LocalizedFormat.h"
#include "platform/dispatch/Queue.h"
#include "platform/system/Workspace.h"

namespace {

StatusMenuTray* gTray = nullptr;

// The opener may take its time: never on the main thread.
void openInBackground(std::function<void()> open) { platform::Queue::global()->async(std::move(open)); }

// The login item's sign-in steps before the login page.
void openLogin(const StatusMenuShellHooks& hooks) {
    // A pending notice is answered first.
    // Only a popup already open: asking the controller by type would make one.
    for (const auto& document : KQDocumentController::sharedDocumentController().documents()) {
        if (document->fileType() == "KQNoticePopupDocumentType") {
            document->showWindows();
            return;
        }
    }
    auto& app = KQAppDelegate::shared();
    app.setHaveShowAlert(false);
    if (KQPreferences::getUserIDNum()) {
        const std::string last = KQPreferences::lastUsername();
        if (KQPreferences::isAutoRelaunchEnabled()) {
            KQLoginCookieManager::setCookiesFromKeyChain(last);
            KQPreferences::setAutoRelaunchEnabled(false);
        } else if (app.shouldLoginWithCookie() && KQLoginCookieManager::setCookiesFromKeyChain(last)) {
            // signs in with the restored cookies
        } else if (!KQLoginCookieManager::getCookies()) {
            KQLoginCookieManager::cleanUpCookie(last);
        }
    }
    if (hooks.openLoginDocument) hooks.openLoginDocument();
}

StatusMenuModel::Services services(const StatusMenuShellHooks& hooks) {
    StatusMenuModel::Services s;
    s.localized = localizedText;
    s.imageExists = TrayImages::exists;
    s.loginStatus = [] { return KQAppDelegate::shared().loginStatus(); };
    s.setLoginStatusOnly = [](int64_t status) { KQAppDelegate::shared().setLoginStatusOnly(status); };
    s.userName = [] { return KQAppDelegate::shared().sUserName(); };
    s.lastUsername = KQPreferences::lastUsername;
    s.rootFormat = KQPreferences::getUrlFormatRootDirectory;
    s.syncRootPath = KQPreferences::getLocationSyncRootPath;
    s.syncPathExists = KQCommonDef::isExistSyncUrlPath;
    s.isSyncListEmpty = KQSyncDataBaseMgr::isSetingSyncListEmpty;
    s.syncSettingCount = [] {
        auto list = KQSyncDataBaseMgr::getSyncSettingList();
        return list ? list->size() : size_t{0};
    };
    s.hasFailedItems = KQSyncDataBaseMgr::isExistSyncFailedItem;
    s.isSyncEnginePaused = [] { return KQCoreSyncController::sharedInstance().isSyncEnginePaused(); };
    s.isIpRestrict = [] { return KQUserInfo::singleUserInfo().isIpRestrict(); };
    s.currentIp = [] { return KQUserInfo::singleUserInfo().currentIp(); };
    s.firstRunningFile = []() -> std::optional<StatusMenuModel::RunningFile> {
        auto first = KQCoreSyncController::sharedInstance().syncingFiles().firstObject();
        auto file = first ? std::dynamic_pointer_cast<KQMergeFile>(*first) : nullptr;
        if (!file || file->name().empty()) return std::nullopt;
        return StatusMenuModel::RunningFile{file->name(), std::max(file->getSize(1), file->getSize(2))};
    };
    s.formatSize = [](uint64_t bytes) { return KQCapacityFormatter::stringForObjectValue(static_cast<int64_t>(bytes)); };

    s.openFolder = [](const std::string& path) { openInBackground([path] { platform::Workspace::openFile(path); }); };
    s.alert = [](const std::string& message, const std::string& button) {
        KQAlertManager::shared().showAlertWithTitle(message, "", button, nullptr);
    };
    s.openDriveWeb = hooks.openDriveWeb ? hooks.openDriveWeb : openDriveWebPage;
    s.openDocument = [](const std::string& type, const std::optional<std::string>&) {
        KQDocumentController::openDocumentWithType(type, true, false);
    };
    s.processAfterLoginFinish = [] { KQCoreSyncController::sharedInstance().processAfterLoginFinish(); };
    s.pauseSyncTask = [](bool pause) { KQCoreSyncController::sharedInstance().pauseSyncTask(pause); };
    s.openURL = [](const std::string& url) { openInBackground([url] { platform::Workspace::openURL(url); }); };
    s.helpCenterURL = KQCommonDef::getUrlHelpCenterByOSLanguage;
    s.systemSettingURL = KQCommonDef::getUrlSystemSettingByOSLanguage;
    s.openLogin = [hooks] { openLogin(hooks); };
    s.ssoLoginOut = hooks.ssoLoginOut ? hooks.ssoLoginOut : [] {};
    s.cleanUpLastUserCookies = [] { KQLoginCookieManager::cleanUpCookie(KQPreferences::lastUsername()); };
    s.stopSync = [] { KQCoreSyncController::sharedInstance().logout(); };
    s.logoutDidFinish = hooks.logoutDidFinish ? hooks.logoutDidFinish : [] {};
    s.stopMigrateTimer =
        hooks.stopMigrateTimer ? hooks.stopMigrateTimer : [] { KQAppDelegate::shared().stopMigrateTimer(); };
    s.closeAllDocuments = KQDocumentController::closeAllDocuments;
    s.terminate = hooks.terminate ? hooks.terminate : [] { QApplication::quit(); };
    s.closePushSession = [] {
        if (auto push = KQLoginManager::defaultManager().pushChannel()) push->closeMqtt();
    };
    // The check waits on the guard for up to a second: off the main thread, answered on it.
    s.checkPermissionForHybrid = [](std::function<void(bool)> done) {
        platform::Queue::global()->async([done] {
            const bool missing = KQSystemExtensionPermission::shared().checkPermissionForHybrid(true);
            platform::Queue::main()->async([done, missing] { done(missing); });
        });
    };
    s.changeConfigEnv = KQDomainConfig::changeConfigEnv;
    s.relaunchApplication = hooks.relaunchApplication ? hooks.relaunchApplication : [] {};
    s.cancelMenuTracking = [] {
        if (gTray) gTray->cancelTracking();
    };
    s.click = [](const std::string& action, bool hasSender, const std::function<void()>& body) {
        KQClick::perform("KQAppDelegate", action, hasSender, body);
    };
    s.logUserAction = [](const std::string& line) { KQLOG_INFO(kKQLogCategoryUserAction, "{}", line); };
    s.logLogin = [](const std::string& line) { KQLOG_INFO(kKQLogCategoryLogin, "{}", line); };
    return s;
}

}  // namespace

StatusMenuModel& installStatusMenu(StatusMenuShellHooks hooks) {
    static StatusMenuModel* model = nullptr;  // lives until the process ends
    if (model) return *model;
    model = new StatusMenuModel(services(hooks));
    gTray = new StatusMenuTray(*model);
    model->setObserver([] { gTray->refresh(); });
    model->initMainMenuStatus();
    model->configMenuLanguage();
    StatusMenuModel::setInstalled(model);
    return *model;
}

void installStatusMenuHooks(StatusMenuShellHooks shellHooks) {
    auto& hooks = KQAppDelegate::shared().hooks();
    hooks.initMainMenuStatus = [shellHooks] { installStatusMenu(shellHooks); };
    auto withMenu = [](auto&& body) {
        if (auto* menu = StatusMenuModel::installed()) body(*menu);
    };
    hooks.configMenuLanguage = [withMenu] { withMenu([](StatusMenuModel& m) { m.configMenuLanguage(); }); };
    hooks.setLoginMenuItemEnable = [withMenu](bool on) {
        withMenu([on](StatusMenuModel& m) { m.setLoginMenuItemEnable(on); });
    };
    hooks.loginKQDrive = [withMenu] { withMenu([](StatusMenuModel& m) { m.loginKQDrive(false); }); };
    hooks.openKQDrivePath = [withMenu] { withMenu([](StatusMenuModel& m) { m.openKQDrivePath(false); }); };
    hooks.hasOpenDocument = [] { return !KQDocumentController::sharedDocumentController().documents().empty(); };
}

void openDriveWebPage() {
    KQOpenUrlTool::openWebUrl(KQOpenUrlTool::kTransferUrlFormat, KQOpenUrlTool::driveWebUrl(), true);
}
