/*
 * Builds a warning dialog once and reuses it: each showAlertWithTitle call replaces the text,
 * attaches the dialog to the sender window and shows it, and the OK button hides it again.
 */
#include "app/ui/notices/KQAlertWindow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "app/ui/notices/LocalizedFormat.h"

KQAlertWindow::KQAlertWindow(QWidget* senderWindow) : senderWindow_(senderWindow) {
    setObjectName("KQAlertWindow");
    setWindowTitle(QString::fromStdString(localizedText("KQChooseSyncFolderPopWindow_KQAlertWindow_CommonWindowTitle")));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout();
    alertIconView_ = new QLabel();
    alertIconView_->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48, 48));
    row->addWidget(alertIconView_, 0, Qt::AlignTop);
    alertContentLabel_ = new QLabel();
    alertContentLabel_->setObjectName("alertContentLabel");
    // Plain text keeps markup characters in a message, such as a file name containing <b>, visible
    // as typed.
    alertContentLabel_->setTextFormat(Qt::PlainText);
    alertContentLabel_->setWordWrap(true);
    alertContentLabel_->setMinimumWidth(280);
    row->addWidget(alertContentLabel_, 1);
    layout->addLayout(row);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    okButton_ = new QPushButton();
    okButton_->setObjectName("okButton");
    okButton_->setDefault(true);
    buttons->addWidget(okButton_);
    layout->addLayout(buttons);
    QObject::connect(okButton_, &QPushButton::clicked, this, [this] { okAction(); });
}

void KQAlertWindow::showAlertWithTitle(const std::string& text) {
    if (isVisible()) hide();  // a sheet already shown ends first
    alertContentLabel_->setText(QString::fromStdString(text));
    okButton_->setText(QString::fromStdString(localizedText("ok btn title")));
    if (!senderWindow_) return;
    // Setting the parent makes the sender window the owner, so Qt deletes this dialog along with
    // it. It also hides the widget, which is why show() has to come last.
    setParent(senderWindow_, Qt::Sheet);
    setWindowModality(Qt::WindowModal);
    show();
}

void KQAlertWindow::okAction() {
    // Hides without deleting, so the next alert can use the same widgets.
    if (senderWindow_) hide();
}
