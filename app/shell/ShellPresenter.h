#pragma once

#include <functional>
#include <memory>
#include <string>

struct KQLogin;
class KQMigrateShareDocument;

// What the sign-in chain and the event handlers ask of the menu, the windows and the process.
// The menu owner, the windows and the launch install their parts through one presenter; every
// operation does nothing by default, so a missing part changes no decision of the chain.
// Main thread only.
class ShellPresenter {
public:
    virtual ~ShellPresenter() = default;

    // Status item pictures.
    enum class StatusImage { Login, Logout, SyncFail, Pause };
    // A modal alert's texts (already localized); "" for no second button.
    struct Alert {
        std::string message;
        std::string informative;
        std::string first;
        std::string second;
        bool sheetOnLoginWindow = false;
    };
    static constexpr long kFirstButton = 1000;
    static constexpr long kSecondButton = 1001;

    // ---- menu and status row ----
    virtual void refreshMainMeunWithSyncStatus(int /*status*/) {}
    virtual void refreshMainMenuAfterLogin() {}
    virtual void refreshMainMenuAfterNoPermission() {}
    virtual void refreshMainMenuAfterNoPermissionPauseSync() {}
    virtual void refreshMainMenuAfrerLogout() {}
    virtual void refreshMainMenuAfterKeepLogin() {}
    virtual void refreshMainMenuWithSyncConfigEmpted(bool /*empty*/) {}
    virtual void refreshMainMenuAfterRootFolderChanged() {}
    virtual void refreshMainMenuWithPauseStatue(bool /*paused*/) {}
    virtual void refreshMainMenuAfterFailureListsChanged() {}
    virtual void refreshMainMenuShareMigrate(bool /*finished*/) {}
    virtual void stopShareFolderMigrate() {}
    virtual void showSyncStatusMenuItem(bool /*show*/) {}
    // The status menu's items removed and added back in their order.
    virtual void reloadStatusMenuItems() {}
    virtual void setStatusImage(StatusImage /*image*/) {}
    virtual void setStatusToolTip(const std::string& /*text*/) {}
    // The row at the top of the menu: image name, title and detail line.
    virtual void setSyncStatusRow(const std::string& /*image*/, const std::string& /*title*/,
                                  const std::string& /*detail*/) {}
    virtual void setMenuItemHidden(int /*tag*/, bool /*hidden*/) {}
    virtual void setLoginMenuItemEnable(bool /*enable*/) {}
    // The notices item: its text, with the unread badge image after it when badge is set.
    virtual void setNoticesItemTitle(const std::string& /*text*/, bool /*badge*/) {}
    virtual void cancelIconSyncTimer() {}
    // A mandatory update waits: sync paused, push session closed, menu reduced.
    virtual void updateForceUpdateState() {}

    // ---- windows and alerts ----
    // Runs a modal alert; answers kFirstButton or kSecondButton (0: nobody could answer).
    virtual long runAlert(const Alert& /*alert*/) { return 0; }
    // The standard questions of the root-folder loss.
    virtual long showShareRootMissedAlert() { return 0; }
    virtual long showContinueSetingAlert() { return 0; }
    // A text shown on top of the login library's window.
    virtual void showAlertOnLoginWindow(const std::string& /*text*/) {}
    // The no-permission window with the recorded address.
    virtual void openNoPermissionPopup() {}
    // The browser page that carries a web sign-in over to a policy check (code 491).
    virtual void openPolicyTransferPage() {}
    virtual void activateApplication() {}

    // ---- file manager ----
    virtual void clearFinderSyncStatus() {}
    // One path's status (0: none) and its icon status (not locked, not a link).
    virtual void updateFinderStatus(const std::string& /*path*/, int /*status*/) {}

    // ---- update check, newer application, process ----
    // The signed-in update check: calls handOver when the sign-in may go on (at once when no
    // notice is due); a mandatory update never calls it.
    virtual void checkSignedInUpdate(const KQLogin& /*login*/, std::function<void()> handOver) { handOver(); }
    // The newer drive application is installed.
    virtual bool isNewDriveExist() { return false; }
    // Asks whether to move to the newer application; answer(true) when the user chose to move,
    // answer(false) when the question was cancelled or closed.
    virtual void confirmNewDriveMove(std::function<void(bool move)> answer) { answer(false); }
    virtual void relaunchNewDriveApplication() {}
    // Ends the process and starts it again; false when that could not be started.
    virtual bool relaunchApplication() { return false; }
    virtual void removeDeliveredNotifications() {}
    virtual void terminate() {}

    static void install(std::shared_ptr<ShellPresenter> presenter);
    // The installed presenter; one that does nothing when none is.
    static ShellPresenter& shared();
};
