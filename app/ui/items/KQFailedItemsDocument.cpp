/*
 * Draws the failed-item rows in a four-column table and applies clicks, arrow keys and the buttons
 * to them. The constructor builds the widgets, then getFailItems loads the stored failures into
 * rows_ and reloadTable draws them. rows_ owns both the data and the selection; the table is only
 * a picture of it, so a change to rows_ has to be followed by drawRow or reloadTable. Input
 * arrives through signals or through eventFilter, which passes arrow keys to keyDown. The clear
 * method updates the failure store, then empties rows_ and redraws.
 */
#include "app/ui/items/KQFailedItemsDocument.h"

#include <filesystem>

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/usage/KQClick.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/transport/KQUserInfo.h"
#include "app/ui/notices/KQOpenUrlTool.h"
#include "app/ui/notices/LocalizedFormat.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/system/Workspace.h"

namespace {

constexpr const char* kLinkBlue = "#0066ff";
QString q(const std::string& s) { return QString::fromStdString(s); }

// The path column keeps one line and shortens in the middle, so the file name stays; the reasons
// wrap onto as many lines as they need.
class MiddleElideDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        // The base call fills the option from the table's settings, which ask for wrapping and
        // elision on the right; the two changes must follow it or they would be overwritten.
        QStyledItemDelegate::initStyleOption(option, index);
        option->textElideMode = Qt::ElideMiddle;
        option->features &= ~QStyleOptionViewItem::WrapText;
    }
};

}  // namespace

KQFailedItemsDocument::KQFailedItemsDocument() {
    resize(760, 420);
    setWindowTitle(q(localizedText("Failed items")));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    titleLabel_ = new QLabel(this);
    titleLabel_->setStyleSheet("font-size: 15px; font-weight: bold; color: #202124;");
    description_ = new QLabel(this);
    description_->setWordWrap(true);
    description_->setStyleSheet("color: #5f6368;");
    table_ = new QTableWidget(0, 4, this);
    // Qt's own selection is off because rows_ keeps the selection and drawRow paints it; with
    // both, two highlights could disagree.
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setShowGrid(false);
    table_->setFocusPolicy(Qt::StrongFocus);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(kRowHeight);
    table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    table_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    table_->setColumnWidth(0, 140);
    table_->setColumnWidth(3, 90);
    table_->setTextElideMode(Qt::ElideRight);
    table_->setWordWrap(true);
    table_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table_->setItemDelegateForColumn(1, new MiddleElideDelegate(table_));
    table_->setStyleSheet("QTableWidget { font-size: 12px; background: white; }");
    // Two filters are needed: key presses reach the table itself, while mouse presses and size
    // changes of the visible part reach its viewport.
    table_->installEventFilter(this);
    table_->viewport()->installEventFilter(this);
    placeholder_ = new QLabel(table_);
    placeholder_->setAlignment(Qt::AlignCenter);
    placeholder_->setStyleSheet("color: #9aa0a6; font-size: 13px;");
    auto* buttons = new QHBoxLayout();
    policy_ = new QPushButton(this);
    policy_->setFlat(true);
    policy_->setCursor(Qt::PointingHandCursor);
    policy_->setStyleSheet(QString("QPushButton { color: %1; border: none; text-decoration: underline; }").arg(kLinkBlue));
    runSync_ = new QPushButton(this);
    runSync_->hide();  // the layout keeps it; it has no action here
    deleteAll_ = new QPushButton(this);
    deleteAll_->setStyleSheet("QPushButton { background: #157EFB; color: white; border: none; border-radius: 4px;"
                              " padding: 6px 18px; } QPushButton:disabled { background: #c9d7ea; }");
    buttons->addWidget(policy_);
    buttons->addStretch(1);
    buttons->addWidget(runSync_);
    buttons->addWidget(deleteAll_);
    layout->addWidget(titleLabel_);
    layout->addWidget(description_);
    layout->addWidget(table_, 1);
    layout->addLayout(buttons);
    connect(deleteAll_, &QPushButton::clicked, this, [this] { clear(true); });
    connect(policy_, &QPushButton::clicked, this, [this] { showPolicy(true); });
    connect(table_, &QTableWidget::cellClicked, this, [this](int row, int column) {
        // Column 3 is left out, as it holds the help link, which handles its own clicks.
        if (column < 3) select(row);
    });
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this](int row, int column) {
        if (column < 3) doubleClick(row);
    });
    configLanguage();
    // Needs the finished widgets: it ends in reloadTable, which touches the table, the title, the
    // placeholder and the Delete all button.
    getFailItems();
    description_->setVisible(!KQUserInfo::singleUserInfo().isUserivatefolder());
    if (!KQUserInfo::singleUserInfo().isUserivatefolder()) {
        description_->setText(q(localizedText("fail text description")));
        // Replaces the gray style given to the label when it was created.
        description_->setStyleSheet(QString("color: %1;").arg(kLinkBlue));
    }
}

void KQFailedItemsDocument::configLanguage() {
    table_->setHorizontalHeaderLabels({q(localizedText("KQFailedItemsDocument headerCell title uploadtime")),
                                       q(localizedText("tray_syncfail_item")),
                                       q(localizedText("KQFailedItemsDocument headerCell title failuretype")),
                                       q(localizedText("KQFailedItemsDocument headerCell title help"))});
    deleteAll_->setText(q(localizedText("KQFailedItemsDocument Delete all button")));
    runSync_->setText(q(localizedText("KQFailedItemsDocument run sync button")));
    placeholder_->setText(q(localizedText("KQFailedItemsDocument plcaeHolder textfield")));
    policy_->setText(q(localizedText("KQFailedItemsDocument policyButton")));
}

void KQFailedItemsDocument::getFailItems() {
    std::vector<KQFailItemInfo> items = KQSyncDataBaseMgr::shareManager().getFailItems().value_or(std::vector<KQFailItemInfo>{});
    // load appends to the rows already there, so a second call without clearRows would list each
    // failure twice. A store that gives no list counts as an empty one.
    rows_.load(std::move(items));
    rowsLoaded_ = true;
    reloadTable();
}

void KQFailedItemsDocument::reloadTable() {
    // Takes the old link labels out first, so that no row keeps the link of the row drawn there
    // before.
    for (int r = 0; r < table_->rowCount(); ++r) table_->removeCellWidget(r, 3);
    table_->setRowCount(static_cast<int>(rows_.rows().size()));
    for (int r = 0; r < table_->rowCount(); ++r) drawRow(r);
    // Row heights follow the wrapped reason texts, so they can only be worked out after the rows
    // are drawn.
    table_->resizeRowsToContents();
    placeholder_->resize(table_->viewport()->size());
    placeholder_->move(table_->viewport()->pos());
    // The count and the button follow the rows; with none the placeholder says so alone.
    const size_t count = rows_.rows().size();
    placeholder_->setVisible(count == 0);
    titleLabel_->setVisible(count > 0);
    // One failure has a sentence of its own; for 5 failures the general text is filled with "5".
    titleLabel_->setText(count == 1 ? q(localizedText("tray_syncfail_info_one"))
                                    : q(fillLocalizedFormat(localizedText("tray_syncfail_info"), {std::to_string(count)})));
    deleteAll_->setEnabled(count > 0);
}

void KQFailedItemsDocument::drawRow(int r) {
    // Callers rely on this check: select passes -1 for "no row was selected before" and expects
    // nothing to happen.
    if (r < 0 || r >= static_cast<int>(rows_.rows().size())) return;
    const auto& row = *rows_.rows()[static_cast<size_t>(r)];
    // Compares pointers, not contents, so two failures with the same time, path and reason are
    // still told apart. Without a selection the pointer is null and no row matches.
    const bool selected = rows_.selectValue() == rows_.rows()[static_cast<size_t>(r)];
    const QColor background = selected ? QColor(kLinkBlue) : QColor(Qt::transparent);
    const QColor text = selected ? QColor(Qt::white) : palette().color(QPalette::WindowText);
    // A code without a text of its own still tells that the reason is unknown.
    const std::optional<std::string> values[3] = {row.lastTime, row.localPath,
                                                  row.errorCode ? row.errorCode : localizedText("sync fail unknown")};
    for (int c = 0; c < 3; ++c) {
        auto* item = new QTableWidgetItem(values[c] ? q(*values[c]) : QString());
        if (values[c]) item->setToolTip(q(*values[c]));
        item->setBackground(background);
        item->setForeground(text);
        // The table takes ownership of the new item and deletes the one it replaces, so drawing a
        // row again does not leak.
        table_->setItem(r, c, item);
    }
    // The help cell gets an item even without a link, so that the selection color runs across the
    // full width of the row.
    auto* help = new QTableWidgetItem();
    help->setBackground(background);
    table_->setItem(r, 3, help);
    if (row.link) {
        // The label shows rich text, so the address and the caption are escaped; a quote or an
        // ampersand in them would otherwise break the markup. viewDetail can be read here because
        // load sets it along with the link.
        auto* link = new QLabel(QString("<a href=\"%1\" style=\"color:%2\">%3</a>")
                                    .arg(q(*row.link).toHtmlEscaped(), selected ? "#ffffff" : kLinkBlue,
                                         q(*row.viewDetail).toHtmlEscaped()));
        link->setToolTip(q(*row.link));
        link->setCursor(Qt::PointingHandCursor);
        link->setAutoFillBackground(true);
        // The label covers the item beneath it, so it has to paint the row's selected or plain
        // background itself.
        link->setStyleSheet(QString("QLabel { background: %1; font-size: 12px; }").arg(selected ? kLinkBlue : "#ffffff"));
        connect(link, &QLabel::linkActivated, this, [](const QString& url) { KQOpenUrlTool::openHttpUrl(url.toStdString()); });
        table_->setCellWidget(r, 3, link);
    } else {
        table_->removeCellWidget(r, 3);
    }
}

void KQFailedItemsDocument::select(int row) {
    // The row the selection is on now (the index may be stale after a move past an end).
    int64_t previous = -1;
    for (size_t i = 0; i < rows_.rows().size(); ++i)
        if (rows_.rows()[i] == rows_.selectValue()) previous = static_cast<int64_t>(i);
    // The selection changes before any drawing, because drawRow asks rows_ which row is selected;
    // in the other order the old row would stay highlighted.
    rows_.select(row);
    if (row < 0) {
        // Clearing redraws the whole table, which removes the highlight wherever it was.
        for (int r = 0; r < table_->rowCount(); ++r) drawRow(r);
        return;
    }
    drawRow(static_cast<int>(previous));
    drawRow(row);
}

void KQFailedItemsDocument::doubleClick(int row) {
    if (row < 0 || row >= static_cast<int>(rows_.rows().size())) return;
    const std::string path = rows_.rows()[static_cast<size_t>(row)]->localPath;
    // Opens the folder that holds the item, not the item: for "/a/b/c.txt" that is "/a/b".
    platform::Workspace::openFile(std::filesystem::path(path).parent_path().string());
}

void KQFailedItemsDocument::keyDown(int keyCode) {
    if (rows_.rows().empty()) return;
    for (auto r : rows_.keyDown(keyCode)) drawRow(static_cast<int>(r));
    const int64_t selected = rows_.selectRow();
    // The index can be -1 or the row count after a key at the first or last row; there is no item
    // to scroll to then.
    if (selected >= 0 && selected < static_cast<int64_t>(rows_.rows().size()))
        table_->scrollToItem(table_->item(static_cast<int>(selected), 0));
}

void KQFailedItemsDocument::clear(bool fromButton) {
    KQClick::perform("KQFailedItemsDocument", "clear:", fromButton, [this] {
        auto& manager = KQSyncDataBaseMgr::shareManager();
        if (auto db = manager.getDBMgr()) {
            // Each visible item is copied, given sync number 0 and code 100, and handed to
            // addFailItem. This comes before removeFailItems, so the list is read before the
            // failures are removed.
            for (auto item : db->getVisiableItems().value_or(std::vector<KQFailItemInfo>{})) {
                item.setSyncNo(0);
                item.setErrCode(100);
                db->addFailItem(&item);
            }
        }
        if (manager.removeFailItems()) {
            // Kept as a plain address that only names the sender and is not followed here, so the
            // queued post does not depend on the window still being open.
            const void* self = this;
            platform::Queue::main()->async(
                [self] { platform::NotificationCenter::defaultCenter().post(kSyncFailedNotification, self); });
        }
        rows_.clearRows();
        // clearRows leaves the selection alone; without this call selectValue_ would keep a
        // removed row alive and selected.
        rows_.select(-1);
        reloadTable();
    });
}

void KQFailedItemsDocument::showPolicy(bool fromButton) {
    KQClick::perform("KQFailedItemsDocument", "showPolicy:", fromButton, [] {
        KQOpenUrlTool::openWebUrl(KQOpenUrlTool::kTransferUrlFormat, std::string(FailedItemRows::kPolicyUrl), true, false);
    });
}

bool KQFailedItemsDocument::eventFilter(QObject* watched, QEvent* event) {
    if (watched == table_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Down || key == Qt::Key_Up) {
            keyDown(key == Qt::Key_Down ? FailedItemRows::kKeyDown : FailedItemRows::kKeyUp);
            // Consumes the arrow keys, so that the table does not also move its own current cell
            // and scroll by itself.
            return true;
        }
    }
    // The placeholder covers the table's visible part, whatever its size.
    if (watched == table_->viewport() && event->type() == QEvent::Resize) {
        // The path and reason columns stretch with the window, so a new width changes how many
        // lines a reason needs.
        table_->resizeRowsToContents();
        placeholder_->resize(table_->viewport()->size());
        placeholder_->move(table_->viewport()->pos());
    }
    if (watched == table_->viewport() && event->type() == QEvent::MouseButtonPress) {
        if (table_->columnAt(static_cast<QMouseEvent*>(event)->pos().x()) < 0) select(-1);
    }
    // Resizes and mouse presses are only observed above and still go on to the table, which needs
    // them for its layout and its cell signals.
    return ClosingWindow::eventFilter(watched, event);
}
