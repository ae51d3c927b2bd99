/*
 * Shows one reusable confirmation window and reports its outcome through two stored blocks.
 * Callers open it, set texts and blocks, then call updateUI(), which also decides from the cancel
 * block whether there is a second button. The button handlers run their block and close through
 * closeByButton(), whose flag tells closeEvent() that the choice was already made.
 */
#include "app/ui/notices/KQNewAlertDocument.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "app/ui/notices/ButtonColors.h"

namespace {
// Becomes null by itself when the window is deleted, so the next request builds a new one with its
// click flags cleared.
QPointer<KQNewAlertDocument> gOpen;
const QColor kAccent(0x1A, 0x77, 0xDA);
}  // namespace

KQNewAlertDocument* KQNewAlertDocument::openDocument() {
    if (!gOpen) {
        gOpen = new KQNewAlertDocument();
        // The window deletes itself after closing; callers must not keep the returned pointer
        // beyond that.
        gOpen->setAttribute(Qt::WA_DeleteOnClose);
    }
    gOpen->show();
    gOpen->raise();
    gOpen->activateWindow();
    return gOpen;
}

// CustomizeWindowHint turns off the default title bar hints, leaving the close button as the one
// asked for.
KQNewAlertDocument::KQNewAlertDocument() : QWidget(nullptr, Qt::Window | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint) {
    setObjectName(kDocumentType);
    setWindowTitle("");  // no window title
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, QColor(0x33, 0x33, 0x33));
    setPalette(palette);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 28, 28, 22);
    layout->setSpacing(22);
    lblTitle_ = new QLabel();
    lblTitle_->setObjectName("lblTitle");
    lblTitle_->setTextFormat(Qt::PlainText);
    lblTitle_->setWordWrap(true);
    lblTitle_->setAlignment(Qt::AlignCenter);
    lblTitle_->setMinimumWidth(320);
    layout->addWidget(lblTitle_);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    btnCancel_ = new QPushButton();
    btnCancel_->setObjectName(kCancelButtonName);
    btnDone_ = new QPushButton();
    btnDone_->setObjectName(kDoneButtonName);
    buttons->addWidget(btnCancel_);
    buttons->addWidget(btnDone_);
    buttons->addStretch();
    layout->addLayout(buttons);
    QObject::connect(btnDone_, &QPushButton::clicked, this, [this] { clickDoneButton(); });
    QObject::connect(btnCancel_, &QPushButton::clicked, this, [this] { clickCancelButton(); });
    if (auto* screen = QApplication::primaryScreen()) move(screen->availableGeometry().center() - rect().center());
}

// Call it after setCancelBlock(), since the block and not the title decides whether the cancel
// button shows. A reused window can change from two buttons to one and back, so both cases set the
// visibility.
void KQNewAlertDocument::updateUI() {
    lblTitle_->setText(QString::fromStdString(message_));
    btnDone_->setText(QString::fromStdString(doneTitle_));
    setBackgroudColor(btnDone_, kAccent);
    setTitleColor(btnDone_, Qt::white);
    setCornerRadius(btnDone_, 8);
    if (cancelBlock_) {
        btnCancel_->setText(QString::fromStdString(cancelTitle_));
        btnCancel_->setVisible(true);
        setTitleColor(btnCancel_, QColor(0x33, 0x33, 0x33));
        setCornerRadius(btnCancel_, 8);
        setBorder(btnCancel_, 2, QColor(0xDD, 0xDD, 0xDD));
    } else {
        btnCancel_->setVisible(false);
    }
    adjustSize();
}

void KQNewAlertDocument::clickDoneButton() {
    if (doneBlock_) {
        // Set before the block runs, so code inside it already sees isClickDone() as true; without
        // a block the flag stays false.
        isClickDone_ = true;
        doneBlock_();
    }
    closeByButton();
}

void KQNewAlertDocument::clickCancelButton() {
    if (cancelBlock_) {
        isClickCancel_ = true;
        cancelBlock_();
    }
    closeByButton();
}

void KQNewAlertDocument::closeByButton() {
    // Must precede close(), which delivers closeEvent() before it returns; otherwise confirming
    // would also run the cancel block.
    closingByButton_ = true;
    close();
}

void KQNewAlertDocument::closeEvent(QCloseEvent* event) {
    // Closed by its close button or by a call: that is a cancel.
    if (!closingByButton_ && cancelBlock_ && !isClickCancel_) {
        // Marked first so that a cancel block which itself calls close() does not run a second
        // time when this handler is entered again.
        isClickCancel_ = true;
        cancelBlock_();
    }
    // The close is accepted whatever the block did; a cancel block cannot keep the window open.
    event->accept();
}
