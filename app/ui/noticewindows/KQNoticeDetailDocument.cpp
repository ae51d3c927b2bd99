#include "app/ui/noticewindows/KQNoticeDetailDocument.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebEngineView>

#include "app/core/KQCommonTool.h"
#include "app/log/KQLog.h"
#include "app/transport/HostTable.h"
#include "app/transport/KQDomainConfig.h"
#include "app/ui/documents/KQDocumentController.h"
#include "app/ui/items/WindowDocument.h"
#include "app/ui/notices/KQNoticeManager.h"
#include "app/ui/notices/KQOpenUrlTool.h"
#include "app/ui/notices/LocalizedFormat.h"
#include "app/ui/notices/PopupPlacement.h"
#include "app/ui/noticewindows/NoticeUpdateStart.h"
#include "platform/net/URLParts.h"
#include "platform/web/qt/QtWebView.h"

namespace {


QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// Links inside the notice page go to the browser; the page itself stays.
class NoticePagePolicy : public platform::web::NavigationDelegate {
public:
    explicit NoticePagePolicy(KQNoticeDetailDocument* window) : window_(window) {}
    // A link followed inside the page is refused before it is asked for, and opens outside.
    platform::web::NavigationPolicy decidePolicyForNavigationAction(const platform::web::NavigationAction& a) override {
        if (!a.targetIsMainFrame || a.request.url == window_->requestUrl_) return platform::web::NavigationPolicy::allow;
        KQNoticeDetailDocument::openOutside(a.request.url);
        return platform::web::NavigationPolicy::cancel;
    }
    platform::web::NavigationPolicy decidePolicyForNavigationResponse(const platform::web::NavigationResponse& r) override {
        if (!r.isForMainFrame || r.response.url == window_->requestUrl_) return platform::web::NavigationPolicy::allow;
        KQNoticeDetailDocument::openOutside(r.response.url);
        return platform::web::NavigationPolicy::cancel;
    }
    void didRequestNewWindow(const platform::web::NavigationAction& action) override {
        if (!action.request.url.empty()) KQNoticeDetailDocument::openOutside(action.request.url);
    }
    void didFinishNavigation() override { window_->progress_->hide(); }

private:
    KQNoticeDetailDocument* window_;
};

void KQNoticeDetailDocument::openOutside(const std::string& url) { KQOpenUrlTool::openHttpUrl(url); }

bool KQNoticeDetailDocument::isNoticePage(const std::string& url) {
    auto page = platform::URLParts::parse(url);
    auto host = platform::URLParts::parse(KQDomainConfig::replaceDomain(HostTable::baseURL(HostTable::kNotice)));
    return page && host && (page->scheme == "https" || page->scheme == "http") && page->scheme == host->scheme &&
           page->host == host->host && page->port == host->port;
}

KQNoticeDetailDocument::KQNoticeDetailDocument() {
    setWindowTitle(q(localizedText("Notice_key")));
    resize(kWidth, kHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    web_ = platform::web::QtWebView::create(this);
    web_->setCustomUserAgent(KQCommonTool::userAgent());
    policy_ = std::make_shared<NoticePagePolicy>(this);
    web_->setNavigationDelegate(policy_);
    web_->widget()->setContextMenuPolicy(Qt::NoContextMenu);
    progress_ = new QProgressBar(this);
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(3);
    progress_->hide();
    bottomView_ = new QWidget(this);
    bottomView_->setAutoFillBackground(true);
    QPalette white = bottomView_->palette();
    white.setColor(QPalette::Window, Qt::white);
    bottomView_->setPalette(white);
    auto* bar = new QHBoxLayout(bottomView_);
    bar->setContentsMargins(16, 10, 16, 10);
    updateButton_ = new QPushButton(q(localizedText("IDS_UPDATER_INFOBOX_TITLE2")), bottomView_);
    updateButton_->setStyleSheet("QPushButton { background: rgb(51,127,243); color: white; border: none;"
                                 " border-radius: 4px; padding: 7px 22px; }");
    laterButton_ = new QPushButton(q(localizedText("IDS_LATER")), bottomView_);
    laterButton_->setStyleSheet("QPushButton { background: rgb(166,166,166); color: white; border: none;"
                                " border-radius: 4px; padding: 7px 22px; }");
    bar->addStretch(1);
    bar->addWidget(laterButton_);
    bar->addWidget(updateButton_);
    layout->addWidget(progress_);
    layout->addWidget(web_->widget(), 1);
    layout->addWidget(bottomView_);
    connect(updateButton_, &QPushButton::clicked, this, [this] { updateButtonClicked(); });
    connect(laterButton_, &QPushButton::clicked, this, [this] { laterButtonClicked(); });
}

KQNoticeDetailDocument::~KQNoticeDetailDocument() {
    web_->setNavigationDelegate({});
    // The view goes first and takes its page along; a page deleted under its view crashes the engine.
    delete web_->widget();
    web_.reset();
}

void KQNoticeDetailDocument::showUpdateBar(bool on) {
    updateButton_->setVisible(on);
    laterButton_->setVisible(on && !laterRemoved_);
}

void KQNoticeDetailDocument::loadDetailUrl(const std::string& url) {
    requestUrl_ = url;
    if (!isNoticePage(url)) {
        KQLOG_WARN(kKQLogCategoryNotice, "notice page not from the notice host, not loaded: {}", url);
        return;
    }
    web_->load(platform::HTTPRequest(url));
    progress_->show();
}

KQNoticeDetailDocument* KQNoticeDetailDocument::showNotice(const KQNoticeModel& notice, QWidget* from, bool updateEnable) {
    std::shared_ptr<KQDocument> document;
    for (const auto& d : KQDocumentController::sharedDocumentController().documents())
        if (d->fileType() == kDocumentType) document = d;
    const bool reused = document != nullptr;
    if (!document) document = KQDocumentController::getDocumentByType(kDocumentType);
    auto owner = std::dynamic_pointer_cast<WindowDocument<KQNoticeDetailDocument>>(document);
    if (!owner) return nullptr;
    KQNoticeDetailDocument* window = owner->window();
    if (!reused) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (from && screen) {
            const QRect avail = screen->availableGeometry();
            const QRect f = from->frameGeometry();
            // Screen coordinates with y growing upwards, as the placement function counts them.
            const ScreenRect windowRect{double(f.x()), double(avail.height() - f.bottom()), double(f.width()), double(f.height())};
            const ScreenRect screenRect{double(avail.x()), 0, double(avail.width()), double(avail.height())};
            const auto mouse = QCursor::pos();
            ScreenPoint o = popupOrigin(kWidth, kHeight, windowRect, screenRect, {double(mouse.x()), double(mouse.y())}, 1);
            window->move(int(o.x), int(avail.height() - o.y - kHeight));
        } else if (screen) {
            const QRect avail = screen->availableGeometry();
            window->move((avail.width() - kWidth) / 2, (avail.height() - kHeight) / 2);
        } else {
            window->move(-250, -250);
        }
    }
    owner->showWindows();
    window->showUpdateBar(updateEnable);
    window->loadDetailUrl(notice.noticeDetailUrl());
    KQNoticeManager::shareNoticeManager().addReadNotice(notice);
    if (notice.isUpdateNotice()) {
        window->updateNotice_ = notice;
        if (notice.forceUpdate()) {
            window->laterRemoved_ = true;
            window->laterButton_->hide();
        }
    }
    return window;
}

void KQNoticeDetailDocument::updateButtonClicked() {
    QPointer<KQNoticeDetailDocument> self(this);
    auto closeIt = [self] {
        if (self) self->close();
    };
    const bool confirms = KQCheckApp::isNewDriveExist() && updateNotice_ && updateNotice_->popupNewDrive();
    // Without the question the update popup closes as well.
    auto closeForStart = [closeIt, confirms] {
        closeIt();
        if (confirms) return;
        if (auto popup = KQDocumentController::getDocumentByType("KQNoticePopupDocumentType")) {
            popup->close();
            KQDocumentController::sharedDocumentController().removeDocument(popup.get());
        }
    };
    startNoticeUpdate(updateNotice_, closeIt, closeForStart, cancelUpdateBlock_);
}

void KQNoticeDetailDocument::laterButtonClicked() {
    auto cancel = std::move(cancelUpdateBlock_);
    cancelUpdateBlock_ = nullptr;
    if (cancel) cancel();
    close();
}
