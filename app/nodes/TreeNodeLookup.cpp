/*
 * Finds tree nodes by path through a function installed with set, so callers need no direct access
 * to the tree. Until one is installed, or after an empty one is set, every search returns null.
 */
#include "app/nodes/TreeNodeLookup.h"

#include <mutex>

#include "app/shared/core/AppHooks.h"

namespace {
std::mutex gMutex;
TreeNodeLookup::Lookup gLookup;
const bool gHook = AppHooks::add("tree node lookup", [] {
    std::lock_guard lock(gMutex);
    return bool(gLookup);
});

std::shared_ptr<KQMergeBase> find(const std::string& path, std::optional<bool> isDirectory) {
    TreeNodeLookup::Lookup lookup;
    {
        std::lock_guard lock(gMutex);
        // Copied so that the lookup runs without the mutex; it may then take its time or call set
        // itself without a deadlock.
        lookup = gLookup;
    }
    return lookup ? lookup(path, isDirectory) : nullptr;
}
}  // namespace

void TreeNodeLookup::set(Lookup lookup) {
    std::lock_guard lock(gMutex);
    gLookup = std::move(lookup);
}

std::shared_ptr<KQMergeBase> TreeNodeLookup::nodeWithPath(const std::string& path) { return find(path, std::nullopt); }

std::shared_ptr<KQMergeBase> TreeNodeLookup::nodeWithPath(const std::string& path, bool isDirectory) {
    return find(path, isDirectory);
}
