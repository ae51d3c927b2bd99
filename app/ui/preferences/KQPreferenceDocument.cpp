/*
 * Drives the preferences window: its switches, the list of other logged-in devices, and the sync
 * settings with their OK and Cancel paths. The window comes from a factory set from outside, so
 * window_ can be null and is tested before use. Background work returns to the main queue with a
 * weak reference, so it does not keep the document alive. OK checks disk access, path and
 * selection, then startSyncWithSyncPath prepares or moves the root folder before it queues the
 * sync start. User actions gather in logArray_ and are written as one record when close() runs.
 */
#include "app/ui/preferences/KQPreferenceDocument.h"

#include <mutex>

#include "app/api/KQNetwork.h"
#include "app/core/KQCommonDef.h"
#include "app/core/KQCommonTool.h"
#include "app/core/KQDateHelper.h"
#include "app/core/KQPreferences.h"
#include "app/facade/KQServerDataModel.h"
#include "app/shared/core/AppHooks.h"
#include "app/shared/core/KQBaseCoding.h"
#include "app/integration/KQSystemExtensionPermission.h"
#include "app/shared/localfs/KQFileExtraPropertyHelper.h"
#include "app/shared/localfs/KQFileExtraTool.h"
#include "app/shared/localfs/KQXattrNames.h"
#include "app/log/KQLog.h"
#include "app/session/KQLoginCookieManager.h"
#include "app/session/LoginDevices.h"
#include "app/session/KQLoginManager.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/sync/engine/SyncRootMove.h"
#include "app/transport/KQUserInfo.h"
#include "app/ui/preferences/KQSyncLocation.h"
#include "platform/dispatch/Queue.h"
#include "platform/fs/FileManager.h"
#include "platform/fs/FileSystem.h"
#include "platform/system/Workspace.h"
#include "platform/text/Normalization.h"

namespace {
using Json = nlohmann::json;

// Guards the window factory, the full-disk access check and gFullDiskAccessGiven. It is not
// recursive, so the stored functions are copied under the lock and called after it is released.
std::mutex gMutex;
KQPreferenceDocument::WindowFactory& windowFactory() {
    // Created on first use and not deleted, so it works whatever the order of static
    // initialisation and is still there during static destruction.
    static auto* f = new KQPreferenceDocument::WindowFactory();
    return *f;
}
// The constant exists for its initialiser, which registers the hook at start-up; the hook reports
// whether a factory has been set.
const bool gWindowHook = AppHooks::add("preferences window", [] {
    std::lock_guard lock(gMutex);
    return static_cast<bool>(windowFactory());
});
std::function<bool()>& fullDiskAccess() {
    static auto* f = new std::function<bool()>([] { return KQSystemExtensionPermission::shared().getFullDiskPermissionStatus(); });
    return *f;
}
// fullDiskAccess() holds a callable even by default, so testing it can't tell whether a check was
// given from outside; this flag can.
bool gFullDiskAccessGiven = false;
const bool gFullDiskAccessHook = AppHooks::add("preferences full-disk access check", [] {
    std::lock_guard lock(gMutex);
    return gFullDiskAccessGiven;
});

// The signed-in user's id as the root folder's owner mark.
class RootOwner : public KQBaseCoding {
public:
    explicit RootOwner(std::string id = {}) : id_(std::move(id)) {}
    const char* codingClassName() const override { return "NSString"; }
    void codeFields(Coder& coder) override { coder.field("string", id_); }

private:
    std::string id_;
};

// Replaces the first "%@" only: "failed %@" with "timeout" gives "failed timeout". A format
// without the mark comes back unchanged and the value is dropped.
std::string fmt1(const std::string& format, const std::string& value) {
    const auto at = format.find("%@");
    return at == std::string::npos ? format : format.substr(0, at) + value + format.substr(at + 2);
}
// An accented letter can be stored as one code point or as a letter plus a combining mark. Paths
// are brought to the decomposed form before comparison, so the two spellings count as equal.
std::string nfd(const std::string& s) { return platform::Normalization::nfd(s); }
}  // namespace

const std::vector<int32_t>& KQPreferenceDocument::storageSenseDays() {
    // The first entry is also the fallback of storageSenseItem, so the order matters.
    static const std::vector<int32_t> days{1, 14, 30, 60};
    return days;
}

void KQPreferenceDocument::setWindowFactory(WindowFactory factory) {
    std::lock_guard lock(gMutex);
    windowFactory() = std::move(factory);
}

void KQPreferenceDocument::setFullDiskAccessCheck(std::function<bool()> check) {
    std::lock_guard lock(gMutex);
    // Read before check is moved from in the next statement. An empty function puts the default
    // check back and clears the flag.
    gFullDiskAccessGiven = static_cast<bool>(check);
    fullDiskAccess() = check ? std::move(check)
                             : std::function<bool()>([] { return KQSystemExtensionPermission::shared().getFullDiskPermissionStatus(); });
}

void KQPreferenceDocument::registerDocumentClass() {
    // The document must be owned by a shared_ptr: closeNow calls shared_from_this and the
    // asynchronous callbacks rely on weakSelf.
    KQDocumentController::registerDocumentClass(kClassName, [] { return std::make_shared<KQPreferenceDocument>(); });
}

KQPreferenceDocument::KQPreferenceDocument() = default;

KQPreferenceDocument::~KQPreferenceDocument() = default;

// An empty result means either that the login state is not 2 or that the request failed; only the
// failure is logged.
std::optional<KQStorage> KQPreferenceDocument::loadCapacityInfo() {
    if (KQLoginManager::defaultManager().loginState() != 2) return std::nullopt;
    platform::Error error;
    auto storage = KQNetwork::getStorageAndReturnError(&error);
    if (!storage) KQLogInfo(kKQLogCategoryApiResult, fmt1("getStorageAndReturnError %@", error.description()));
    return storage;
}

void KQPreferenceDocument::requestCapacityInfo() {
    // The request blocks: never on the main thread.
    platform::Queue::global()->async([weak = weakSelf()] {
        // Needs no document: loadCapacityInfo is static, so a slow request does not prolong the
        // document's life.
        auto storage = loadCapacityInfo();
        platform::Queue::main()->async([weak, storage] {
            auto self = weak.lock();
            // The document can still be alive after close(), so closed_ is tested as well as the
            // weak reference. A failed request leaves the earlier storage_ value in place.
            if (!self || self->closed_ || !storage) return;
            self->storage_ = storage;
            if (self->window_) self->window_->storageChanged();
        });
    });
}

void KQPreferenceDocument::makeWindowControllers() {
    if (window_) return;
    // Sent before the window exists. The answer is posted to the main queue, so when this runs on
    // the main thread it is handled after window_ has been set.
    requestCapacityInfo();
    WindowFactory make;
    {
        std::lock_guard lock(gMutex);
        // Copied so that the factory runs without gMutex; a factory that reached setWindowFactory
        // while the lock was held would deadlock.
        make = windowFactory();
    }
    if (make) window_ = make(*this);
}

void KQPreferenceDocument::showWindows() {
    makeWindowControllers();
    if (window_) window_->show();
}

bool KQPreferenceDocument::onlyInformation() {
    // The notice manager reports no forced update here; only the session decides.
    return KQLoginManager::defaultManager().loginInfo().empty();
}

void KQPreferenceDocument::refreshPersonalFolder() {
    if (KQLoginManager::defaultManager().loginState() != 2) return;
    // The reload waits for the user configuration: on a global queue; the window hears of a change.
    const bool before = KQUserInfo::singleUserInfo().isUserivatefolder();
    platform::Queue::global()->async([weak = weakSelf(), before] {
        KQServerDataModel::loadUsePrivateFolder();
        // The window is told only of a real change: false before and true after the reload
        // notifies it, true and true does not.
        if (KQUserInfo::singleUserInfo().isUserivatefolder() == before) return;
        platform::Queue::main()->async([weak] {
            auto self = weak.lock();
            if (self && !self->closed_ && self->window_) self->window_->personalFolderChanged();
        });
    });
}

int KQPreferenceDocument::windowDidLoad() {
    refreshPersonalFolder();
    // Reloaded before the list is read, so that configList_ starts from the current configuration.
    // That list is the baseline against which compareSyncListWhetherChange judges the selection.
    KQSyncDataBaseMgr::shareManager().reloadSyncConfig();
    auto rows = KQSyncDataBaseMgr::getSyncSettingList();
    configList_ = rows ? *rows : std::vector<KQLocalSyncInfo>{};
    const int days = KQPreferences::storageSenseTime();
    // Gives selectedDays_ a usable value even while the feature is off: a stored 0 becomes 1,
    // which toggleOption then writes when the switch is turned on.
    selectedDays_ = storageSenseItem();
    (void)days;
    currentSelectType_ = onlyInformation() ? Info : SyncSetting;
    return currentSelectType_;
}

const char* KQPreferenceDocument::identifierForType(int page) {
    switch (page) {
        case General: return "general";
        case SyncSetting: return "syncSetting";
        case FileNoti: return "fileNoti";
        case Faq: return "faq";
        default: return "info";
    }
}

void KQPreferenceDocument::prepareContentForToolbarItemIdentifier(const std::string& identifier) {
    if (identifier == "general") {
        requestLoginList();
    } else if (identifier == "syncSetting") {
        // Reads the baseline again when the page is opened, so later comparisons use the rows
        // stored at that moment. A missing list becomes an empty one.
        auto rows = KQSyncDataBaseMgr::getSyncSettingList();
        configList_ = rows ? *rows : std::vector<KQLocalSyncInfo>{};
    }
}

// ---- Switches ----

bool KQPreferenceDocument::switchState(int tag) {
    switch (tag) {
        case AutoRun: return KQPreferences::isAutoRunEnabled();
        case AutoLogin: return KQPreferences::isAutoLoginEnabled();
        case AutoKickOut: return KQPreferences::isAutoKickOutEnabled();
        case HideDock: return KQPreferences::isDockHideEnabled();
        case LockNoti: return KQPreferences::isLockNotificationEnable();
        case UpdateNoti: return KQPreferences::isUpdateSyncNotificationEnable();
        // One stored number serves as both switch and interval: 0 means off, and 1 or more means
        // on with that many days.
        case StorageSense: return KQPreferences::storageSenseTime() >= 1;
        case DeleteNoti: return KQPreferences::isDeleteAlertEnable();
        default: return false;
    }
}

// Maps the stored number to an offered choice: 30 gives 30, while 0 or 7, which are not in the
// list, give 1.
int KQPreferenceDocument::storageSenseItem() {
    const int32_t stored = KQPreferences::storageSenseTime();
    for (int32_t d : storageSenseDays())
        if (d == stored) return d;
    return storageSenseDays().front();
}

void KQPreferenceDocument::toggleOption(int tag, bool on) {
    const std::string state = on ? "1" : "0";
    switch (tag) {
        case AutoRun:
            KQPreferences::setAutoRunEnabledSM(on);
            appendLog("set auto run enable: " + state);
            break;
        case AutoLogin:
            // This alert only informs: its response is ignored and the setting below is applied
            // without waiting for it.
            if (window_) window_->showAlert(on ? Alert::AutoLoginOn : Alert::AutoLoginOff, [](int) {});
            KQPreferences::setAutoLoginEnabled(on);
            // The keychain cookie follows the switch under the last user name, so turning
            // automatic login off also removes the stored login.
            if (on)
                KQLoginCookieManager::saveCookieDataToKeyChain(KQPreferences::lastUsername());
            else
                KQLoginCookieManager::deleteCookieDataFromKeyChain(KQPreferences::lastUsername());
            appendLog("set auto login enable: " + state);
            break;
        case AutoKickOut:
            appendLog("set auto kickout enable: " + state);
            // Turning it off takes effect at once. Turning it on must be confirmed, because it
            // also logs out the other devices.
            if (!on) {
                KQPreferences::setAutoKickOutEnabled(false);
                break;
            }
            // Without a window nobody can confirm, so the preference stays as it was.
            if (!window_) break;
            window_->showAlert(Alert::AutoKickOutOthers, [weak = weakSelf()](int response) {
                auto self = weak.lock();
                if (!self) return;
                if (response != kFirstResponse) {
                    // The preference has not been written yet, so only the switch on screen has to
                    // go back.
                    if (self->window_) self->window_->setSwitch(AutoKickOut, false);
                    return;
                }
                KQPreferences::setAutoKickOutEnabled(true);
                // The result is ignored and the device list is loaded again either way, so the
                // table shows what the server reports and not what was asked for.
                KQLoginManager::defaultManager().kickOutAll([weak](const std::optional<platform::Error>&) {
                    platform::Queue::main()->async([weak] {
                        if (auto self = weak.lock()) self->loginListChanged();
                    });
                });
            });
            break;
        case HideDock:
            // No Dock here: the setting is kept for the desktops that read it.
            KQPreferences::setDockHideEnabled(on);
            appendLog("set hide from dock enable: " + state);
            break;
        case LockNoti:
            KQPreferences::setLockNotificationEnable(on);
            appendLog("set show lock notification enable: " + state);
            break;
        case UpdateNoti:
            KQPreferences::setUpdateSyncNotificationEnable(on);
            appendLog("set show file update notification enable: " + state);
            break;
        case StorageSense: {
            // Off stores 0 but leaves selectedDays_ alone: with 30 chosen, off writes 0 and the
            // next on writes 30 again.
            const int32_t days = on ? selectedDays_ : 0;
            KQPreferences::setStorageSenseTime(days);
            appendLog("set storage sense time to " + std::to_string(days) + " days");
            break;
        }
        case DeleteNoti:
            KQPreferences::setDeleteAlertEnable(on);
            appendLog("set show delete notification enable: " + state);
            break;
        default:
            break;
    }
}

void KQPreferenceDocument::storageSenceButtonPressed(int32_t days) {
    // Remembered as well as stored, so that turning the switch off and on brings this choice back.
    selectedDays_ = days;
    KQPreferences::setStorageSenseTime(days);
    appendLog("set storage sense time to " + std::to_string(days) + " days");
}

// ---- Other devices ----

void KQPreferenceDocument::requestLoginList() {
    // One request at a time: opening the page again while a list is on its way starts no second
    // load. The flag is cleared on the main queue after failure too, so a later visit can ask
    // again.
    if (isGettingLoginList_) return;
    isGettingLoginList_ = true;
    LoginDevices::loadOthers([weak = weakSelf()](bool, const std::vector<LoginEntry>& list) {
        // The list is copied into the task because the reference may not outlive the callback.
        platform::Queue::main()->async([weak, list] {
            auto self = weak.lock();
            if (!self) return;
            self->installLoginList(list);
            self->isGettingLoginList_ = false;
        });
    });
}

// Does not use isGettingLoginList_, so the reload after a logout is not dropped while an earlier
// request is running. A failed load keeps the list already shown.
void KQPreferenceDocument::loginListChanged() {
    LoginDevices::loadOthers([weak = weakSelf()](bool ok, const std::vector<LoginEntry>& list) {
        platform::Queue::main()->async([weak, ok, list] {
            auto self = weak.lock();
            if (!self) return;
            if (ok) self->installLoginList(list);
        });
    });
}

void KQPreferenceDocument::installLoginList(const std::vector<LoginEntry>& list) {
    // A list that arrives after close() is dropped.
    if (closed_) return;
    loginArr_ = list;
    if (window_) window_->devicesChanged();
}

void KQPreferenceDocument::kickOutWithUserInfo(const LoginEntry& device) {
    LoginDevices::kickOut(device, [weak = weakSelf()] {
        platform::Queue::main()->async([weak] {
            if (auto self = weak.lock()) self->loginListChanged();
        });
    });
}

// An empty list still takes the height of one row: 0 devices give one row, 3 devices give three.
int KQPreferenceDocument::devicesTableHeight() const {
    return kDeviceRowHeight * static_cast<int>(loginArr_.empty() ? 1 : loginArr_.size());
}

// ---- Sync settings ----

bool KQPreferenceDocument::settingChanged(const std::optional<std::string>& path,
                                          const std::optional<Json>& selected) const {
    // A missing path is not compared, while a given path counts as changed if no root is stored
    // yet. The folder list matters only when the path is the same.
    if (path) {
        const auto stored = KQPreferences::getUrlFormatRootDirectory();
        if (!stored || nfd(*path) != nfd(*stored)) return true;
    }
    return selected ? compareSyncListWhetherChange(selected) : false;
}

bool KQPreferenceDocument::compareSyncListWhetherChange(const std::optional<Json>& selected) const {
    // A missing selection or one that is not an array counts as unchanged, so it raises no
    // question to the user.
    if (!selected || !selected->is_array()) return false;
    // With equal counts and distinct paths, searching in one direction is enough, and order plays
    // no part. Stored A, B against selected B, A is unchanged; against A, C it is changed, because
    // C is not found.
    if (selected->size() != configList_.size()) return true;
    for (const auto& record : *selected) {
        const std::string full = nfd(record.value("fullPath", std::string()));
        bool found = false;
        for (const auto& row : configList_)
            if (row.serverPath() && nfd(*row.serverPath()) == full) {
                found = true;
                break;
            }
        if (!found) return true;
    }
    return false;
}

void KQPreferenceDocument::okButttonClick() {
    appendLog("click OK button");
    if (!window_ || !syncPage_) return;
    bool access;
    {
        std::function<bool()> check;
        {
            std::lock_guard lock(gMutex);
            // Copied out so that the check, which may be slow or call back into this class, runs
            // without gMutex.
            check = fullDiskAccess();
        }
        access = check();
    }
    if (!access) {
        window_->showAlert(Alert::SystemExtensionConfig, [weak = weakSelf()](int response) {
            auto self = weak.lock();
            if (!self || response != kFirstResponse) return;
            // The extension comes first: if it is active, only the disk permission can be missing,
            // and if that was granted while the alert was open there is nothing left to do.
            // Otherwise the extension is set up before the privacy settings open.
            if (KQSystemExtensionPermission::shared().getESExtensionStatus()) {
                if (KQSystemExtensionPermission::shared().getFullDiskPermissionStatus()) return;
                if (self->window_) self->window_->openUrl(KQCommonDef::getUrlSystemSettingByOSLanguage());
                KQCommonTool::openFullDiskAccessSetting();
                self->appendLog("guide to set full disk permission");
            } else {
                if (self->window_) self->window_->openUrl(KQCommonDef::getUrlSystemSettingByOSLanguage());
                KQSystemExtensionPermission::shared().setupSystmeExtension();
                KQCommonTool::openSecurityPrivacySetting();
                self->appendLog("guide to load system extension");
            }
        });
        // Nothing is started from the alert; after granting access the user has to click OK again.
        return;
    }
    if (!syncPage_->enableSynchronized()) {
        appendLog("synchronize disabled, close window");
        return;
    }
    // Path, selection and deletions are read once here and copied into the alert callbacks, so a
    // later answer acts on what was chosen at the click.
    const std::string path = syncPage_->syncPath();
    Json selected = syncPage_->selectedFolders();
    const std::vector<std::string> deleted = syncPage_->deletedFolders();
    if (path.empty()) {
        appendLog("show alert with invalid path: " + path);
        window_->showAlert(Alert::UnSelectedPath, [](int) {});
        return;
    }
    // When the page reports an empty configuration, sync starts without a confirming alert, even
    // with no folder selected. The window closes only if the start succeeds.
    if (syncPage_->isEmptySyncConfiguration() && startSyncWithSyncPath(path, selected, deleted)) {
        closeNow();
        return;
    }
    if (selected.is_array() && !selected.empty()) {
        if (settingChanged(path, selected)) {
            window_->showAlert(Alert::SettingChanged, [weak = weakSelf(), path, selected, deleted](int response) mutable {
                auto self = weak.lock();
                if (!self || response != kFirstResponse) return;
                // The flag is read when the alert is answered, since refreshPersonalFolder may
                // have changed it after the selection was made. Without a personal folder, entries
                // whose path contains kPersonalRootName are left out.
                if (!KQUserInfo::singleUserInfo().isUserivatefolder()) {
                    Json kept = Json::array();
                    for (const auto& r : selected)
                        if (r.value("fullPath", std::string()).find(KQCommonDef::kPersonalRootName) == std::string::npos)
                            kept.push_back(r);
                    selected = kept;
                }
                if (self->startSyncWithSyncPath(path, selected, deleted)) {
                    // Resume information is dropped only after the new settings were accepted; a
                    // failed start keeps it and leaves the window open.
                    KQPreferences::resetResumeInfo();
                    self->closeNow();
                }
            });
        } else {
            appendLog("close window with no sync setting changed");
            platform::Workspace::openFile(KQPreferences::getLocationSyncRootPath());
            // Closes half a second after the folder is opened. If the user closes the window
            // sooner, the weak reference or the closed_ test in close() makes this call do
            // nothing.
            platform::Queue::main()->after(std::chrono::milliseconds(500), [weak = weakSelf()] {
                if (auto self = weak.lock()) self->closeNow();
            });
        }
        return;
    }
    appendLog("show alert with no folder selected");
    // An empty selection is allowed once confirmed; sync then starts with an empty array and the
    // list of deleted folders.
    window_->showAlert(Alert::UnSelectedFolder, [weak = weakSelf(), path, deleted](int response) {
        auto self = weak.lock();
        if (!self || response != kFirstResponse) return;
        if (self->startSyncWithSyncPath(path, Json::array(), deleted)) {
            self->appendLog("user click OK");
            self->closeNow();
        }
    });
}

bool KQPreferenceDocument::startSyncWithSyncPath(const std::string& path, const Json& selected,
                                                 const std::vector<std::string>& deleted) {
    // Must be read before createRootFolder, which makes the folder: it tells the clean-up after a
    // failed move whether the folder was there beforehand.
    const bool existed = platform::FileManager::exists(path);
    if (!createRootFolder(path)) {
        KQLogError(kKQLogCategoryUserAction, "create root folder failed: " + path);
        if (window_) window_->showAlert(Alert::InvalidPath, [](int) {});
        return false;
    }
    const auto old = KQPreferences::getUrlFormatRootDirectory();
    // A move is needed only if a stored root still exists on disk and differs from the new path
    // after normalisation. Choosing the same folder again goes straight on to the start.
    if (old && platform::FileManager::exists(*old) && nfd(*old) != nfd(path)) {
        // Synchronisation stops and stays stopped until the stored root holds every item; the
        // folder just made gives way to the old root, one that holds anything stops the move.
        if (SyncRootMove::move(*old, path) != SyncRootMove::Result::Moved) {
            KQLogError(kKQLogCategoryUserAction, "move sync root failed: " + *old + " -> " + path);
            // Only a folder made by this call is removed; one that existed before the click is
            // left in place.
            if (!existed && platform::FileManager::isDirectory(path))
                platform::FileSystem::current().removeDirectory(path);
            if (window_) window_->showAlert(Alert::MovefilesFailed, [](int) {});
            // The old root holds every item again and stays the root; sync stays stopped.
            return false;
        }
        // Marked a second time because the folder that createRootFolder marked has been replaced
        // by the moved one.
        markRootFolder(path);
    }
    // Stored only after creation and any move have succeeded, so both failure returns above leave
    // the old root in the preferences.
    KQPreferences::setUrlFormatRootDirectory(path);
    platform::Workspace::openFile(path);
    std::vector<Json> entries;
    if (selected.is_array())
        for (const auto& e : selected) entries.push_back(e);
    // The start runs on a global queue with its own copies, so the window is not blocked. The true
    // returned below means that the start was queued, not that sync has finished.
    platform::Queue::global()->async([entries, deleted] {
        KQCoreSyncController::sharedInstance().startSyncWithSelectedPaths(entries, deleted);
    });
    return true;
}

bool KQPreferenceDocument::createRootFolder(const std::optional<std::string>& path) {
    if (!path || path->empty()) return false;
    platform::Error error;
    // The second test catches a path that holds something other than a folder, even if
    // createDirectory reports success.
    if (!platform::FileManager::createDirectory(*path, true, &error) || !platform::FileManager::isDirectory(*path)) {
        KQLogError(kKQLogCategoryUserAction, "createRootFolder failed: " + *path + ", error: " + error.description());
        return false;
    }
    markRootFolder(*path);
    return true;
}

bool KQPreferenceDocument::markRootFolder(const std::string& path) {
    bool ok = KQFileExtraTool::addPlacefolderRootfolderFlag(path);
    // The call stands to the left of ok so that it runs even when the previous mark failed; with
    // ok first, the && would skip it. The return statement follows the same rule, so all three
    // marks are attempted and the result is true only if all succeed.
    ok = KQFileExtraTool::addSparsefileFlagKeyForFolder(path) && ok;
    // A missing user id is written as an empty string.
    const RootOwner owner(KQPreferences::getUserIDNum().value_or(""));
    return KQFileExtraPropertyHelper::pendingExraAttribute(path, &owner, kq_xattr::kRootUserId) && ok;
}

void KQPreferenceDocument::cancelButtonClick() {
    appendLog("cancel or close button clicked");
    // Asks only if there is a page with unsaved changes and a window to ask in; otherwise the
    // document closes at once.
    if (syncPage_ && settingChanged(syncPage_->syncPath(), syncPage_->selectedFolders()) && window_) {
        appendLog("show alert for confirm dismissing changes");
        window_->showAlert(Alert::ChangedFolder, [weak = weakSelf()](int response) {
            auto self = weak.lock();
            if (!self || response != kFirstResponse) return;
            self->appendLog("user click OK");
            self->closeNow();
        });
        return;
    }
    closeNow();
}

// Returns true when the alert was shown, and completion then receives the answer. False means that
// nothing stands in the way: completion is not called and the caller can change the page itself.
bool KQPreferenceDocument::changeSelectTypeClick(std::function<void(int)> completion) {
    appendLog("cancel or close button clicked");
    if (!syncPage_ || !window_ || !settingChanged(syncPage_->syncPath(), syncPage_->selectedFolders())) return false;
    appendLog("show alert for confirm dismissing changes");
    window_->showAlert(Alert::LeaveWithChanges, std::move(completion));
    return true;
}

void KQPreferenceDocument::guideBtnPressed() {
    appendLog("guide button clicked");
    if (window_) window_->openUrl(KQCommonDef::getUrlSyncSettingByOSLanguage());
}

// ---- Action log and closing ----

void KQPreferenceDocument::appendLog(const std::string& text) {
    logArray_.push_back(KQDateHelper::displayDesc(platform::Date::now()) + ", " + text);
}

// Puts each line below the heading: the lines "a" and "b" give "User UI action:", then "a", then
// "b", as one log entry.
std::string KQPreferenceDocument::logRecord(const std::vector<std::string>& lines) {
    std::string record = "User UI action:";
    for (const auto& l : lines) record += "\n" + l;
    return record;
}

void KQPreferenceDocument::closeNow() {
    // Removing the document from the controller may release the last other reference; this one
    // keeps the object alive until close() has returned.
    auto keep = shared_from_this();
    close();
}

void KQPreferenceDocument::close() {
    if (closed_) return;
    // Set before anything is torn down, so a second close() reached through closeWindow returns at
    // once and pending callbacks that test closed_ leave the window alone.
    closed_ = true;
    if (!logArray_.empty()) {
        KQLogInfo(kKQLogCategoryUserAction, logRecord(logArray_));
        logArray_.clear();
    }
    // Cleared before the window goes, so that OK or Cancel code reached during closing finds no
    // page to read.
    syncPage_ = nullptr;
    if (window_) window_->closeWindow();
    window_.reset();
    // Comes last because the controller may hold the last reference. Code that calls close()
    // directly needs a reference of its own, as closeNow has.
    KQDocumentController::sharedDocumentController().removeDocument(this);
}
