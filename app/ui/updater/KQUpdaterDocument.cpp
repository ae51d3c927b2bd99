#include "app/ui/updater/KQUpdaterDocument.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

#include "app/core/KQCommonTool.h"
#include "app/core/KQDevice.h"
#include "app/log/KQLog.h"
#include "app/ui/notices/KQAlertManager.h"
#include "app/ui/notices/LocalizedFormat.h"
#include "platform/dispatch/Queue.h"

namespace {
QPointer<KQUpdaterDocument> gOpen;
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

// Hands the updater's reports to the window on the main queue.
class KQUpdaterDocument::Reports : public KQUpdaterDelegate {
public:
    explicit Reports(KQUpdaterDocument* window) : window_(window) {}
    void updaterDidDownloadWithProgress(KQUpdater&, const KQProgress& p) override {
        hop([p](KQUpdaterDocument* w) { w->didDownloadWithProgress(p); });
    }
    void updaterDidStartInstall(KQUpdater&, const std::string& path) override {
        hop([path](KQUpdaterDocument* w) { w->didStartInstall(path); });
    }
    void updaterDidFinishInstall(KQUpdater&, const std::string& path) override {
        hop([path](KQUpdaterDocument* w) { w->didFinishInstall(path); });
    }
    void updaterDidFailed(KQUpdater&, const platform::Error& error) override {
        hop([error](KQUpdaterDocument* w) { w->didFailed(error); });
    }

private:
    void hop(std::function<void(KQUpdaterDocument*)> work) {
        QPointer<KQUpdaterDocument> window = window_;
        platform::Queue::main()->async([window, work] {
            if (window) work(window.data());
        });
    }
    QPointer<KQUpdaterDocument> window_;
};

void KQUpdaterDocument::quitApplication() { KQCommonTool::terminateApplication(); }

KQUpdaterDocument* KQUpdaterDocument::openUpdater() { return gOpen.data(); }

KQUpdaterDocument* KQUpdaterDocument::showUpdater(const std::string& downloadLink, const std::string& backupLink) {
    if (gOpen) return gOpen.data();
    auto* window = new KQUpdaterDocument(downloadLink, backupLink);
    window->setAttribute(Qt::WA_DeleteOnClose);
    gOpen = window;
    window->show();
    window->start();
    return window;
}

KQUpdaterDocument::KQUpdaterDocument(const std::string& downloadLink, const std::string& backupLink)
    : downloadLink_(downloadLink), backupLink_(backupLink) {
    setWindowTitle(q(localizedText("updateTitle")));
    setFixedSize(440, 170);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 24, 28, 24);
    layout->setSpacing(10);
    status_ = new QLabel(q(localizedText("Downloading update...")), this);
    status_->setStyleSheet("font-size: 15px; font-weight: bold; color: #202124;");
    description_ = new QLabel(q(localizedText("KQUpdaterDocument update status description label")), this);
    description_->setWordWrap(true);
    description_->setStyleSheet("color: #5f6368;");
    bar_ = new QProgressBar(this);
    bar_->setTextVisible(false);
    bar_->setFixedHeight(8);
    bar_->setRange(0, 100);
    bar_->setValue(0);
    bar_->setStyleSheet("QProgressBar { border: none; background: #e8eaed; border-radius: 4px; }"
                        " QProgressBar::chunk { background: #157EFB; border-radius: 4px; }");
    percent_ = new QLabel(this);
    percent_->setStyleSheet("color: #157EFB; font-weight: bold; font-size: 14px;");
    layout->addWidget(status_);
    layout->addWidget(description_);
    layout->addWidget(bar_);
    layout->addWidget(percent_, 0, Qt::AlignRight);
}

void KQUpdaterDocument::start() {
    updater_ = KQUpdater::create(downloadLink_, backupLink_);
    reports_ = std::make_shared<Reports>(this);
    updater_->setDelegate(reports_);
    updater_->start();
}

void KQUpdaterDocument::didDownloadWithProgress(const KQProgress& progress) {
    if (progress.total <= 0) return;
    const float percentage = static_cast<float>(progress.completed) / static_cast<float>(progress.total) * 100.0f;
    if (!(percentage > downloadPercentage_)) return;
    // The bar counts in thousandths so large packages fit its integer range.
    bar_->setRange(0, 1000);
    bar_->setValue(static_cast<int>(percentage * 10));
    percent_->setText(QString("%1%").arg(static_cast<int>(percentage)));
    downloadPercentage_ = percentage;
}

void KQUpdaterDocument::didStartInstall(const std::string& path) {
    KQLOG_INFO(kKQLogCategoryUpgrade, "start install: {}", path);
    status_->setText(q(localizedText("Installing update...")));
}

void KQUpdaterDocument::didFinishInstall(const std::string& path) {
    KQLOG_INFO(kKQLogCategoryUpgrade, "install finish: {}", path);
    quitApplication();
}

void KQUpdaterDocument::didFailed(const platform::Error& error) {
    KQLOG_ERROR(kKQLogCategoryUpgrade, "update failed with message:{}", error.localizedDescription());
    if (error.code() == KQUpdater::kDownloadFailed) {
        KQAlertManager::shared().showAlertWithTitle(KQDevice::sharedDevice().productName(),
                                                    localizedText("no internet, cannot run"),
                                                    localizedText("ok btn title"), [] { quitApplication(); });
        return;
    }
    quitApplication();
}
