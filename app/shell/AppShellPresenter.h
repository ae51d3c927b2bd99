#pragma once

#include "app/shell/ShellWindowsPresenter.h"

// The running program's presenter: the windows half, the tray menu's refresh operations and what
// the shell sets on the tray directly, the notice manager's sign-in check, the file-manager
// bridge and the process's relaunch and quit. The tray draws the menu's items in their order
// after every change, so reloading them has nothing left to do; a window raises itself when
// shown, so activating the application has nothing left either.
class AppShellPresenter : public ShellWindowsPresenter {
public:
    void refreshMainMeunWithSyncStatus(int status) override;
    void refreshMainMenuAfterLogin() override;
    void refreshMainMenuAfterNoPermission() override;
    void refreshMainMenuAfterNoPermissionPauseSync() override;
    void refreshMainMenuAfrerLogout() override;
    void refreshMainMenuAfterKeepLogin() override;
    void refreshMainMenuWithSyncConfigEmpted(bool empty) override;
    void refreshMainMenuAfterRootFolderChanged() override;
    void refreshMainMenuWithPauseStatue(bool paused) override;
    void refreshMainMenuAfterFailureListsChanged() override;
    void refreshMainMenuShareMigrate(bool finished) override;
    void stopShareFolderMigrate() override;
    void showSyncStatusMenuItem(bool show) override;
    void setStatusImage(StatusImage image) override;
    void setStatusToolTip(const std::string& text) override;
    void setSyncStatusRow(const std::string& image, const std::string& title, const std::string& detail) override;
    void setMenuItemHidden(int tag, bool hidden) override;
    void setLoginMenuItemEnable(bool enable) override;
    void setNoticesItemTitle(const std::string& text, bool badge) override;
    void cancelIconSyncTimer() override;
    void updateForceUpdateState() override;
    void checkSignedInUpdate(const KQLogin& login, std::function<void()> handOver) override;
    bool isNewDriveExist() override;
    void confirmNewDriveMove(std::function<void(bool move)> answer) override;
    void relaunchNewDriveApplication() override;
    bool relaunchApplication() override;
    void terminate() override;
    void clearFinderSyncStatus() override;
    void updateFinderStatus(const std::string& path, int status) override;
    void openPolicyTransferPage() override;
};
