// The sign-in chain: from the login page through the two sign-in notifications to the start of
// synchronisation.
#include <chrono>

#include "app/api/KQNetwork.h"
#include "app/api/KQUserConfig.h"
#include "app/core/KQCommonDef.h"
#include "app/core/KQPreferences.h"
#include "app/integration/KQSystemExtensionPermission.h"
#include "app/shared/localfs/ArchivedText.h"
#include "app/shared/localfs/KQFileExtraPropertyHelper.h"
#include "app/shared/localfs/KQXattrNames.h"
#include "app/logging/KQDriveLogMgr.h"
#include "app/log/KQLog.h"
#include "app/session/KQLogin.h"
#include "app/session/KQLoginCookieManager.h"
#include "app/session/KQLoginManager.h"
#include "app/session/KQLoginSDK.h"
#include "app/shell/KQAppDelegate.h"
#include "app/shell/MigrateShareWindowDocument.h"
#include "app/shell/ShellPresenter.h"
#include "app/store/KQDBMgr.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/migration/KQFilesMigrationHelper.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/localfs/KQWatchFileSystemMgr.h"
#include "app/shell/AppWiring.h"
#include "app/transport/KQUserInfo.h"
#include "app/ui/documents/KQDocumentController.h"
#include "app/ui/notices/KQNoticeManager.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Localization.h"
#include "platform/system/CallStack.h"

namespace {

std::string text(const std::string& key) { return platform::Localization::main().localizedString(key); }
ShellPresenter& ui() { return ShellPresenter::shared(); }

void onMain(platform::Block block) {
    if (platform::Queue::isMainThread())
        block();
    else
        platform::Queue::main()->async(std::move(block));
}

// The sync root's owner: the user id number kept in its attribute.
std::optional<std::string> rootOwner(const std::string& root) {
    auto owner = KQFileExtraPropertyHelper::getExtraProperty<ArchivedText>(root, kq_xattr::kRootUserId);
    if (!owner) return std::nullopt;
    return owner->value;
}

bool permissionMissing() { return KQAppDelegate::permissionCheck()(); }

void clearLocalSyncState(bool failedItemsToo) {
    KQLOG_INFO(kKQLogCategoryRootFolderMissing, "user syncpath is missing with last username\xEF\xBC\x9A{}",
               KQPreferences::lastUsername());
    if (auto db = KQSyncDataBaseMgr::shareManager().getDBMgr()) {
        db->deleteAllItemsFromFileInfo();
        db->setLastSyncTime(std::nullopt, true);
        if (failedItemsToo) db->removeAllFailItems();
    }
}

}  // namespace

void KQAppDelegate::loginKQDrive() { openLogin(); }

void KQAppDelegate::openLogin() {
    if (auto popup = KQDocumentController::sharedDocumentController().documents(); !popup.empty()) {
        for (const auto& document : popup) {
            if (document->fileType() == "KQNoticePopupDocumentType") {
                document->showWindows();
                ui().activateApplication();
                return;
            }
        }
    }
    setHaveShowAlert(false);
    // The keychain copy after an automatic relaunch, or whenever the held cookies may be used.
    const bool relaunched = KQPreferences::isAutoRelaunchEnabled();
    if (relaunched || shouldLoginWithCookie()) KQLoginCookieManager::setCookiesFromKeyChain(KQPreferences::lastUsername());
    if (relaunched) KQPreferences::setAutoRelaunchEnabled(false);
    openLoginDocument();
}

void KQAppDelegate::openLoginDocument() {
    std::string stack;
    for (const auto& frame : platform::callStackSymbols()) stack += frame + "\n";
    KQLogInfo(kKQLogCategoryLogin, "openLoginDocument:\n" + stack);
    KQLoginSDK::sharedSDK()->showLoginPageWith(std::nullopt, nullptr);
    platform::Queue::main()->async([] { ui().activateApplication(); });
}

void KQAppDelegate::ssoLoginFinished(const platform::Notification& notification) {
    if (!platform::Queue::isMainThread()) {
        // The record the object points at lives only as long as the post.
        platform::Notification copy = notification;
        std::optional<KQLogin> login;
        if (notification.object) login = *static_cast<const KQLogin*>(notification.object);
        platform::Queue::main()->async([this, copy, login]() mutable {
            copy.object = login ? &*login : nullptr;
            ssoLoginFinished(copy);
        });
        return;
    }
    if (ui().isNewDriveExist()) {
        // The question may outlive the post: the record goes with the answer.
        platform::Notification copy = notification;
        std::optional<KQLogin> login;
        if (notification.object) login = *static_cast<const KQLogin*>(notification.object);
        ui().confirmNewDriveMove([this, copy, login](bool move) mutable {
            if (move) {
                ui().relaunchNewDriveApplication();
                return;
            }
            copy.object = login ? &*login : nullptr;
            loginFinished(copy);
        });
        return;
    }
    loginFinished(notification);
}

void KQAppDelegate::loginFinished(const platform::Notification& notification) {
    if (!notification.object) return;
    const KQLogin login = *static_cast<const KQLogin*>(notification.object);
    KQDriveLogMgr::cleanOverTimeLogs();
    KQPreferences::setUserIDNum(login.userIDNo);
    KQPreferences::addUsername(login.userID);
    KQPreferences::setDomainID(login.domainID);
    if (auto remember = notification.userInfo.find("isRememberId");
        remember != notification.userInfo.end() && remember->second.boolValue())
        KQPreferences::setAutoLoginEnabled(true);
    platform::Queue::global()->async([this, login] {
        KQNoticeManager::shareNoticeManager().requestNoticeList();
        KQNetwork::getUserConfigWithSuccess(
            [this, login](const KQUserConfig&) {
                KQLoginSDK::sharedSDK()->checkAcl();
                checkUpdate(login);
            },
            [this, login](const platform::Error& error) {
                if (error.code() != 5202) KQLoginSDK::sharedSDK()->checkAcl();
                checkUpdate(login);
            });
    });
}

void KQAppDelegate::checkUpdate(const KQLogin& login) {
    onMain([login] {
        ui().checkSignedInUpdate(login, [login] { KQLoginManager::defaultManager().ssoLoginFinished(login); });
    });
}

void KQAppDelegate::loginDidFinish(const platform::Notification&) {
    KQSystemExtensionPermission::shared().connectSystemExtensionIfNeed();
    KQCoreSyncController::sharedInstance().stopSyncTask();
    platform::Queue::main()->async([this] {
        ui().reloadStatusMenuItems();
        setCallLoginMethod(false);
        setLoginStatus(kLoggedIn);
        auto info = KQLoginManager::defaultManager().loginInfo();
        auto loginID = info.count("loginID") ? info.at("loginID").asString() : std::nullopt;
        if (!loginID) {
            KQLOG_ERROR(kKQLogCategoryLogin, "push login finished without a login name");
            return;
        }
        setSUserName(*loginID);
        KQPreferences::addUsername(*loginID);
        if (!KQSyncDataBaseMgr::shareManager().setupDatabaseWithUser(*loginID, KQPreferences::getUserIDNum()))
            KQLOG_ERROR(kKQLogCategoryLogin, "the user's database did not open");
        if (!KQUserInfo::singleUserInfo().isUserivatefolder()) KQCoreSyncController::sharedInstance().removePrivateFolder();
        if (!KQFilesMigrationHelper::startMigrationFileTask()) {
            showPlexoDriveMissAlert();
            return;
        }
        // Whether the shared folders still need their migration asks the service for their list:
        // the question goes to a global queue while the tray shows the sign-in under way, and the
        // sign-in goes on on the main queue when the answer comes, unless it was left meanwhile.
        ui().setStatusImage(ShellPresenter::StatusImage::Login);
        ui().setSyncStatusRow("ic_cloud", text("tray_syncinfo_checking"), sUserName());
        const uint64_t attempt = ++signInAttempt_;
        platform::Queue::global()->async([this, attempt] {
            const bool needed = KQFilesMigrationHelper::checkShareFolderNeedMigrate();
            platform::Queue::main()->async([this, attempt, needed] {
                if (attempt != signInAttempt_ || loginStatus() != kLoggedIn) return;
                continueSignIn(needed);
            });
        });
    });
}

void KQAppDelegate::continueSignIn(bool shareFolderMigrationNeeded) {
    if (shareFolderMigrationNeeded) {
        permissionMissing();
        ui().setStatusImage(ShellPresenter::StatusImage::Login);
        ui().refreshMainMeunWithSyncStatus(0);
        ui().setSyncStatusRow("ic_cloud", text("mig_status_ongoing"), sUserName());
        ui().refreshMainMenuShareMigrate(false);
        auto window = KQDocumentController::openDocumentWithType(KQMigrateShareDocument::kDocumentType, true);
        ui().activateApplication();
        const auto start = std::chrono::system_clock::now();
        platform::Queue::global()->async([this, window, start] {
            KQFilesMigrationHelper::startMigrateShareFolder(
                [window](double total, double complete) {
                    platform::Queue::main()->async([window, total, complete] {
                        if (auto progress = MigrateShareWindowDocument::stateOf(window)) {
                            progress->setTotalCount(total);
                            progress->setCompleteCount(complete);
                            progress->updateMigrateProgress();
                        }
                    });
                },
                [this, window, start](bool success) {
                    platform::Queue::main()->async(
                        [this, window, start, success] { shareFolderMigrationEnded(window, start, success); });
                });
        });
        return;
    }
    processAfterLoginSuc();
    processAfterDidLoginBlock();
    KQPreferences::setUsedDrive(true);
    KQLoginManager::defaultManager().getAdminConfig();
}

void KQAppDelegate::shareFolderMigrationEnded(const std::shared_ptr<KQDocument>& window,
                                              std::chrono::system_clock::time_point start, bool success) {
    KQLogInfo(kKQLogCategoryFileMigration, success ? "migrate success" : "migrate failed");
    if (loginStatus() != kLoggedIn) return;
    // The window stays at least its minimum time from its opening.
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
        start + timing().migrationWindowMinimum - std::chrono::system_clock::now());
    if (remaining.count() <= 0) {
        shareFolderMigrateComplete(window);
        return;
    }
    migrateTimer_ = platform::WorkItem::create([this, window] {
        migrateTimer_.reset();
        shareFolderMigrateComplete(window);
    });
    migrateTimer_->dispatchAfter(platform::Queue::main(), remaining);
}

void KQAppDelegate::stopMigrateTimer() {
    if (!migrateTimer_) return;
    migrateTimer_->cancel();
    migrateTimer_.reset();
}

void KQAppDelegate::shareFolderMigrateComplete(const std::shared_ptr<KQDocument>& window) {
    if (window) window->close();
    if (loginStatus() != kLoggedIn) return;
    ui().stopShareFolderMigrate();
    KQSyncDataBaseMgr::shareManager().reloadSyncConfig();
    processAfterLoginSuc();
    processAfterDidLoginBlock();
}

void KQAppDelegate::processAfterLoginSuc() {
    ui().refreshMainMenuAfterLogin();
    if (KQPreferences::isUsedDrive()) {
        ChooseFolderFinished();
    } else {
        clearLocalSyncState(false);
        if (permissionMissing()) {
            ui().refreshMainMenuAfterNoPermission();
            KQDocumentController::openDocumentWithType(KQDocumentController::kPreferenceDocumentType, true, false);
            return;
        }
        ui().showSyncStatusMenuItem(true);
        ui().setStatusImage(ShellPresenter::StatusImage::Login);
        ui().setSyncStatusRow("ic_cloud", text("tray_syncinfo_nofolder"), sUserName());
        // A Linux file manager has no sync extension to turn on.
        KQDocumentController::openDocumentWithType(KQDocumentController::kPreferenceDocumentType, true, false);
    }
    if (KQPreferences::isAutoLoginEnabled()) KQLoginCookieManager::saveCookieDataToKeyChain(KQPreferences::lastUsername());
}

void KQAppDelegate::processAfterDidLoginBlock() {
    ui().refreshMainMeunWithSyncStatus(0);
    if (!permissionMissing()) return;
    ui().refreshMainMenuAfterNoPermission();
    if (KQPreferences::isUsedDrive()) {
        if (KQPreferences::systemExtensionGuideDisplayed()) return;
        KQDocumentController::openDocumentWithType("KQSystemExtensionGuideDocumentType", true);
    }
    KQPreferences::setSystemExtensionGuideDisplayed(true);
}

void KQAppDelegate::ChooseFolderFinished() {
    const auto root = KQPreferences::getUrlFormatRootDirectory();
    if (permissionMissing()) {
        ui().refreshMainMenuAfterNoPermission();
        return;
    }
    if (root) {
        if (!KQCommonDef::isExistSyncUrlPath(*root)) {
            showPlexoDriveMissAlert();
            return;
        }
        const auto me = KQPreferences::getUserIDNum().value_or("");
        const auto owner = rootOwner(*root);
        if (!owner) {
            ArchivedText value(me);
            if (!KQFileExtraPropertyHelper::pendingExraAttribute(*root, &value, kq_xattr::kRootUserId))
                KQLOG_ERROR(kKQLogCategoryRootFolderMissing, "the sync root's owner was not written");
        } else if (*owner != me) {
            showPlexoDriveMissAlert();
            return;
        }
    }
    checkStorageSence();
    prepareForLaunchSync();
}

void KQAppDelegate::prepareForLaunchSync() {
    int64_t missingType = 4;
    bool missing = false;
    KQCoreSyncController::sharedInstance().checkRootFolderMissing([&](int64_t target, bool isMissing) {
        missing = isMissing;
        if (isMissing) missingType = target;
    });
    if (missing) {
        platform::Notification note;
        note.name = KQWatchFileSystemMgr::kFirstLayerRootFolderChange;
        note.userInfo = {{"syncType", platform::Value(missingType)}};
        dissmissedFirstLayerRootFolderLocation(note);
        return;
    }
    startSyncAfterSignIn();
    ui().refreshMainMenuWithPauseStatue(false);
    ui().refreshMainMenuAfterFailureListsChanged();
    ui().refreshMainMenuAfterRootFolderChanged();
}

void KQAppDelegate::startSync() {
    if (KQPreferences::isUsedDrive()) {
        KQLogInfo(kKQLogCategoryLogin, "start sync after systemExtension connected");
        ui().refreshMainMeunWithSyncStatus(0);
        ChooseFolderFinished();
        return;
    }
    ui().setStatusImage(ShellPresenter::StatusImage::Login);
    ui().setSyncStatusRow("ic_cloud", text("tray_syncinfo_nofolder"), sUserName());
}

long KQAppDelegate::askForNewSyncFolder() {
    ShellPresenter::Alert alert{text("sync folder changed alert title"), text("sync folder changed alert content"),
                                text("sync folder changed alert set button"),
                                text("sync folder changed alert cancel button")};
    ui().activateApplication();
    const long answer = ui().runAlert(alert);
    if (answer == ShellPresenter::kFirstButton)
        KQDocumentController::openDocumentWithType(KQDocumentController::kPreferenceDocumentType, true, false);
    return answer;
}

void KQAppDelegate::showPlexoDriveMissAlert() {
    clearLocalSyncState(true);
    KQPreferences::removeUrlFormatRootDirectory();
    ui().refreshMainMenuWithSyncConfigEmpted(true);
    if (haveShowAlert()) return;
    ui().setSyncStatusRow("ic_cloud", text("tray_syncinfo_nofolder"), sUserName());
    setHaveShowAlert(true);
    if (askForNewSyncFolder() != ShellPresenter::kFirstButton) ui().refreshMainMenuAfterRootFolderChanged();
    setHaveShowAlert(false);
}
