/*
 * Draws the strip of page names beside the preferences pages, with a help footer under it when the
 * user is signed in. A click sets the selected row and passes the page type to the owner's block;
 * the owner steers the marking back through setSelectRow and setStyle. Both end in redraw(), the
 * one place that colours the entries, from selectRow_ and style_. selectRow_ holds either a row
 * index or kHelpType for the footer.
 */
#include "app/ui/preferences/KQSetSelectView.h"

#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>

#include "app/usage/KQClyxManager.h"
#include "app/ui/notices/LocalizedFormat.h"

namespace {
const char* kPlain = "color:#222222;background:#F8F9FB;font-size:12px;";
const char* kChosen = "color:#157EFB;background:#FFFFFF;font-size:12px;font-weight:bold;";
}  // namespace

// Signed in, row and type are the same number. Signed out, the only entry is row 0 with type 3, so
// callers must not use one for the other.
std::vector<KQSetSelectOption> KQSetSelectView::optionsFor(bool signedIn) {
    if (!signedIn) return {KQSetSelectOption::selectOption(3, "hybrid_setting_info")};
    return {KQSetSelectOption::selectOption(0, "hybrid_setting_general_default"),
            KQSetSelectOption::selectOption(1, "ZMB StatusItems Sync Settings"),
            KQSetSelectOption::selectOption(2, "hybrid_noti_filenoti"),
            KQSetSelectOption::selectOption(3, "hybrid_setting_info")};
}

KQSetSelectView::KQSetSelectView(int height, bool signedIn, SelectBlock selectAction, QWidget* parent)
    : QWidget(parent), options_(optionsFor(signedIn)), selectRow_(signedIn ? 1 : 0), selectBlock_(std::move(selectAction)) {
    setObjectName("sideList");
    setFixedSize(kWidth, height);
    setAutoFillBackground(true);
    setStyleSheet("#sideList{background:#F8F9FB;}");
    table_ = new QListWidget(this);
    // Exactly as tall as its rows, four signed in or one signed out, so the scroll bars can stay
    // off.
    table_->setGeometry(0, 0, kWidth - 1, kRowHeight * static_cast<int>(options_.size()));
    table_->setFrameShape(QFrame::NoFrame);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setFocusPolicy(Qt::NoFocus);
    table_->setStyleSheet("QListWidget{background:#F8F9FB;border:none;outline:none;}"
                          "QListWidget::item{border-bottom:1px solid #E9E9E9;}"
                          "QListWidget::item:selected{background:transparent;}");
    for (const auto& o : options_) {
        auto* item = new QListWidgetItem(table_);
        item->setSizeHint(QSize(kWidth - 1, kRowHeight));
        auto* label = new QLabel(QString::fromStdString(localizedText(o.title)));
        label->setContentsMargins(18, 0, 8, 0);
        table_->setItemWidget(item, label);
    }
    // Connected after the rows are added. For a click on row 2 the row is marked first and then
    // type 2 is reported, so the owner can still change the marking from inside the block.
    connect(table_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (reloading_ || row < 0 || row >= static_cast<int>(options_.size())) return;  // no selection: ignored
        setSelectRow(row);
        didSelectType(options_[row].type);
    });
    if (signedIn) {
        footer_ = new QWidget(this);
        footer_->setObjectName("helpFooter");
        footer_->setGeometry(0, height - kFooterHeight, kWidth - 1, kFooterHeight);
        footerTitle_ = new QLabel(QString::fromStdString(localizedText("zp_guide_banner")), footer_);
        footerTitle_->setGeometry(18, 14, kWidth - 28, 32);
        footerTitle_->setWordWrap(true);
    }
    auto* line = new QWidget(this);
    line->setGeometry(kWidth - 1, 0, 1, height);
    line->setStyleSheet("background:#B4B4B4;");
    redraw();
}

void KQSetSelectView::mousePressEvent(QMouseEvent* event) {
    // The footer and its label do not handle the press themselves, so it reaches this widget.
    // Signed out there is no footer and the press takes the default path.
    if (footer_ && footer_->geometry().contains(event->pos())) {
        didSelectType(kHelpType);
        selectRow_ = kHelpType;
        redraw();
        return;
    }
    QWidget::mousePressEvent(event);
}

// Only changes the marking and never runs the block, so the owner can call it while handling a
// selection.
void KQSetSelectView::setSelectRow(int64_t row) {
    selectRow_ = row;
    redraw();
}

// Style 1 shows the chosen entry; with any other value all entries look plain, whatever selectRow_
// is.
void KQSetSelectView::setStyle(int64_t style) {
    style_ = style;
    redraw();
}

void KQSetSelectView::didSelectType(int64_t type) {
    if (selectBlock_) selectBlock_(type);
}

void KQSetSelectView::redraw() {
    // setCurrentRow emits currentRowChanged, which would look like a click and run the owner's
    // block. During construction that would happen before the owner has stored its pointer to this
    // view.
    reloading_ = true;
    if (selectRow_ >= 0 && selectRow_ < static_cast<int64_t>(options_.size()))
        table_->setCurrentRow(static_cast<int>(selectRow_));
    reloading_ = false;
    for (int i = 0; i < table_->count(); ++i) {
        // The cast holds because the constructor gives each item a QLabel as its widget.
        auto* label = static_cast<QLabel*>(table_->itemWidget(table_->item(i)));
        // Compared with selectRow_ rather than the table's current row, so no label is highlighted
        // when selectRow_ is outside the rows.
        label->setStyleSheet(style_ == 1 && i == selectRow_ ? kChosen : kPlain);
    }
    if (footer_) {
        const bool chosen = style_ == 1 && selectRow_ == kHelpType;
        if (chosen) KQClyxManager::shared().addEventWithPage("zpqaguide", "goguide");
        footer_->setStyleSheet(QString("#helpFooter{background:%1;border-top:1px solid #E9E9E9;}").arg(chosen ? "#FFFFFF" : "#F8F9FB"));
        footerTitle_->setStyleSheet(chosen ? kChosen : "color:#222222;font-size:12px;background:transparent;");
    }
}
