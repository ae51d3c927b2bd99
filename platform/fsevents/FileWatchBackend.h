#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"

namespace platform {

// One change as a backend reports it, before the stream gives it an id. A rename whose both
// halves are known is two events in a row: the old path with pairsWithNext set, then the new path.
struct RawFileEvent {
    std::string path;
    uint32_t flags = 0;
    bool pairsWithNext = false;
};

struct WatchSettings {
    std::vector<std::string> roots;  // absolute, normalised, existing folders, none inside another
    bool watchRoot = false;
    bool ignoreSelf = false;
};

// A kernel notification mechanism that follows whole folder trees. Used from one thread only.
class FileWatchBackend {
public:
    virtual ~FileWatchBackend() = default;

    virtual const char* name() const = 0;
    // Sets up the watches of every root. An error means the mechanism is refused or unusable
    // here (the caller may fall back to another backend).
    virtual std::optional<Error> open(const WatchSettings& settings) = 0;
    // The descriptor to poll for input.
    virtual int fd() const = 0;
    // Reads what the kernel has queued without blocking (bounded) and appends the changes.
    virtual void read(std::vector<RawFileEvent>& out) = 0;
    // Whether this backend can tell changes made by this process apart.
    virtual bool canIgnoreSelf() const = 0;

    // Called about once a second while a root is lost: a lost root that exists again is watched
    // again.
    void tick(std::vector<RawFileEvent>& out);
    bool hasLostRoot() const;

protected:
    struct Root {
        std::string path;
        dev_t dev = 0;
        ino_t ino = 0;
        bool lost = false;
    };

    // Adds the watches of root `index` (its tree and, with watchRoot, its ancestors).
    virtual std::optional<Error> armRoot(size_t index, std::vector<RawFileEvent>& out) = 0;
    // Drops every watch of the tree of root `index`.
    virtual void disarmRoot(size_t index) = 0;

    // Records the identity of every root; false with an error when one is not a folder.
    std::optional<Error> initRoots(const WatchSettings& settings);
    // Finds roots that are gone or replaced and reports them.
    void checkRoots(std::vector<RawFileEvent>& out);
    // Queue overflow: a loss marker on every root.
    void reportOverflow(std::vector<RawFileEvent>& out);
    // Index of the root whose tree holds `path`, or -1.
    int rootOf(const std::string& path) const;

    // The item-type bit of `path` as it is now; `isDirHint` decides when it is already gone.
    static uint32_t typeFlags(const std::string& path, bool isDirHint);
    // Calls `visit(childPath, isDir)` for every entry of `dir` (no recursion); false when it
    // cannot be read.
    static bool listDirectory(const std::string& dir,
                              const std::function<void(const std::string&, bool)>& visit);
    static std::string join(const std::string& dir, const std::string& name);
    static bool isInside(const std::string& path, const std::string& dir);  // dir itself included

    WatchSettings settings_;
    std::vector<Root> roots_;
};

}  // namespace platform
