/*
 * Tells the user that access was refused and offers two ways on. The constructor fills in the
 * fixed texts, while the description stays empty until setIp supplies the address. Both ways end
 * in a notification and a closed window: retry posts first and then closes, while
 * gestureHandlerMethod closes the other documents and itself before it posts. The window does no
 * request of its own; what follows is up to the observers.
 */
#include "app/ui/items/KQNoPermissionDocument.h"

#include <QEvent>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/documents/KQDocumentController.h"
#include "app/ui/notices/LocalizedFormat.h"
#include "platform/foundation/NotificationCenter.h"

namespace {

std::string trimmedSpaces(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    // Text that is empty or all spaces gives an empty string; without this check substr would get
    // an invalid start and throw.
    if (first == std::string::npos) return "";
    // Only spaces are cut, tabs stay: for " ab " the first index is 1 and the last is 2, so 2
    // characters are kept.
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

KQNoPermissionDocument::KQNoPermissionDocument() {
    setWindowTitle("");
    setFixedSize(420, 260);
    move(300, 300);
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 32, 32, 28);
    layout->setSpacing(14);
    txtTitle_ = new QLabel(this);
    txtTitle_->setStyleSheet("font-size: 17px; font-weight: bold; color: #202124;");
    txtTitle_->setWordWrap(true);
    txtTitle_->setAlignment(Qt::AlignCenter);
    txtDes_ = new QLabel(this);
    txtDes_->setWordWrap(true);
    txtDes_->setAlignment(Qt::AlignCenter);
    txtDes_->setStyleSheet("font-size: 13px; color: #5f6368;");
    btnRetry_ = new QPushButton(this);
    btnRetry_->setFixedHeight(34);
    btnRetry_->setStyleSheet("QPushButton { background: #157EFB; color: white; border: none; border-radius: 4px;"
                             " font-size: 14px; padding: 0 24px; }");
    txtLogin_ = new QLabel(this);
    txtLogin_->setAlignment(Qt::AlignCenter);
    txtLogin_->setStyleSheet("color: #157EFB; font-size: 13px;");
    txtLogin_->setCursor(Qt::PointingHandCursor);
    // A QLabel has no clicked signal, so hovering and clicking are picked up in eventFilter.
    txtLogin_->installEventFilter(this);
    layout->addWidget(txtTitle_);
    layout->addWidget(txtDes_, 1);
    layout->addWidget(btnRetry_, 0, Qt::AlignHCenter);
    layout->addWidget(txtLogin_);
    connect(btnRetry_, &QPushButton::clicked, this, [this] { retry(); });
    configLanguage();
}

void KQNoPermissionDocument::configLanguage() {
    txtTitle_->setText(QString::fromStdString(localizedText("exp_conditional_access_title")));
    btnRetry_->setText(QString::fromStdString(localizedText("exp_conditional_access_re")));
    txtLogin_->setText(QString::fromStdString(localizedText("IDS_LOGIN_SWITCH_ACCOUNT")));
}

std::string KQNoPermissionDocument::descriptionText(const std::string& ip) {
    return fillLocalizedFormat(localizedText("exp_conditional_access_sub"), {trimmedSpaces(ip)});
}

void KQNoPermissionDocument::setIp(const std::string& ip) { txtDes_->setText(QString::fromStdString(descriptionText(ip))); }

void KQNoPermissionDocument::retry() {
    // isRetry lets observers tell this request from an ordinary one. Observers are notified before
    // the window closes and its closed handler runs.
    platform::NotificationCenter::defaultCenter().post(kGetUserConfigNotification, nullptr,
                                                       {{"isRetry", platform::Value(true)}});
    close();
}

void KQNoPermissionDocument::gestureHandlerMethod() {
    // Closing comes before the post, so the sign-in notification goes out when the windows of the
    // current account have been told to close.
    KQDocumentController::closeAllDocuments();
    close();
    platform::NotificationCenter::defaultCenter().post(kLoginWithAnotherAccountNotification);
}

bool KQNoPermissionDocument::eventFilter(QObject* watched, QEvent* event) {
    if (watched == txtLogin_) {
        // Works on a copy of the label's font, so that only the underline changes and size and
        // color stay.
        QFont font = txtLogin_->font();
        if (event->type() == QEvent::Enter) {
            font.setUnderline(true);
            txtLogin_->setFont(font);
        } else if (event->type() == QEvent::Leave) {
            font.setUnderline(false);
            txtLogin_->setFont(font);
        } else if (event->type() == QEvent::MouseButtonRelease) {
            gestureHandlerMethod();
            // The release is used up here and does not reach the label; the hover events above
            // pass through.
            return true;
        }
    }
    return ClosingWindow::eventFilter(watched, event);
}
