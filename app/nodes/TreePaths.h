#pragma once

#include <optional>
#include <string>
#include <vector>

// Plain path text helpers of the tree (no disk access).
namespace TreePaths {
// The folder joined with the name by one "/".
std::string join(const std::string& folder, const std::string& name);
// The last component, trailing "/" ignored.
std::string lastComponent(std::string path);
// The path without its last component ("/" for a top-level item, "" without a "/").
std::string withoutLastComponent(std::string path);
// The non-empty components.
std::vector<std::string> components(const std::string& path);
// A name from disk or the database that may become a node: not empty, not "." or "..", no "/"
// or NUL.
bool isValidNodeName(const std::string& name);
// The lexically normalised path when it lies at or under the root; none otherwise.
std::optional<std::string> pathUnderRoot(const std::string& path, const std::string& root);
}  // namespace TreePaths
