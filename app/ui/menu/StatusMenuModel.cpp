/*
 * Holds the state of the tray menu, namely its items, status row, icon and tooltip, and carries
 * out the item actions through the functions in s_. The refresh methods translate login,
 * permission, migration and sync events into that state and then call changed, which tells the
 * observer to read it again. Clicks enter through activate, which calls an action with hasSender
 * set to true; program code can call the same actions with false. The icon timer shares icon_ with
 * the refresh methods, so a method that sets a lasting icon generally cancels the timer first.
 */
#include "app/ui/menu/StatusMenuModel.h"

#include "app/ui/notices/LocalizedFormat.h"
#include "platform/dispatch/Queue.h"

namespace {

// Not owned here; the destructor clears it so that installed does not return a destroyed model.
StatusMenuModel* gInstalled = nullptr;

constexpr int kSeparator = -1;

// The status menu's order; -1 is a separator (the row item and its separator come first).
constexpr int kOrder[] = {StatusMenuModel::kOpenFolder,  StatusMenuModel::kDriveWeb,   StatusMenuModel::kFailureItems,
                          kSeparator,                    StatusMenuModel::kPauseSync,  StatusMenuModel::kResynchronize,
                          kSeparator,                    StatusMenuModel::kNotice,     StatusMenuModel::kPreference,
                          StatusMenuModel::kHelp,        kSeparator,                   StatusMenuModel::kLogin,
                          StatusMenuModel::kLogout,      StatusMenuModel::kQuit};

}  // namespace

// Members are initialised in the order of their declaration, so s_ has to be declared before row_,
// which reads s_.imageExists. The row's localizer keeps this pointer, so the model must stay at
// its address.
StatusMenuModel::StatusMenuModel(Services services, std::chrono::milliseconds iconInterval)
    : s_(std::move(services)),
      row_(s_.imageExists, [this](const std::string& key) { return text(key); }),
      iconInterval_(iconInterval) {
    for (int tag : kOrder) {
        order_.push_back(tag);
        if (tag != kSeparator) items_[tag].tag = tag;
    }
    // With no click wrapper supplied, the action body simply runs at once.
    if (!s_.click) s_.click = [](const std::string&, bool, const std::function<void()>& body) { body(); };
    // configMenuLanguage leaves this title out because it depends on whether sync is paused.
    items_[kPauseSync].title = text("pause sync");
    mainQuit_.tag = kMainQuit;
}

StatusMenuModel::~StatusMenuModel() {
    cancelIconSyncTimer();
    if (gInstalled == this) gInstalled = nullptr;
}

StatusMenuModel* StatusMenuModel::installed() { return gInstalled; }
void StatusMenuModel::setInstalled(StatusMenuModel* model) { gInstalled = model; }

// kMainQuit lives outside items_ and is not part of the ordered list. Any other tag that is not in
// kOrder makes at throw std::out_of_range.
StatusMenuModel::Item& StatusMenuModel::at(int tag) { return tag == kMainQuit ? mainQuit_ : items_.at(tag); }

const StatusMenuModel::Item& StatusMenuModel::item(int tag) const {
    return tag == kMainQuit ? mainQuit_ : items_.at(tag);
}

// Returns copies in menu order, so the caller can keep them while the model changes. Separators
// are made up on the spot, as they have no entry in items_.
std::vector<StatusMenuModel::Item> StatusMenuModel::items() const {
    std::vector<Item> list;
    for (int tag : order_) list.push_back(tag == kSeparator ? Item{kSeparator, "", false, true, false} : items_.at(tag));
    return list;
}

// Without a localizer the key itself is shown.
std::string StatusMenuModel::text(const std::string& key) const { return s_.localized ? s_.localized(key) : key; }

bool StatusMenuModel::rootFormatValid() const {
    auto root = s_.rootFormat();
    return root && !root->empty();
}

// Runs the observer directly, not later. A refresh that calls other refresh methods therefore
// notifies several times, and the observer can see states in between.
void StatusMenuModel::changed() {
    if (observer_) observer_();
}

// ---- building

void StatusMenuModel::initMainMenuStatus() {
    show(kFailureItems, false);
    // The row's click: the permission guide, the preferences or the failed items.
    std::weak_ptr<bool> alive = alive_;
    row_.setClickEvent([this, alive] {
        // The work is queued instead of being done inside the click. The model may be gone when it
        // runs, so the weak token is tested here and again in the permission answer, before any
        // member is touched.
        platform::Queue::main()->async([this, alive] {
            if (alive.expired()) return;
            if (s_.cancelMenuTracking) s_.cancelMenuTracking();
            s_.checkPermissionForHybrid([this, alive](bool missing) {
                if (alive.expired()) return;
                // The first matching case wins: a missing permission hides a missing folder, and
                // that hides failed items. If none applies, the click opens nothing.
                if (missing) {
                    s_.openURL(s_.systemSettingURL());
                } else if (!s_.syncPathExists(s_.rootFormat()) || s_.isSyncListEmpty()) {
                    s_.openDocument(kPreferenceDocumentType, std::nullopt);
                } else if (s_.hasFailedItems()) {
                    s_.openDocument(kFailedItemsDocumentType, std::nullopt);
                }
            });
        });
    });
    at(kNotice).title = text("Notice_key");
    // The menu starts in its signed-out state until a login event changes it.
    refreshMainMenuAfrerLogout();
}

void StatusMenuModel::configMenuLanguage() {
    const std::pair<int, const char*> titles[] = {
        {kResynchronize, "finder_menu_resynchronize"},
        {kFailureItems, "tray_syncinfo_syncerror"},
        {kOpenFolder, "ZMB StatusItem Open KQDrive in Finder"},
        {kDriveWeb, "tray_driveweb"},
        {kLogout, "ZMB StatusItem Logout"},
        {kQuit, "tray_exit_xq"},
        {kLogin, "ZMB StatusItem Login"},
        {kHelp, "hybrid_helpcenter"},
        {kPreference, "Preference"},
        {kMainQuit, "ZMB Main Quit KQdrive"},
    };
    for (const auto& [tag, key] : titles) at(tag).title = text(key);
    changed();
}

void StatusMenuModel::setNoticeUnread(bool unread) {
    at(kNotice).title = text("Notice_key");
    at(kNotice).unreadMarker = unread;
    changed();
}

// ---- row contents

void StatusMenuModel::rowFinished() { row_.setImage("ic_complete", text("sync finish"), s_.userName(), false); }
void StatusMenuModel::rowFailed() { row_.setImage("ic_error", text("IDS_SYNC_INIT_PROGRESS_FAIL"), s_.userName(), false); }
void StatusMenuModel::rowNoFolder() { row_.setImage("ic_cloud", text("tray_syncinfo_nofolder"), s_.userName(), false); }
void StatusMenuModel::rowPaused(const std::string& details) {
    row_.setImage("ic_pause", text("sync pause"), details, false);
}

void StatusMenuModel::setStatusImage(const std::string& image) {
    icon_ = image;
    changed();
}

void StatusMenuModel::setStatusToolTip(const std::string& text) {
    toolTip_ = text;
    changed();
}

void StatusMenuModel::setMenuItemHidden(int tag, bool hidden) {
    // An unknown tag is ignored here, where at would throw.
    if (tag != kMainQuit && !items_.count(tag)) return;
    at(tag).hidden = hidden;
    changed();
}

void StatusMenuModel::setSyncStatusRow(const std::string& image, const std::string& title, const std::string& detail) {
    row_.setImage(image, title, detail, false);
    changed();
}

// ---- refresh operations

void StatusMenuModel::showSignedInItems() {
    show(kOpenFolder, true);
    enable(kOpenFolder, rootFormatValid());
    show(kDriveWeb, true);
    enable(kDriveWeb, true);
    show(kFailureItems, false);
    show(kLogin, false);
    enable(kLogin, false);
    show(kLogout, true);
    enable(kLogout, true);
    icon_ = kImageLogin;
    toolTip_ = fillLocalizedFormat(text("%@'s KQDrive"), {s_.userName()});
}

void StatusMenuModel::refreshMainMenuAfterLogin() {
    showSignedInItems();
    show(kNotice, true);
    enable(kPauseSync, true);
    changed();
}

void StatusMenuModel::refreshMainMenuAfrerLogout() {
    // Comes first, as a later tick would replace the signed-out icon with a syncing one.
    cancelIconSyncTimer();
    for (int tag : {kPauseSync, kFailureItems, kOpenFolder, kDriveWeb, kResynchronize, kNotice}) show(tag, false);
    show(kLogin, true);
    enable(kLogin, true);
    at(kLogin).title = text("Log In...");
    show(kLogout, false);
    enable(kLogout, false);
    icon_ = kImageLogout;
    toolTip_ = text("logout tooltip");
    row_.setImage("ic_cloud", text("choose folders"), text("tray_syncinfo_sync"), false);
    showSyncStatusMenuItem(false);
    changed();
}

void StatusMenuModel::refreshMainMenuAfterKeepLogin() {
    // Only disabled, not hidden: the web entry keeps the visibility it had.
    enable(kDriveWeb, false);
    for (int tag : {kPauseSync, kFailureItems, kNotice}) show(tag, false);
    icon_ = kImageNetworkError;
    row_.setImage("ic_networkError", text("tray_syncinfo_network"), text("tray_syncinfo_notstable"), false);
    changed();
}

void StatusMenuModel::refreshMainMenuAfterNoPermission() {
    showSignedInItems();
    show(kPauseSync, true);
    enable(kPauseSync, false);
    // The final true draws the title as a link, and the row's click then leads to the system
    // settings if the permission is still missing.
    row_.setImage("ic_networkError", text("System_setting_status"), s_.userName(), true);
    changed();
}

void StatusMenuModel::refreshMainMenuAfterNoPermissionPauseSync() {
    // Login status 2 is the value that windowGuard and the folder and progress refreshes test for,
    // so they take effect from here on.
    s_.setLoginStatusOnly(2);
    show(kOpenFolder, true);
    enable(kOpenFolder, rootFormatValid());
    for (int tag : {kDriveWeb, kNotice, kLogout}) {
        show(tag, true);
        enable(tag, true);
    }
    show(kLogin, false);
    show(kPauseSync, true);
    enable(kPauseSync, true);
    // The title names what a click will do, not the current state: while paused it offers to
    // start.
    at(kPauseSync).title = text("start sync");
    showSyncStatusMenuItem(true);
    rowPaused(s_.lastUsername());
    changed();
}

void StatusMenuModel::refreshMainMenuWithPauseStatue(bool paused) {
    at(kPauseSync).title = text(paused ? "start sync" : "pause sync");
    // When sync resumes the row is left alone; the next sync state or progress report fills it.
    if (paused) rowPaused(s_.userName());
    changed();
}

void StatusMenuModel::refreshMainMenuAfterRootFolderChanged() { refreshMainMenuWithSyncConfigEmpted(s_.isSyncListEmpty()); }

void StatusMenuModel::refreshMainMenuWithSyncConfigEmpted(bool empty) {
    // In any other login status the folder items belong to the signed-out or error states and must
    // not be changed from here.
    if (s_.loginStatus() != 2) return;
    const bool exists = s_.syncPathExists(s_.rootFormat());
    enable(kOpenFolder, exists);
    // A list with entries whose folder is missing on disk counts as nothing to sync: the pause and
    // resynchronize items go, and the open item is disabled.
    if (empty || !exists) {
        show(kPauseSync, false);
        show(kResynchronize, false);
        icon_ = kImageLogin;
        rowNoFolder();
    } else {
        show(kPauseSync, true);
    }
    changed();
}

void StatusMenuModel::refreshMainMenuAfterFailureListsChanged() {
    if (s_.hasFailedItems()) {
        show(kFailureItems, true);
        enable(kFailureItems, true);
        icon_ = kImageSyncFail;
        rowFailed();
    } else {
        show(kFailureItems, false);
        enable(kFailureItems, false);
        // Success replaces only the failure icon. If the icon shows a pause or a running sync, an
        // empty failure list must not turn it into a finished one.
        if (icon_ == kImageSyncFail) {
            icon_ = kImageSyncSuccess;
            rowFinished();
        }
    }
    changed();
}

void StatusMenuModel::refreshMainMenuShareMigrate(bool finished) {
    if (!finished) {
        // The flag also makes the row ignore setSyncingImageWithTitle, so progress reports cannot
        // overwrite its text during the migration.
        row_.setIsMigrating(true);
        show(kPauseSync, false);
        show(kLogin, false);
        for (int tag : {kOpenFolder, kDriveWeb, kPreference, kNotice, kLogout}) show(tag, true);
        enable(kOpenFolder, false);
        enable(kPreference, false);
        for (int tag : {kDriveWeb, kNotice, kLogout}) enable(tag, true);
    } else {
        row_.setIsMigrating(false);
        enable(kPreference, true);
        enable(kOpenFolder, true);
    }
    changed();
}

void StatusMenuModel::updateForceUpdateState() {
    // Sync is paused and the timer cancelled before the icon is set, so no tick replaces the pause
    // icon. Logout is shown and enabled, while the preference and quit items are not touched.
    s_.pauseSyncTask(true);
    cancelIconSyncTimer();
    if (s_.closePushSession) s_.closePushSession();
    for (int tag : {kOpenFolder, kDriveWeb, kFailureItems, kLogin, kPauseSync, kResynchronize, kNotice, kHelp})
        show(tag, false);
    show(kLogout, true);
    enable(kLogout, true);
    showSyncStatusMenuItem(true);
    icon_ = kImagePause;
    row_.setImage("ic_pause", text("sync_force_update"), s_.userName(), false);
    changed();
}

void StatusMenuModel::setLoginMenuItemEnable(bool on) {
    enable(kLogin, on);
    changed();
}

// Maps a sync state to the menu: 0 is the start, 1 to 3 are running, 4 is failed, 5 is finished
// and 6 has nothing to sync. An unknown state still shows the row and hides the resynchronize
// item.
void StatusMenuModel::refreshMainMeunWithSyncStatus(int64_t state) {
    showSyncStatusMenuItem(true);
    show(kResynchronize, false);
    switch (state) {
    case 0:
        row_.setSyncingImageWithTitle(text("tray_syncinfo_sync"), s_.userName());
        if (s_.rootFormat()) {
            show(kPauseSync, true);
            at(kPauseSync).title = text("pause sync");
        } else {
            show(kPauseSync, false);
        }
        refreshMainMenuWithPauseStatue(false);
        // Runs after the pause item was shown, because it may hide that item again and replace the
        // syncing row when there is no folder to sync.
        refreshMainMenuAfterRootFolderChanged();
        cancelIconSyncTimer();
        break;
    case 1:
    case 2:
    case 3:
        enable(kPauseSync, true);
        // A running state reported while the engine is paused must not restart the timer, or the
        // pause icon would be lost.
        if (s_.isSyncEnginePaused()) break;
        if (!isIconTimerValid()) {
            // The handler keeps its own share of this flag. A tick that was already queued when
            // the timer was cancelled sees true and leaves the icon alone.
            auto cancelled = std::make_shared<bool>(false);
            iconBlockCancelled_ = cancelled;
            iconTimer_ = platform::TimerSource::create(platform::Queue::main());
            iconTimer_->setTimer(iconInterval_, iconInterval_);
            iconTimer_->setEventHandler([this, cancelled] {
                if (!*cancelled) iconTimerFired();
            });
            iconTimer_->resume();
            // Without this call the old icon would stay for a whole interval. From any icon but
            // kImageSyncProcess2 the first tick gives kImageSyncProcess2, and later ticks
            // alternate.
            iconTimerFired();  // fired at once
        }
        // Starts the frames but keeps the row's title and details; it does nothing if they are
        // already running.
        row_.startSyncingAnimation();
        break;
    case 4:
        cancelIconSyncTimer();
        icon_ = kImageSyncFail;
        rowFailed();
        break;
    case 5:
        cancelIconSyncTimer();
        icon_ = kImageSyncSuccess;
        rowFinished();
        show(kResynchronize, true);
        enable(kPauseSync, true);
        // The later calls override the finished state set above. Failed items replace the icon and
        // the row, and then a missing folder or empty list replaces them again and hides the
        // resynchronize item.
        refreshMainMenuAfterFailureListsChanged();
        refreshMainMenuAfterRootFolderChanged();
        break;
    case 6:
        showSyncStatusMenuItem(true);
        rowNoFolder();
        cancelIconSyncTimer();
        icon_ = kImageLogin;
        show(kFailureItems, false);
        enable(kFailureItems, false);
        refreshMainMenuWithSyncConfigEmpted(true);
        // Has to follow the call above, which sets the same item by the folder's existence alone.
        // Here at least one sync setting is needed too.
        enable(kOpenFolder, rootFormatValid() && s_.syncSettingCount() > 0);
        break;
    default:
        break;
    }
    changed();
}

void StatusMenuModel::refreshMainMenuWithSyncProgressInfo(int64_t total, int64_t finish) {
    if (s_.isSyncEnginePaused() || s_.loginStatus() != 2) return;
    if (total < 1) return;
    // A count at or past the total means finished, so the text never shows more files done than
    // there are.
    if (finish >= total) {
        rowFinished();
    } else {
        auto file = s_.firstRunningFile();
        if (!file) return;  // the previous row text stays
        // The finished count goes in before the total: 3 files out of 10 give "(3/10)" after the
        // sync text.
        const std::string title =
            text("tray_syncinfo_sync") + fillLocalizedFormat("(%d/%d)", {std::to_string(finish), std::to_string(total)});
        row_.setSyncingImageWithTitle(title, fillLocalizedFormat("%@(%@)", {file->name, s_.formatSize(file->size)}));
    }
    changed();
}

// ---- supporting operations

void StatusMenuModel::showSyncStatusMenuItem(bool on) {
    rowItemShown_ = on;
    changed();
}

bool StatusMenuModel::isIconTimerValid() const { return iconTimer_ != nullptr; }

void StatusMenuModel::iconTimerFired() {
    icon_ = icon_ == kImageSyncProcess2 ? kImageSyncProcess1 : kImageSyncProcess2;
    changed();
}

// Can be called at any time, and does nothing when no timer exists. The flag is set before this
// side lets go of it, and the reset makes isIconTimerValid false, so that the next running state
// creates a new timer.
void StatusMenuModel::cancelIconSyncTimer() {
    if (!iconTimer_) return;
    if (iconBlockCancelled_) *iconBlockCancelled_ = true;
    iconBlockCancelled_.reset();
    iconTimer_->cancel();
    iconTimer_.reset();
}

void StatusMenuModel::menuItemClicked(bool hasSender, const std::string& itemText) {
    // Actions started by the program are not logged as user clicks.
    if (hasSender && s_.logUserAction) s_.logUserAction("click menu item \"" + itemText + "\".");
}

void StatusMenuModel::openNoPermissionPopup() { s_.openDocument(kNoPermissionDocumentType, s_.currentIp()); }

std::string StatusMenuModel::getPathFromLocalRoot() const { return s_.syncRootPath(); }

void StatusMenuModel::doLogoutDrive(const std::function<void()>& block) {
    // On the main thread the block has finished before the migration is stopped. From another
    // thread it is only queued, so the order is not fixed and the block must own what it captures.
    if (platform::Queue::isMainThread()) {
        block();
    } else {
        platform::Queue::main()->async(block);
    }
    stopShareFolderMigrate();
}

void StatusMenuModel::stopShareFolderMigrate() {
    // Puts the menu items back only if a migration was running; the timer is stopped in either
    // case.
    if (row_.isMigrating()) refreshMainMenuShareMigrate(true);
    if (s_.stopMigrateTimer) s_.stopMigrateTimer();
}

// True means that the action is blocked and the permission window has been opened instead, so the
// caller must return without doing anything else.
bool StatusMenuModel::windowGuard() {
    if (s_.loginStatus() == 2 && s_.isIpRestrict()) {
        openNoPermissionPopup();
        return true;
    }
    return false;
}

// ---- actions

void StatusMenuModel::openKQDrivePath(bool hasSender) {
    // The body captures by reference, here and in the other actions, so s_.click has to run it
    // before it returns.
    s_.click("openKQDrivePath:", hasSender, [&] {
        if (windowGuard()) return;
        menuItemClicked(hasSender, "Open Drive Sync Folder");
        const std::string path = getPathFromLocalRoot();
        if (!path.empty()) {
            s_.openFolder(path);
        } else {
            s_.alert(text("Local location not set yet"), text("ok btn title"));
        }
    });
}

void StatusMenuModel::openKQDrivelink(bool hasSender) {
    s_.click("openKQDrivelink:", hasSender, [&] {
        menuItemClicked(hasSender, "Go to Drive Web page");
        s_.openDriveWeb();
    });
}

void StatusMenuModel::showFailureItems(bool hasSender) {
    s_.click("showFailureItems:", hasSender, [&] {
        // Only a user's click is checked; a call from the program opens the list even under an
        // address restriction.
        if (hasSender && windowGuard()) return;
        menuItemClicked(hasSender, "Failure items");
        s_.openDocument(kFailedItemsDocumentType, std::nullopt);
    });
}

void StatusMenuModel::showSetting(bool hasSender) {
    s_.click("showSetting:", hasSender, [&] { s_.openDocument(kPreferenceDocumentType, std::nullopt); });
}

void StatusMenuModel::showEvnSetting(bool hasSender) {
    // The check sits here and not in showSetting, so program code can still open the preferences
    // directly.
    if (windowGuard()) return;
    showSetting(hasSender);
}

void StatusMenuModel::reSynchronize(bool hasSender) {
    s_.click("reSynchronize:", hasSender, [&] {
        if (windowGuard()) return;
        menuItemClicked(hasSender, "Resynchronize");
        s_.processAfterLoginFinish();
    });
}

void StatusMenuModel::showHelpPage(bool hasSender) {
    s_.click("showHelpPage:", hasSender, [&] {
        menuItemClicked(hasSender, "Help");
        s_.openURL(s_.helpCenterURL());
    });
}

void StatusMenuModel::showNoticeList(bool hasSender) {
    s_.click("showNoticeList:", hasSender, [&] {
        if (windowGuard()) return;
        menuItemClicked(hasSender, "Notice");
        s_.openDocument(kNoticeListDocumentType, std::nullopt);
    });
}

void StatusMenuModel::pauseSync(bool hasSender) {
    s_.click("pauseSync:", hasSender, [&] {
        if (hasSender && windowGuard()) return;
        // Read once, before pauseSyncTask can change the answer. With sync running it is false, so
        // the title becomes "start sync", the row shows the pause and the engine is told to pause.
        const bool paused = s_.isSyncEnginePaused();
        refreshMainMenuWithPauseStatue(!paused);
        s_.pauseSyncTask(!paused);
        if (paused) {
            menuItemClicked(hasSender, "Restart synchronization");
        } else {
            // The timer has to stop before the pause icon is set, or its next tick would overwrite
            // it.
            cancelIconSyncTimer();
            icon_ = kImagePause;
            show(kResynchronize, false);
            menuItemClicked(hasSender, "Pause synchronization");
        }
        changed();
    });
}

void StatusMenuModel::loginKQDrive(bool hasSender) {
    s_.click("loginKQDrive:", hasSender, [&] {
        menuItemClicked(hasSender, "Login");
        s_.openLogin();
    });
}

void StatusMenuModel::loginOutKQDrive(bool hasSender) {
    s_.click("loginOutKQDrive:", hasSender, [&] {
        menuItemClicked(hasSender, "Logout");
        // Captures by value because the block may run after this method has returned.
        doLogoutDrive([this, hasSender] {
            // A logout by the user also ends the single sign-on session and removes the cookies.
            // One started by the program only stops the sync; both then report the end.
            if (hasSender) {
                s_.ssoLoginOut();
                if (s_.logLogin) s_.logLogin("User did logout");
                s_.cleanUpLastUserCookies();
            } else {
                s_.stopSync();
            }
            s_.logoutDidFinish();
        });
    });
}

void StatusMenuModel::quitApp(bool hasSender) {
    s_.click("quitApp:", hasSender, [&] {
        menuItemClicked(hasSender, "Quit");
        s_.closeAllDocuments();
        if (s_.logLogin) s_.logLogin("User Quit App");
        s_.stopSync();
        // Comes last, after the documents are closed and the sync is stopped.
        s_.terminate();
    });
}

void StatusMenuModel::clickEnv(int tag) {
    std::string value = "real";
    // kEnvAlpha gives "kr1-alpha" and kEnvStage gives "kr1-stage", while kEnvReal keeps plain
    // "real" without the prefix.
    if (tag != kEnvReal) value = "kr1-" + std::string(tag == kEnvAlpha ? "alpha" : tag == kEnvStage ? "stage" : "real");
    s_.changeConfigEnv(value);
    s_.relaunchApplication();
}

// Entry point for clicks from the drawn menu, hence true as hasSender throughout. Tags without a
// case, such as a separator's, do nothing.
void StatusMenuModel::activate(int tag) {
    switch (tag) {
    case kOpenFolder: return openKQDrivePath(true);
    case kDriveWeb: return openKQDrivelink(true);
    case kFailureItems: return showFailureItems(true);
    case kLogin: return loginKQDrive(true);
    case kLogout: return loginOutKQDrive(true);
    case kQuit: return quitApp(true);
    case kPauseSync: return pauseSync(true);
    case kMainQuit: return s_.terminate();
    case kNotice: return showNoticeList(true);
    case kStatusRow: return row_.mouseDown();
    case kHelp: return showHelpPage(true);
    case kPreference: return showEvnSetting(true);
    case kResynchronize: return reSynchronize(true);
    case kEnvAlpha:
    case kEnvStage:
    case kEnvReal: return clickEnv(tag);
    default: return;
    }
}
