/*
 * Draws the menu model as a system tray icon with a Qt context menu and passes clicks back by tag.
 * The constructor turns the model's items into actions once; after that, refresh() copies titles,
 * visibility, enabled state, icon and tooltip from the model, at the latest each time the menu is
 * about to open. The status row and the notice item are custom widgets inside widget actions, so
 * they measure, paint and handle the mouse themselves. The tray and the row hold references into
 * the model, which must outlive them.
 */
#include "app/ui/menu/StatusMenuTray.h"

#include <cmath>

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionMenuItem>
#include <QSystemTrayIcon>
#include <QWidgetAction>

#include "app/ui/menu/InlineImage.h"
#include "app/ui/menu/TrayImages.h"

namespace {

// The model's strings are read as UTF-8, which is what fromStdString expects.
QString q(const std::string& s) { return QString::fromStdString(s); }

// Row layout in pixels: the picture covers 14 to 46, which leaves a gap of 12 before the text at
// 58.
constexpr int kImageSide = 32;
constexpr int kImageLeft = 14;
constexpr int kTextLeft = 58;
constexpr int kRightMargin = 14;
const QColor kDetailsColour(0x6b, 0x72, 0x80);
// The signed-out menu has only short items.
constexpr int kMenuMinimumWidth = 220;

}  // namespace

// ---- the status row

TrayStatusRowWidget::TrayStatusRowWidget(KQTrayMenuSyncStatusView& row, QWidget* parent)
    : QWidget(parent), row_(row) {
    setFixedHeight(KQTrayMenuSyncStatusView::kHeight);
    setMinimumWidth(KQTrayMenuSyncStatusView::kWidth);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);  // width-resizable
    setMouseTracking(true);
    // A coarse timer may be off by about 5 percent, which would show as uneven frames.
    frames_.setTimerType(Qt::PreciseTimer);
    // A tick only asks for a repaint. paintEvent picks the frame from the elapsed time, so a late
    // tick skips ahead instead of slowing the animation.
    connect(&frames_, &QTimer::timeout, this, [this] { update(); });
}

// Brings the widget in line with the row's state: animation, tooltip, width and picture. It can be
// called repeatedly.
void TrayStatusRowWidget::refresh() {
    if (row_.hasSyncingAnimation()) {
        // A running animation is left alone; restarting the clock on each refresh would throw it
        // back to its first frame.
        if (!frames_.isActive()) {
            since_.start();
            // At least one frame is assumed, so an empty image list cannot cause a division by
            // zero.
            const auto count = std::max<size_t>(1, row_.syncingImages().size());
            frames_.start(static_cast<int>(KQTrayMenuSyncStatusView::kAnimationDuration.count() / count));
        }
    } else {
        frames_.stop();
    }
    QString tip = q(row_.titleToolTip());
    // The line break goes in only when both parts have text, so details alone do not start with an
    // empty line.
    if (!row_.detailsToolTip().empty()) tip += (tip.isEmpty() ? "" : "\n") + q(row_.detailsToolTip());
    setToolTip(tip);
    // Makes the menu wide enough for the current title. The minimum falls again when a shorter
    // title follows, but not below kWidth.
    setMinimumWidth(sizeHint().width());
    updateGeometry();
    update();
}

// Shared by measuring and painting, so that the computed width matches what is drawn.
QFont TrayStatusRowWidget::titleFont() const {
    QFont titleFont = font();
    if (row_.titleStyle() == KQTrayMenuSyncStatusView::TitleStyle::Plain) {
        titleFont.setPixelSize(13);
    } else {
        titleFont.setPixelSize(KQTrayMenuSyncStatusView::kTitleFontSize);
        titleFont.setBold(true);
        titleFont.setUnderline(row_.titleStyle() == KQTrayMenuSyncStatusView::TitleStyle::Link);
    }
    return titleFont;
}

namespace {
// The title's drawn width, rounded up, with a pixel to spare for the eliding's own rounding.
int titleWidth(const QFont& font, const QString& title) {
    // For example, a measured 120.3 becomes 121, then 123 with the spare pixels.
    return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(title))) + 2;
}
}  // namespace

QSize TrayStatusRowWidget::sizeHint() const {
    const int title = titleWidth(titleFont(), q(row_.title()));
    // A title measured at 302 asks for 58 + 302 + 14 = 374, or kWidth if that is larger.
    return {std::max(KQTrayMenuSyncStatusView::kWidth, kTextLeft + title + kRightMargin), KQTrayMenuSyncStatusView::kHeight};
}

// True when the title is drawn whole at the present width. At a width of 300 the room is 300 - 58
// - 14 = 228.
bool TrayStatusRowWidget::titleFits() const {
    const QString title = q(row_.title());
    const int room = width() - kTextLeft - kRightMargin;
    return titleWidth(titleFont(), title) <= room && QFontMetrics(titleFont()).elidedText(title, Qt::ElideRight, room) == title;
}

void TrayStatusRowWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    std::optional<std::string> picture;
    if (row_.hasSyncingAnimation()) {
        // Before refresh() has started the clock, the time counts as 0.
        picture = row_.frameAt(std::chrono::milliseconds(since_.isValid() ? since_.elapsed() : 0));
    } else if (!row_.image().empty()) {
        picture = row_.image();
    }
    const QRect imageRect(kImageLeft, (height() - kImageSide) / 2, kImageSide, kImageSide);
    // Requested at twice the drawn side, 64 for 32, to stay sharp on high-density screens; without
    // a picture the space stays blank.
    if (picture) p.drawImage(imageRect, TrayImages::image(*picture, kImageSide * 2));

    const int textWidth = width() - kTextLeft - kRightMargin;
    const QFont titleFont = this->titleFont();
    QColor titleColour = palette().color(QPalette::WindowText);
    if (row_.titleStyle() == KQTrayMenuSyncStatusView::TitleStyle::Link)
        titleColour = QColor(QString("#") + KQTrayMenuSyncStatusView::kLinkColor);
    QFont detailsFont = font();
    detailsFont.setPixelSize(12);
    const QFontMetrics titleMetrics(titleFont), detailsMetrics(detailsFont);
    // Title, a gap of 3 and details are centred as one block: line heights of 16 and 15 make 34,
    // so a height of 50 would put the top at 8.
    const int block = titleMetrics.height() + 3 + detailsMetrics.height();
    const int top = (height() - block) / 2;
    p.setFont(titleFont);
    p.setPen(titleColour);
    p.drawText(QRect(kTextLeft, top, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               titleMetrics.elidedText(q(row_.title()), Qt::ElideRight, textWidth));
    p.setFont(detailsFont);
    p.setPen(kDetailsColour);
    // Details lose their middle when too long, so both the beginning and the end stay readable,
    // unlike the title, which loses its end.
    p.drawText(QRect(kTextLeft, top + titleMetrics.height() + 3, textWidth, detailsMetrics.height()),
               Qt::AlignLeft | Qt::AlignVCenter, detailsMetrics.elidedText(q(row_.details()), Qt::ElideMiddle, textWidth));
}

void TrayStatusRowWidget::mousePressEvent(QMouseEvent* event) {
    // Accepting keeps the press from reaching the menu; the row's own mouseDown() decides what
    // happens.
    event->accept();
    row_.mouseDown();
}

void TrayStatusRowWidget::showEvent(QShowEvent*) {
    row_.viewWillMoveToWindow();
    refresh();
}

// ---- the notice item

TrayTextWithImageItem::TrayTextWithImageItem(QMenu* menu, std::function<void()> activate)
    : QWidget(menu), menu_(menu), activate_(std::move(activate)) {
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
}

void TrayTextWithImageItem::setContents(const QString& text, bool marker, bool enabled) {
    text_ = text;
    marker_ = marker;
    setEnabled(enabled);
    updateGeometry();
    update();
}

// The style adds its usual item margins around the text, so this item lines up with the plain
// ones. The marker adds one space and the badge's width, the same spacing paintEvent uses.
QSize TrayTextWithImageItem::sizeHint() const {
    QStyleOptionMenuItem opt;
    opt.initFrom(menu_);
    opt.menuItemType = QStyleOptionMenuItem::Normal;
    opt.text = text_;
    const QFontMetrics fm(menu_->font());
    int width = fm.horizontalAdvance(text_);
    if (marker_) width += fm.horizontalAdvance(' ') + qCeil(InlineImage::sizeFor(TrayImages::image("badge_new"), menu_->font()).width());
    return style()->sizeFromContents(QStyle::CT_MenuItem, &opt, QSize(width, fm.height()), menu_);
}

void TrayTextWithImageItem::paintEvent(QPaintEvent*) {
    QStyleOptionMenuItem opt;
    opt.initFrom(menu_);
    opt.rect = rect();
    opt.menuRect = rect();
    opt.menuItemType = QStyleOptionMenuItem::Normal;
    opt.checkType = QStyleOptionMenuItem::NotCheckable;
    opt.maxIconWidth = 0;
    opt.font = menu_->font();
    opt.state = QStyle::State_None;
    if (isEnabled()) opt.state |= QStyle::State_Enabled;
    // Highlighted under the mouse or when the menu makes the action active, as keyboard navigation
    // does.
    const bool selected = isEnabled() && (hover_ || (action_ && menu_->activeAction() == action_));
    if (selected) opt.state |= QStyle::State_Selected;
    // Where the style starts an item's text: the first column a one-letter text changes.
    auto textStart = [&] {
        // Draws the item twice off screen, without text and with one letter, and returns the first
        // differing column. The style does not report this position directly; 0 is the fallback
        // when nothing differs.
        QImage bare(rect().size(), QImage::Format_ARGB32_Premultiplied), letter(bare.size(), bare.format());
        bare.fill(Qt::transparent);
        letter.fill(Qt::transparent);
        QStyleOptionMenuItem o = opt;
        o.state &= ~QStyle::State_Selected;
        o.text.clear();
        {
            QPainter pb(&bare);
            style()->drawControl(QStyle::CE_MenuItem, &o, &pb, menu_);
        }
        o.text = "H";
        {
            QPainter pl(&letter);
            style()->drawControl(QStyle::CE_MenuItem, &o, &pl, menu_);
        }
        for (int x = 0; x < bare.width(); ++x)
            for (int y = 0; y < bare.height(); ++y)
                if (bare.pixel(x, y) != letter.pixel(x, y)) return x;
        return 0;
    }();
    QPainter p(this);
    opt.text = text_;
    style()->drawControl(QStyle::CE_MenuItem, &opt, &p, menu_);
    if (marker_) {
        const QImage badge = TrayImages::image("badge_new");
        const QFontMetrics fm(opt.font);
        // With text starting at 20 and a text plus space 60 wide, the badge begins at 80.
        const double x = textStart + fm.horizontalAdvance(text_ + ' ');
        const double lineTop = (height() - fm.height()) / 2.0;
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(InlineImage::rectOnLine(badge, opt.font, x, lineTop), badge);
    }
}

void TrayTextWithImageItem::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (!isEnabled()) return;
    // A click on an embedded widget does not close the menu by itself, so it is hidden before the
    // action runs. A disabled item returns earlier and leaves it open.
    menu_->hide();
    if (activate_) activate_();
}

void TrayTextWithImageItem::enterEvent(QEnterEvent*) {
    hover_ = true;
    update();
}

void TrayTextWithImageItem::leaveEvent(QEvent*) {
    hover_ = false;
    update();
}

// ---- the tray

StatusMenuTray::StatusMenuTray(StatusMenuModel& model)
    : model_(model), menu_(std::make_unique<QMenu>()), tray_(std::make_unique<QSystemTrayIcon>(this)) {
    // Hidden items can leave separators next to each other; these are then drawn as one.
    menu_->setSeparatorsCollapsible(true);
    menu_->setMinimumWidth(kMenuMinimumWidth);
    row_ = new TrayStatusRowWidget(model_.row(), menu_.get());
    rowAction_ = new QWidgetAction(menu_.get());
    rowAction_->setDefaultWidget(row_);
    menu_->addAction(rowAction_);
    rowSeparator_ = menu_->addSeparator();
    for (const auto& item : model_.items()) {
        // A negative tag marks a separator, which gets no entry in actions_.
        if (item.tag < 0) {
            menu_->addSeparator();
            continue;
        }
        const int tag = item.tag;
        if (tag == StatusMenuModel::kNotice) {
            noticeAction_ = new QWidgetAction(menu_.get());
            notice_ = new TrayTextWithImageItem(menu_.get(), [this] { model_.activate(StatusMenuModel::kNotice); });
            noticeAction_->setDefaultWidget(notice_);
            notice_->setAction(noticeAction_);
            // Mouse clicks arrive through the widget's callback; this covers activation through
            // the menu itself, such as the Enter key.
            connect(noticeAction_, &QAction::triggered, this, [this] { model_.activate(StatusMenuModel::kNotice); });
            menu_->addAction(noticeAction_);
            actions_[tag] = noticeAction_;
            continue;
        }
        QAction* action = menu_->addAction(q(item.title));
        connect(action, &QAction::triggered, this, [this, tag] { model_.activate(tag); });
        actions_[tag] = action;
    }
    tray_->setContextMenu(menu_.get());
    // A plain click opens the same menu.
    connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) menu_->popup(QCursor::pos());
    });
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] { refresh(); });
    refresh();
}

// The tray icon does not own the menu, so it lets go of it before either is destroyed.
StatusMenuTray::~StatusMenuTray() { tray_->setContextMenu(nullptr); }

QAction* StatusMenuTray::action(int tag) const {
    // The row is not among the model's items and so has no entry in the map; unknown tags give
    // null.
    if (tag == StatusMenuModel::kStatusRow) return rowAction_;
    auto it = actions_.find(tag);
    return it == actions_.end() ? nullptr : it->second;
}

void StatusMenuTray::cancelTracking() { menu_->hide(); }

void StatusMenuTray::refresh() {
    for (const auto& item : model_.items()) {
        if (item.tag < 0) continue;
        // at() throws for a tag missing from the map, so the model's items must keep the tags they
        // had at construction.
        QAction* action = actions_.at(item.tag);
        action->setText(q(item.title));
        action->setVisible(!item.hidden);
        action->setEnabled(item.enabled);
        if (item.tag == StatusMenuModel::kNotice) {
            notice_->setContents(q(item.title), item.unreadMarker, item.enabled);
            notice_->setVisible(!item.hidden);  // a hidden widget action's widget would stay drawn
        }
    }
    rowAction_->setVisible(model_.isRowItemShown());
    rowSeparator_->setVisible(model_.isRowItemShown());
    row_->setVisible(model_.isRowItemShown());
    row_->refresh();
    // A changed action makes the menu measure its items again, the row's new width with them.
    rowAction_->setText(q(model_.row().title()));
    // The icon is rebuilt only when its name changes, which spares six renderings on other
    // refreshes.
    if (model_.icon() != shownIcon_) {
        shownIcon_ = model_.icon();
        // Drawn at each size a tray host asks for, so small icons stay sharp.
        QIcon icon;
        for (int side : {16, 22, 24, 32, 48, 64}) icon.addPixmap(QPixmap::fromImage(TrayImages::image(shownIcon_, side)));
        tray_->setIcon(icon);
    }
    // Shown once it has a picture.
    if (!shownIcon_.empty() && !tray_->isVisible()) tray_->show();
    tray_->setToolTip(q(model_.toolTip()));
}
