/*
 * Builds the window that lists the signed-in clients and connects it to its document. install
 * registers a factory, and the document then reaches the widget only through a WindowHandle, which
 * copes with the widget being deleted first. reloadData rebuilds the rows from the document's
 * list, and each button hands its click back to the document. The window keeps a plain reference
 * to the document, so the click and close paths take a shared pointer before calling it. Closing
 * by the user becomes Cancel, while closeWindow ends the window without asking.
 */
#include "app/ui/loginlist/KQLoginListWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPointer>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/usage/KQClick.h"

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
constexpr int kWindowSize = 500;

// The document's handle on its window: the widget may be inside its own click when the
// document lets go, so it is deleted later.
class WindowHandle : public KQLoginListDocument::Window {
public:
    explicit WindowHandle(KQLoginListDocument& document) : window_(new KQLoginListWindow(document)) {}
    ~WindowHandle() override {
        // The QPointer turns null when Qt deletes the widget, and close clears it too, so the
        // widget is not closed a second time from here.
        if (window_) window_->closeWindow();
    }
    void show() override {
        if (window_) window_->showWindow();
    }
    void reloadData() override {
        if (window_) window_->reloadData();
    }
    void close() override {
        if (window_) window_->closeWindow();
        // Forgetting the widget at once turns later show and reloadData calls on this handle into
        // no-ops while the deletion is still pending.
        window_.clear();
    }

private:
    QPointer<KQLoginListWindow> window_;
};
}  // namespace

void KQLoginListWindow::install() {
    KQLoginListDocument::setWindowFactory([](KQLoginListDocument& document) -> std::unique_ptr<KQLoginListDocument::Window> {
        if (!QApplication::instance()) return nullptr;  // a process without windows
        return std::make_unique<WindowHandle>(document);
    });
}

KQLoginListWindow::KQLoginListWindow(KQLoginListDocument& document) : document_(document) {
    setObjectName("loginListWindow");
    setWindowTitle(q(KQLoginListDocument::windowTitle()));
    // Close only: no minimise or zoom.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // A QWidget subclass does not paint a style sheet background by itself; without this attribute
    // the white colour below would not show.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet("#loginListWindow { background-color: #ffffff; }");
    resize(kWindowSize, kWindowSize);

    descLabel_ = new QLabel(q(KQLoginListDocument::descriptionText()));
    descLabel_->setObjectName("descLabel");
    descLabel_->setWordWrap(true);
    descLabel_->setStyleSheet("color: #222222; font-size: 13px;");

    rows_ = new QWidget;
    rowsLayout_ = new QVBoxLayout(rows_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(0);
    auto* scroll = new QScrollArea;
    scroll->setWidget(rows_);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet("QScrollArea { border: 1px solid #e0e0e0; }");

    okButton_ = new QPushButton(q(KQLoginListDocument::okTitle()));
    okButton_->setObjectName("okButton");
    okButton_->setMinimumSize(96, 32);
    okButton_->setStyleSheet("background-color: #118dff; color: #ffffff; border-radius: 6px; border: none;");
    cancleButton_ = new QPushButton(q(KQLoginListDocument::cancelTitle()));
    cancleButton_->setObjectName("cancleButton");
    cancleButton_->setMinimumSize(96, 32);
    connect(okButton_, &QPushButton::clicked, this, [this] {
        auto document = document_.shared_from_this();  // the click may end the document
        KQClick::perform("KQLoginListDocument", "okBtnPressed:", true, [document] { document->okBtnPressed(); });
    });
    // The temporary shared pointer lives until the end of the statement, so the document outlasts
    // the call even if cancelling drops its last other owner.
    connect(cancleButton_, &QPushButton::clicked, this, [this] { document_.shared_from_this()->cancleBtnPressed(); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancleButton_);
    buttons->addWidget(okButton_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(16);
    layout->addWidget(descLabel_);
    layout->addWidget(scroll, 1);
    layout->addLayout(buttons);

    // Placed from the screen's size only.
    if (auto* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // An available area of 1440 x 900 puts the corner at (470, 200), half of what is left
        // beside the 500 point window in each direction.
        move((area.width() - kWindowSize) / 2, (area.height() - kWindowSize) / 2);
    } else {
        move(-kWindowSize / 2, -kWindowSize / 2);
    }
}

// Finds the button by the row number stored on it. This works after a reload only because the old
// rows have already been detached from rows_; otherwise two buttons could carry the same number.
QPushButton* KQLoginListWindow::kickOutButton(int row) const {
    auto buttons = rows_->findChildren<QPushButton*>("kickOutButton");
    for (auto* b : buttons)
        if (b->property("row").toInt() == row) return b;
    return nullptr;
}

void KQLoginListWindow::reloadData() {
    // takeAt hands over the layout item but not its widget, so both are disposed of separately.
    // The stretch at the end has no widget, and only its item is deleted.
    while (auto* item = rowsLayout_->takeAt(0)) {
        if (auto* w = item->widget()) {
            // Gone at once for every lookup; deleted once its events are done.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    const auto& list = document_.loginList();
    descLabel_->setText(q(KQLoginListDocument::descriptionText(list.size())));
    for (int row = 0; row < static_cast<int>(list.size()); ++row) {
        // A copy, which the click handler below copies again: the button signs out the client it
        // was drawn for, even if the document's list has changed since.
        const LoginEntry device = list[row];
        auto* cell = new QWidget;
        cell->setObjectName(KQLoginListDocument::kCellIdentifier);
        cell->setFixedHeight(KQLoginListDocument::kRowHeight);
        cell->setAttribute(Qt::WA_StyledBackground, true);
        cell->setStyleSheet(QString("#%1 { border-bottom: 1px solid #eeeeee; }").arg(KQLoginListDocument::kCellIdentifier));
        auto* label = new QLabel(q(KQLoginListDocument::clientLoginInfo(device)));
        label->setObjectName("loginIPLabel");
        label->setStyleSheet("color: #434343; font-size: 13px;");
        auto* button = new QPushButton(q(KQLoginListDocument::kickOutTitle()));
        button->setObjectName("kickOutButton");
        button->setProperty("row", row);
        button->setMinimumSize(80, 28);
        connect(button, &QPushButton::clicked, this, [this, device] {
            // The action holds the document by shared pointer, as signing out may reload or close
            // this window during the click.
            KQClick::perform("KQLoginListDocument", "kickOutWithUserInfo:", true,
                             [document = document_.shared_from_this(), device] { document->kickOutWithUserInfo(device); });
        });
        auto* h = new QHBoxLayout(cell);
        h->setContentsMargins(12, 0, 12, 0);
        h->addWidget(label, 1);
        h->addWidget(button);
        rowsLayout_->addWidget(cell);
    }
    // Takes up the spare height so that a short list stays at the top with its fixed row height.
    rowsLayout_->addStretch();
}

void KQLoginListWindow::showWindow() {
    QWidget::show();
    raise();
    activateWindow();
}

void KQLoginListWindow::closeWindow() {
    // Set first, so that a close event arriving before the deferred deletion is accepted instead
    // of being turned into Cancel.
    closing_ = true;
    QWidget::hide();
    deleteLater();
}

void KQLoginListWindow::closeEvent(QCloseEvent* event) {
    // The title bar's close button is Cancel.
    if (!closing_) {
        // Ignoring the event keeps the widget open; the document decides what Cancel does and
        // closes the window through its handle.
        event->ignore();
        document_.shared_from_this()->cancleBtnPressed();
        return;
    }
    QWidget::closeEvent(event);
}
