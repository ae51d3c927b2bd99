#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/core/KQCommonDef.h"
#include "app/sync/tree/KQBuildTreeNodeDelegate.h"
#include "app/sync/tree/KQCacheItemObject.h"
#include "app/sync/tree/KQEventsManager.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/sync/tree/KQTreeNode.h"
#include "app/sync/tree/NodePathMap.h"
#include "app/sync/tree/ServerItem.h"
#include "platform/fs/FileManager.h"

class KQFileInformationDB;
class KQFileListInfoResult;
class KQFolderInfo;
class KQLocalSyncInfo;

// The in-memory sync tree of one engine pass: the root and its four root folders, the synced
// folder list, the server-item caches, the build's path map and database cache, and the
// register of items seen at two places.
//
// Threads: builds and the local load run on the pass thread only (mapCollection, dbMaps).
// The root fields, the root path and the delegate are swapped under the manager's lock, so the
// lookups by path may run on any thread; the synced-folder list is immutable and replaced whole.
class KQTreeNodeManger {
public:
    using SyncList = std::shared_ptr<const std::vector<KQLocalSyncInfo>>;
    static constexpr const char* kNotInFolderFilesName = "<not in folder's files>";

    static KQTreeNodeManger& shareManager();

    // ---- relations to the synced folders (any thread; with the local load) ----
    static KQPathRelation comparePathFromSyncList(const std::optional<std::string>& path, bool isFile,
                                                  int64_t type, bool isServer);
    static KQPathRelation compareLocalSyncList(const std::optional<std::string>& path, bool isFile, int64_t type);
    static KQPathRelation compareServerSyncList(const std::optional<std::string>& path, bool isFile, int64_t type);

    // ---- lookups by path (any thread) ----
    // Nothing before the first decision of the pass has finished, or while sync is paused.
    static std::shared_ptr<KQMergeBase> getTreeNodeWithPath(const std::optional<std::string>& path);
    static std::shared_ptr<KQMergeBase> getTreeNodeWithPath(const std::optional<std::string>& path, bool isDirectory);
    // The folder that holds the path's item; the target is not consulted.
    static std::shared_ptr<KQMergeFolder> getParent(const std::optional<std::string>& path, bool isServer,
                                                    int64_t syncType);
    std::optional<std::string> getRelationPath(const std::optional<std::string>& path, bool isServer) const;

    // ---- manager ----
    void setup();
    std::shared_ptr<KQMergeRootFolder> getRootNode() const;
    std::shared_ptr<KQMergeFolder> getSharedRootNode() const;
    std::shared_ptr<KQMergeFolder> getGroupRootNode() const;
    std::shared_ptr<KQMergeFolder> getPublicRootNode() const;
    std::shared_ptr<KQMergeFolder> getPersonalRootNode() const;
    // The top-level files of the personal drive under the personal sync list (blocking).
    nlohmann::json getRootFileChangedByServer();
    std::optional<nlohmann::json> queryChangesFolder(const nlohmann::json& changes,
                                                     const std::shared_ptr<KQMergeBase>& node);
    void deleteCanceledShareFolder(const std::vector<KQLocalSyncInfo>& rows);
    void cancelShareDeleteFolder(KQLocalSyncInfo row);
    void mapTreeNode(const std::shared_ptr<KQMergeBase>& node, const std::optional<std::string>& path);
    // The same for several, in order, with one lock.
    void mapTreeNodes(const std::vector<std::pair<std::string, std::shared_ptr<KQMergeBase>>>& nodes);
    std::shared_ptr<KQMergeBase> mappedNode(const std::string& path) const;
    void syncSettingListChanged();
    SyncList syncSettingList() const;
    void stop() { mStop_.store(true); }
    void clean();

    std::string rootPath() const;
    void setRootPath(const std::string& path);
    std::shared_ptr<KQBuildTreeNodeDelegate> delegate() const;
    void setDelegate(const std::shared_ptr<KQBuildTreeNodeDelegate>& delegate);
    bool isCompleted() const { return isCompleted_.load(); }
    void setIsCompleted(bool v) { isCompleted_.store(v); }
    bool mStop() const { return mStop_.load(); }
    void setMStop(bool v) { mStop_.store(v); }
    KQEventsManager& eventsMgr() { return eventsMgr_; }
    KQCacheItemObject<ServerItem>& serverItems() { return serverItems_; }
    KQTreeNode& relationServerItems() { return relationServerItems_; }

    // ---- local load (pass thread; built above the database and the file layer) ----
    bool loadLocalAllSubItemsOld();
    struct DbCache;  // relative path in form D -> row
    class DiskAhead;  // folder listings read ahead during a local load
    class FolderWalk;  // the folders of a local load, loaded by a few threads at once
    std::shared_ptr<DbCache> prepareNodeInfoFromDataBase();
    class RowHandOver;  // rows from the reading thread to the mapping one
    // Which rows lie outside the synced folders (those the load deletes), row by row in read order.
    class WasteCheck {
    public:
        explicit WasteCheck(KQTreeNodeManger& manager);
        bool isWaste(const KQFileInformationDB& row);

    private:
        KQTreeNodeManger& manager_;
        std::string root_;
        std::string insideFolder_;
        int64_t insideType_ = -1;
        bool stopped_ = false;
    };
    bool isContainSyncDataBase(const std::optional<std::string>& relativePath, bool isFolder, int64_t syncType);
    std::optional<KQFileInformationDB> queryItemFromDBCache(const std::string& relativePath) const;
    void removeDBCacheWithKey(const std::optional<std::string>& relativePath);
    void setupRootNode();
    // Puts root in place as the tree of the pass; its root folders are found again by the next load.
    void installRootNode(const std::shared_ptr<KQMergeRootFolder>& root);
    void recursiveBuildLocalTreeForNode(const std::shared_ptr<KQMergeRootFolder>& root);
    bool isPersonalRootFolder(const std::shared_ptr<KQMergeFolder>& parent, const std::string& name) const;
    bool isSharedRootFolder(const std::shared_ptr<KQMergeFolder>& parent, const std::string& name) const;
    bool isGroupRootFolder(const std::shared_ptr<KQMergeFolder>& parent, const std::string& name) const;
    bool isPublicRootFolder(const std::shared_ptr<KQMergeFolder>& parent, const std::string& name) const;
    std::shared_ptr<KQMergeFolder> productRootNode(const std::string& path, int64_t type, const platform::ItemFacts& facts);
    void buildNextTreeNode(const std::shared_ptr<KQMergeFolder>& folder);
    void loadTreeLocalAllSubItemsUnderNode(const std::shared_ptr<KQMergeFolder>& folder,
                                           const std::vector<KQFileInformationDB>& cacheItems);
    // folderFd: the parent folder open, when the caller has it; its attributes are read through it.
    // attributes: the item's share and group attribute bytes already read (none: missing).
    struct ItemAttributes {
        std::optional<std::string> share, group;
    };
    std::shared_ptr<KQMergeFile> makeLocalFileNodeBy(const std::string& path, const std::shared_ptr<KQMergeFolder>& parent,
                                                     const platform::ItemFacts& facts, int folderFd = -1,
                                                     const ItemAttributes* attributes = nullptr);
    std::shared_ptr<KQMergeFolder> makeLocalFolderNodeBy(const std::string& path,
                                                         const std::shared_ptr<KQMergeFolder>& parent,
                                                         const platform::ItemFacts& facts, int folderFd = -1,
                                                         const ItemAttributes* attributes = nullptr);
    bool updateDBInfoForNode(const std::shared_ptr<KQMergeBase>& node, const std::string& relativePath);
    bool updateNode(const std::shared_ptr<KQMergeBase>& node, const std::vector<KQFileInformationDB>& cacheItems,
                    const std::string& relativePath);
    std::optional<KQFileInformationDB> queryItemDatabaseCache(const std::vector<KQFileInformationDB>& rows,
                                                              const std::string& relativePath, int64_t type);
    // date, when given, is the row's date already read.
    bool updateNodeInfo(const std::shared_ptr<KQMergeBase>& node, const KQFileInformationDB* row,
                        const std::optional<platform::Date>* date = nullptr);
    bool updateNodeInfo(const std::shared_ptr<KQMergeBase>& node, const std::optional<KQFileInformationDB>& row);
    // isDirectory: what the caller already read of the item, else it is read here.
    bool shouldIgnoreItemAt(const std::string& path, const std::shared_ptr<KQMergeFolder>& parent,
                            std::optional<bool> isDirectory = std::nullopt);
    void loadUnmatchedCacheItems();
    void recordChangesEventDuringLogout(const std::shared_ptr<KQMergeBase>& node, const std::string& fullPath);
    static int64_t getLocalNodeStoreStateWithCache(const std::optional<KQFileInformationDB>& row, int64_t parentState);
    std::optional<KQFileInformationDB> queryItemFromDBWithFileNumber(int64_t fileNumber);

    // ---- server nodes, whole-subtree loads and root listings (pass thread) ----
    using Json = nlohmann::json;
    static constexpr size_t kFileListBatch = 100;  // folder keys per file-list call
    // Handler of a failed listing: the node, a success flag, the error (none when there is none).
    using ListFailure = std::function<void(const std::shared_ptr<KQMergeBase>&, bool, const platform::Error*)>;
    // The one gate from server text to a node name: the name when it may become a node; none
    // (and a failed item under the parent, shown to the user) otherwise.
    std::optional<std::string> checkedServerName(const std::optional<std::string>& name,
                                                 const std::shared_ptr<KQMergeFolder>& parent, bool isDir);
    // Server folders nest at most this deep under the sync root; deeper ones are refused.
    static constexpr size_t kMaxServerFolderDepth = 256;
    // A server folder that is the parent or one of its ancestors (a cycle in the server's
    // answers), or that lies deeper than the bound: a failed item under the parent, never
    // descended into.
    bool isRefusedServerFolder(const std::shared_ptr<KQMergeFolder>& parent, const std::string& key,
                               const std::string& name);
    void recordRefusedServerItem(const std::string& shown, const std::shared_ptr<KQMergeFolder>& parent, bool isDir);
    // The makers answer none only for a refused name.
    std::shared_ptr<KQMergeFile> makeSubFile(const ServerItem& item, const std::string& fullPath,
                                             const std::shared_ptr<KQMergeFolder>& parent);
    std::shared_ptr<KQMergeFile> unityAPIMakeSubFile(const ServerItem& item, const std::string& fullPath,
                                                     const std::shared_ptr<KQMergeFolder>& parent);
    std::shared_ptr<KQMergeFolder> makeSubFolder(const ServerItem& item, const std::string& fullPath,
                                                 const std::shared_ptr<KQMergeFolder>& parent);
    std::shared_ptr<KQMergeFolder> unityAPIMakeSubFolder(const ServerItem& item, const std::string& fullPath,
                                                         const std::shared_ptr<KQMergeFolder>& parent);
    void setReadOnly(const ServerItem& item, const std::shared_ptr<KQMergeBase>& node,
                     const std::shared_ptr<KQMergeFolder>& parent);
    void setUnityReadOnly(const ServerItem& item, const std::shared_ptr<KQMergeBase>& node,
                          const std::shared_ptr<KQMergeFolder>& parent);
    void checkAndUpdateSyncConfig(const std::optional<std::string>& resourceKey,
                                  const std::optional<std::string>& fullPath, bool isFolder);
    static void setServerProperty(const std::shared_ptr<KQMergeBase>& node, const ServerItem& item, int64_t type);
    static void setUnityServerProperty(const std::shared_ptr<KQMergeBase>& node, const ServerItem& item, int64_t type);
    static void updateUserRole(const std::shared_ptr<KQMergeFolder>& folder, const ServerItem& item);
    // Share and group data of a folder from one server item (an item's full information or a
    // listing's entry); the group data only for folders outside the personal root.
    static void takeFolderServerData(const std::shared_ptr<KQMergeFolder>& folder, const ServerItem& item);
    void updatePermissionInfo(const std::shared_ptr<KQMergeBase>& node, const ServerItem& item);
    // The listed ownership is "N".
    static bool isNeedDeleteByPermission(const std::optional<std::string>& ownership);

    bool cacheSubfolderAndFiles(const std::string& resourceKey, const std::string& path, platform::Error* error);
    bool cacheFolderAndFilesWithResourcekey(const std::string& resourceKey, const std::string& path,
                                            platform::Error* error);
    std::optional<std::vector<KQFileListInfoResult>> getAllSubFiles(const std::vector<std::string>& keys,
                                                                    const std::string& path, platform::Error* error);
    void cacheServerFolder(const std::vector<KQFolderInfo>& folders);
    void cahceServerFile(const std::vector<KQFileListInfoResult>& files);
    // Cached under its key, and under its parent's key as a child.
    void addCacheItem(ServerItem item);
    void addRelationCacheItem(const std::optional<std::string>& child, const std::optional<std::string>& parent);
    // Pointers into the cache, valid until releaseCacheData.
    std::optional<std::vector<const ServerItem*>> getCacheSubItemtWithResourceKey(
        const std::optional<std::string>& parentKey);
    void releaseCacheData();
    void loadCacheServerList(const std::shared_ptr<KQMergeFolder>& folder);
    void addCacheListIntoTree(const std::shared_ptr<KQMergeFolder>& parent, const ServerItem& item,
                              const std::string& parentPath);
    // Renames a node found by key to the server's name (local rename job).
    void checkWhetherNeedRename(const std::shared_ptr<KQMergeBase>& node, const std::string& key,
                                const std::string& name);

    bool loadServerListForNode(const std::shared_ptr<KQMergeFolder>& folder);
    bool loadServerGroupListForNode(const std::shared_ptr<KQMergeFolder>& folder);
    void loadNextLayerFolder(const std::shared_ptr<KQMergeFolder>& folder, const ListFailure& failure);
    void loadGroupNextLayerFolder(const std::shared_ptr<KQMergeFolder>& folder, const ListFailure& failure);
    void loadChildrenItems(const std::shared_ptr<KQMergeFolder>& folder, const ListFailure& failure);
    void updateSubRootFolderInGroupAndPublic(const std::shared_ptr<KQMergeFolder>& folder, const ListFailure& failure);
    void loadCurrentFolderAllChildren(const std::shared_ptr<KQMergeFolder>& folder, const ListFailure& failure);

    // ---- change lists merged into the tree (pass thread) ----
    using SubFolderBlock = std::function<void(const std::shared_ptr<KQMergeFolder>&, int64_t)>;
    void loadChangesFolderFileListFromServer(const std::shared_ptr<KQMergeFolder>& folder, const Json& changes);
    void isAddCacheFolderTreeServer(const std::shared_ptr<KQMergeFolder>& parent, const ServerItem& item,
                                    const std::string& parentPath, const SubFolderBlock& block = {});
    void loadSubFileListServer(const std::shared_ptr<KQMergeFolder>& folder);
    void loadServerRootFileChanges(const std::shared_ptr<KQMergeFolder>& root);
    void checkSharedRootChanges(const std::shared_ptr<KQMergeFolder>& sharedRoot);
    void loadChangesForRootGroupAndPublicFromServer(const std::shared_ptr<KQMergeFolder>& root, const Json& changes);
    bool isNeedUpdateAllFailedNode(const std::shared_ptr<KQMergeFolder>& folder);
    std::optional<KQFileInformationDB> queryItemPathFromFilesinfo(const std::string& path, const std::string& key);

    // ---- the pass build (pass thread) ----
    static constexpr size_t kSmartBuildChangeLimit = 100;  // more changed folders: a full build
    void buildCacheTree();
    void startBuildTree();
    void startSmartBuildTree();
    void buildSyncCacheTreeProccess();
    void smartBuildSyncCacheTreeProccess();
    void loadMergeCacheTreeWithPersonalChanges(const Json& personal, const Json& shared,
                                               const std::vector<KQLocalSyncInfo>& canceledShares,
                                               const Json& group, const Json& pub);
    using ChangeFailure = std::function<void(const std::optional<KQLocalSyncInfo>&, const platform::Error*)>;
    std::optional<Json> getServerChangedFolders(int64_t target, const ChangeFailure& failure);
    std::vector<KQLocalSyncInfo> filterSyncseting(int64_t target);

    // A name from disk or the database that may become a node: not empty, not "." or "..",
    // no "/" or NUL.
    static bool isValidNodeName(const std::string& name);
    // The lexically normalised path when it lies at or under the root; none otherwise.
    static std::optional<std::string> pathUnderRoot(const std::string& path, const std::string& root);

private:
    KQTreeNodeManger();
    static bool isCreated();
    bool running() const;
    // Lists a folder's names in byte order; none (and the error) when it cannot be listed.
    static std::optional<std::vector<std::string>> listFolder(const std::string& path, platform::Error* error);
    // The same of the folder open as fd (left open); path is for the error.
    static std::optional<std::vector<std::string>> listFolderAt(int fd, const std::string& path, platform::Error* error);
    // Matching with dbMaps in one lookup: the row for the path, marked taken unless it is of the
    // other kind than the node (it stays in dbMaps until the load ends); none when there is no
    // row or one of the other kind. Threads may take rows at once.
    // date, when given, gets the row's date (read when the row was cached).
    const KQFileInformationDB* takeItemFromDBCache(const std::string& relativePath, bool isDir, bool* otherKind,
                                                   std::optional<platform::Date>* date = nullptr);
    void failBuild(KQBuildTreeFailReason reason, const std::optional<std::string>& path, const platform::Error* error);
    // The second key of a pairing by file number: the row describes the item on disk.
    bool rowDescribesItem(const KQFileInformationDB& row, const std::shared_ptr<KQMergeBase>& node,
                          const std::string& fullPath) const;
    // Keeps the first of two names that are the same to the tree; records the second as failed.
    bool isCollision(std::unordered_set<std::string>& seen, const std::string& path, const std::string& name,
                     bool isDir, bool foldCase);
    // The same for a server listing of the parent, by the local path the item would get.
    bool isServerNameCollision(std::unordered_set<std::string>& seen, const std::shared_ptr<KQMergeFolder>& parent,
                               const std::string& name, bool isDir);
    void noteSymlink(const std::string& path);
    // An item (full path) that could not be read for another reason than not being there: it and
    // everything under it are unknown to this load. Reported once as a failed item; its node, once
    // the load made it, gets no job (markUnreadableNodes).
    void noteUnreadable(const std::string& path, int err);
    void markUnreadableNodes();
    // Whether path is or lies under an item noted and not marked yet.
    bool unreadableHolds(const std::string& path);
    // The first read of path failed with err: whether it is gone (confirmed by its parent);
    // otherwise it is noted as unreadable.
    bool isGoneOrNoted(const std::string& path, int err);
    // Shared body of the listings of a pass build (rows null) and of a reload. With walk, the
    // sub-folders go to the walk rather than being loaded here, and the pairings by file number
    // are left to it.
    void loadFolder(const std::shared_ptr<KQMergeFolder>& folder, const std::vector<KQFileInformationDB>* rows,
                    FolderWalk* walk = nullptr);

    mutable std::mutex mutex_;  // the fields below it
    std::shared_ptr<KQMergeRootFolder> rootNode_;
    std::shared_ptr<KQMergeFolder> sharedRoot_, groupRoot_, publicRoot_, personalRoot_;
    SyncList mSyncSettingList_;
    std::string rootPath_;
    std::weak_ptr<KQBuildTreeNodeDelegate> delegate_;

    KQCacheItemObject<ServerItem> serverItems_;
    KQTreeNode relationServerItems_;
    mutable std::mutex mapLock_;  // mapCollection_
    NodePathMap mapCollection_;
    std::shared_ptr<DbCache> dbMaps_;  // during one local load
    std::shared_ptr<DiskAhead> diskAhead_;  // during one local load
    KQEventsManager& eventsMgr_;
    std::atomic<bool> isCompleted_{true};
    std::atomic<bool> mStop_{false};
    std::atomic<bool> symlinkNoted_{false};
    std::mutex unreadableLock_;  // unreadable_
    std::vector<std::string> unreadable_;  // noted, not marked yet
};
