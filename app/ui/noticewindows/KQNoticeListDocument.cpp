/*
 * Builds the notice rows and the window that lists them. The window asks for its notices when it
 * is constructed, and reloadList can bring newer ones later. Both paths end in setNoticeList,
 * which builds the table in the order of noticeList_, so a row number is also an index into that
 * vector. A click uses this index to open either the new drive window or the detail window, and
 * updateNotice_ decides whether the detail window is opened with updating enabled.
 */
#include "app/ui/noticewindows/KQNoticeListDocument.h"

#include <memory>

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "app/ui/documents/KQDocumentController.h"
#include "app/ui/items/WindowDocument.h"
#include "app/ui/notices/KQNoticeManager.h"
#include "app/ui/notices/LocalizedFormat.h"
#include "app/ui/noticewindows/KQNoticeDetailDocument.h"
#include "app/ui/noticewindows/KQUpdateNewDriveDocument.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Date.h"

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

KQNoticeTableCellView::KQNoticeTableCellView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_Hover);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 0);
    title_ = new QLabel(this);
    title_->setFixedWidth(200);
    title_->setStyleSheet("color: #202124; font-size: 13px;");
    badge_ = new QLabel("N", this);
    badge_->setFixedSize(16, 16);
    badge_->setAlignment(Qt::AlignCenter);
    badge_->setStyleSheet("background: #ff4a55; color: white; border-radius: 8px; font-size: 10px; font-weight: bold;");
    date_ = new QLabel(this);
    date_->setStyleSheet("color: #80868b; font-size: 12px;");
    row->addWidget(title_);
    row->addWidget(badge_);
    row->addStretch(1);
    row->addWidget(date_);
}

// Puts the kind in brackets before the title: a kind text of "Notice" and a title of "Maintenance"
// give "[Notice] Maintenance". A notice without a title still shows its kind.
std::string KQNoticeTableCellView::titleText(const KQNoticeModel& notice) {
    return fillLocalizedFormat("[%@] %@", {localizedText(notice.isUpdateNotice() ? "IDS_UPDATER_INFOBOX_TITLE2" : "Notice_key"),
                                           notice.title().value_or("")});
}

std::string KQNoticeTableCellView::dateText(const KQNoticeModel& notice) {
    return platform::Date(notice.startTime()).format("yyyy.MM.dd");
}

void KQNoticeTableCellView::bind(const KQNoticeModel& notice) {
    const QString full = q(titleText(notice));
    title_->setText(QFontMetrics(title_->font()).elidedText(full, Qt::ElideNone, 200));
    // The label is fixed at 200 pixels, so the tooltip is where a longer title can be read in
    // full.
    title_->setToolTip(full);
    badge_->setVisible(notice.isNewNotice());
    date_->setText(q(dateText(notice)));
}

void KQNoticeTableCellView::enterEvent(QEnterEvent* event) {
    mouseEntered_ = true;
    update();
    QWidget::enterEvent(event);
}

void KQNoticeTableCellView::leaveEvent(QEvent* event) {
    mouseEntered_ = false;
    update();
    QWidget::leaveEvent(event);
}

void KQNoticeTableCellView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // The flag is checked against the real cursor position as well, so a row whose leave event has
    // not arrived is not painted grey once the pointer is elsewhere.
    const QColor colour = mouseEntered_ && rect().contains(mapFromGlobal(QCursor::pos())) ? QColor::fromRgbF(0.949f, 0.957f, 0.965f)
                                                                                         : QColor(Qt::white);
    painter.fillRect(rect(), colour);
    QWidget::paintEvent(event);
}

// The table and the empty label share the layout, and setNoticeList shows one of them at a time.
// The request comes last because its answer fills both widgets.
KQNoticeListDocument::KQNoticeListDocument() {
    setWindowTitle(q(localizedText("Notice_All")));
    resize(420, 460);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    table_ = new QListWidget(this);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setStyleSheet("QListWidget { border: none; background: white; } QListWidget::item:selected { background: white; }");
    empty_ = new QLabel(q(localizedText("No Notice")), this);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setStyleSheet("color: #9aa0a6; font-size: 14px; background: white;");
    empty_->hide();
    layout->addWidget(table_, 1);
    layout->addWidget(empty_, 1);
    connect(table_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { tableViewCellSelected(table_->row(item)); });
    requestNoticeList();
}

void KQNoticeListDocument::requestNoticeList() {
    QPointer<KQNoticeListDocument> self(this);
    KQNoticeManager::shareNoticeManager().getNoticeInfoWithLoginState(2, [self](const std::optional<KQNoticeInfo>& info) {
        // A missing answer is treated as an empty list, so the window then shows the empty label.
        std::vector<KQNoticeModel> list = info ? info->noticeList : std::vector<KQNoticeModel>{};
        std::optional<KQNoticeModel> update = info ? info->firstUpdateNotice : std::nullopt;
        // Widgets may be touched only on the main thread, so the copied results are handed to the
        // main queue. The window can be closed before they arrive, which is why self is tested
        // inside this block.
        platform::Queue::main()->async([self, list, update] {
            if (!self) return;
            // This replaces the known update notice even when the answer has none, whereas
            // reloadList keeps the earlier one.
            self->updateNotice_ = update;
            self->setNoticeList(list);
        });
    });
}

void KQNoticeListDocument::setNoticeList(const std::vector<KQNoticeModel>& list) {
    noticeList_ = list;
    empty_->setVisible(list.empty());
    table_->setVisible(!list.empty());
    // Clearing the table drops the old items together with their cell widgets, so badges hidden by
    // earlier clicks are decided afresh by bind.
    table_->clear();
    for (const auto& notice : noticeList_) {
        auto* item = new QListWidgetItem(table_);
        // An item takes no height from the widget placed on it, so the row height has to be given
        // here.
        item->setSizeHint(QSize(0, kRowHeight));
        auto* cell = new KQNoticeTableCellView(table_);
        cell->bind(notice);
        table_->setItemWidget(item, cell);
    }
}

void KQNoticeListDocument::reloadList(const std::vector<KQNoticeModel>& list,
                                      const std::optional<KQNoticeModel>& latestUpdateNotice) {
    // A notice that is absent or not above the running version leaves the earlier update notice in
    // place; the list itself is replaced in either case.
    if (latestUpdateNotice && KQNoticeManager::isVersionAboveApp(latestUpdateNotice->updateVersion()))
        updateNotice_ = latestUpdateNotice;
    setNoticeList(list);
}

KQNoticeTableCellView* KQNoticeListDocument::cell(int row) const {
    auto* item = table_->item(row);
    // The cast holds because setNoticeList puts only KQNoticeTableCellView widgets into the table.
    // A row outside the table has no item and gives null.
    return item ? static_cast<KQNoticeTableCellView*>(table_->itemWidget(item)) : nullptr;
}

void KQNoticeListDocument::tableViewCellSelected(int row) {
    if (noticeList_.empty() || row < 0 || row >= static_cast<int>(noticeList_.size())) return;
    KQNoticeModel& notice = noticeList_[static_cast<size_t>(row)];
    // Hides the mark on the existing row at once, without rebuilding the table.
    if (auto* c = cell(row)) c->badgeView()->hide();
    if (notice.popupNewDrive()) {
        auto document = KQDocumentController::openDocumentWithType(KQUpdateNewDriveDocument::kDocumentType, true);
        if (auto owner = std::dynamic_pointer_cast<WindowDocument<KQUpdateNewDriveDocument>>(document))
            owner->window()->setUpdateNotice(notice);
        return;
    }
    // Updating is enabled only for the notice whose uuid matches the known update notice; with
    // none known, this is false for whichever row was clicked.
    const bool updateEnable = updateNotice_ && updateNotice_->noticeUuid() == notice.noticeUuid();
    KQNoticeDetailDocument::showNotice(notice, this, updateEnable);
    notice.setIsNewNotice(false);
    childOpened_ = true;
}

void KQNoticeListDocument::closeEvent(QCloseEvent* event) {
    // The detail window opened from here closes with the list.
    if (childOpened_) {
        for (const auto& d : KQDocumentController::sharedDocumentController().documents())
            if (d->fileType() == KQNoticeDetailDocument::kDocumentType) d->close();
    }
    ClosingWindow::closeEvent(event);
}
