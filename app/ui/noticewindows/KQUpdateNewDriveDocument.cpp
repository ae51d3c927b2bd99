/*
 * Builds the window that offers the newer drive application and decides when the caller's
 * continuation runs. Skip, closing the window and a refused update all lead to it, and continued_
 * marks it as already run. updateStarted_ keeps the close that follows a started update from
 * counting as a refusal. A forced notice changes the wording and takes away both Skip and the
 * close button.
 */
#include "app/ui/noticewindows/KQUpdateNewDriveDocument.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/KQDevice.h"
#include "app/core/KQPreferences.h"
#include "app/ui/notices/LocalizedFormat.h"
#include "app/ui/noticewindows/KQNoticePopupDocument.h"
#include "app/ui/noticewindows/NoticeUpdateStart.h"

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

// Matches the whole language and region code: "ja_JP" gets a 26 pixel title, while "en_US" or a
// bare "ja" falls through to 21.
KQUpdateNewDriveDocument::LanguageLook KQUpdateNewDriveDocument::lookForLanguage(const std::string& language) {
    if (language == "ko_KR") return {23, 14};
    if (language == "ja_JP") return {26, 20};
    if (language == "zh_CN") return {26, 13};
    if (language == "zh_TW") return {26, 12};
    return {21, 37};
}

std::pair<std::string, int> KQUpdateNewDriveDocument::guideText4(const std::string& language) {
    const std::string text =
        fillLocalizedFormat("%@ %@", {localizedText("newexp_update_guidetext4"), localizedText("newexp_update_guidetext5")});
    // The first sentence is the one in colour, whatever the table's wording: a fixed count of
    // characters fits only the wording it was counted on.
    (void)language;
    // The length is taken from the QString because the caller cuts with left() and mid(), which
    // count the same units. The std::string length would count UTF-8 bytes, three for one Korean
    // syllable. A first text "Abc." before "Def" gives "Abc. Def" and 4.
    return {text, static_cast<int>(q(localizedText("newexp_update_guidetext4")).size())};
}

KQUpdateNewDriveDocument::KQUpdateNewDriveDocument() {
    setWindowTitle(q(localizedText("updateTitle")));
    // CustomizeWindowHint turns off the default title bar buttons, so only the hints named here
    // appear.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    setFixedSize(520, 440);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);
    const std::string language = KQDevice::sharedDevice().systemLanguage();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(36, 28, 36, 24);
    layout->setSpacing(10);
    title_ = new QLabel(q(localizedText("newexp_choose_update_title")), this);
    title_->setAlignment(Qt::AlignCenter);
    title_->setWordWrap(true);
    title_->setStyleSheet(QString("color: black; font-weight: bold; font-size: %1px;").arg(lookForLanguage(language).titleFontSize));
    subTitle_ = new QLabel(q(localizedText("newexp_choose_update_subtitle")), this);
    subTitle_->setAlignment(Qt::AlignCenter);
    subTitle_->setWordWrap(true);
    subTitle_->setStyleSheet("color: #3c4043; font-size: 13px;");
    auto* picture = new QLabel(this);
    picture->setFixedHeight(110);
    picture->setAlignment(Qt::AlignCenter);
    picture->setStyleSheet("background: #eef5ff; border-radius: 8px; color: #157EFB; font-size: 34px;");
    picture->setText(q(KQDevice::sharedDevice().productName()));
    layout->addWidget(title_);
    layout->addWidget(subTitle_);
    layout->addWidget(picture);
    for (const char* key : {"newexp_update_guidetext1", "newexp_update_guidetext2", "newexp_update_guidetext3"}) {
        auto* guide = new QLabel(q(localizedText(key)), this);
        guide->setWordWrap(true);
        guide->setStyleSheet("color: #5f6368; font-size: 12px;");
        layout->addWidget(guide);
    }
    const auto [text, coloured] = guideText4(language);
    const QString all = q(text);
    guide4_ = new QLabel(this);
    guide4_->setTextFormat(Qt::RichText);
    guide4_->setAlignment(Qt::AlignCenter);
    guide4_->setWordWrap(true);
    // With "Abc. Def" and 4, the first span gets "Abc." and the second " Def". The label reads
    // rich text, so both parts are escaped to keep a "<" or "&" in a translation from being taken
    // as markup. One arg() call with both texts fills both places in a single pass, so a "%2"
    // inside the first text stays as it is.
    guide4_->setText(QString("<span style=\"color:#ff4a55; font-size:12px\">%1</span><span style=\"font-size:12px\">%2</span>")
                         .arg(all.left(coloured).toHtmlEscaped(), all.mid(coloured).toHtmlEscaped()));
    layout->addWidget(guide4_);
    layout->addStretch(1);
    auto* buttons = new QHBoxLayout();
    skip_ = new QPushButton(q(localizedText("bt_choose_update_skip")), this);
    skip_->setStyleSheet("QPushButton { background: white; color: #3c4043; border: 1px solid #dadce0; border-radius: 4px;"
                         " padding: 7px 22px; }");
    update_ = new QPushButton(q(localizedText("bt_update_now")), this);
    update_->setStyleSheet("QPushButton { background: #157EFB; color: white; border: none; border-radius: 4px;"
                           " padding: 7px 22px; }");
    buttons->addStretch(1);
    buttons->addWidget(skip_);
    buttons->addWidget(update_);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    connect(skip_, &QPushButton::clicked, this, [this] { clickSkipButton(); });
    connect(update_, &QPushButton::clicked, this, [this] { clickUpdateButton(); });
}

void KQUpdateNewDriveDocument::setUpdateNotice(const KQNoticeModel& notice) {
    if (notice.forceUpdate()) {
        // The button is only hidden here, so skipButton() stays valid for a forced notice.
        skip_->hide();
        title_->setText(q(localizedText("newexp_update_title")));
        subTitle_->setText(q(localizedText("newexp_update_subtitle")));
        // CustomizeWindowHint has to stay set, or Qt could bring back the default buttons, the
        // close button among them.
        setWindowFlags((windowFlags() & ~Qt::WindowCloseButtonHint) | Qt::CustomizeWindowHint);
    }
    updateNotice_ = notice;
    recordShownUpdatePopup(notice);
}

void KQUpdateNewDriveDocument::clickSkipButton() {
    if (cancelUpdateBlock_ && !continued_) {
        // Set before the call, because a block that closes this window would enter closeEvent and
        // run the continuation again. The close() below relies on it for the same reason.
        continued_ = true;
        cancelUpdateBlock_();
        // Stored only on an explicit skip that had a continuation to run; closing by the title bar
        // does not store it.
        KQPreferences::setTimeShowPopupNewDrive();
    }
    close();
}

void KQUpdateNewDriveDocument::closeEvent(QCloseEvent* event) {
    // The continuation runs at most once, and never once an update has started.
    if (!continued_ && !updateStarted_ && cancelUpdateBlock_) {
        continued_ = true;
        cancelUpdateBlock_();
    }
    ClosingWindow::closeEvent(event);
}

void KQUpdateNewDriveDocument::clickUpdateButton() {
    QPointer<KQUpdateNewDriveDocument> self(this);
    // A copy is kept for the callback below, since the window and its member may be gone when the
    // download reports back.
    auto cancel = cancelUpdateBlock_;
    startNoticeUpdate(
        updateNotice_, [self] { if (self) self->close(); },
        [self] {
            if (!self) return;
            // Must come before close(), which enters closeEvent directly and would otherwise run
            // the continuation for an update that is under way.
            self->updateStarted_ = true;
            self->close();
        },
        // A refused update goes on with the caller, once.
        [self, cancel] {
            // When the user cancels the alert, the window closes first and closeEvent runs the
            // continuation, so this call finds continued_ set and stops. After a start, closeEvent
            // has left the flag false, so an update that fails to start still gets here and runs
            // the copy, even if the window is gone.
            if (self && self->continued_) return;
            if (self) self->continued_ = true;
            if (cancel) cancel();
        });
}
