#include "app/ui/notices/KQTipsAlert.h"

#include <atomic>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/KQDevice.h"
#include "app/log/KQLog.h"
#include "app/ui/notices/ButtonColors.h"
#include "app/ui/notices/KQConflictView.h"
#include "app/ui/notices/LocalizedFormat.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Localization.h"

namespace {
constexpr const char* kMessageKey = "conflict view describe text";
constexpr const char* kMessageKeyNoDatabase = "conflict view describe text-database is not exist";

std::atomic<bool> gOnlineCopyAlertOpen{false};

QString localized(const char* key) {
    return QString::fromStdString(platform::Localization::main().localizedString(key));
}
}  // namespace

long KQTipsAlert::showConflictAlertWithAccessoryView(KQConflictView* view) {
    return runConflictAlert(kMessageKey, view, {});
}

long KQTipsAlert::showConflictAlertWithAccessoryView2(KQConflictView* view) {
    return runConflictAlert(kMessageKeyNoDatabase, view, {});
}

long KQTipsAlert::presentConflictAlert(const ConflictAlertRequest& request) {
    if (!platform::Queue::isMainThread()) {
        KQLogError(kKQLogCategoryNotice, "conflict alert asked for off the main thread");
        return 0;
    }
    auto* view = KQConflictView::makeWithInfo(request.view);
    view->callbackCheckBoxAction = request.checkBoxAction;
    return runConflictAlert(request.hasDatabaseRecord ? kMessageKey : kMessageKeyNoDatabase, view, request.shouldEnd);
}

long KQTipsAlert::presentQueuedAlert(const KQAlertManager::Alert& alert) {
    if (!QApplication::instance() || !platform::Queue::isMainThread()) {
        KQLogError(kKQLogCategoryNotice, "queued alert: no window can be shown here");
        return 0;
    }
    QMessageBox box;
    box.setObjectName(kQueuedAlertName);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QString::fromStdString(KQDevice::sharedDevice().productName()));
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(alert.title));
    box.setInformativeText(QString::fromStdString(alert.message));
    auto* first = box.addButton(QString::fromStdString(alert.buttonTitle), QMessageBox::AcceptRole);
    first->setObjectName(kFirstButtonName);
    QPushButton* second = nullptr;
    if (!alert.buttonTitle2.empty()) {
        second = box.addButton(QString::fromStdString(alert.buttonTitle2), QMessageBox::RejectRole);
        second->setObjectName(kSecondButtonName);
    }
    box.setDefaultButton(first);
    affirmativeLast(&box);
    box.show();
    box.raise();
    box.activateWindow();
    box.exec();
    if (box.clickedButton() == first) return KQAlertManager::kFirstButton;
    if (second && box.clickedButton() == second) return KQAlertManager::kSecondButton;
    return 0;
}

long KQTipsAlert::runConflictAlert(const char* messageKey, KQConflictView* view, const std::function<bool()>& shouldEnd) {
    if (!platform::Queue::isMainThread()) {
        platform::Queue::main()->async([messageKey, view] { runConflictAlert(messageKey, view, {}); });
        return 0;
    }
    // Close any open menu first, as a menu would hold the events the alert needs.
    while (auto* popup = QApplication::activePopupWidget()) {
        if (!popup->close()) break;
    }
    QDialog dialog;
    dialog.setObjectName(kConflictAlertName);
    dialog.setWindowTitle(QString::fromStdString(KQDevice::sharedDevice().productName()));
    auto* layout = new QVBoxLayout(&dialog);
    auto* message = new QLabel(localized(messageKey));
    message->setWordWrap(true);
    layout->addWidget(message);
    if (view) layout->addWidget(view);  // the dialog owns it from here
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    auto addButton = [&](const char* key, const char* name, long response) {
        auto* button = new QPushButton(localized(key));
        button->setObjectName(name);
        QObject::connect(button, &QPushButton::clicked, &dialog, [&dialog, response] { dialog.done(static_cast<int>(response)); });
        buttons->addWidget(button);
        return button;
    };
    addButton("jump the action", kSkipButtonName, ConflictPrompt::kResponseSkip);
    addButton("cover all recently files", kCoverButtonName, ConflictPrompt::kResponseCoverRecent)->setDefault(true);
    layout->addLayout(buttons);

    QTimer poll;
    if (shouldEnd) {
        poll.setInterval(ConflictPrompt::kPollInterval);
        QObject::connect(&poll, &QTimer::timeout, &dialog, [&dialog, &shouldEnd] {
            if (shouldEnd()) dialog.done(0);
        });
        poll.start();
    }
    dialog.setModal(true);
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
    return dialog.exec();
}

DeleteAlertAnswer KQTipsAlert::presentDeleteAlert(const DeleteAlertRequest& request) {
    if (!QApplication::instance() || !platform::Queue::isMainThread()) {
        KQLogError(kKQLogCategoryNotice, "delete alert: no window can be shown here");
        return {};
    }
    while (auto* popup = QApplication::activePopupWidget()) {
        if (!popup->close()) break;
    }
    QDialog dialog;
    dialog.setObjectName(kDeleteAlertName);
    dialog.setWindowTitle(QString::fromStdString(KQDevice::sharedDevice().productName()));
    auto* layout = new QVBoxLayout(&dialog);
    auto* message = new QLabel(QString::fromStdString(request.message));
    message->setObjectName("message");
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    message->setMinimumWidth(360);
    layout->addWidget(message);
    QCheckBox* suppression = nullptr;
    if (request.showsSuppressionButton) {
        suppression = new QCheckBox(QString::fromStdString(request.suppressionTitle));
        suppression->setObjectName(kSuppressionButtonName);
        layout->addWidget(suppression);
    }
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    auto addButton = [&](const std::string& title, const char* name, long response) {
        auto* button = new QPushButton(QString::fromStdString(title));
        button->setObjectName(name);
        QObject::connect(button, &QPushButton::clicked, &dialog, [&dialog, response] { dialog.done(static_cast<int>(response)); });
        buttons->addWidget(button);
        return button;
    };
    addButton(request.cancelTitle, kLetGoButtonName, KQDeleteAlertManager::kResponseDelete);
    addButton(request.okTitle, kRestoreButtonName, KQDeleteAlertManager::kResponseRestore)->setDefault(true);
    layout->addLayout(buttons);
    dialog.setModal(true);
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
    DeleteAlertAnswer answer;
    answer.response = dialog.exec();
    answer.suppressionTicked = suppression && suppression->isChecked();
    return answer;
}

void KQTipsAlert::showOnlineFileCopyOutAlert() {
    if (gOnlineCopyAlertOpen.exchange(true)) return;
    if (platform::Queue::isMainThread()) runOnlineFileCopyOutAlert();
    else platform::Queue::main()->async([] { runOnlineFileCopyOutAlert(); });
}

void KQTipsAlert::runOnlineFileCopyOutAlert() {
    const QString product = QString::fromStdString(KQDevice::sharedDevice().productName());
    QDialog dialog;
    dialog.setObjectName(kOnlineCopyAlertName);
    dialog.setWindowTitle(product);
    auto* layout = new QVBoxLayout(&dialog);
    auto* title = new QLabel(product);
    layout->addWidget(title);
    auto* message = new QLabel(localized("Hybrid_Offline_OnlineCopy_Popup"));
    message->setWordWrap(true);
    layout->addWidget(message);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    auto* ok = new QPushButton(localized("OK"));
    ok->setObjectName(kOkButtonName);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, &dialog, [&dialog] { dialog.done(1000); });
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    dialog.setModal(true);
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
    dialog.exec();
    gOnlineCopyAlertOpen.store(false);
}

long KQTipsAlert::runTip(const Tip& tip, QWidget* window, std::function<void(long)> completion) {
    if (!platform::Queue::isMainThread()) {
        platform::Queue::main()->async([tip, window, completion] { runTip(tip, window, completion); });
        return 0;
    }
    if (!QApplication::instance()) {
        KQLogError(kKQLogCategoryNotice, "tips alert: no window can be shown here");
        return 0;
    }
    QMessageBox box(window);
    box.setObjectName(kTipsAlertName);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QString::fromStdString(KQDevice::sharedDevice().productName()));
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(tip.message));
    box.setInformativeText(QString::fromStdString(tip.info));
    auto* first = box.addButton(QString::fromStdString(tip.first), QMessageBox::AcceptRole);
    first->setObjectName(kFirstButtonName);
    QPushButton* second = nullptr;
    if (!tip.second.empty()) {
        second = box.addButton(QString::fromStdString(tip.second), QMessageBox::RejectRole);
        second->setObjectName(kSecondButtonName);
    }
    box.setDefaultButton(first);
    affirmativeLast(&box);
    if (window) box.setWindowModality(Qt::WindowModal);
    box.show();
    if (tip.activates || window) {
        box.raise();
        box.activateWindow();
    }
    box.exec();
    const long response = box.clickedButton() == first ? KQAlertManager::kFirstButton
                          : second && box.clickedButton() == second ? KQAlertManager::kSecondButton
                                                                   : 0;
    if (completion) completion(response);
    return response;
}

namespace {
std::string product() { return KQDevice::sharedDevice().productName(); }
std::string text(const char* key) { return localizedText(key); }
}  // namespace

long KQTipsAlert::showShareRootMissedAlert() {
    return runTip({text("no shared folder title"), text("no shared folder content"), text("ok btn title"), "", true});
}
long KQTipsAlert::showOpenPrivateSecuritySettingAlert() {
    const std::string info = fillLocalizedFormat(text("load_system_extension_message"), {product()});
    return runTip({text("load_system_extension_title"), info, text("load_system_extension_button_ok"),
                   text("load_system_extension_button_open"), true});
}
long KQTipsAlert::showFullDiskSettingAlert() {
    const std::string info = fillLocalizedFormat(text("full disk alert message"), {product(), product()});
    return runTip({text("full disk alert title"), info, text("full disk alert button confirm"), text("SYNC_alert_cancel"), true});
}
long KQTipsAlert::showSystemExtensionConfigAlert() {
    return runTip({text("Setting_Alert_01"), "", text("IDS_SYNCING_GUIDE"), text("SYNC_alert_cancel"), true});
}
long KQTipsAlert::showContinueSetingAlert() {
    return runTip({text("wether or not sync set"), "", text("yes title btn"), text("no title btn"), false});
}
long KQTipsAlert::showUnlinkTipsAlert() {
    return runTip({product(), text("hybrid_sync_change_popup"), text("ok btn title"), "", false});
}
void KQTipsAlert::showFolderNotAllowChangeAlert() {
    runTip({product(), text("hybrid_folder_notchange2"), text("OK"), "", true});
}
void KQTipsAlert::popAlertForInvalidPath(QWidget* window) {
    runTip({product(), text("your choose folder can't sync"), text("ok btn title"), "", false}, window);
}
void KQTipsAlert::popAlertForMovefilesFailed(QWidget* window) {
    runTip({product(), text("sync fail unknown"), text("ok btn title"), "", false}, window);
}
void KQTipsAlert::popAlertForUnSelectedPath(QWidget* window) {
    runTip({product(), text("hybrid_foldersetting_location"), text("ok btn title"), "", false}, window);
}
void KQTipsAlert::popAlertForUnSelectedFolder(QWidget* window, std::function<void(long)> completionHandler) {
    runTip({product(), text("Setting_Close_Alert"), text("ok btn title"), text("SYNC_alert_cancel"), false}, window,
           std::move(completionHandler));
}
void KQTipsAlert::popAlertForChangedFolder(QWidget* window, std::function<void(long)> completionHandler) {
    runTip({product(), text("Setting_Close_NotSaving"), text("ok btn title"), text("cancel btn title"), false}, window,
           std::move(completionHandler));
}
void KQTipsAlert::showAutoKickoutOthersAlertFromWindow(QWidget* window, std::function<void(long)> completeHandler) {
    runTip({product(), text("Hybrid_setting_multilogout"), text("ok btn title"), text("SYNC_alert_cancel"), false}, window,
           std::move(completeHandler));
}
