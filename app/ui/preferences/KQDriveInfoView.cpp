/*
 * Builds the information page and keeps its labels up to date. The constructor creates the labels
 * and buttons, connects them and ends with loadConfigInfo, which refills the account, system,
 * version and space labels; updateCapacityInfo stores a newer quota and runs the same refill. The
 * two capacity functions return plain text plus the part to stress, html() turns that into
 * coloured label markup, and outputString takes the tags out again for the clipboard.
 */
#include "app/ui/preferences/KQDriveInfoView.h"

#include <sys/utsname.h>

#include <QClipboard>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/KQCommonDef.h"
#include "app/core/KQDevice.h"
#include "app/core/KQPreferences.h"
#include "app/ui/notices/KQCapacityFormatter.h"
#include "app/ui/notices/LocalizedFormat.h"
#include "platform/foundation/Localization.h"
#include "platform/system/Workspace.h"

#include <filesystem>

namespace {
std::string text(const char* key) { return localizedText(key); }
QString q(const std::string& s) { return QString::fromStdString(s); }
// One decimal and no clamping: 12.5 gives 12.5%, and a drive filled beyond its quota shows more
// than 100%.
std::string percent(double share) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f%%", share);  // the tables show the share as it comes
    return buf;
}
// Escapes both strings before searching, so the accent is looked for in the same form as the text.
// The search direction follows the argument lists below: the space left is the first argument in
// English and comes after the total otherwise. When nothing is used both amounts read the same,
// and the direction decides which one is coloured.
QString html(const KQDriveInfoView::Capacity& c, bool english) {
    QString t = q(c.text).toHtmlEscaped();
    if (c.accent.empty()) return t;
    const QString a = q(c.accent).toHtmlEscaped();
    const int at = english ? t.indexOf(a, 0, Qt::CaseInsensitive) : t.lastIndexOf(a, -1, Qt::CaseInsensitive);
    // If the accent does not occur in the text, the line is shown without colour.
    if (at < 0) return t;
    return t.left(at) + "<span style='color:#157EFB'>" + a + "</span>" + t.mid(at + a.size());
}
// This is an exact match, so a code such as en_GB would take the non-English argument order.
bool isEnglish() { return KQDevice::sharedDevice().systemLanguage() == "en_US"; }
}  // namespace

KQDriveInfoView::Capacity KQDriveInfoView::driveCapacity(const std::optional<KQStorage>& storage, bool english) {
    // Unknown (signed out, or the quota not answered yet): a dash, as for the account.
    if (!storage || storage->totalQuota() == 0) return {"-", ""};
    // With 25 used of 200, the space left is 175 and the share is 12.5%.
    const std::string used = KQCapacityFormatter::stringForObjectValue(storage->usedQuota());
    // A total of -1 has no upper limit to compare with, so the used amount stands alone. This must
    // come before the arithmetic: 5 used of -1 would give -6 left and a share of -500%.
    if (storage->totalQuota() == -1) return {fillLocalizedFormat(text("hybrid_info_secondmydrivecapa"), {used}), ""};
    const std::string total = KQCapacityFormatter::stringForObjectValue(storage->totalQuota());
    const std::string left = KQCapacityFormatter::stringForObjectValue(storage->totalQuota() - storage->usedQuota());
    const std::string share = percent(100.0 * static_cast<double>(storage->usedQuota()) / static_cast<double>(storage->totalQuota()));
    // The order must fit the placeholders of the localised sentence, and html() relies on it as
    // well.
    const auto args = english ? std::vector<std::string>{left, total, share} : std::vector<std::string>{total, left, share};
    return {fillLocalizedFormat(text("hybrid_info_mypccapa"), args), left};
}

// The drive quota just decides whether a figure is shown; the numbers come from the two byte
// counts. With 30 free of 120, 90 are used and the share is 75.0%.
KQDriveInfoView::Capacity KQDriveInfoView::diskCapacity(const std::optional<KQStorage>& storage, int64_t freeBytes,
                                                        int64_t totalBytes, bool english) {
    // The test on totalBytes also keeps the division below from dividing by zero.
    if (!storage || storage->totalQuota() == 0 || totalBytes <= 0) return {"-", ""};
    // The same units as the drive's line beside it.
    const std::string free = KQCapacityFormatter::stringForObjectValue(freeBytes);
    const std::string total = KQCapacityFormatter::stringForObjectValue(totalBytes);
    const std::string share = percent(100.0 * static_cast<double>(totalBytes - freeBytes) / static_cast<double>(totalBytes));
    const auto args = english ? std::vector<std::string>{free, total, share} : std::vector<std::string>{total, free, share};
    return {fillLocalizedFormat(text("hybrid_info_mydrivecapa"), args), free};
}

// The label members have no value until grid() has run for their rows, so loadConfigInfo has to
// stay the last step.
KQDriveInfoView::KQDriveInfoView(const std::optional<KQStorage>& storage, bool signedIn, QWidget* parent)
    : QWidget(parent), storage_(storage), signedIn_(signedIn) {
    setObjectName("driveInfoView");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(30, 24, 30, 24);
    layout->setSpacing(10);
    auto* title = new QLabel(q(text("hybrid_setting_info")));
    title->setStyleSheet("font-size:18px;font-weight:bold;color:#222222;");
    layout->addWidget(title);
    auto section = [&](const char* key) {
        auto* l = new QLabel(q(text(key)));
        l->setStyleSheet("font-weight:bold;color:#333333;");
    l->setContentsMargins(0, 8, 0, 0);
        layout->addWidget(l);
    };
    // Takes the addresses of the label members and stores a new label in each, one row per pair:
    // the caption in column 0, the value in column 1.
    auto grid = [&](std::vector<std::pair<const char*, QLabel**>> rows) {
        auto* g = new QGridLayout;
        g->setHorizontalSpacing(16);
        g->setColumnMinimumWidth(0, 110);
        int r = 0;
        for (auto& [key, out] : rows) {
            auto* name = new QLabel(q(text(key)));
            name->setStyleSheet("color:#666666;");
            *out = new QLabel;
            (*out)->setTextInteractionFlags(Qt::TextSelectableByMouse);
            g->addWidget(name, r, 0, Qt::AlignLeft | Qt::AlignTop);
            g->addWidget(*out, r++, 1, Qt::AlignLeft | Qt::AlignTop);
        }
        g->setColumnStretch(1, 1);
        layout->addLayout(g);
    };
    section("hybrid_info_basicinfo");
    grid({{"hybrid_info_info", &email_}, {"hybrid_info_osinfo", &system_}, {"hybrid_info_version", &version_}});
    section("hybrid_info_diskinfo");
    grid({{"hybrid_info_mydriveinfo", &drive_}, {"hybrid_info_mypcinfo", &disk_}});
    auto* versionState = new QLabel(q(text("notice_version")));
    versionState->setStyleSheet("color:#666666;");
    versionState->setContentsMargins(0, 8, 0, 0);
    layout->addWidget(versionState);
    auto* buttons = new QHBoxLayout;
    copy_ = new QPushButton(q(text("hybrid_info_copy")));
    sendLog_ = new QPushButton(q(text("logchain_send_log")));
    for (auto* b : {copy_, sendLog_}) {
        b->setMinimumWidth(110);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addStretch(1);
    auto* license = new QLabel("<a href='license' style='color:#157EFB'>" + q(text("hybrid_info_license")).toHtmlEscaped() + "</a>");
    layout->addWidget(license);
    // The href is just a trigger. The licence opens from the bundled resources, and nothing
    // happens when the file is not there.
    connect(license, &QLabel::linkActivated, this, [] {
        const auto file = platform::Localization::bundleResourcesDirectory() / "License.txt";
        if (std::filesystem::exists(file)) platform::Workspace::openFile(file.string());
    });
    // The text is put together at the click, so it matches what the labels show at that moment.
    connect(copy_, &QPushButton::clicked, this, [this] {
        QGuiApplication::clipboard()->setText(q(outputString()));
    });
    connect(sendLog_, &QPushButton::clicked, this, [this] {
        // A click does nothing while signed out or before setSendLogs has supplied a sender.
        if (!signedIn_ || !sendLogs_) return;
        // Disabled until the sender reports back, so a second click cannot start another send
        // meanwhile.
        sendLog_->setEnabled(false);
        sendLog_->setText(q(text("logchain_sending")));
        // The result is not looked at: after success or failure the button returns to its first
        // state half a second later.
        sendLogs_([this](bool) {
            QTimer::singleShot(500, this, [this] {
                sendLog_->setEnabled(true);
                sendLog_->setText(q(text("logchain_send_log")));
            });
        });
    });
    loadConfigInfo();
}

void KQDriveInfoView::updateCapacityInfo(const std::optional<KQStorage>& storage) {
    // An empty value keeps the last known quota on screen; the disk figures are still read afresh.
    if (storage) storage_ = storage;
    loadConfigInfo();
}

void KQDriveInfoView::loadConfigInfo() {
    // The stored name of the last user is shown just while signed in; otherwise the label has a
    // dash and an empty tooltip.
    const std::string user = signedIn_ ? KQPreferences::lastUsername() : std::string();
    email_->setText(user.empty() ? QString("-") : q(user));
    email_->setToolTip(q(user));
    // Zero-filled first, so the fields are empty strings if uname fails.
    struct utsname u {};
    ::uname(&u);
    system_->setText(QString("%1 %2").arg(u.sysname, u.release));
    version_->setText(q(KQDevice::sharedDevice().appVersion()));
    // Read once, so the sentence and the search for its accent use the same language.
    const bool english = isEnglish();
    drive_->setText(html(driveCapacity(storage_, english), english));
    disk_->setText(html(diskCapacity(storage_, KQCommonDef::getFreeDiskSpaceLeft(), KQCommonDef::getLocalDiskSize(), english),
                        english));
}

std::string KQDriveInfoView::outputString() const {
    // The drive and disk labels hold markup from html(), so their tags are removed; the other
    // labels were set from plain strings and are read as they are.
    auto plain = [](QLabel* l) {
        return QString(l->text()).remove(QRegularExpression("<[^>]*>")).toStdString();
    };
    return text("hybrid_info_info") + ": " + email_->text().toStdString() + "\n" + text("hybrid_info_osinfo") + ": " +
           system_->text().toStdString() + "\n" + text("hybrid_info_version") + ": " + version_->text().toStdString() +
           "\n" + text("hybrid_info_diskinfo") + "\n" + text("hybrid_info_mydriveinfo") + ": " + plain(drive_) + "\n" +
           text("hybrid_info_mypcinfo") + ": " + plain(disk_) + "\n";
}
