#pragma once

#include "app/shell/ShellPresenter.h"

// The presenter's window half as the running program has it: modal alerts through the alert
// windows, the no-permission window through the document controller, delivered desktop
// notifications removed at quit. The menu owner and the launch derive from it and add theirs.
class ShellWindowsPresenter : public ShellPresenter {
public:
    long runAlert(const Alert& alert) override;
    long showShareRootMissedAlert() override;
    long showContinueSetingAlert() override;
    void showAlertOnLoginWindow(const std::string& text) override;
    void openNoPermissionPopup() override;
    void removeDeliveredNotifications() override;
};
