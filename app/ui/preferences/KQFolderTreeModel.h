#pragma once

#include <array>
#include <functional>

#include <QAbstractItemModel>

#include "app/store/KQLocalSyncInfo.h"
#include "app/ui/preferences/KQFolderTree.h"

// A Qt item model over the folder tree: one tab at a time, tri-state check boxes, and children
// fetched on demand in the background and stored on the main thread.
class KQFolderTreeModel : public QAbstractItemModel {
public:
    using ConfigList = KQFolderTree::ConfigList;
    // Turns a localisation key into the text shown (the bundle's table by default).
    using Localize = std::function<QString(const char* key)>;

    explicit KQFolderTreeModel(std::array<ConfigList, KQFolderTree::kTargets> rows, QObject* parent = nullptr);

    KQFolderTree& tree() { return tree_; }
    int target() const { return target_; }
    void setTarget(int target);
    void setLocalize(Localize localize) { localize_ = std::move(localize); }
    QString text(const char* key) const;

    // Loads the four root lists in the background; `loaded` fires for each on the main thread.
    void loadRoots();
    // Stores a root (main thread).
    void setRoot(int target, nlohmann::json root);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    nlohmann::json* nodeOf(const QModelIndex& index) const;
    QModelIndex indexOfNode(const nlohmann::json* node) const;

    // Told on the main thread: a root stored, a folder's children stored, loads running or not.
    std::function<void(int target)> onRootLoaded;
    std::function<void(const QModelIndex& parent)> onChildrenLoaded;
    std::function<void(bool busy)> onLoadingChanged;
    // A click on the Shared folder root while nobody shares a folder with the user: the box
    // stays unchecked and this is told (to show the alert).
    std::function<void()> onNoSharedFolder;

private:
    QString label(const nlohmann::json& node) const;
    void announceAll(const QModelIndex& parent);

    KQFolderTree tree_;
    std::array<ConfigList, KQFolderTree::kTargets> rows_;
    int target_ = KQFolderTree::SharedDrive;
    int loading_ = 0;
    Localize localize_;
};
