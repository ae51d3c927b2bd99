/*
 * Builds the sync-settings page and turns what the user does there into a pending location and
 * folder selection. Ticking a box changes the model, whose dataChanged signal makes the selection
 * recompute its folders; choosing a folder runs it through KQSyncLocation::checkPick and updates
 * the shown path. Both stay pending until enableSynchronized accepts them or rallBackLastStatus
 * discards them. syncPath_ is the pending location, and originPath_ the one to return to.
 */
#include "app/ui/preferences/KQSyncSettingView.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/KQPreferences.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/transport/KQUserInfo.h"
#include "app/ui/notices/ButtonColors.h"
#include "app/ui/notices/LocalizedFormat.h"
#include "app/ui/preferences/KQFolderTreeView.h"
#include "app/ui/preferences/KQSyncLocation.h"

#include <filesystem>

namespace {
std::string text(const char* key) { return localizedText(key); }
QString q(const std::string& s) { return QString::fromStdString(s); }

// The type is used as an array index, so rows with a type outside 0 to kTargets - 1 are left out
// here; the selection still receives the full list.
std::array<KQFolderTree::ConfigList, KQFolderTree::kTargets> byTarget(const std::vector<KQLocalSyncInfo>& rows) {
    std::array<KQFolderTree::ConfigList, KQFolderTree::kTargets> out;
    for (const auto& r : rows)
        if (r.syncInfoType() >= 0 && r.syncInfoType() < KQFolderTree::kTargets) out[r.syncInfoType()].push_back(r);
    return out;
}
}  // namespace

// Members are initialised in the order the class declares them, so model_ must stay declared
// before selection_, which is built from model_->tree().
KQSyncSettingView::KQSyncSettingView(const std::string& orgSyncPath, const std::vector<KQLocalSyncInfo>& rows,
                                     QWidget* parent)
    : QWidget(parent),
      model_(std::make_unique<KQFolderTreeModel>(byTarget(rows))),
      selection_(std::make_unique<KQFolderSelection>(model_->tree(), rows)),
      originPath_(orgSyncPath),
      syncPath_(orgSyncPath) {
    setObjectName("syncSettingView");
    model_->setLocalize([](const char* key) { return q(text(key)); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(30, 24, 30, 16);
    layout->setSpacing(10);
    auto* title = new QLabel(q(text("ZMB StatusItems Sync Settings")));
    title->setStyleSheet("font-size:18px;font-weight:bold;color:#333333;");
    layout->addWidget(title);
    auto* guide = new QLabel(q(text("Setting_Guide_01")));
    guide->setWordWrap(true);
    guide->setStyleSheet("color:#666666;");
    layout->addWidget(guide);
    auto* row = new QHBoxLayout;
    location_ = new QLineEdit(q(orgSyncPath));
    location_->setReadOnly(true);
    choose_ = new QPushButton(q(text("hybrid_foldersetting_choose")));
    row->addWidget(location_, 1);
    row->addWidget(choose_);
    layout->addLayout(row);
    treeView_ = new KQFolderTreeView(model_.get());
    layout->addWidget(treeView_, 1);
    // The personal-folder flag is read again on each change, because updateSyncFolders should work
    // from the user's present state and not from the one at construction.
    connect(model_.get(), &QAbstractItemModel::dataChanged, this, [this] {
        selection_->setHasPersonalFolder(KQUserInfo::singleUserInfo().isUserivatefolder());
        selection_->updateSyncFolders();
    });
    connect(choose_, &QPushButton::clicked, this, [this] {
        // Starts from the pending location, so a second pick opens where the first one led.
        const QString start = q(KQSyncLocation::chooserStartFolder(syncPath_));
        const QString picked = QFileDialog::getExistingDirectory(this, QString(), start);
        // A cancelled dialog returns an empty string, and the location then stays as it was.
        if (!picked.isEmpty()) panelHandleAction(picked.toStdString());
    });
}

// The roots are loaded before a segment is selected, so that the segment has rows to show.
void KQSyncSettingView::showContent() {
    model_->loadRoots();
    treeView_->selectSegment(2);  // My Drive
}

void KQSyncSettingView::panelHandleAction(const std::string& picked) {
    const auto stored = KQPreferences::getUrlFormatRootDirectory();
    // A stored root that is empty or no longer on disk is passed as none; checkPick then answers
    // Accept for a new folder instead of comparing it with a root that is gone.
    std::optional<std::string> current;
    if (stored && !stored->empty() && std::filesystem::exists(*stored)) current = stored;
    const auto d = KQSyncLocation::checkPick(picked, syncPath_, current, KQPreferences::getLocationRootName(),
                                             KQPreferences::fixedLocationRootName());
    using O = KQSyncLocation::Outcome;
    switch (d.outcome) {
        case O::Accept:
        case O::ConfirmChange:
        case O::AskUseExisting:
        case O::SamePath:
            // checkPick has filled rootPath for these four outcomes. It can differ from the pick:
            // picking "/d" may show "/d/Root". Only the pending path changes here, and no files
            // are moved.
            syncPath_ = d.rootPath;
            location_->setText(q(syncPath_));
            break;
        case O::Unchanged:
            break;
        default:
            // The refusals share one message and leave both syncPath_ and the field untouched.
            QMessageBox::warning(this, q(text("IDS_DRIVE_NAME")), q(text("your choose folder can't sync")));
            break;
    }
}

// Shows a warning without blocking: open() returns at once, so the caller has already returned
// when the user presses OK. The box is therefore on the heap and deletes itself on close, and the
// lambda keeps its own copy of recheck. When the box finishes, the path goes to reCheckedForFile.
void KQSyncSettingView::sheet(const char* messageKey, const char* infoKey, const std::string& recheck) {
    auto* box = new QMessageBox(QMessageBox::Warning, q(text(messageKey)), q(text(messageKey)), QMessageBox::Ok, this);
    if (infoKey) box->setInformativeText(q(text(infoKey)));
    box->button(QMessageBox::Ok)->setText(q(text("ok btn title")));
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this, recheck] { selection_->reCheckedForFile(recheck); });
    box->open();
}

// Decides whether the pending settings may be applied. Syncing and Failed refuse at once and leave
// their sheet open, while ConfirmDeletion waits for the user's answer, because the return value
// depends on it.
bool KQSyncSettingView::enableSynchronized() {
    selection_->setHasPersonalFolder(KQUserInfo::singleUserInfo().isUserivatefolder());
    const auto verdict = selection_->enableSynchronized(KQPreferences::getLocationSyncRootPath(),
                                                        KQCoreSyncController::sharedInstance().getUnsyncedFiles());
    using C = KQFolderSelection::Check;
    switch (verdict.check) {
        case C::Syncing:
            sheet("uncheck_tips_syncing_content", "uncheck_tips_syncing_subcontent", verdict.path);
            return false;
        case C::Failed:
            sheet("IDS_DRIVE_NAME", "IDS_WARING_UNCHECK_REASON_FAILED", verdict.path);
            return false;
        case C::ConfirmDeletion: {
            QMessageBox box(QMessageBox::Warning, q(text("IDS_DRIVE_NAME")), q(text("SYNC_alert_drive_change_text")),
                            QMessageBox::Ok | QMessageBox::Cancel, this);
            box.button(QMessageBox::Ok)->setText(q(text("ok btn title")));
            box.button(QMessageBox::Cancel)->setText(q(text("cancel btn title")));
            affirmativeLast(&box);
            // Cancelling returns before originPath_ is updated, so a later rollback still finds
            // the earlier location.
            if (box.exec() != QMessageBox::Ok) return false;
            break;
        }
        case C::Go:
            break;
    }
    // From here the accepted location is the one to roll back to. If "/a" was replaced by "/b" and
    // accepted, a later pick of "/c" rolls back to "/b".
    originPath_ = syncPath_;
    return true;
}

// The selection is restored before showContent reloads the roots, and the field is set by hand
// because it does not follow syncPath_ by itself.
void KQSyncSettingView::rallBackLastStatus() {
    selection_->rallBackLastStatus();
    syncPath_ = originPath_;
    location_->setText(q(originPath_));
    showContent();
}
