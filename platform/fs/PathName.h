#pragma once

#include <string>
#include <vector>

namespace platform {

// Path text helpers ("/" separated; nothing here touches the disk).
// The last component, trailing separators ignored: "/a/b/" → "b", "b" → "b", "/" → "/".
std::string lastComponent(const std::string& path);
// folder + "/" + name, without doubling a trailing separator; an empty folder gives name.
std::string joinPath(const std::string& folder, const std::string& name);
// Everything before the last component: "/a/b" → "/a", "/a" → "/", "a" → ".".
std::string parentPath(const std::string& path);

// The non-empty components between separators: "/a//b/" -> {"a", "b"}.
std::vector<std::string> pathComponents(const std::string& path);

}  // namespace platform
