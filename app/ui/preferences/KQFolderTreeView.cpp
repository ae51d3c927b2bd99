#include "app/ui/preferences/KQFolderTreeView.h"

#include <QHeaderView>
#include <QLabel>
#include <QStackedWidget>
#include <QTabBar>
#include <QTreeView>
#include <QVBoxLayout>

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
    for (const char* key : {"finder_company_folder", "IDS_PLEXO_VIRTUAL_FOLDER_NAME2", "finder_personal_folder",
                            "finder_shared_folder"})
        tabs_->addTab(model_->text(key));
    tabs_->setExpanding(true);
    tabs_->setDrawBase(false);
    tabs_->setUsesScrollButtons(false);
    tabs_->setElideMode(Qt::ElideNone);
    outline_->setModel(model_);
    outline_->setHeaderHidden(true);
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
    QObject::connect(tabs_, &QTabBar::currentChanged, this, [this](int segment) { selectSegment(segment); });
    model_->onRootLoaded = [this](int target) {
        if (target == model_->target()) refresh();
    };
    model_->onChildrenLoaded = [this](const QModelIndex& at) { outline_->expand(at); };
    model_->onLoadingChanged = [this](bool busy) { tabs_->setEnabled(!busy); };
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
    stack_->setCurrentWidget(root && Tree::intOf(*root, "childFolderCount") <= 0 ? static_cast<QWidget*>(noData_) : outline_);
    expandLoaded();
}

void KQFolderTreeView::expandLoaded() {
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& at) {
        const nlohmann::json* node = model_->nodeOf(at);
        if (!node || !node->contains("children") || Tree::isFilesEntry(*node)) return;
        outline_->expand(at);
        for (int i = 0; i < model_->rowCount(at); ++i) walk(model_->index(i, 0, at));
    };
    walk(model_->index(0, 0));
}
