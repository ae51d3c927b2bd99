#pragma once

#include <array>
#include <string>
#include <vector>

#include <QWidget>

#include "app/ui/preferences/KQFolderTreeModel.h"

class QLabel;
class QStackedWidget;
class QTabBar;
class QTreeView;

// The folder part of the sync-folder page: four tabs over one outline with check boxes, the
// no-data text of an empty tab and the text shown when the user has no personal folder.
class KQFolderTreeView : public QWidget {
public:
    explicit KQFolderTreeView(KQFolderTreeModel* model, QWidget* parent = nullptr);

    QTabBar* tabs() const { return tabs_; }
    QTreeView* outline() const { return outline_; }
    // Shows tab i (Shared Drive, Group Folder, My Drive, Shared folder).
    void selectSegment(int segment);
    // Expands the tab's root row and again every folder the user had expanded on that tab.
    void expandItemsOfTarget();
    // Folders with more sub-folders than this get a log line when expanded again.
    static constexpr int64_t kManyChildren = 10000;

private:
    void refresh();

    KQFolderTreeModel* model_;
    QTabBar* tabs_;
    QStackedWidget* stack_;
    QTreeView* outline_;
    QLabel* noData_;
    QLabel* unable_;
    std::array<std::vector<std::string>, KQFolderTree::kTargets> expanded_;
    bool restoring_ = false;
};
