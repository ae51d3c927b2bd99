/*
 * Builds the progress dialog once and then copies the document's bar and percentage into its
 * widgets whenever the document reports a change. The fixed texts, picture and styles are set a
 * single time in initUI(); refresh() touches only the moving parts. The window holds the document
 * by reference and occupies its single change handler, so the document must outlive the window and
 * serves one window at a time. Closing is refused until finish() has been called.
 */
#include "app/ui/migration/KQMigrateShareWindow.h"

#include <QCloseEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QVBoxLayout>

#include "app/core/KQColorAddtions.h"
#include "platform/foundation/Localization.h"

namespace {

void styleLabel(QLabel* label, uint32_t hex, int size, bool bold) {
    const KQColor c = KQColorAddtions::colorWithHex(hex);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgbF(c.red, c.green, c.blue, c.alpha));
    label->setPalette(palette);
    QFont font = label->font();
    font.setPointSize(size);
    font.setBold(bold);
    label->setFont(font);
}

}  // namespace

KQMigrateShareWindow::KQMigrateShareWindow(KQMigrateShareDocument& document, QWidget* parent)
    : QDialog(parent), document_(document) {
    // A title and a minimise button only.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint);
    auto* layout = new QVBoxLayout(this);
    imageView_ = new QLabel(this);
    titleLabel_ = new QLabel(this);
    auto* horizonLine = new QFrame(this);
    horizonLine->setFrameShape(QFrame::HLine);
    layout->addWidget(imageView_, 0, Qt::AlignHCenter);
    layout->addWidget(titleLabel_);
    layout->addWidget(horizonLine);
    for (auto& tip : tips_) {
        tip = new QLabel(this);
        tip->setWordWrap(true);
        layout->addWidget(tip);
    }
    progressView_ = new QProgressBar(this);
    // The percentage is shown in the label below, with the text the document computes.
    progressView_->setTextVisible(false);
    progressLabel_ = new QLabel(this);
    layout->addWidget(progressView_);
    layout->addWidget(progressLabel_, 0, Qt::AlignHCenter);
    initUI();
    // Registered last, when all the widgets that refresh() writes to exist.
    document_.setChangeHandler([this] { refresh(); });
}

// The handler captures this window, so it is removed before a later change could call into a
// destroyed object.
KQMigrateShareWindow::~KQMigrateShareWindow() { document_.setChangeHandler(nullptr); }

void KQMigrateShareWindow::initUI() {
    setWindowTitle(QString::fromStdString(KQMigrateShareDocument::displayName()));
    const auto image = platform::Localization::main().resourcesDirectory() / (std::string(KQMigrateShareDocument::kImageName) + ".png");
    QPixmap picture(QString::fromStdString(image.string()));
    // Without a readable picture the label simply stays empty.
    if (!picture.isNull()) imageView_->setPixmap(picture);
    titleLabel_->setText(QString::fromStdString(KQMigrateShareDocument::titleText()));
    styleLabel(titleLabel_, KQMigrateShareDocument::kTitleColor, KQMigrateShareDocument::kTitleFontSize, true);
    for (int i = 0; i < 3; ++i) {
        tips_[i]->setText(QString::fromStdString(KQMigrateShareDocument::tipText(i)));
        styleLabel(tips_[i], KQMigrateShareDocument::kTipColor, KQMigrateShareDocument::kTipFontSize, false);
    }
    styleLabel(progressLabel_, KQMigrateShareDocument::kTitleColor, KQMigrateShareDocument::kProgressFontSize, false);
    refresh();
}

void KQMigrateShareWindow::refresh() {
    // The maximum goes first because QProgressBar ignores a value outside its range: with the
    // initial maximum of 100, a value of 300 out of 500 would be dropped.
    progressView_->setMaximum(static_cast<int>(document_.barMaximum()));
    progressView_->setValue(static_cast<int>(document_.barValue()));
    progressLabel_->setText(QString::fromStdString(document_.progressText()));
}

void KQMigrateShareWindow::finish() {
    // Set before close(), which delivers the close event at once; closeEvent() would otherwise
    // refuse it.
    finishing_ = true;
    close();
}

void KQMigrateShareWindow::closeEvent(QCloseEvent* event) {
    if (finishing_) QDialog::closeEvent(event);
    else event->ignore();
}

void KQMigrateShareWindow::keyPressEvent(QKeyEvent* event) {
    // Escape would reject the dialog: the user cannot dismiss it.
    if (event->key() == Qt::Key_Escape) return event->ignore();
    QDialog::keyPressEvent(event);
}
