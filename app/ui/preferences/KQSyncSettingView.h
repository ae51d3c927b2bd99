#pragma once

#include <memory>
#include <string>

#include <QWidget>

#include "app/ui/preferences/KQFolderSelection.h"
#include "app/ui/preferences/KQFolderTreeModel.h"
#include "app/ui/preferences/KQPreferenceDocument.h"

class KQFolderTreeView;
class QLineEdit;
class QPushButton;

// The sync-settings page: its title and guide, the sync location with its chooser, and the
// server folder tree whose boxes become the selection the document applies.
class KQSyncSettingView : public QWidget, public KQPreferenceDocument::SyncPage {
public:
    KQSyncSettingView(const std::string& orgSyncPath, const std::vector<KQLocalSyncInfo>& orgConfigList,
                      QWidget* parent = nullptr);

    KQFolderTreeModel& model() { return *model_; }
    KQFolderTreeView* treeView() const { return treeView_; }
    QLineEdit* locationField() const { return location_; }
    QPushButton* chooseButton() const { return choose_; }
    void showContent();
    // A picked folder, checked as the chooser's answer.
    void panelHandleAction(const std::string& picked);

    // ---- KQPreferenceDocument::SyncPage ----
    std::string syncPath() const override { return syncPath_; }
    nlohmann::json selectedFolders() const override { return selection_->selectedFolders(); }
    std::vector<std::string> deletedFolders() const override { return selection_->deletedFolders(); }
    bool enableSynchronized() override;
    bool isEmptySyncConfiguration() const override { return selection_->isEmptySyncConfiguration(); }
    void rallBackLastStatus() override;

private:
    void sheet(const char* messageKey, const char* infoKey, const std::string& recheck);

    std::unique_ptr<KQFolderTreeModel> model_;
    std::unique_ptr<KQFolderSelection> selection_;
    KQFolderTreeView* treeView_ = nullptr;
    QLineEdit* location_ = nullptr;
    QPushButton* choose_ = nullptr;
    std::string originPath_;
    std::string syncPath_;
};
