#pragma once

#include <string>

// Folder flags and the permission record on synced items. Folder flags are written on the
// folder path with a "/" at its end, so they apply to directories only; additions and removals
// run on one serial queue.
class KQFileExtraTool {
public:
    // Sets the folder-placeholder flag and waits for the result; false for an empty path.
    static bool addSparsefileFlagKeyForFolder(const std::string& folder);
    // Removes the folder-placeholder flag later, on the queue. Nothing for an empty path.
    static void removeSparsefileFlagForFolder(const std::string& folder);
    static bool getSparsefileFlagForFolder(const std::string& folder);

    static bool pendingExtraPermissionFlag(const std::string& path, bool isReadOnly);
    // Read-only: stores the record ("R", locked-by-other as given); otherwise removes it and
    // answers true.
    static bool pendingExtraPermissionFlag(const std::string& path, bool isReadOnly, bool isLockedByOther);
    static bool removeExtraPermissionFlag(const std::string& path);
    static bool getReadonlyPermissionInfo(const std::string& path);
    static bool isLockedByOther(const std::string& path);

    static bool addPlacefolderRootfolderFlag(const std::string& folder);
    static bool getPlacefolderRootfolderFlag(const std::string& folder);
    static void removePlacefolderRootfolderFlag(const std::string& folder);

    // The folder path as the flags are written: with one "/" at its end.
    static std::string folderPath(const std::string& folder);
};
