/*
 * Keeps a tab bar, a stacked widget and an outline in step with one KQFolderTreeModel. A tab
 * change sets the model's target, and refresh then picks the page: the outline, the no-data text
 * or the text for a user without a personal folder. The model calls back to refresh the page, open
 * a row whose children were stored and lock the tabs during loads. Expanded folders are remembered
 * per target as paths, not indexes, and are opened again when that tab's outline is refreshed.
 */
#include "app/ui/preferences/KQFolderTreeView.h"

#include <algorithm>

#include <QHeaderView>
#include <QLabel>
#include <QStackedWidget>
#include <QTabBar>
#include <QTreeView>
#include <QVBoxLayout>

#include "app/log/KQLog.h"
#include "app/transport/KQUserInfo.h"

using Tree = KQFolderTree;

KQFolderTreeView::KQFolderTreeView(KQFolderTreeModel* model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      tabs_(new QTabBar(this)),
      stack_(new QStackedWidget(this)),
      outline_(new QTreeView(this)),
      noData_(new QLabel(this)),
      unable_(new QLabel(this)) {
    // The order of these keys fixes the segment numbers that selectSegment passes to
    // Tree::targetOfSegment, so the two must change together.
    for (const char* key : {"finder_company_folder", "IDS_PLEXO_VIRTUAL_FOLDER_NAME2", "finder_personal_folder",
                            "finder_shared_folder"})
        tabs_->addTab(model_->text(key));
    tabs_->setExpanding(true);
    tabs_->setDrawBase(false);
    tabs_->setUsesScrollButtons(false);
    tabs_->setElideMode(Qt::ElideNone);
    outline_->setModel(model_);
    outline_->setHeaderHidden(true);
    // Lets QTreeView skip measuring each row, which matters for folders with thousands of
    // children; it holds only while all rows have the same height.
    outline_->setUniformRowHeights(true);
    outline_->setAlternatingRowColors(true);
    outline_->header()->setStretchLastSection(true);
    for (QLabel* label : {noData_, unable_}) {
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        label->setStyleSheet("color: #7a7f87;");
    }
    unable_->setText(model_->text("hybrid_foldersetting_unable_apply"));
    stack_->addWidget(outline_);
    stack_->addWidget(noData_);
    stack_->addWidget(unable_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    layout->addWidget(tabs_);
    layout->addWidget(stack_, 1);
    // Connected after the tabs are added: QTabBar makes its first tab current on insertion, and
    // that signal would run refresh before the pages are set up.
    QObject::connect(tabs_, &QTabBar::currentChanged, this, [this](int segment) { selectSegment(segment); });
    // A root that arrives for another tab changes nothing on screen; selecting that tab later
    // refreshes it.
    model_->onRootLoaded = [this](int target) {
        if (target == model_->target()) refresh();
    };
    model_->onChildrenLoaded = [this](const QModelIndex& at) { outline_->expand(at); };
    QObject::connect(outline_, &QTreeView::expanded, this, [this](const QModelIndex& at) {
        const nlohmann::json* node = model_->nodeOf(at);
        // While restoring_ is set, the expand calls of expandItemsOfTarget must not change the
        // list that it is looping over.
        if (restoring_ || !node || !model_->tree().parentOf(node)) return;  // the root row is always open
        auto& list = expanded_[model_->target()];
        const std::string path = Tree::fullPathOfNode(*node, model_->target());
        if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(path);
    });
    QObject::connect(outline_, &QTreeView::collapsed, this, [this](const QModelIndex& at) {
        const nlohmann::json* node = model_->nodeOf(at);
        if (!node) return;
        auto& list = expanded_[model_->target()];
        // Only the collapsed folder's own path goes; the paths of open folders below it stay in
        // the list.
        list.erase(std::remove(list.begin(), list.end(), Tree::fullPathOfNode(*node, model_->target())), list.end());
    });
    model_->onLoadingChanged = [this](bool busy) { tabs_->setEnabled(!busy); };
    // Tab 0 is already current, so no signal comes; this call sets the first target and page.
    selectSegment(0);
}

void KQFolderTreeView::selectSegment(int segment) {
    if (tabs_->currentIndex() != segment) tabs_->setCurrentIndex(segment);
    model_->setTarget(Tree::targetOfSegment(segment));
    refresh();
}

void KQFolderTreeView::refresh() {
    const int target = model_->target();
    if (target == Tree::MyDrive && !KQUserInfo::singleUserInfo().isUserivatefolder()) {
        stack_->setCurrentWidget(unable_);
        return;
    }
    noData_->setText(model_->text(target == Tree::GroupFolder ? "tab_empty_Message Room Folder" : "hybrid_foldersetting_nofolder"));
    const nlohmann::json* root = model_->tree().root(target);
    // A root not loaded yet shows the outline, not the no-data text: a null root gives outline_, a
    // count of 0 gives noData_ and a count of 3 gives outline_. The cast gives both branches one
    // pointer type.
    stack_->setCurrentWidget(root && Tree::intOf(*root, "childFolderCount") <= 0 ? static_cast<QWidget*>(noData_) : outline_);
    expandItemsOfTarget();
}

void KQFolderTreeView::expandItemsOfTarget() {
    const int target = model_->target();
    restoring_ = true;
    outline_->expand(model_->index(0, 0));
    for (const auto& path : expanded_[target]) {
        const nlohmann::json* node = model_->tree().findNodeByPath(path, target);
        // A path with no node in the tree is skipped but stays in the list, so a later refresh can
        // still open it.
        if (!node) continue;
        // The limit is exclusive: 10000 sub-folders log nothing, 10001 log a line, and the folder
        // is expanded either way.
        if (Tree::intOf(*node, "childFolderCount") > kManyChildren)
            KQLogInfo(kKQLogCategoryUserAction, "Expand folder with childFolderCount > 10000");
        outline_->expand(model_->indexOfNode(node));
    }
    restoring_ = false;
}
