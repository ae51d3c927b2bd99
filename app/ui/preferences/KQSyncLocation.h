#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The kind of volume a path lies on, the checks on a picked sync location, and the move of the
// sync root. Plain functions over the disk; the page shows the sheets the answers name.
class KQDiskHelper {
public:
    enum VolumeType : int { Ordinary = 0, Removable = 1, Network = 2 };
    // The volume that holds the path (its longest mount point): removable or USB, network, or
    // ordinary, also when the mount table cannot be read.
    static int getVolumeType(const std::string& path);
    // "/" and the path's first two names ("/" for a path without names, none without a path).
    static std::optional<std::string> getDevicePrefixPath(const std::optional<std::string>& path);
};

class KQPathHelper {
public:
    // Moves the old root to the new root's path in one move. A new root folder that exists
    // and is empty is taken away first (it was made for the move); one that holds anything
    // makes the move fail and nothing is changed.
    static bool changeSyncRootMoveFiles(const std::string& newRoot, const std::string& oldRoot);
    static bool moveSubFiles(const std::string& from, const std::string& to);
    // Bytes below a folder at every depth (links count as themselves); 0 when missing.
    static int64_t folderSizeAtPath(const std::string& path);
    static int64_t fileSizeAtPath(const std::string& path);
};

class KQSyncLocation {
public:
    // What the page does with a picked folder.
    enum class Outcome {
        Unchanged,          // the candidate is the location already
        RemovableVolume,    // sheet, then the chooser again
        NetworkVolume,      // sheet, then the chooser again
        CannotSync,         // a system, hidden or Trash place: sheet, then the chooser again
        SamePath,           // an existing root that is the current one
        AskUseExisting,     // an existing root folder elsewhere: "use old" / "use new"
        InsideCurrentRoot,  // sheet, then the chooser again; nothing at the path is removed
        ConfirmChange,      // the change question with both paths
        Accept,             // becomes the location at once (no current root)
    };
    struct Decision {
        Outcome outcome = Outcome::Unchanged;
        std::string rootPath;  // the root folder the pick stands for
        bool rootExisted = false;
    };

    // A picked folder checked against the page's location and the current root (none when the
    // current root folder is not on disk); currentRootName is the current root's own name.
    static Decision checkPick(const std::string& picked, const std::string& syncPath,
                              const std::optional<std::string>& currentRoot, const std::string& currentRootName,
                              const std::string& fixedRootName);
    // The last step: a new root against the current root.
    static Outcome checkAgainstCurrentRoot(const std::string& rootPath, const std::optional<std::string>& currentRoot);
    // Places a sync root may not lie in: the special places of the core (USB volumes, hidden
    // folders, the Trash, "/"), and on Linux the system's own folders outside the home folder.
    static bool isSystemPlace(const std::string& path);
    static const char* const kSystemFolders[];
    // Where the folder chooser opens: the page's location, or the nearest folder above it that
    // exists, else the home folder (never the program's working folder).
    static std::string chooserStartFolder(const std::string& syncPath);
};
