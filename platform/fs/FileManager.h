#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/fs/LinkMode.h"

namespace platform {

enum class ItemType { File, Directory, Symlink, Other };

// What the file system knows about one item. Dates are seconds since 1970.
struct ItemFacts {
    ItemType type = ItemType::Other;
    uint64_t size = 0;
    double creationDate = 0;  // birth time where the file system keeps one, else the modification date
    bool hasBirthTime = false;  // creationDate is the real birth time
    double modificationDate = 0;
    int64_t modificationNanoseconds = 0;  // the modification date exactly, in ns since 1970
    double accessDate = 0;
    double changeDate = 0;  // status change
    uint64_t fileNumber = 0;  // inode
    uint64_t device = 0;  // st_dev
    uint32_t mode = 0;  // permission bits (07777)
    uint64_t linkCount = 0;
    uint32_t owner = 0;
    uint32_t group = 0;
    uint64_t allocatedSize = 0;  // bytes of storage actually used
};

enum class WalkAction { Continue, SkipChildren, Stop };

// Item operations on paths. Nothing here follows a symbolic link unless asked to: facts are those
// of the link itself, walks and copies keep links as links, removals remove the link.
// Every change goes through FileSystem::current(), so a test's wrapper sees (and can fail) it.
class FileManager {
public:
    using Visitor = std::function<WalkAction(const std::string& path, const ItemFacts& facts, int depth)>;
    // Called for an entry that cannot be read; answer true to go on with the walk.
    using WalkErrorHandler = std::function<bool(const std::string& path, const Error& error)>;
    using PathHandler = std::function<void(const std::string& path)>;

    static std::optional<ItemFacts> facts(const std::string& path, Error* error = nullptr,
                                          LinkMode links = LinkMode::NoFollow);
    // The facts of the item `name` inside the open folder `folder` (no walk of the full path);
    // `path` is the same item's full path, for the error.
    static std::optional<ItemFacts> factsAt(int folder, const std::string& name, const std::string& path,
                                            Error* error = nullptr, LinkMode links = LinkMode::NoFollow);
    static bool exists(const std::string& path);
    static bool isDirectory(const std::string& path);

    // Creates the folder (and its missing parents when asked). An existing folder is fine when
    // parents are created; anything else already there is an error.
    // Creates an empty file; anything already at path is an error.
    static bool createFile(const std::string& path, Error* error = nullptr, mode_t mode = 0644);
    static bool createDirectory(const std::string& path, bool withIntermediates = true, Error* error = nullptr,
                                mode_t mode = 0755);
    // A folder only its owner may enter: created (with missing parents) 0700 whatever the umask,
    // and everything already in it tightened to the owner's bits (folders 0700, files without
    // group and others' bits); links are neither followed nor changed.
    static bool makePrivateFolder(const std::string& path, Error* error = nullptr);
    // A file of a private folder: its group and others' bits taken off.
    static bool makePrivateFile(const std::string& path, Error* error = nullptr);

    // Moves or renames; never replaces an existing destination. Across file systems the item is
    // copied (with its modes, dates and attributes) and the source removed. On failure the source
    // still holds everything it held, as far as moveTree could put it back.
    static bool moveItem(const std::string& from, const std::string& to, Error* error = nullptr);
    enum class MoveOutcome {
        Moved,                // the item is at the destination only
        NotMoved,             // nothing changed (a partial copy is taken away again)
        SourceKept,           // the copy is complete, the source untouched (beforeRemovingSource said no)
        SourceRestored,       // the source's removal stopped part way and what it took is back;
                              // the complete copy stays at the destination
        SourcePartlyRemoved,  // the same, but not everything could be put back: only the copy is whole
    };
    // moveItem telling how far it came. Across file systems beforeRemovingSource runs once the
    // copy is complete; answering false keeps the source as it is.
    static MoveOutcome moveTree(const std::string& from, const std::string& to, Error* error = nullptr,
                                const std::function<bool()>& beforeRemovingSource = {});
    // Copies every item below from that is missing at the same place below to (to itself when
    // missing); nothing already there is replaced. False when something could not be copied.
    static bool copyMissingItems(const std::string& from, const std::string& to, Error* error = nullptr);
    // Copies a file, link or whole folder tree to a destination that must not exist yet,
    // keeping modes, modification dates, extended attributes and holes of sparse files.
    static bool copyItem(const std::string& from, const std::string& to, Error* error = nullptr);
    // Removes a file, link or whole folder tree.
    static bool removeItem(const std::string& path, Error* error = nullptr);

    // Visits every item below root (not root itself), parents before children, names sorted;
    // symbolic links are reported and never followed. Answers false when stopped or when the
    // error handler ended the walk.
    static bool walk(const std::string& root, const Visitor& visitor, const WalkErrorHandler& onError = nullptr);

    static std::optional<uint32_t> permissions(const std::string& path, Error* error = nullptr);
    static bool setPermissions(const std::string& path, uint32_t mode, Error* error = nullptr);
    // Sets or clears the immutable flag (needs the privilege to change it).
    static bool setImmutable(const std::string& path, bool immutable, Error* error = nullptr);
    static bool setModificationDate(const std::string& path, double seconds, Error* error = nullptr);

    static std::optional<std::string> contents(const std::string& path, Error* error = nullptr);
    // Up to length bytes from offset (fewer at the end of the file).
    static std::optional<std::string> contents(const std::string& path, uint64_t offset, size_t length,
                                               Error* error = nullptr);
    // The entry names of a folder (without "." and ".."), sorted.
    static std::optional<std::vector<std::string>> contentsOfDirectory(const std::string& path, Error* error = nullptr);
    // Writes the data to a new file beside the destination, flushes it to disk, renames it over
    // the destination and flushes the folder. The mode defaults to the replaced file's, else 0644.
    static bool writeAtomically(const std::string& path, const std::string& data, Error* error = nullptr,
                                std::optional<uint32_t> mode = std::nullopt);
    // The same for a file already written on the destination's file system: flushes it, renames
    // it over the destination and flushes the folder.
    static bool replaceItem(const std::string& staged, const std::string& path, Error* error = nullptr);
    // Puts the file at from in place of path in one rename, so path never goes missing. Across
    // file systems it is first copied beside path (see replaceItem); the source is then removed.
    static bool moveReplacing(const std::string& from, const std::string& path, Error* error = nullptr);
    // The file a replacement took the place of is released on another thread, just after: waits
    // until every one released so far is (tests that count descriptors or free space).
    static void waitForReplacedFilesReleased();

    // Process-wide observers run before every removal made through removeItem.
    static void setWillRemoveHandler(PathHandler handler);
};

}  // namespace platform
