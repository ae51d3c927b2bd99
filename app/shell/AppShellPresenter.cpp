/*
 * Passes the shell's requests on to the tray menu, the notice manager, the new-drive alert, the
 * process tools and the file-manager bridge. It holds no state of its own: the menu requests look
 * up the installed StatusMenuModel at each call through withMenu and do nothing while there is
 * none. Answers to the sign-in check and the new-drive question come back through callbacks, not
 * as return values.
 */
#include "app/shell/AppShellPresenter.h"

#include "app/core/KQCommonTool.h"
#include "app/finder/KQFinderSyncBridge.h"
#include "app/shell/KQAppDelegateMainMenu.h"
#include "app/ui/menu/StatusMenuModel.h"
#include "app/ui/notices/KQNewAlertDocument.h"
#include "app/ui/notices/KQNoticeManager.h"
#include "platform/foundation/Localization.h"

namespace {

// A request made while no menu is installed is dropped, not kept for later. The body runs before
// this returns, so callers may capture their arguments by reference.
template <typename Body>
void withMenu(Body&& body) {
    if (auto* menu = StatusMenuModel::installed()) body(*menu);
}

}  // namespace

void AppShellPresenter::refreshMainMeunWithSyncStatus(int status) {
    withMenu([status](StatusMenuModel& m) { m.refreshMainMeunWithSyncStatus(status); });
}
void AppShellPresenter::refreshMainMenuAfterLogin() {
    withMenu([](StatusMenuModel& m) { m.refreshMainMenuAfterLogin(); });
}
void AppShellPresenter::refreshMainMenuAfterNoPermission() {
    withMenu([](StatusMenuModel& m) { m.refreshMainMenuAfterNoPermission(); });
}
void AppShellPresenter::refreshMainMenuAfterNoPermissionPauseSync() {
    withMenu([](StatusMenuModel& m) { m.refreshMainMenuAfterNoPermissionPauseSync(); });
}
void AppShellPresenter::refreshMainMenuAfrerLogout() {
    withMenu([](StatusMenuModel& m) { m.refreshMainMenuAfrerLogout(); });
}
void AppShellPresenter::refreshMainMenuAfterKeepLogin() {
    withMenu([](StatusMenuModel& m) { m.refreshMainMenuAfterKeepLogin(); });
}
void AppShellPresenter::refreshMainMenuWithSyncConfigEmpted(bool empty) {
    withMenu([empty](StatusMenuModel& m) { m.refreshMainMenuWithSyncConfigEmpted(empty); });
}
void AppShellPresenter::refreshMainMenuAfterRootFolderChanged() {
    withMenu([](StatusMenuModel& m) { m.refreshMainMenuAfterRootFolderChanged(); });
}
void AppShellPresenter::refreshMainMenuWithPauseStatue(bool paused) {
    withMenu([paused](StatusMenuModel& m) { m.refreshMainMenuWithPauseStatue(paused); });
}
void AppShellPresenter::refreshMainMenuAfterFailureListsChanged() {
    withMenu([](StatusMenuModel& m) { m.refreshMainMenuAfterFailureListsChanged(); });
}
void AppShellPresenter::refreshMainMenuShareMigrate(bool finished) {
    withMenu([finished](StatusMenuModel& m) { m.refreshMainMenuShareMigrate(finished); });
}
void AppShellPresenter::stopShareFolderMigrate() {
    withMenu([](StatusMenuModel& m) { m.stopShareFolderMigrate(); });
}
void AppShellPresenter::showSyncStatusMenuItem(bool show) {
    withMenu([show](StatusMenuModel& m) { m.showSyncStatusMenuItem(show); });
}
void AppShellPresenter::setStatusImage(StatusImage image) {
    // The login image is also the fallback, so name is a valid string even for a value outside the
    // listed cases.
    const char* name = StatusMenuModel::kImageLogin;
    switch (image) {
    case StatusImage::Login: name = StatusMenuModel::kImageLogin; break;
    case StatusImage::Logout: name = StatusMenuModel::kImageLogout; break;
    case StatusImage::SyncFail: name = StatusMenuModel::kImageSyncFail; break;
    case StatusImage::Pause: name = StatusMenuModel::kImagePause; break;
    }
    withMenu([name](StatusMenuModel& m) { m.setStatusImage(name); });
}
void AppShellPresenter::setStatusToolTip(const std::string& text) {
    // Capturing the text by reference is enough, because withMenu does not keep the body.
    withMenu([&text](StatusMenuModel& m) { m.setStatusToolTip(text); });
}
void AppShellPresenter::setSyncStatusRow(const std::string& image, const std::string& title,
                                         const std::string& detail) {
    // The captured references need to live only for this call, as with the tooltip.
    withMenu([&](StatusMenuModel& m) { m.setSyncStatusRow(image, title, detail); });
}
void AppShellPresenter::setMenuItemHidden(int tag, bool hidden) {
    withMenu([tag, hidden](StatusMenuModel& m) { m.setMenuItemHidden(tag, hidden); });
}
void AppShellPresenter::setLoginMenuItemEnable(bool enable) {
    withMenu([enable](StatusMenuModel& m) { m.setLoginMenuItemEnable(enable); });
}
// The menu builds the item's title itself, with the marker while notices are unread.
void AppShellPresenter::setNoticesItemTitle(const std::string&, bool badge) {
    withMenu([badge](StatusMenuModel& m) { m.setNoticeUnread(badge); });
}
void AppShellPresenter::cancelIconSyncTimer() {
    withMenu([](StatusMenuModel& m) { m.cancelIconSyncTimer(); });
}
void AppShellPresenter::updateForceUpdateState() {
    withMenu([](StatusMenuModel& m) { m.updateForceUpdateState(); });
}

// The login is not used. The two menu callbacks look up the menu when they run, not when they are
// made, so a menu installed or removed in between is handled. The first disables the login item
// and the second refreshes the forced-update state.
void AppShellPresenter::checkSignedInUpdate(const KQLogin&, std::function<void()> handOver) {
    KQNoticeManager::shareNoticeManager().checkAtSignIn(
        std::move(handOver), [] { withMenu([](StatusMenuModel& m) { m.setLoginMenuItemEnable(false); }); },
        [] { withMenu([](StatusMenuModel& m) { m.updateForceUpdateState(); }); });
}

bool AppShellPresenter::isNewDriveExist() { return KQCheckApp::isNewDriveExist(); }

void AppShellPresenter::confirmNewDriveMove(std::function<void(bool move)> answer) {
    auto& strings = platform::Localization::main();
    auto* alert = KQNewAlertDocument::openDocument();
    alert->setMessage(strings.localizedString("alert_new_exp_delete"));
    alert->setCancelTitle(strings.localizedString("alert_cancel"));
    alert->setDoneTitle(strings.localizedString("alert_confirm"));
    // Each block holds its own copy of the answer callback, so it stays valid after this function
    // returns. Cancel answers false and confirm answers true.
    alert->setCancelBlock([answer] { answer(false); });
    alert->setDoneBlock([answer] { answer(true); });
    // Called last, when the message, both titles and both blocks are in place.
    alert->updateUI();
}

void AppShellPresenter::relaunchNewDriveApplication() { KQCommonTool::relaunchNewDriveApplication(); }

bool AppShellPresenter::relaunchApplication() {
    // Nothing comes back from this call, so the true below says only that the relaunch was
    // requested, not that a new process has started.
    KQCommonTool::relaunchApplication();
    return true;
}

// The terminator set in wireApplication posts the quit to the main queue, so code after a
// terminate request should not count on the process having ended already.
void AppShellPresenter::terminate() { KQCommonTool::terminateApplication(); }

void AppShellPresenter::clearFinderSyncStatus() { KQFinderSyncBridge::shareBridge().clearFinderSyncStatus(); }

void AppShellPresenter::updateFinderStatus(const std::string& path, int status) {
    // The status goes straight to the bridge, past KQFinderExtensionHelper, so no locked or link
    // bit is added here. The cast keeps the low 16 bits: 4 stays 4, but 65540 would also arrive as
    // 4, so callers must stay within 0 to 65535.
    KQFinderSyncBridge::shareBridge().updateSyncStatusWithSyncPath(path, static_cast<uint16_t>(status));
}

// The policy transfer has no page of its own here; the request opens the drive's web page.
void AppShellPresenter::openPolicyTransferPage() { openDriveWebPage(); }
