/*
 * Starts the download and installation for a notice, with a confirming alert in front when it is
 * needed; both ways run the same start closure.
 */
#include "app/ui/noticewindows/NoticeUpdateStart.h"

#include "app/ui/notices/KQNewAlertDocument.h"
#include "app/ui/notices/KQNoticeManager.h"
#include "app/ui/notices/LocalizedFormat.h"

void startNoticeUpdate(const std::optional<KQNoticeModel>& notice, std::function<void()> closeForCancel,
                       std::function<void()> closeForStart, std::function<void()> cancel) {
    // Holds copies because the alert's answer and the download's result can come after this
    // function has returned.
    auto start = [notice, closeForStart, cancel] {
        if (closeForStart) closeForStart();
        KQNoticeManager::shareNoticeManager().downLoadAndInstallAfterCheck(notice, [cancel](bool started) {
            if (!started && cancel) cancel();
        });
    };
    // A missing notice skips the question and goes straight to the start.
    if (!(KQCheckApp::isNewDriveExist() && notice && notice->popupNewDrive())) return start();
    auto* alert = KQNewAlertDocument::openDocument();
    alert->setMessage(localizedText("newexp_update_alert_reinstall"));
    alert->setCancelTitle(localizedText("bt_cancel"));
    alert->setDoneTitle(localizedText("bt_confirm"));
    alert->setCancelBlock([closeForCancel, cancel] {
        if (closeForCancel) closeForCancel();
        if (cancel) cancel();
    });
    alert->setDoneBlock(start);
    alert->updateUI();
}
