#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/ui/preferences/KQFolderTree.h"

class KQLocalSyncInfo;

// The check boxes of the folder tree turned into what the sync start takes: the selected
// entries ("fullPath", "isFolder", "syncType", "resourceKey", "resourceLocation", optional
// "sharedFolderId", "resourceSize", "resourceType") and the deselected local-layout paths, and
// the checks made before a selection is applied. Main thread, like the tree it reads.
class KQFolderSelection {
public:
    using Json = nlohmann::json;
    using ConfigList = std::vector<KQLocalSyncInfo>;

    KQFolderSelection(KQFolderTree& tree, ConfigList savedRows);

    void setHasPersonalFolder(bool has) { hasPersonalFolder_ = has; }
    // The selection rebuilt from the boxes; deselected paths add to those collected before.
    void updateSyncFolders();
    // One tab's entries and deselected paths appended.
    void scanAllTypeSelectSyncFolder(int target);

    const Json& selectedFolders() const { return selected_; }
    const std::vector<std::string>& deleteArr() const { return deleteArr_; }
    const std::vector<std::string>& deletedFolders() const { return deletedFolders_; }
    const ConfigList& orgConfigList() const { return saved_; }

    // The trees hold nothing to choose (a lone group folder counts as nothing).
    bool isEmptySyncConfiguration() const;

    // What the final scan found in the way of applying the selection.
    enum class Check {
        Go,               // apply
        Syncing,          // a deselected item is still being synchronised: sheet, then re-check
        Failed,           // a deselected folder holds a failed item: sheet, then re-check
        ConfirmDeletion,  // deselected items exist locally: ask before they go to the Trash
    };
    struct Verdict {
        Check check = Check::Go;
        std::string path;  // the deselected path the sheet is about
    };
    // Final scan and checks against the sync root, the server paths still queued or running
    // and the failed items of the user's database.
    Verdict enableSynchronized(const std::string& syncRoot, const std::vector<std::string>& unsyncedServerPaths);

    // Checks the boxes of a refused deselection again and rebuilds the selection.
    void reCheckedForFile(const std::string& deletedPath);
    // Forgets the edits: the saved rows become the selection again.
    void rallBackLastStatus();

    static Json makeSelectFolderInfo(const std::string& path, bool isFolder, int syncType, const std::string& key,
                                     int64_t location, const std::string& shareFolderId);
    // The form a deleted path is compared in: folders keep theirs, a file becomes
    // "<folder>/<files marker>/<name>".
    static std::string comparisonForm(const std::string& deletedPath);

private:
    void visit(const Json& node, int target, int64_t location);
    void on(const Json& node, int target, int64_t location);
    void off(const Json& node, int target);
    void mixed(const Json& node, int target, int64_t location);
    static std::string shareFolderIdOf(const Json& node);
    bool touchesSavedRow(const std::string& deletedPath) const;

    KQFolderTree& tree_;
    ConfigList saved_;
    Json selected_ = Json::array();
    std::vector<std::string> deleteArr_;
    std::vector<std::string> deletedFolders_;
    bool hasPersonalFolder_ = true;
};
