/*
 * Draws the preference document as a fixed-size Qt window and gives the document a small handle to
 * it. The factory set by install() makes both; the window's constructor loads the document's
 * state, builds the pages once and puts them in a stack. A click in the side list goes to
 * didSelectAction, which may wait for the document's question about changed sync settings, then to
 * showPage, which refreshes and raises the page. Switches and buttons call the document, whose
 * replies return through the handle. When only the information page is offered, the other page
 * pointers stay null, so several methods test them.
 */
#include "app/ui/preferences/KQPreferenceWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QPointer>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "app/core/KQDevice.h"
#include "app/core/KQPreferences.h"
#include "app/logging/KQDriveLogMgr.h"
#include "app/session/KQLoginManager.h"
#include "platform/dispatch/Queue.h"
#include "app/ui/controls/KQButtonCell.h"
#include "app/ui/controls/NSButtonCustom.h"
#include "app/session/LoginDevices.h"
#include "app/transport/KQUserInfo.h"
#include "app/ui/notices/ButtonColors.h"
#include "app/ui/notices/KQTipsAlert.h"
#include "app/ui/notices/LocalizedFormat.h"
#include "app/ui/preferences/KQDriveInfoView.h"
#include "app/ui/preferences/KQFAQView.h"
#include "app/ui/preferences/KQSetSelectView.h"
#include "app/ui/preferences/KQSyncSettingView.h"

namespace {
using Doc = KQPreferenceDocument;
std::string text(const char* key) { return localizedText(key); }
QString q(const std::string& s) { return QString::fromStdString(s); }
QLabel* heading(const char* key) {
    auto* l = new QLabel(q(text(key)));
    l->setStyleSheet("font-size:18px;font-weight:bold;color:#222222;");
    return l;
}
QLabel* section(const char* key) {
    auto* l = new QLabel(q(text(key)));
    l->setStyleSheet("font-weight:bold;color:#333333;");
    l->setContentsMargins(0, 10, 0, 0);
    return l;
}
QLabel* note(const char* key) {
    auto* l = new QLabel(q(text(key)));
    l->setWordWrap(true);
    l->setStyleSheet("color:#888888;margin-left:22px;");
    return l;
}
}  // namespace

namespace {
// The document's hold on its window: the widget is Qt's to delete, so the document never
// deletes it from inside one of its own signals.
class WindowHandle : public Doc::Window {
public:
    // The window's constructor already calls the document, before the factory has returned this
    // handle. Nothing the document sends to its window can arrive during that time, so the
    // constructor reads the devices, quota and switches for itself.
    explicit WindowHandle(KQPreferenceDocument& document) : window_(new KQPreferenceWindow(document)) {}
    // Dropping the handle closes the window. After an explicit closeWindow() the pointer is
    // already clear and this does nothing.
    ~WindowHandle() override { closeWindow(); }
    void show() override {
        if (window_) window_->showWindow();
    }
    void closeWindow() override {
        if (window_) window_->closeWindow();
        window_.clear();
    }
    // With the widget gone, done is dropped without being called, so a caller must not depend on
    // an answer to release anything.
    void showAlert(Doc::Alert alert, std::function<void(int)> done) override {
        if (window_) window_->showAlert(alert, std::move(done));
    }
    void setSwitch(int tag, bool on) override {
        if (window_) window_->setSwitch(tag, on);
    }
    void devicesChanged() override {
        if (window_) window_->devicesChanged();
    }
    void storageChanged() override {
        if (window_) window_->storageChanged();
    }
    void personalFolderChanged() override {
        if (window_) window_->personalFolderChanged();
    }
    void openUrl(const std::string& url) override {
        if (window_) window_->openUrl(url);
    }

private:
    // Turns null by itself when Qt deletes the widget, which makes every forwarded call above a
    // no-op from then on.
    QPointer<KQPreferenceWindow> window_;
};
}  // namespace

void KQPreferenceWindow::install() {
    KQPreferenceDocument::setWindowFactory([](KQPreferenceDocument& doc) -> std::unique_ptr<Doc::Window> {
        // The document gets no window at all in this case, since widgets cannot be created before
        // a QApplication exists.
        if (!QApplication::instance()) return nullptr;  // a process without windows
        return std::make_unique<WindowHandle>(doc);
    });
}

KQPreferenceWindow::KQPreferenceWindow(KQPreferenceDocument& document) : document_(document) {
    setObjectName("preferenceWindow");
    setWindowTitle(q(KQDevice::sharedDevice().productName()));
    setFixedSize(static_cast<int>(Doc::kWindowWidth), static_cast<int>(Doc::kWindowHeight));
    setStyleSheet("#preferenceWindow{background:white;} QCheckBox{color:#222222;}");
    setAttribute(Qt::WA_StyledBackground);
    // Must come before the pages are built: it reads the saved rows that makeSyncPage takes from
    // configList(), and it names the page selected at the end of this constructor.
    const int first = document_.windowDidLoad();
    const bool all = !Doc::onlyInformation();
    // The list calls back with a page type, not a row. It gets the same flag that decides which
    // pages are built, so its entries match the keys of pages_.
    sideList_ = new KQSetSelectView(height(), all, [this](int64_t type) { didSelectAction(static_cast<int>(type)); }, this);
    stack_ = new QStackedWidget(this);
    stack_->setGeometry(KQSetSelectView::kWidth, 0, width() - KQSetSelectView::kWidth, height());
    if (all) {
        pages_[Doc::General] = makeGeneralPage();
        pages_[Doc::SyncSetting] = makeSyncPage();
        pages_[Doc::FileNoti] = makeNotificationPage();
        faqView_ = new KQFAQView([this](const std::string& url) { openUrl(url); });
        pages_[Doc::Faq] = faqView_;
    }
    // Made in both cases, as didSelectAction falls back to this page. The quota may still be empty
    // here; storageChanged fills it in later.
    infoView_ = new KQDriveInfoView(document_.storage(), all);
    infoView_->setSendLogs([](std::function<void(bool)> done) {
        // The log manager answers on its own queues; the page's button is changed on the main one.
        auto back = [done](bool ok) { platform::Queue::main()->async([done, ok] { done(ok); }); };
        KQDriveLogMgr::shareInstance().uploadLogsSuccess([back] { back(true); }, [back] { back(false); });
    });
    pages_[Doc::Info] = infoView_;
    // The pages were made without a parent; the stack adopts them here and deletes them along with
    // the window.
    for (auto& [page, w] : pages_) stack_->addWidget(w);
    // Closing by keyboard takes the same path as Cancel and the close button, so the document can
    // ask its question first.
    auto* close = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), this);
    connect(close, &QShortcut::activated, this, [this] { document_.cancelButtonClick(); });
    didSelectAction(first);
}

QCheckBox* KQPreferenceWindow::makeSwitch(int tag, const char* key) {
    auto* box = new QCheckBox(q(text(key)));
    box->setChecked(Doc::switchState(tag));
    switches_[tag] = box;
    // The clicked signal comes from the user only, while setChecked emits just toggled. Setting a
    // box from setSwitch or showPage therefore never runs toggleOption again, which matters when
    // the document turns a declined switch back.
    connect(box, &QCheckBox::clicked, this, [this, tag](bool on) { document_.toggleOption(tag, on); });
    return box;
}

QWidget* KQPreferenceWindow::makeGeneralPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(30, 24, 30, 24);
    layout->setSpacing(8);
    layout->addWidget(heading("hybrid_setting_general_default"));
    layout->addWidget(section("hybrid_setting_general_login"));
    layout->addWidget(makeSwitch(Doc::AutoRun, "hybrid_auto_launch"));
    auto* autoLogin = makeSwitch(Doc::AutoLogin, "KQPreferenceDocument start textfield");
    // The switch is created and registered under its tag even when it is hidden, so switchWithTag
    // and the refresh in showPage need no special case.
    autoLogin->setVisible(KQUserInfo::singleUserInfo().isSupportAutoLogin());
    layout->addWidget(autoLogin);
    layout->addWidget(makeSwitch(Doc::AutoKickOut, "hybrid_kickout"));
    layout->addWidget(section("KQPreferenceDocument loginlist title textfield"));
    devicesBox_ = new QWidget;
    devicesBox_->setObjectName("devicesBox");
    devicesBox_->setStyleSheet("#devicesBox{background:#F8F9FB;border:1px solid #E9E9E9;border-radius:4px;}");
    devicesLayout_ = new QVBoxLayout(devicesBox_);
    // No vertical margins or spacing, so the rows add no height beyond their own: three devices
    // take 3 * 44 = 132.
    devicesLayout_->setContentsMargins(12, 0, 12, 0);
    devicesLayout_->setSpacing(0);
    layout->addWidget(devicesBox_);
    emptyDevices_ = new QLabel(q(text("hybrid_setting_general_onelogin")));
    emptyDevices_->setStyleSheet("color:#888888;");
    emptyDevices_->setFixedHeight(Doc::kDeviceRowHeight);
    layout->addWidget(emptyDevices_);
    layout->addWidget(section("hybird_Hide Dock Button title"));
    layout->addWidget(makeSwitch(Doc::HideDock, "hybrid_Hide Dock describle"));
    layout->addWidget(note("Hide Dock describle"));
    layout->addWidget(section("hybrid_storagesense_setting"));
    auto* sense = new QHBoxLayout;
    sense->addWidget(makeSwitch(Doc::StorageSense, "hybrid_storagesense_guide"));
    days_ = new QComboBox;
    // Each entry carries its day count as data, so the rest of the code never depends on the
    // wording or the index. One day has its own string; 14, for instance, is filled into the
    // plural one.
    for (int32_t d : Doc::storageSenseDays())
        days_->addItem(q(d == 1 ? text("hybrid_storagesense_one_day")
                                : fillLocalizedFormat(text("hybrid_storagesense_days"), {std::to_string(d)})),
                       d);
    // Looks up by day, not by position: with the days 1, 14, 30 and 60, a stored 30 selects index
    // 2. A day that is not in the list gives -1, which leaves nothing selected.
    days_->setCurrentIndex(days_->findData(Doc::storageSenseItem()));
    days_->setEnabled(Doc::switchState(Doc::StorageSense));
    sense->addWidget(days_);
    sense->addStretch(1);
    layout->addLayout(sense);
    // The activated signal is sent for the user's choice only, so the setCurrentIndex above does
    // not write the setting back.
    connect(days_, &QComboBox::activated, this, [this](int i) { document_.storageSenceButtonPressed(days_->itemData(i).toInt()); });
    // Uses toggled, unlike makeSwitch, because the pop-up must also follow changes made by code,
    // such as a switch turned back by the document or refreshed in showPage.
    connect(switches_[Doc::StorageSense], &QCheckBox::toggled, days_, &QWidget::setEnabled);
    layout->addStretch(1);
    // Fills the box from the list the document holds now and decides whether the box or the "no
    // other device" label is visible. Needs devicesBox_, devicesLayout_ and emptyDevices_, so it
    // comes after all three.
    devicesChanged();
    return page;
}

QWidget* KQPreferenceWindow::makeNotificationPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(30, 24, 30, 24);
    layout->setSpacing(10);
    layout->addWidget(heading("hybrid_noti_filenoti"));
    layout->addWidget(makeSwitch(Doc::LockNoti, "hybrid_noti_lockinfo"));
    layout->addWidget(makeSwitch(Doc::UpdateNoti, "hybrid_noti_uploadinfo"));
    layout->addWidget(makeSwitch(Doc::DeleteNoti, "hybrid_noti_remindinfo"));
    layout->addStretch(1);
    return page;
}

QWidget* KQPreferenceWindow::makeSyncPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    // Without a sync root yet (the first sign-in) the page offers the default place.
    const auto stored = KQPreferences::getUrlFormatRootDirectory();
    syncView_ = new KQSyncSettingView(stored && !stored->empty() ? *stored : KQPreferences::defaultKQDriveRootDirectory(),
                                      document_.configList());
    // The document keeps a plain pointer and does not own the view. Through it the document reads
    // the path and the selected folders when it applies or compares the settings.
    document_.setSyncPage(syncView_);
    layout->addWidget(syncView_, 1);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(30, 0, 30, 18);
    auto* guide = new KQButtonCell(q(text("IDS_SYNCING_GUIDE")));
    guide->setFlat(true);
    guide->setCursor(Qt::PointingHandCursor);
    guide->setStyleSheet("border:none;font-size:13px;text-align:left;");
    guide->setTitleColor(QColor(0x15, 0x7E, 0xFB));
    guide->setMouseOverTitleColor(QColor(0x0B, 0x5C, 0xC4));
    auto* cancel = new QPushButton(q(text("KQPreferenceDocument cancel button title")));
    auto* apply = new QPushButton(q(text("hybrid_button_apply")));
    apply->setObjectName("applyButton");
    apply->setStyleSheet("#applyButton{background:#157EFB;color:white;border:none;border-radius:4px;padding:6px 18px;}");
    cancel->setMinimumWidth(90);
    apply->setMinimumWidth(90);
    bar->addWidget(guide);
    bar->addStretch(1);
    bar->addWidget(cancel);
    bar->addWidget(apply);
    layout->addLayout(bar);
    connect(guide, &QPushButton::clicked, this, [this] { document_.guideBtnPressed(); });
    connect(cancel, &QPushButton::clicked, this, [this] { document_.cancelButtonClick(); });
    connect(apply, &QPushButton::clicked, this, [this] { document_.okButttonClick(); });
    return page;
}

void KQPreferenceWindow::showWindow() {
    // Named with its class to reach Qt's own show. Raising and activating afterwards brings a
    // window that is already open to the front.
    QWidget::show();
    raise();
    activateWindow();
}

void KQPreferenceWindow::closeWindow() {
    // Set first so that a close event arriving before the deferred deletion is let through and
    // does not ask the document again.
    closing_ = true;
    hide();
    deleteLater();
}

void KQPreferenceWindow::closeEvent(QCloseEvent* event) {
    // True only after closeWindow(), that is, once the document has decided to close.
    if (closing_) return QWidget::closeEvent(event);
    event->ignore();  // the close button asks first, as Cancel does
    document_.cancelButtonClick();
}

void KQPreferenceWindow::didSelectAction(int n) {
    // Any number without a page ends at information. With only that page built, a request for
    // General (0) becomes Info (3).
    if (n > Doc::Faq || !pages_.count(n)) n = Doc::Info;
    // Set before the question is asked; the declined branch below has to put it back to
    // SyncSetting.
    document_.setCurrentSelectType(n);
    // The guard applies only when leaving the sync page for another one. lastType() is the page
    // last shown, not the one just clicked, so going from SyncSetting to FileNoti asks, while
    // FileNoti to Info does not.
    if (n == Doc::SyncSetting || sideList_->lastType() != Doc::SyncSetting || !syncView_) {
        sideList_->setStyle(1);
        showPage(n);
        sideList_->setLastType(n);
        return;
    }
    // Style 0 draws no entry as chosen while it is undecided which page will stay.
    sideList_->setStyle(0);
    // The answer may come after this method has returned, so the lambda carries the target page.
    // Going from 1 to 2, response 1000 rolls the sync page back and shows 2; any other response
    // restores 1 in the document, the list and the stack.
    const bool asked = document_.changeSelectTypeClick([this, n](int response) {
        if (response == Doc::kFirstResponse) {
            syncView_->rallBackLastStatus();
            sideList_->setStyle(1);
            sideList_->setSelectRow(n);
            showPage(n);
            sideList_->setLastType(n);
        } else {
            document_.setCurrentSelectType(Doc::SyncSetting);
            sideList_->setStyle(1);
            sideList_->setSelectRow(Doc::SyncSetting);
            showPage(Doc::SyncSetting);
            sideList_->setLastType(Doc::SyncSetting);
        }
    });
    // No question was needed, so the block is not relied on and the switch is finished here.
    if (!asked) {
        sideList_->setStyle(1);
        showPage(n);
        sideList_->setLastType(n);
    }
}

void KQPreferenceWindow::showPage(int page) {
    const std::string id = Doc::identifierForType(page);
    document_.appendLog("showContentView: " + id);
    // Runs before the page is raised, so the document can start refreshing what it shows, such as
    // the devices list for General.
    document_.prepareContentForToolbarItemIdentifier(id);
    // The folder tree is loaded the first time the page is shown; an existing first root means it
    // is there already, and later visits skip the load.
    if (page == Doc::SyncSetting && syncView_ && !syncView_->model().tree().root(0)) syncView_->showContent();
    // The map also holds the notification switches, so a visit to General reads the state of those
    // again too.
    if (page == Doc::General)
        for (auto& [tag, box] : switches_) box->setChecked(Doc::switchState(tag));
    // didSelectAction has checked that the page exists; an unknown key would insert a null widget
    // here.
    stack_->setCurrentWidget(pages_[page]);
    // The side list marks the page shown, whoever chose it.
    const int64_t row = page == Doc::Faq ? KQSetSelectView::kHelpType : (Doc::onlyInformation() ? 0 : page);
    // Skipping an equal row avoids a needless redraw. The call does not select a page again, as
    // setSelectRow never runs the list's callback.
    if (sideList_->selectRow() != row) sideList_->setSelectRow(row);
}

// Null for a tag whose switch was not built, which is every tag when only the information page
// exists.
QCheckBox* KQPreferenceWindow::switchWithTag(int tag) const {
    auto it = switches_.find(tag);
    return it == switches_.end() ? nullptr : it->second;
}

void KQPreferenceWindow::setSwitch(int tag, bool on) {
    if (auto* box = switchWithTag(tag)) box->setChecked(on);
}

// Finds the sign-out button of a device row. Row numbers follow loginArr(), since devicesChanged
// adds one widget per device in that order; a row out of range gives null.
QPushButton* KQPreferenceWindow::kickOutButton(int row) const {
    if (!devicesLayout_ || row < 0 || row >= devicesLayout_->count()) return nullptr;
    auto* w = devicesLayout_->itemAt(row)->widget();
    return w ? w->findChild<QPushButton*>() : nullptr;
}

void KQPreferenceWindow::devicesChanged() {
    if (!devicesLayout_) return;
    // takeAt passes ownership of the layout item to this loop, hence the delete. The row widget is
    // separate: it is hidden at once but deleted later, because the click being handled may come
    // from its own button.
    while (auto* item = devicesLayout_->takeAt(0)) {
        if (auto* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    const auto& list = document_.loginArr();
    for (const auto& device : list) {
        auto* row = new QWidget;
        row->setFixedHeight(Doc::kDeviceRowHeight);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        auto* info = new QLabel(q(LoginDevices::clientSetLoginInfo(device)));
        info->setStyleSheet("color:#808080;background:transparent;");
        auto* out = new NSButtonCustom(q(text("ID_TRAY_LOGOUT_KQDRIVE")));
        out->setHorizontalPadding(12);
        h->addWidget(info, 1);
        h->addWidget(out);
        // The device is captured by value, so the button keeps its own entry even if the document
        // replaces its list.
        connect(out, &QPushButton::clicked, this, [this, device] { document_.kickOutWithUserInfo(device); });
        devicesLayout_->addWidget(row);
    }
    devicesBox_->setFixedHeight(document_.devicesTableHeight());
    devicesBox_->setVisible(!list.empty());
    emptyDevices_->setVisible(list.empty());
}

// Does nothing while the tree has not been loaded, as showPage will load it on the first visit.
void KQPreferenceWindow::personalFolderChanged() {
    // The tree's My Drive root follows the flag: loaded again when it was loaded.
    if (syncView_ && syncView_->model().tree().root(0)) syncView_->showContent();
}

void KQPreferenceWindow::storageChanged() {
    if (infoView_) infoView_->updateCapacityInfo(document_.storage());
}

void KQPreferenceWindow::openUrl(const std::string& url) { QDesktopServices::openUrl(QUrl(q(url))); }

void KQPreferenceWindow::showAlert(Doc::Alert alert, std::function<void(int)> done) {
    using A = Doc::Alert;
    // Adapts the alerts' long result to the document's int and allows an empty done for alerts
    // whose answer is ignored.
    auto answer = [done](long r) {
        if (done) done(static_cast<int>(r));
    };
    switch (alert) {
        // These three are notices without a choice, so the first-button response is reported as
        // soon as the call returns. The next three pass answer on as a callback, and
        // SystemExtensionConfig turns its return value into the response.
        case A::UnSelectedPath: KQTipsAlert::popAlertForUnSelectedPath(this); return answer(Doc::kFirstResponse);
        case A::InvalidPath: KQTipsAlert::popAlertForInvalidPath(this); return answer(Doc::kFirstResponse);
        case A::MovefilesFailed: KQTipsAlert::popAlertForMovefilesFailed(this); return answer(Doc::kFirstResponse);
        case A::UnSelectedFolder: return KQTipsAlert::popAlertForUnSelectedFolder(this, answer);
        case A::ChangedFolder: return KQTipsAlert::popAlertForChangedFolder(this, answer);
        case A::AutoKickOutOthers: return KQTipsAlert::showAutoKickoutOthersAlertFromWindow(this, answer);
        case A::SystemExtensionConfig: return answer(KQTipsAlert::showSystemExtensionConfigAlert());
        default: break;
    }
    // The sheets of this window: the product name over the question.
    const char* info = alert == A::AutoLoginOn     ? "login_warning_auto_login"
                       : alert == A::AutoLoginOff  ? "hybrid_autologin_checkoff"
                       : alert == A::SettingChanged ? "hybrid_popup_setting"
                                                    : "Setting_save_tabmoving";
    // Only these two are questions; the auto-login sheets have a single button and get the
    // information icon.
    const bool twoButtons = alert == A::SettingChanged || alert == A::LeaveWithChanges;
    auto* box = new QMessageBox(this);
    box->setIcon(twoButtons ? QMessageBox::Warning : QMessageBox::Information);
    box->setText(q(KQDevice::sharedDevice().productName()));
    box->setInformativeText(q(text(info)));
    auto* ok = box->addButton(q(text("ok btn title")), QMessageBox::AcceptRole);
    if (twoButtons) box->addButton(q(text("cancel btn title")), QMessageBox::RejectRole);
    affirmativeLast(box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // open() below returns at once, so the answer is given from here. The ok button gives 1000 and
    // any other way of finishing gives 1001. With this window as the context object, nothing is
    // called after it is destroyed.
    connect(box, &QMessageBox::finished, this, [box, ok, answer] {
        answer(box->clickedButton() == ok ? Doc::kFirstResponse : Doc::kFirstResponse + 1);
    });
    box->open();
}
