#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

class KQMergeBase;

// How the layers below the tree (the watcher, the placeholder maker) find a node by its local
// path: the tree manager sits above them, so the composition root installs its lookup here.
// Without one no node is found.
class TreeNodeLookup {
public:
    // isDirectory: none when the caller does not know.
    using Lookup = std::function<std::shared_ptr<KQMergeBase>(const std::string& path, std::optional<bool> isDirectory)>;
    static void set(Lookup lookup);
    static std::shared_ptr<KQMergeBase> nodeWithPath(const std::string& path);
    static std::shared_ptr<KQMergeBase> nodeWithPath(const std::string& path, bool isDirectory);
};
