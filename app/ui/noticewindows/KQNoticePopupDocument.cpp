/*
 * Builds the small window that offers an update and handles its details link, Update and Later.
 * setUpdateNotice gives it a notice and records the popup as shown; reloadNotice either swaps that
 * notice or closes the window. The block in cancelUpdateBlock_ is the caller's continuation for an
 * update that does not go ahead: Later runs it directly, while the detail window and
 * startNoticeUpdate receive it as a callback.
 */
#include "app/ui/noticewindows/KQNoticePopupDocument.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/KQDevice.h"
#include "app/log/KQLog.h"
#include "app/ui/notices/KQNoticeManager.h"
#include "app/ui/notices/LocalizedFormat.h"
#include "app/ui/noticewindows/KQNoticeDetailDocument.h"
#include "app/ui/noticewindows/NoticeUpdateStart.h"

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

// Both update windows call this from setUpdateNotice, so a reloaded notice is recorded again. The
// stored time comes from the notice, not from the local clock.
void recordShownUpdatePopup(const KQNoticeModel& notice) {
    KQLOG_INFO(kKQLogCategoryNotice, "NoticePop displayed: {}, readId: {}", notice.title().value_or(""), notice.readId());
    KQNoticeManager::shareNoticeManager().addNoticePopupShowedInfo(notice.readId());
    KQNoticeManager::shareNoticeManager().setLastUpdateNoticePopupTime(notice.curServerTime());
}

KQNoticePopupDocument::KQNoticePopupDocument() {
    setWindowTitle(q(KQDevice::sharedDevice().productName()));
    setFixedSize(380, 210);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 28, 28, 22);
    layout->setSpacing(12);
    hint_ = new QLabel(q(localizedText("notice_update")), this);
    hint_->setWordWrap(true);
    hint_->setAlignment(Qt::AlignCenter);
    hint_->setStyleSheet("font-size: 14px; color: #202124;");
    url_ = new QLabel(q(localizedText("notice_details")), this);
    url_->setAlignment(Qt::AlignCenter);
    url_->setStyleSheet("font-size: 14px; color: #157EFB; text-decoration: underline;");
    url_->setCursor(Qt::PointingHandCursor);
    // A QLabel with plain text has no click signal, so eventFilter turns the mouse release into
    // clickLink.
    url_->installEventFilter(this);
    auto* buttons = new QHBoxLayout();
    later_ = new QPushButton(q(localizedText("IDS_LATER")), this);
    later_->setStyleSheet("QPushButton { background: white; color: grey; border: 1px solid #c6c6c6; border-radius: 3px;"
                          " font-size: 15px; padding: 6px 20px; }");
    update_ = new QPushButton(q(localizedText("IDS_UPDATER_INFOBOX_TITLE2")), this);
    update_->setStyleSheet("QPushButton { background: #157EFB; color: white; border: none; border-radius: 3px;"
                           " font-size: 15px; padding: 7px 20px; }");
    buttons->addStretch(1);
    buttons->addWidget(later_);
    buttons->addWidget(update_);
    buttons->addStretch(1);
    layout->addWidget(hint_, 1);
    layout->addWidget(url_);
    layout->addLayout(buttons);
    connect(update_, &QPushButton::clicked, this, [this] { clickUpdateButton(); });
    connect(later_, &QPushButton::clicked, this, [this] { clickLaterButton(); });
}

void KQNoticePopupDocument::setUpdateNotice(const KQNoticeModel& notice) {
    // A forced update leaves no Later choice. The button is hidden first because deleteLater frees
    // it only back in the event loop, and the pointer is cleared so that a second forced notice
    // skips this step.
    if (notice.forceUpdate() && later_) {
        later_->hide();
        later_->deleteLater();
        later_ = nullptr;
    }
    updateNotice_ = notice;
    recordShownUpdatePopup(notice);
}

void KQNoticePopupDocument::reloadNotice(const std::optional<KQNoticeModel>& notice) {
    if (notice && KQNoticeManager::isVersionAboveApp(notice->updateVersion())) {
        setUpdateNotice(*notice);
        return;
    }
    KQLOG_INFO(kKQLogCategoryNotice, "latestVersion({}) is not higher than currentVersion({}), close document",
               notice ? notice->updateVersion().value_or("") : "", KQDevice::sharedDevice().appVersion());
    close();
}

void KQNoticePopupDocument::runContinuation() {
    if (cancelUpdateBlock_) cancelUpdateBlock_();
}

void KQNoticePopupDocument::clickLink() {
    if (!updateNotice_) return;
    auto* detail = KQNoticeDetailDocument::showNotice(*updateNotice_, this, true);
    if (!detail) return;
    QPointer<KQNoticePopupDocument> self(this);
    detail->setCancelUpdateBlock([self] {
        if (self && self->cancelUpdateBlock_) {
            // The block is moved out and the member cleared before the call, so a second cancel
            // from the detail window finds nothing to run. The local copy also stays alive if the
            // block destroys this window.
            auto block = std::move(self->cancelUpdateBlock_);
            self->cancelUpdateBlock_ = nullptr;
            block();
        }
    });
}

void KQNoticePopupDocument::clickUpdateButton() {
    QPointer<KQNoticePopupDocument> self(this);
    auto closeIt = [self] {
        if (self) self->close();
    };
    // The continuation is passed by value, so it outlives this window, which closes before the
    // outcome of the start is known.
    startNoticeUpdate(updateNotice_, closeIt, closeIt, cancelUpdateBlock_);
}

void KQNoticePopupDocument::clickLaterButton() {
    // This runs before close(), while the window and the block it holds are sure to exist.
    runContinuation();
    close();
}

bool KQNoticePopupDocument::eventFilter(QObject* watched, QEvent* event) {
    if (watched == url_ && event->type() == QEvent::MouseButtonRelease) {
        clickLink();
        // Returning true ends the handling of this release; other events go on to the base class.
        return true;
    }
    return ClosingWindow::eventFilter(watched, event);
}
