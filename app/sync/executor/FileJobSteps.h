#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/sync/executor/KQDispatchSyncAction.h"
#include "platform/foundation/Date.h"
#include "platform/fs/SparseFile.h"

class KQMergeBase;
class KQMergeFile;
class KQMergeFolder;

// The small steps the file jobs, the transfers and the placeholder code share: node states,
// badges, rows, and the checks made before the executor changes anything on disk.
class FileJobSteps {
public:
    static std::string localPath(const std::shared_ptr<KQMergeBase>& node);
    // Job 0 with state 1 (also drops the failed-item record) / job 0 with state 2.
    static void markDone(const std::shared_ptr<KQMergeBase>& node);
    static void markFailed(const std::shared_ptr<KQMergeBase>& node);
    // The node's own status at a path, a status with the node's lock and link flags, a bare one.
    static void ownBadge(const std::shared_ptr<KQMergeBase>& node, const std::string& path);
    static void badge(const std::shared_ptr<KQMergeBase>& node, const std::string& path, uint16_t status);
    static void bareBadge(const std::string& path, uint16_t status);
    static bool saveRow(const std::shared_ptr<KQMergeBase>& node);
    // The row alone: the item already carries its share and group attributes.
    static bool saveBareRow(const std::shared_ptr<KQMergeBase>& node);
    // Drops the row; clears the database bit when a row was dropped.
    static void dropRow(const std::shared_ptr<KQMergeBase>& node);
    static void detach(const std::shared_ptr<KQMergeBase>& node);
    // Priority 3 once the file was uploaded, else 1.
    static void usualPriority(const std::shared_ptr<KQMergeBase>& node);
    // Sets the modification date; marked as this program's own change.
    static void setModificationDate(const std::string& path, const std::optional<platform::Date>& date);

    // Whether the executor may change the item at path: an absolute, normalised path strictly
    // below the sync root, whose folders below the root are real folders (no symbolic link on
    // the way). The item itself may be a link only when linkAllowed (a removal takes the link,
    // never what it names).
    static bool isInsideSyncRoot(const std::string& path, bool linkAllowed = false);
    // A refused path fails with kReasonReadOnlyDisk (no permission to write there).

    // Puts a placeholder of the size at path, replacing only a placeholder (or nothing): an
    // item of another kind found there (a file with content, a folder, a link) is never
    // removed or truncated. The new placeholder carries the given attributes and modification
    // time from the start.
    enum class PlaceholderWrite { Written, ForeignItem, Failed };
    struct PlaceholderResult {
        PlaceholderWrite outcome = PlaceholderWrite::Failed;
        int error = 0;  // errno of a failure
    };
    static PlaceholderResult writePlaceholder(const std::string& path, uint64_t size,
                                              const platform::SparseFile::Attributes& attributes = {},
                                              std::optional<double> modified = std::nullopt,
                                              std::optional<bool> nodeReadOnly = std::nullopt);
    // Whether the item at path is a regular file marked as placeholder (links never count).
    static bool isPlaceholderFile(const std::string& path);

    // A file replaced by a folder of its name (or the reverse): the former item still stands on
    // the side where the new one is to be made, its deletion there pending. For an upload
    // (side Server) the former is a synced item still on the server; for a local creation
    // (side Local) a synced item still on the disk. None when the name is free.
    static std::shared_ptr<KQMergeBase> formerOfOtherKind(const std::shared_ptr<KQMergeBase>& node, int32_t side);
    // Whether the node's job would make it (or the folder above it not yet made) where such a
    // former item still stands: the job waits for the former's deletion, which hands it over
    // again (never a failure meanwhile). A folder that waited so is awaited by what lies below
    // it until its own job has run again, the hand-over deciding those again too.
    static bool waitsForFormerOfOtherKind(const std::shared_ptr<KQMergeBase>& node);
    // The folder's own job ran once it no longer waited: what lies below it waits no more.
    static void replacementRan(const std::shared_ptr<KQMergeBase>& node);
    // The item of the other kind that waits for the name of an item just deleted from `side`.
    static std::shared_ptr<KQMergeBase> waitingForName(const std::shared_ptr<KQMergeFolder>& parent,
                                                       const std::string& name, bool goneIsFolder, int32_t side);

    // A free name for a copy of the item at the node's path, beside it (free on the disk and
    // in the tree); none when the item is gone or the name is taken.
    static std::optional<std::string> copyNameBeside(const std::shared_ptr<KQMergeBase>& node);

    // The executor's hooks as installed.
    static KQDispatchSyncAction::FileJobHooks hooks();
    static void setHooks(KQDispatchSyncAction::FileJobHooks hooks);
    // Tells the controller that the user changed the item at path (a local change job).
    static void reportLocalChange(const std::string& path);

    // The controller's list of running file tasks.
    static void addRunning(const std::shared_ptr<KQMergeBase>& node);
    static void removeRunning(const std::shared_ptr<KQMergeBase>& node);
};
