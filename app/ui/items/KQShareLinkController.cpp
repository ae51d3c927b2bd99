/*
 * Shows the details of one share link and lets the user open, copy or delete it, or go to its
 * settings page. The path, the manage flag and the answer must be set before windowDidLoad, which
 * fills in the fixed texts and then calls loadShareLink for the values in the answer. Opening and
 * copying read the link back from the link field, while deleting and settings look up the item's
 * tree node by path_. A delete finishes in callbacks that hold the node and a guarded window
 * pointer, because the window may be gone by then.
 */
#include "app/ui/items/KQShareLinkController.h"

#include <filesystem>

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QDateTime>
#include <QMessageBox>
#include <QRegularExpression>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/api/KQNetwork.h"
#include "app/localfs/KQSharePropertyHelper.h"
#include "app/shared/localfs/KQFinderExtensionHelper.h"
#include "app/log/KQLog.h"
#include "app/nodes/KQMergeFile.h"
#include "app/sync/tree/KQTreeNodeManger.h"
#include "app/transport/KQResourceConfig.h"
#include "app/ui/notices/ButtonColors.h"
#include "app/ui/notices/KQAlertManager.h"
#include "app/ui/notices/KQOpenUrlTool.h"
#include "app/ui/notices/KQUserNotificationManager.h"
#include "app/ui/notices/LocalizedFormat.h"
#include "platform/dispatch/Queue.h"

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

std::string stringOf(const platform::Value::Dictionary& d, const std::string& key) {
    // A missing key reads as an empty string, so callers can compare the result without looking
    // the key up first.
    auto it = d.find(key);
    return it == d.end() ? std::string() : it->second.stringValue();
}

// The day a link expires: the date of the REST time text, or of a time in milliseconds; none
// when the answer holds neither.
std::optional<std::string> expiryDay(const platform::Value& value) {
    // A text must begin with year-month-day; these ten characters are taken as written, with no
    // time zone applied. Any other text gives no day.
    if (auto text = value.asString()) {
        static const QRegularExpression day("^(\\d{4}-\\d{2}-\\d{2})");
        const auto match = day.match(q(*text));
        if (match.hasMatch()) return match.captured(1).toStdString();
        return std::nullopt;
    }
    if (!value.isNumber() || value.doubleValue() <= 0) return std::nullopt;
    // Unlike the text form, a number of milliseconds is converted to local time, so the day shown
    // depends on the computer's time zone. Zero and negative numbers were turned away above.
    return QDateTime::fromMSecsSinceEpoch(value.intValue()).toString("yyyy-MM-dd").toStdString();
}

bool askDelete(QWidget* window, const std::string& message, const std::string& text, const std::string& ok,
               const std::string& cancel) {
    QMessageBox box(window);
    box.setWindowModality(Qt::WindowModal);
    box.setText(q(message));
    box.setInformativeText(q(text));
    auto* first = box.addButton(q(ok), QMessageBox::AcceptRole);
    box.addButton(q(cancel), QMessageBox::RejectRole);
    // Runs once both buttons are in the box, since it arranges existing buttons.
    affirmativeLast(&box);
    box.exec();
    // Compares with the accepting button, so Cancel and closing the box with Escape both count as
    // a no.
    return box.clickedButton() == first;
}

// The share-link error alert for a request that could not be made.
void alertNoRequest() {
    KQAlertManager::showErrorAlertForShareLinkRequest(platform::Error("share link", -1), nullptr);
}

}  // namespace

KQShareLinkController::KQShareLinkController() {
    setWindowTitle("");
    setFixedWidth(520);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 24, 28, 20);
    layout->setSpacing(12);
    titleLabel_ = new QLabel(this);
    titleLabel_->setStyleSheet("font-size: 17px; font-weight: bold; color: #202124;");
    fileName_ = new QLabel(this);
    fileName_->setStyleSheet("font-size: 13px; color: #3c4043;");
    auto* linkRow = new QHBoxLayout();
    link_ = new QLineEdit(this);
    link_->setReadOnly(true);
    link_->setCursor(Qt::PointingHandCursor);
    link_->setStyleSheet("QLineEdit { color: #157EFB; border: 1px solid #dadce0; border-radius: 4px; padding: 5px; }");
    // A QLineEdit has no clicked signal, so eventFilter watches for the mouse release that opens
    // the link.
    link_->installEventFilter(this);
    copy_ = new QPushButton(this);
    copy_->setStyleSheet("QPushButton { background: #157EFB; color: white; border: none; border-radius: 4px;"
                         " padding: 6px 14px; } QPushButton:disabled { background: #b0c8f0; }");
    linkRow->addWidget(link_, 1);
    linkRow->addWidget(copy_);
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(8);
    // Creates a caption and its value label in one grid row. The pointers come in by reference
    // because the new labels are stored straight into the members passed.
    auto pair = [&](QLabel*& label, QLabel*& value, int row) {
        label = new QLabel(this);
        label->setStyleSheet("color: #5f6368;");
        value = new QLabel(this);
        value->setStyleSheet("color: #202124;");
        grid->addWidget(label, row, 0);
        grid->addWidget(value, row, 1);
    };
    pair(authorityLabel_, authority_, 0);
    pair(permissionLabel_, permission_, 1);
    pair(expirationLabel_, expiration_, 2);
    pair(passwordLabel_, password_, 3);
    pair(downloadLabel_, download_, 4);
    grid->setColumnStretch(1, 1);
    auto* buttons = new QHBoxLayout();
    delete_ = new QPushButton(this);
    settings_ = new QPushButton(this);
    close_ = new QPushButton(this);
    for (auto* b : {delete_, settings_})
        b->setStyleSheet("QPushButton { border: 1px solid #dadce0; border-radius: 4px; padding: 6px 14px; background: white; }");
    close_->setStyleSheet("QPushButton { background: #157EFB; color: white; border: none; border-radius: 4px;"
                          " padding: 6px 18px; }");
    buttons->addWidget(delete_);
    buttons->addWidget(settings_);
    buttons->addStretch(1);
    buttons->addWidget(close_);
    layout->addWidget(titleLabel_);
    layout->addWidget(fileName_);
    layout->addLayout(linkRow);
    layout->addLayout(grid);
    layout->addSpacing(6);
    layout->addLayout(buttons);
    connect(copy_, &QPushButton::clicked, this, [this] { copyClicked(); });
    connect(delete_, &QPushButton::clicked, this, [this] { deleteClicked(); });
    connect(settings_, &QPushButton::clicked, this, [this] { settingsClicked(); });
    connect(close_, &QPushButton::clicked, this, [this] { close(); });
}

std::string KQShareLinkController::shareLinkTypeString(const std::string& type) {
    // Both types show the same access text; the password row filled by loadShareLink is what tells
    // them apart. An unknown type leaves the field blank.
    if (type == "PUBLIC" || type == "PASSWORD") return localizedText("link_manage_access_public");
    if (type == "SECURITY") return localizedText("link_manage_access_otp");
    if (type == "OFFICE") return localizedText("link_manage_access_company");
    return "";
}

std::string KQShareLinkController::shareLinkUserPermissionTypeString(const std::string& type) {
    if (type == "UPLOAD_DOWNLOAD") return localizedText("link_manage_permission_updownload");
    if (type == "UPLOAD") return localizedText("link_manage_permission_upload");
    if (type == "PREVIEW") return localizedText("link_manage_permission_view");
    if (type == "DOWNLOAD") return localizedText("link_manage_permission_read");
    // The edit text also stands for a missing or unknown permission, since stringOf gives an empty
    // string for a missing key.
    return localizedText("link_manage_permission_edit");
}

// Shortens a text in the middle until it fits the width in this font. Each pass replaces at least
// six units around the center with three dots, so the text shrinks every time and the loop ends. A
// text of 20 units loses units 7 to 12 and becomes 17 long; the next pass cuts 5 to 10, which
// takes in the earlier dots, and leaves 14. Below six units it stops even if the text is still too
// wide. A width of zero or less means no limit.
std::string KQShareLinkController::limitedLengthString(double width, const std::string& text, const QFont& font) {
    if (width <= 0) return text;
    const QFontMetricsF metrics(font);
    QString current = q(text);
    // Counted in UTF-16 units; a cut never splits a surrogate pair.
    while (metrics.horizontalAdvance(current) > width && current.size() >= 6) {
        qsizetype start = current.size() / 2 - 3;
        qsizetype end = start + 6;
        if (start > 0 && current[start].isLowSurrogate()) --start;
        if (end < current.size() && current[end].isLowSurrogate()) ++end;
        current.replace(start, end - start, "...");
    }
    return current.toStdString();
}

void KQShareLinkController::windowDidLoad() {
    const std::string name = std::filesystem::path(path_).filename().string();
    // The tooltip keeps the full name, as the label may show a shortened one.
    fileName_->setToolTip(q(name));
    fileName_->setText(q(limitedLengthString(kFileNameWidth, name, fileName_->font())));
    titleLabel_->setText(q(localizedText(isManageLink_ ? "finder_menu_link_manage" : "mount_link_manage_title")));
    settings_->setText(q(localizedText("mount_link_manage_settings")));
    authorityLabel_->setText(q(localizedText("link_manage_access")));
    permissionLabel_->setText(q(localizedText("mount_link_manage_authority")));
    expirationLabel_->setText(q(localizedText("mount_link_manage_expiration")));
    passwordLabel_->setText(q(localizedText("link_manage_option_password")));
    downloadLabel_->setText(q(localizedText("link_manage_option_download")));
    close_->setText(q(localizedText("ok btn title")));
    copy_->setText(q(localizedText("mount_link_manage_copy")));
    delete_->setText(q(localizedText("mount_link_manage_delete")));
    // Comes last and may return at once: without an answer the captions are filled in and the
    // values stay as they are.
    loadShareLink();
}

void KQShareLinkController::loadShareLink() {
    if (!hasResult_) return;
    const std::string type = stringOf(result_, "linkType");
    // The expiry shows its day when the answer gives one.
    const auto expires = result_.find("expireTime");
    // Three outcomes: no expireTime in the answer shows "off", one with a readable day shows that
    // day, and one without a readable day shows only that an expiry is set.
    const auto day = expires == result_.end() ? std::nullopt : expiryDay(expires->second);
    expiration_->setText(q(day ? fillLocalizedFormat(localizedText("link_manage_option_expire_on_day"), {*day})
                               : localizedText(expires != result_.end() ? "link_manage_option_expire_on"
                                                                         : "link_manage_option_expire_off")));
    authority_->setText(q(shareLinkTypeString(type)));
    permission_->setText(q(shareLinkUserPermissionTypeString(stringOf(result_, "linkPermissionType"))));
    password_->setText(q(localizedText(type == "PASSWORD" ? "link_manage_option_password_on"
                                                          : "link_manage_option_password_off")));
    // The download row is never shown.
    downloadLabel_->hide();
    download_->hide();
    std::string link = stringOf(result_, "linkUrl");
    // An answer of this type may carry its link in the member list instead. Only the first member
    // is used, and the list and its entry are checked for their kind before they are read.
    if (link.empty() && type == "SECURITY") {
        auto members = result_.find("securityLinkMembers");
        if (members != result_.end() && members->second.arrayPtr() && !members->second.arrayPtr()->empty()) {
            const auto& first = members->second.arrayPtr()->front();
            if (first.dictionaryPtr()) link = stringOf(*first.dictionaryPtr(), "linkUrl");
        }
    }
    link_->setText(q(link));
    // With no link found there is nothing to copy, so the button is disabled until loadShareLink
    // runs with an answer that has one.
    copy_->setEnabled(!link.empty());
}

void KQShareLinkController::clickGesture() {
    // An empty field is still clickable, so the check keeps an empty address from being opened.
    if (!link_->text().isEmpty()) KQOpenUrlTool::openHttpUrl(link_->text().toStdString());
}

void KQShareLinkController::copyClicked() {
    const std::string link = link_->text().toStdString();
    // The clipboard gets the link as the field shows it; the notification below names the file,
    // not the link.
    QApplication::clipboard()->setText(q(link));
    const std::string name = std::filesystem::path(path_).filename().string();
    KQUserNotificationManager::defaultCenter().deliverMessageWithTitle(
        localizedText("mount_link_message_copy1"), fillLocalizedFormat(localizedText("mount_link_message_copy2"), {name}));
}

void KQShareLinkController::deleteClicked() {
    const std::string m = localizedText("mount_link_manage_delete_alert_title"),
                      t = localizedText("mount_link_manage_delete_alert_text"),
                      ok = localizedText("mount_link_manage_delete_alert_ok"),
                      cancel = localizedText("mount_link_manage_delete_alert_cancel");
    // Nothing has been looked up or sent at this point, so a no leaves everything unchanged.
    if (!askDelete(this, m, t, ok, cancel)) return;
    auto node = KQTreeNodeManger::getTreeNodeWithPath(path_);
    if (!node) {
        // Without the item's node there is no file id to ask for.
        KQLOG_ERROR(kKQLogCategoryApiResult, "deleteSharelink has no tree node for {}", path_);
        alertNoRequest();
        return;
    }
    const std::string key = node->resourceKey();
    const int64_t location = KQResourceConfig::resourceLocationForResourceKey(key, node->getRelativePath());
    // The request can outlast the window, which may delete itself on closing. The callbacks
    // therefore capture no "this": they hold their own copies of the path and node, and this
    // pointer turns null when the window is deleted.
    QPointer<KQShareLinkController> window(this);
    const std::string path = path_;
    KQNetwork::deleteShareLinkWithFileId(
        key, location,
        [node, path, window](bool) {
            KQFileSharedProperty property;
            // Starts from the node's current properties, so that only the link entry is cleared
            // and the other sharing details survive. The change is made on a copy, and the node
            // then gets a new object instead of having its shared one altered.
            if (auto current = node->sharePropery()) property = *current;
            property.setLinkShare(std::nullopt);
            auto updated = std::make_shared<const KQFileSharedProperty>(property);
            node->setSharePropery(updated);
            const auto file = std::dynamic_pointer_cast<KQMergeFile>(node);
            // Follows setSharePropery, so the icon state is asked for when the node already holds
            // the new properties. A node that is a folder, or not a KQMergeFile, is reported as
            // not locked.
            KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(path, node->getFinderIconState(),
                                                                   file && !node->isDir() && file->isLocked(), false);
            KQSharePropertyHelper::saveSharePropertyToPath(path, updated.get());
            // Widgets may only be used on the main thread, so the close is queued there. The
            // pointer is tested when the queued block runs, not when it is queued, as the user may
            // have closed the window in between.
            platform::Queue::main()->async([window] {
                if (window) window->close();
            });
        },
        [key](const platform::Error& error) {
            // On failure the node and its saved properties are left untouched and the window stays
            // open, so the user can try again.
            KQLOG_ERROR(kKQLogCategoryApiResult, "deleteSharelink failed with resourceKey: {}, error: {}", key,
                        error.localizedDescription());
            KQAlertManager::showErrorAlertForShareLinkRequest(error, nullptr);
        });
}

void KQShareLinkController::settingsClicked() {
    auto node = KQTreeNodeManger::getTreeNodeWithPath(path_);
    // Without a node there is no resource key for the page address; the user gets the alert and
    // the window stays open.
    if (!node) {
        alertNoRequest();
        return;
    }
    // The site address is filled into the page pattern first and the item's key is appended after
    // it, so the key is never read as part of the pattern.
    const std::string redirect = fillLocalizedFormat(kLinkManagePage, {KQOpenUrlTool::driveWebUrl()}) + node->resourceKey();
    KQOpenUrlTool::openWebUrl(KQOpenUrlTool::kTransferUrlFormat, redirect, false);
    close();
}

bool KQShareLinkController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == link_ && event->type() == QEvent::MouseButtonRelease) {
        clickGesture();
        // The release is used up once the link is opened; the other events of the field, such as
        // the press, still reach it.
        return true;
    }
    return ClosingWindow::eventFilter(watched, event);
}
