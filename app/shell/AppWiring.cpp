#include "app/shell/AppWiring.h"

#include <memory>
#include <mutex>

#include <QCoreApplication>

#include "app/core/KQCommonTool.h"
#include "app/core/KQDevice.h"
#include "app/core/KQFileManager.h"
#include "app/facade/KQServerDataModel.h"
#include "app/api/ModelCoder.h"
#include "app/integration/KQESConnector.h"
#include "app/finder/KQFinderMenuAction.h"
#include "app/localfs/KQFileTypeManager.h"
#include "app/localfs/KQSharePropertyHelper.h"
#include "app/localfs/LocalDeleteGuard.h"
#include "app/finder/KQFinderSyncBridge.h"
#include "app/finder/KQFolderIconManager.h"
#include "app/shared/localfs/KQFinderExtensionHelper.h"
#include "app/log/KQLog.h"
#include "app/logging/KQLogRecord.h"
#include "app/usage/KQClick.h"
#include "app/push/KQLoginManager+MQTT.h"
#include "app/push/KQMqttTopicCommit.h"
#include "app/push/PushServices.h"
#include "app/integration/KQOpenWithBridge.h"
#include "app/sync/executor/KQDispatchSyncAction.h"
#include "app/session/KQLoginCookieManager.h"
#include "app/session/KQLoginManager.h"
#include "app/session/KQLoginSDK.h"
#include "app/shell/KQAppDelegate.h"
#include "app/shell/MigrateShareWindowDocument.h"
#include "app/shell/AppShellPresenter.h"
#include "app/integration/KQSystemExtensionPermission.h"
#include "app/store/KQDBMgr.h"
#include "app/core/KQPreferences.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/store/UploadLimit.h"
#include "app/sync/engine/ConflictPrompt.h"
#include "app/sync/engine/ControllerIntake.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/sync/engine/KQCoreSyncManager.h"
#include "app/sync/executor/KQDispatchSyncAction.h"
#include "app/sync/intake/SyncCommandPort.h"
#include "app/sync/engine/SyncEnvironment.h"
#include "app/sync/engine/SessionServices.h"
#include "app/sync/engine/SyncPassLine.h"
#include "app/nodes/KQMergeFile.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/sync/tree/KQTreeNodeDetermine.h"
#include "app/sync/tree/KQTreeNodeManger.h"
#include "app/sync/tree/TreeManagerLookup.h"
#include "app/transport/KQCommonData.h"
#include "app/transport/KQErrorCodeInfo.h"
#include "app/transport/KQUserInfo.h"
#include "app/ui/history/HistoryWindow.h"
#include "app/ui/items/ItemWindows.h"
#include "app/ui/noticewindows/NoticeWindows.h"
#include "app/ui/updater/KQUpdaterDocument.h"
#include "app/ui/loginlist/KQLoginListWindow.h"
#include "app/ui/preferences/KQPreferenceDocument.h"
#include "app/ui/preferences/KQPreferenceWindow.h"
#include "app/ui/notices/KQAlertManager.h"
#include "app/ui/notices/KQDeleteAlertManager.h"
#include "app/ui/notices/KQNoticeManager.h"
#include "app/ui/notices/KQTipsAlert.h"
#include "app/ui/notices/KQToastManager.h"
#include "app/ui/notices/KQUserNotificationManager.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Localization.h"
#include "platform/notify/DesktopNotifier.h"
#include "platform/system/ReachabilitySource.h"

namespace {

// The file manager's "resynchronize" menu command.
constexpr int64_t kResynchronizeMenuAction = 20;

// The failed-item alert as a desktop notification; posted from a global queue, so a slow or
// missing notification server never holds the caller.
void presentFailedAlert(const std::string& message) {
    platform::Queue::global()->async([message] {
        static std::mutex mutex;
        static std::unique_ptr<platform::DesktopNotifier>* notifier = new std::unique_ptr<platform::DesktopNotifier>();
        std::lock_guard lock(mutex);
        if (!*notifier) *notifier = platform::DesktopNotifier::create({}, nullptr);
        if (!*notifier) {
            KQLOG_ERROR(kKQLogCategoryNotice, "no desktop notifications for the failed alert");
            return;
        }
        platform::DesktopNotifier::Notification note;
        note.appName = KQDevice::sharedDevice().productName();
        note.title = KQDevice::sharedDevice().productName();
        note.body = message;
        (*notifier)->post(note);
    });
}

std::vector<std::optional<std::string>> syncedGroupTopics() {
    std::vector<std::optional<std::string>> topics;
    auto db = KQSyncDataBaseMgr::shareManager().getDBMgr();
    if (!db) return topics;
    if (auto rows = db->getConfigInfoListWithTarget(kKQSyncTargetGroup)) {
        for (const auto& row : *rows) topics.push_back(row.topic());
    }
    return topics;
}

// A first-layer folder's display-name file, by its target.
bool writeRootFolderName(const std::string& folder, int64_t syncType) {
    switch (syncType) {
    case kKQSyncTargetShare: return KQCommonTool::createShareLocalConfigFile(folder);
    case kKQSyncTargetGroup: return KQCommonTool::createGroupLocalConfigFile(folder);
    case kKQSyncTargetPublic: return KQCommonTool::createPublicLocalConfigFile(folder);
    default: return false;
    }
}

// What the engine reaches: the decision takes the change jobs, every job operation runs its
// node's job through a fresh executor, the whole-root messages go to the status relay and
// message 100 to the system extension; the pass and the jobs run against the process's files,
// clock, database and request layers.
std::shared_ptr<const SyncEnvironment> makeSyncEnvironment(KQTreeNodeDetermine& determine) {
    auto environment = std::make_shared<SyncEnvironment>();
    environment->applyJob = [&determine](const std::shared_ptr<KQJobInfo>& job, bool isServer) {
        return isServer ? determine.applyJob_Server(job) : determine.applyJob_Local(job);
    };
    environment->runJob = [](const std::shared_ptr<KQMergeBase>& node) {
        if (auto folder = std::dynamic_pointer_cast<KQMergeFolder>(node))
            KQDispatchSyncAction().syncFolderTask(folder);
        else if (auto file = std::dynamic_pointer_cast<KQMergeFile>(node))
            KQDispatchSyncAction().syncFileTask(file);
    };
    environment->setupSyncPath = [](const std::string& root) { KQFinderSyncBridge::shareBridge().setupSyncPath(root); };
    environment->clearFinderSyncStatus = [] { KQFinderSyncBridge::shareBridge().clearFinderSyncStatus(); };
    // Message 100 goes to the system extension through its connector.
    environment->connectToSystemExtension = [] { KQESConnector::shareInstance().connect(); };
    environment->sendToSystemExtension = [](const std::string& text, uint64_t msgId) {
        KQESConnector::shareInstance().sendMessageToSE(text, msgId);
    };
    // The process's file system, the wall clock, the signed-in user's database and the request
    // layers.
    environment->services = SyncServices::processDefaults();
    return environment;
}

// The command port: the file-manager side of this product (its status relay service) sends menu
// commands. Open while a user is signed in. The file-launch helper has its own channel.
constexpr const char* kMenuCommandPortName = "PlexoDriveApp.SyncMenuCommands";
std::mutex gPortsMutex;
std::vector<std::shared_ptr<SyncCommandPort>> gCommandPorts;

std::shared_ptr<SyncCommandPort> openCommandPort(const char* name, SyncCommandPort::Sender sender,
                                                 const std::filesystem::path& executable) {
    platform::PortOptions options;
    options.peers.executable = executable.string();
    platform::Error error;
    auto port = SyncCommandPort::create(name, sender, options, &error);
    if (!port) KQLOG_ERROR(kKQLogCategorySyncControl, "command port {} not opened: {}", name, error.description());
    return port;
}

void openSyncCommandPorts() {
    const auto contents = platform::Localization::bundleResourcesDirectory().parent_path();
    std::lock_guard lock(gPortsMutex);
    if (!gCommandPorts.empty()) return;
    const std::pair<const char*, std::pair<SyncCommandPort::Sender, std::filesystem::path>> ports[] = {
        {kMenuCommandPortName,
         {SyncCommandPort::Sender::FileManagerMenu,
          contents / "XPCServices/PlexoDriveApp.XPCService.xpc/Contents/MacOS/PlexoDriveApp.XPCService"}},
    };
    for (const auto& [name, what] : ports)
        if (auto port = openCommandPort(name, what.first, what.second)) gCommandPorts.push_back(port);
}

void closeSyncCommandPorts() {
    std::lock_guard lock(gPortsMutex);
    for (auto& port : gCommandPorts) port->invalidate();
    gCommandPorts.clear();
}

}  // namespace

void wireApplication() {
    // Log: the drive log manager is the file sink, the collector's record the remote sink; the
    // record is made first, its batches followed by nobody here.
    KQLogRecord::makeShared(nullptr);
    KQLogSetup();
    // The database owner and its row writer, whose passes nobody here follows.
    KQSyncDataBaseMgr::makeShared(nullptr);

    // The sync core, each part made before the one it is handed to: the tree, the decision and
    // the job manager, then the controller, whose engine works with the three, around the line
    // its passes run in.
    KQCoreSyncEngine::Parts syncCore;
    syncCore.tree = &KQTreeNodeManger::shareManager();
    syncCore.decision = &KQTreeNodeDetermine::shareManager();
    syncCore.jobs = &KQCoreSyncManager::defaultManager();
    auto& controller = KQCoreSyncController::makeShared(syncCore, std::make_shared<SyncPassLine>());

    // The item and notice windows open by type name; the notice manager reaches them through
    // its presenter.
    registerItemWindows();
    registerNoticeWindows();
    registerHistoryWindow();
    {
        KQFinderMenuAction::Presenters menu;
        menu.showShareLink = [](const nlohmann::json& answer, const std::string& path, bool isManageLink) {
            if (auto result = ModelCoder::dictionary(nlohmann::ordered_json::parse(answer.dump())))
                showShareLinkWindow(*result, path, isManageLink);
        };
        menu.fileHistoryOpened = [](const std::shared_ptr<KQMergeBase>& node) { setFileHistoryNode(node); };
        KQFinderMenuAction::setPresenters(std::move(menu));
    }
    {
        auto presenter = std::make_shared<NoticeWindowsPresenter>();
        presenter->stopSyncBlock = [&controller] { controller.stopSyncTask(); };
        presenter->updaterOpener = [](const std::string& main, const std::string& backup) {
            KQUpdaterDocument::showUpdater(main, backup);
        };
        presenter->updaterOpenCheck = [] { return KQUpdaterDocument::openUpdater() != nullptr; };
        KQNoticeManager::shareNoticeManager().setPresenter(presenter);
    }

    // The layers below the tree find its nodes through the tree manager, and the engine
    // through its controller; the command ports hand their commands to the controller.
    installTreeManagerLookup();
    installControllerAsSyncEngineIntake();
    installControllerAsSyncCommandTarget();

    // The request layers and the log upload send the session's cookies and renew its cookie.
    KQLoginCookieManager::installAsSessionCookies();

    // Display-name files take the plain names of groups and shares from the registry.
    KQCommonTool::setGroupNameLookup(
        [](const std::string& name) { return KQCommonData::sharedInstance().getGroupNameWithGroupNameAndId(name); });
    KQCommonTool::setShareNameLookup(
        [](const std::string& name) { return KQCommonData::sharedInstance().getShareNameWithShareNameAndID(name); });

    // The local file layer.
    KQFileManager::setTrashPreparation(KQFileTypeManager::clearReadOnlyMarkerBeforeTrash);
    KQSharePropertyHelper::installTreeNodeExtensionSaver();
    // The watcher reports local deletions to the mass-delete guard, which asks the user through
    // its window and restores through the engine.
    KQDeleteAlertManager::Services guardServices;
    guardServices.isSignedIn = [] { return KQLoginManager::defaultManager().userInfo().has_value(); };
    guardServices.isTreeReady = [] {
        auto delegate = KQTreeNodeManger::shareManager().delegate();
        return !delegate || delegate->isFinishCacheTreeForSync();
    };
    guardServices.startSyncPass = [&controller] { controller.processAfterLoginFinish(); };
    guardServices.resynchronize = [&controller](const std::string& folder) {
        controller.finderMenuTask(folder + "/", kResynchronizeMenuAction);
    };
    guardServices.heldDeletionsFile = []() -> std::string {
        auto db = KQSyncDataBaseMgr::shareManager().getDBMgr();
        if (!db || !db->dbIsOpen() || !db->dbManager()) return "";
        return db->dbManager()->dbPath() + ".held-deletions";
    };
    guardServices.rowCount = [](const std::string& path, bool isFolder) -> size_t {
        const std::string root = KQPreferences::getUrlFormatRootDirectory().value_or("");
        auto db = KQSyncDataBaseMgr::shareManager().getDBMgr();
        if (!isFolder || !db || root.empty() || path.compare(0, root.size(), root) != 0) return 1;
        auto rows = db->getRelateFilesFromFileInfoDB(path.substr(root.size()));
        return rows ? rows->size() : 1;
    };
    guardServices.isSyncIdle = [&controller] { return controller.isReadyForSync() && !controller.isExistSyncTask(); };
    KQDeleteAlertManager::share().setServices(guardServices);
    KQDeleteAlertManager::share().setAlertPresenter(KQTipsAlert::presentDeleteAlert);
    LocalDeleteGuard::install(&KQDeleteAlertManager::share());
    // Badges, the sync root and the order to clear them reach the file manager through the
    // status relay; its menu requests and clicks come back to the bridge.
    KQFinderExtensionHelper::setDelivery([](const std::string& path, uint16_t status) {
        KQFinderSyncBridge::shareBridge().updateSyncStatusWithSyncPath(path, status);
    });

    // The failure text of code 19 reads the limit the service last reported.
    UploadLimit::setProvider([] { return KQUserInfo::singleUserInfo().fileUploadLimitSize(); });

    // The blocking facade and what it asks of the engine, the files and the database.
    KQServerDataModel::installResourceConfigRefresher();
    KQServerDataModel::installPersonalFolderReloader();
    KQServerDataModel::setSyncEngineStoppedCheck([&controller] { return controller.isSyncEngineStoped(); });
    KQClick::setSyncPausedCheck([&controller] { return controller.isSyncEnginePaused(); });
    KQServerDataModel::setPlaceholderCheck(KQFileTypeManager::isSparseFileOf);
    KQServerDataModel::setSyncedGroupTopicsProvider(syncedGroupTopics);

    // The account session: the other-devices window the push sign-in opens.
    KQLoginListWindow::install();
    // The preferences window, opened by its type name.
    KQPreferenceDocument::registerDocumentClass();
    KQPreferenceWindow::install();

    // The push channel: the session's push half, its service calls and the folder topics.
    KQLoginManagerMQTT::install();
    PushServices::install();
    KQMqttTopicCommit::installAsFolderTopicSink();
    // The decision's open-with attributes; its deletions go to the installed mass-delete guard,
    // whose answer is taken on the main thread.
    KQTreeNodeDetermine::Hooks decision;
    decision.pendingOpenWithAttribute = [](const std::string& path) { return KQOpenWithBridge::pendingOpenWithAttribute(path); };
    decision.removeOpenWithAttribute = [](const std::string& path) { return KQOpenWithBridge::removeOpenWithAttribute(path); };
    decision.deleteAlert = [](const std::string& path, int64_t fileNO, bool isFolder, bool isLogoutDel,
                              std::function<void(bool)> complete) {
        LocalDeleteGuard::current().deleteAlert(path, fileNO, isFolder, isLogoutDel, [complete](bool mayDelete) {
            platform::Queue::main()->async([complete, mayDelete] { complete(mayDelete); });
        });
    };
    decision.setIconWithNode = [](const std::shared_ptr<KQMergeBase>& node) { KQFolderIconManager::setIconWithNode(node); };
    decision.shareFolderWithNode = [](const std::shared_ptr<KQMergeBase>& node) { KQFolderIconManager::shareFolderWithNode(node); };
    decision.setReadOnlyIcon = [](const std::shared_ptr<KQMergeBase>& node) { KQFolderIconManager::setReadOnlyIcon(node); };
    decision.setReadAndWriteIcon = [](const std::shared_ptr<KQMergeBase>& node) { KQFolderIconManager::setReadAndWriteIcon(node); };
    KQTreeNodeDetermine::setHooks(decision);
    KQTreeNodeDetermine::setOnlineFileCopyOutAlert([] { KQTipsAlert::showOnlineFileCopyOutAlert(); });
    // The executor's folder icons, open-with attributes and folder renames.
    KQDispatchSyncAction::ItemHooks items;
    items.setReadOnlyIcon = [](const std::shared_ptr<KQMergeFolder>& folder) { KQFolderIconManager::setReadOnlyIcon(folder); };
    items.clearFolderIcon = [](const std::string& path) { KQFolderIconManager::setIconWithImage(std::nullopt, path); };
    items.setFileIconWithNode = [](const std::shared_ptr<KQMergeFile>& file) { KQFolderIconManager::setFileIconWithNode(file); };
    items.migrateDataAfterRenameFolder = [](const std::string& from, const std::string& to) {
        KQFinderSyncBridge::shareBridge().migrateDataAfterRenameFolder(from, to);
    };
    items.pendingOpenWithAttribute = [](const std::string& path) { return KQOpenWithBridge::pendingOpenWithAttribute(path); };
    items.removeOpenWithAttribute = [](const std::string& path) { return KQOpenWithBridge::removeOpenWithAttribute(path); };
    items.removeAllChildrenOpenWithAttribute = [](const std::string& path) {
        return KQOpenWithBridge::removeAllChildrenOpenWithAttribute(path);
    };
    KQDispatchSyncAction::setItemHooks(items);
    // The file-launch helper hears of finished downloads.
    KQDispatchSyncAction::FileJobHooks fileJobs;
    fileJobs.fileDownLoadSuccess = KQOpenWithBridge::fileDownLoadSuccess;
    KQDispatchSyncAction::setFileJobHooks(fileJobs);

    // What the engine and the controller ask of the session and the shell.
    SessionServices::setUserIdProvider([]() -> std::optional<std::string> {
        auto user = KQLoginManager::defaultManager().userInfo();
        if (!user) return std::nullopt;
        return user->userIDNo;
    });
    SessionServices::setLogOutAction([] { KQLoginManager::defaultManager().logOut(); });
    SessionServices::setDomainIdProvider([]() -> std::optional<std::string> {
        auto info = KQLoginManager::defaultManager().loginInfo();
        auto it = info.find("domainID");
        if (it == info.end()) return std::nullopt;
        return it->second.asString();
    });
    SessionServices::setLoginStatusProvider([] { return static_cast<int>(KQAppDelegate::shared().loginStatus()); });
    SessionServices::setMainMenuRefresher([](long total, long finish) {
        KQAppDelegate::shared().refreshMainMenuWithSyncProgressInfo({total, finish});
    });


    // What the user sees. One-button alerts wait in the alert queue and show as dialogs.
    KQAlertManager::shared().setPresenter(KQTipsAlert::presentQueuedAlert);
    KQAlertManager::installAsAlertQueue();
    KQErrorCodeInfo::setAlertPresenter(presentFailedAlert);
    ConflictPrompt::setAlertPresenter(KQTipsAlert::presentConflictAlert);

    // The sync controller with its engine, watcher and queues; logout empties the notices.
    KQCoreSyncController::setUserNotificationClearer([] {
        KQUserNotificationManager::defaultCenter().clearAllUserNotification();
        KQToastManager::sharedManager().clear();
    });
    // Folder notices of the sync helpers become desktop notifications.
    KQUserNotificationManager::installAsNoticeDelivery();
    KQCoreSyncController::setServerNoticeSink([](const KQServerUpdateInfo& info, const void* serverChange) {
        KQToastManager::sharedManager().toastUserNotification(info, serverChange);
    });
    controller.setUnsyncedFilesSource([&jobs = *syncCore.jobs] {
        auto files = jobs.unsynchronizedFiles();
        return std::vector<std::string>(files.begin(), files.end());
    });
    // The executor rewrites a moved first-layer folder's display-name file.
    KQDispatchSyncAction::setRootFolderNameWriter(writeRootFolderName);
    controller.setEnvironment(makeSyncEnvironment(*syncCore.decision));
    controller.init();

    // Before the process ends for a relaunch, the sync side stops and the database is written
    // and closed (checkpoint and encryption), so the next process opens it whole.
    KQCommonTool::setRelaunchPreparation([&controller] { controller.logout(); });
    // Quitting goes through the main loop, whose end runs the termination steps.
    KQCommonTool::setTerminator([] {
        platform::Queue::main()->async([] {
            if (QCoreApplication::instance()) QCoreApplication::quit();
        });
    });
    // The shell: its windows half (the menu and the launch add theirs), the migration window,
    // the guard check of the sign-in chain and the one owner of ended sessions.
    ShellPresenter::install(std::make_shared<AppShellPresenter>());
    MigrateShareWindowDocument::registerClass();
    // One answer to "is the network reachable" for the shell, the session and the push channel.
    {
        auto reachability = std::make_shared<const platform::SystemReachability>();
        KQAppDelegate::setReachabilitySource(reachability);
        KQLoginSDK::sharedSDK()->setReachabilitySource(reachability);
        KQLoginManagerMQTT::shared()->setReachabilitySource(reachability);
    }
    KQPreferenceDocument::setFullDiskAccessCheck(
        [] { return KQSystemExtensionPermission::shared().getFullDiskPermissionStatus(); });
    KQAppDelegate::setPermissionCheck([] { return KQSystemExtensionPermission::shared().checkPermissionForHybrid(false); });
    KQAppDelegate::shared().installSessionExpiryOwner();
}

void startPlaceholderOpening() {
    KQOpenWithBridge::launchOpenWIthApp();
    KQOpenWithBridge::connectToOpenWith();
}

void startSyncAfterSignIn() {
    openSyncCommandPorts();
    KQCoreSyncController::sharedInstance().processAfterLoginFinish();
}

void stopSyncAtLogout() {
    closeSyncCommandPorts();
    KQCoreSyncController::sharedInstance().logout();
}
