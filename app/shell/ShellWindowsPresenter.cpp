#include "app/shell/ShellWindowsPresenter.h"

#include "app/ui/documents/KQDocumentController.h"
#include "app/ui/notices/KQAlertManager.h"
#include "app/ui/notices/KQTipsAlert.h"
#include "app/ui/notices/KQUserNotificationManager.h"
#include "platform/foundation/Localization.h"

long ShellWindowsPresenter::runAlert(const Alert& alert) {
    KQAlertManager::Alert shown;
    shown.title = alert.message;
    shown.message = alert.informative;
    shown.buttonTitle = alert.first;
    shown.buttonTitle2 = alert.second;
    return KQTipsAlert::presentQueuedAlert(shown);
}

long ShellWindowsPresenter::showShareRootMissedAlert() { return KQTipsAlert::showShareRootMissedAlert(); }

long ShellWindowsPresenter::showContinueSetingAlert() { return KQTipsAlert::showContinueSetingAlert(); }

void ShellWindowsPresenter::showAlertOnLoginWindow(const std::string& text) {
    // One button, no decision: it waits in the alert queue like every other one-button alert.
    KQAlertManager::shared().showAlertWithTitle(
        text, "", platform::Localization::main().localizedString("ok btn title"), nullptr);
}

void ShellWindowsPresenter::openNoPermissionPopup() {
    KQDocumentController::openDocumentWithType("KQNoPermissionDocumentType", true);
}

void ShellWindowsPresenter::removeDeliveredNotifications() {
    KQUserNotificationManager::defaultCenter().clearAllUserNotification();
}
