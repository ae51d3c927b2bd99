/*
 * Shows one target's tree at a time to Qt views as a single-column item model with check boxes.
 * Each index carries the address of its JSON node in tree_, so replacing nodes has to be wrapped
 * in the matching reset or insert calls. Root and child lists are fetched on detached threads that
 * work on copies, and the results are queued back to the application's thread, where the tree is
 * changed. A check goes to the tree first, then the loaded rows are announced as changed.
 */
#include "app/ui/preferences/KQFolderTreeModel.h"

#include <thread>

#include <QApplication>
#include <QCoreApplication>
#include <QStyle>
#include <QPointer>

#include "platform/foundation/Localization.h"

using nlohmann::json;
using Tree = KQFolderTree;

namespace {

// Runs work on the application's thread, dropped when the guarded object is gone by then.
template <class F>
void onMain(const QPointer<QObject>& guard, F work) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [guard, work = std::move(work)]() mutable {
            // The test holds for the whole of work only if the guarded object is destroyed on this
            // same thread.
            if (guard) work();
        },
        Qt::QueuedConnection);
}

// The children shown under a node: a files entry keeps its files to itself.
const json* childrenOf(const json* node) {
    // Null means no list to show, unlike an empty list; hasChildren depends on the difference.
    return node && !KQFolderTree::isFilesEntry(*node) && node->contains("children") && (*node)["children"].is_array() ? &(*node)["children"] : nullptr;
}

}  // namespace

KQFolderTreeModel::KQFolderTreeModel(std::array<ConfigList, Tree::kTargets> rows, QObject* parent)
    : QAbstractItemModel(parent), rows_(std::move(rows)) {}

void KQFolderTreeModel::setTarget(int target) {
    beginResetModel();
    target_ = target;
    endResetModel();
}

// The reset must begin before the old nodes are destroyed, as views may hold indexes to them. A
// hidden target needs no reset, but onRootLoaded is called for it too.
void KQFolderTreeModel::setRoot(int target, json root) {
    const bool shown = target == target_;
    if (shown) beginResetModel();
    tree_.setRoot(target, std::move(root));
    if (shown) endResetModel();
    if (onRootLoaded) onRootLoaded(target);
}

void KQFolderTreeModel::loadRoots() {
    for (int t = 0; t < Tree::kTargets; ++t) {
        const QString name = text("kqDrive");
        QPointer<QObject> guard(this);
        // Rows and name are copied in, and the thread only passes this along; it is used after the
        // guard has been tested. A target that yields no root keeps what it had.
        std::thread([this, guard, t, rows = rows_[t], name = name.toStdString()] {
            auto root = Tree::loadRoot(t, rows, name);
            if (!root) return;
            onMain(guard, [this, t, root = std::move(*root)]() mutable { setRoot(t, std::move(root)); });
        }).detach();
    }
}

json* KQFolderTreeModel::nodeOf(const QModelIndex& index) const {
    return index.isValid() ? static_cast<json*>(index.internalPointer()) : nullptr;
}

// Finds the row by comparing addresses among the siblings. Files inside a files entry get an
// invalid index, because childrenOf hides them. Only a root is tested against the shown target, so
// callers holding other nodes must check that themselves.
QModelIndex KQFolderTreeModel::indexOfNode(const json* node) const {
    if (!node) return {};
    auto& tree = const_cast<Tree&>(tree_);
    const json* parent = tree.parentOf(node);
    if (!parent) return node == tree.root(target_) ? createIndex(0, 0, const_cast<json*>(node)) : QModelIndex();
    const json* list = childrenOf(parent);
    for (size_t i = 0; list && i < list->size(); ++i)
        if (&(*list)[i] == node) return createIndex(static_cast<int>(i), 0, const_cast<json*>(node));
    return {};
}

QModelIndex KQFolderTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) return {};
    if (!parent.isValid()) {
        // The tree's root is itself a visible row, the only one at the top level.
        json* root = const_cast<Tree&>(tree_).root(target_);
        return root && row == 0 ? createIndex(0, 0, root) : QModelIndex();
    }
    const json* list = childrenOf(nodeOf(parent));
    if (!list || static_cast<size_t>(row) >= list->size()) return {};
    return createIndex(row, 0, const_cast<json*>(&(*list)[static_cast<size_t>(row)]));
}

QModelIndex KQFolderTreeModel::parent(const QModelIndex& child) const {
    json* node = nodeOf(child);
    if (!node) return {};
    return indexOfNode(const_cast<Tree&>(tree_).parentOf(node));
}

// A folder not loaded yet has 0 rows whatever its childFolderCount says; hasChildren still lets it
// expand, and fetchMore brings the rows.
int KQFolderTreeModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return const_cast<Tree&>(tree_).root(target_) ? 1 : 0;
    const json* list = childrenOf(nodeOf(parent));
    return list ? static_cast<int>(list->size()) : 0;
}

int KQFolderTreeModel::columnCount(const QModelIndex&) const { return 1; }

bool KQFolderTreeModel::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid()) return rowCount(parent) > 0;
    const json* node = nodeOf(parent);
    if (const json* list = childrenOf(node)) return !list->empty();
    return Tree::isExpandable(*node, target_);
}

// The loading key, set by fetchMore, keeps a second load of the same folder from starting while
// one is running.
bool KQFolderTreeModel::canFetchMore(const QModelIndex& parent) const {
    const json* node = nodeOf(parent);
    return node && !node->contains("loading") && Tree::needsLoad(*node, target_);
}

void KQFolderTreeModel::fetchMore(const QModelIndex& parent) {
    json* node = nodeOf(parent);
    if (!node || !canFetchMore(parent)) return;
    // Target and path are kept instead of the node pointer: by the time the list arrives another
    // tab may be shown or the node replaced, so the node is looked up again.
    const int target = target_;
    const std::string path = Tree::fullPathOfNode(*node, target);
    (*node)["loading"] = true;
    // Reports only the change from 0 to 1, and its counterpart only 1 to 0: two overlapping loads
    // give one true and one false.
    if (loading_++ == 0 && onLoadingChanged) onLoadingChanged(true);
    QPointer<QObject> guard(this);
    std::thread([this, guard, target, path, copy = *node, rows = rows_[target]] {
        json loaded = Tree::loadChildren(target, copy, path, rows);
        onMain(guard, [this, target, path, loaded = std::move(loaded)]() mutable {
            const bool shown = target == target_;
            json* node = tree_.findNodeByPath(path, target);
            if (node) {
                node->erase("loading");
                const QModelIndex at = shown ? indexOfNode(node) : QModelIndex();
                const json* list = childrenOf(&loaded);
                const int n = list ? static_cast<int>(list->size()) : 0;
                // An empty list would make the last row -1, so it is stored without an insert. The
                // rows start at 0 because a load begins only for a node without a children list.
                if (shown && n > 0) beginInsertRows(at, 0, n - 1);
                tree_.setChildrenOfNode(*node, std::move(loaded));
                if (shown && n > 0) endInsertRows();
                if (shown) {
                    dataChanged(at, at);
                    announceAll(at);
                    if (onChildrenLoaded) onChildrenLoaded(at);
                }
            }
            // Counted down even when the node was not found, or the loading state would stay on.
            if (--loading_ == 0 && onLoadingChanged) onLoadingChanged(false);
        });
    }).detach();
}

QString KQFolderTreeModel::label(const json& node) const {
    auto tr = [this](const char* key) { return text(key); };
    const std::string name = node.value("remoteName", "");
    if (Tree::isFilesEntry(node)) {
        // "Files in <parent>": the parent's display name goes into the format.
        std::string path = node.value("resourcePath", "");
        // "/A/B/x" is cut to "/A/B", whose last part "B" is the parent's name; "/x" leaves nothing
        // and takes the personal folder's text.
        path = path.substr(0, path.find_last_of('/'));
        const auto slash = path.find_last_of('/');
        const QString parentName = path.empty() || path == "/" ? tr("finder_personal_folder")
                                                               : QString::fromStdString(path.substr(slash + 1));
        QString format = tr("hybrid_foldersetting_files");
        return format.contains("%@") ? format.replace("%@", parentName) : format;
    }
    if (name == Tree::rootFolderName(Tree::SharedFolder)) return tr("finder_shared_folder");
    if (name == Tree::rootFolderName(Tree::GroupFolder)) return tr("IDS_PLEXO_VIRTUAL_FOLDER_NAME2");
    if (name == Tree::rootFolderName(Tree::SharedDrive)) return tr("finder_company_folder");
    // Recognised by address, since this root's remoteName is the text handed to loadRoot.
    if (target_ == Tree::MyDrive && &node == const_cast<Tree&>(tree_).root(Tree::MyDrive))
        return tr("finder_personal_folder");
    return QString::fromStdString(name);
}

QVariant KQFolderTreeModel::data(const QModelIndex& index, int role) const {
    const json* node = nodeOf(index);
    if (!node) return {};
    if (role == Qt::DisplayRole) return label(*node);
    if (role == Qt::DecorationRole) {
        const bool file = Tree::isFilesEntry(*node) || node->value("resourceType", "") == "file";
        return QApplication::style()->standardIcon(file ? QStyle::SP_FileIcon : QStyle::SP_DirIcon);
    }
    if (role == Qt::CheckStateRole) {
        switch (Tree::intOf(*node, "checkstatus")) {
        case Tree::kChecked: return Qt::Checked;
        case Tree::kMixed: return Qt::PartiallyChecked;
        default: return Qt::Unchecked;
        }
    }
    return {};
}

Qt::ItemFlags KQFolderTreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Without ItemIsUserTristate Qt's default delegate only toggles between checked and unchecked;
    // the mixed state comes from the tree alone.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

bool KQFolderTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    json* node = nodeOf(index);
    if (!node || role != Qt::CheckStateRole) return false;
    const json* shared = tree_.root(Tree::SharedFolder);
    // With no shared folders there is nothing to choose, so the check is refused and the callback
    // told.
    if (target_ == Tree::SharedFolder && shared && Tree::intOf(*shared, "childFolderCount") <= 0) {
        if (onNoSharedFolder) onNoSharedFolder();
        return false;
    }
    // A click on a mixed box arrives as the box's next state; the tree decides how it ends.
    const int64_t now = Tree::intOf(*node, "checkstatus");
    const auto asked = static_cast<Qt::CheckState>(value.toInt());
    int64_t box = asked == Qt::Checked ? Tree::kChecked : Tree::kUnchecked;
    if (now == Tree::kMixed) box = Tree::kMixed;
    tree_.click(*node, box);
    // A click can change ancestors up to the root as well as descendants, so the whole tree is
    // announced, not just the clicked row.
    const QModelIndex top = this->index(0, 0);
    dataChanged(top, top);
    announceAll(top);
    return true;
}

// Covers the rows below parent but not parent itself, which callers announce separately. Folders
// not loaded have 0 rows and end the recursion.
void KQFolderTreeModel::announceAll(const QModelIndex& parent) {
    const int n = rowCount(parent);
    if (n == 0) return;
    dataChanged(index(0, 0, parent), index(n - 1, 0, parent));
    for (int i = 0; i < n; ++i) announceAll(index(i, 0, parent));
}

QString KQFolderTreeModel::text(const char* key) const {
    if (localize_) return localize_(key);
    return QString::fromStdString(platform::Localization::main().localizedString(key));
}
