#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

class KQLocalSyncInfo;

// The server folder tree of the sync-folder page: one root node per target, children loaded
// on demand, and the tri-state check boxes with their propagation to children and ancestors.
// Nodes are the server's item objects with the page's keys added ("checkstatus",
// "childFolderCount", "checkedChildrenNum", "children"). Owned and changed by one thread (the
// main thread); loads fetch their lists elsewhere and hand them in through the set calls.
class KQFolderTree {
public:
    using Json = nlohmann::json;
    using ConfigList = std::vector<KQLocalSyncInfo>;
    enum Target : int { MyDrive = 0, SharedFolder = 1, GroupFolder = 2, SharedDrive = 3 };
    static constexpr int kTargets = 4;
    static constexpr int64_t kChecked = 1, kUnchecked = 0, kMixed = -1;
    static constexpr int64_t kManyChildren = 10000;
    static constexpr const char* kFilesMarker = "<not in folder's files>";
    static constexpr const char* kFilesType = "virtualFolderType";

    static const char* rootFolderName(int target);  // "My Drive.localized", ...
    // Tab i shows this target (Shared Drive, Group Folder, My Drive, Shared folder).
    static int targetOfSegment(int segment);

    // Reads a number or decimal text as an integer (0 otherwise).
    static int64_t intOf(const Json& node, const char* key);

    // ---- Loads (the lists are fetched off the main thread, stored here on it) ----

    // Root node of the Shared folder, Group Folder or Shared Drive tab over the server's list.
    static Json rootNodeWithList(int target, const Json& list);
    // Root node of the My Drive tab over its top-level listing; firstRowPath is the server path
    // of the first saved My Drive row, if any.
    static Json myDriveRootWithList(const Json& list, const std::optional<std::string>& firstRowPath,
                                    const std::string& displayName);
    // Fetches a tab's root list through the request layer and builds its root node (blocking;
    // never on the main thread). My Drive answers none without a personal folder.
    static std::optional<Json> loadRoot(int target, const ConfigList& rowsOfTarget, const std::string& myDriveName);
    // Fetches the children of a folder node (blocking). The node is read, not changed.
    static Json loadChildren(int target, const Json& node, const std::string& localPath,
                             const ConfigList& rowsOfTarget);

    void setRoot(int target, Json root);
    void resetRoots();
    Json* root(int target);
    // Stores a load's children in the node, bringing their states in line with the node's.
    void setChildrenOfNode(Json& node, Json list);

    // ---- Paths ----

    // The node's path in the local layout ("/My Drive.localized/A/B").
    static std::string fullPathOfNode(const Json& node, int target);
    // The node at a local-layout path; the tab's root for "/".
    Json* findNodeByPath(const std::string& path, int target);
    Json* parentOf(const Json* node);

    // ---- Rows ----

    static bool isExpandable(const Json& node, int target);
    static bool isFilesEntry(const Json& node);
    // Whether the node needs a children load when it is expanded.
    static bool needsLoad(const Json& node, int target);

    // ---- Clicks ----

    // A click on a node's box that leaves it in `boxState` (1, 0, or -1 for a box cycled into
    // mixed, which ends as 0 when every child was checked, else 1). Answers the final state.
    int64_t click(Json& node, int64_t boxState);
    static void selectAllChildren(Json& node);
    static void unselectAllChildren(Json& node);
    void checkAllParents(Json& node, int64_t newState, int64_t oldState);
    static bool hasCheckedOrMixedChild(const Json& node);

private:
    void reindex();
    void index(Json& node, Json* parent);

    std::array<std::optional<Json>, kTargets> roots_;
    std::unordered_map<const Json*, Json*> parents_;
};
