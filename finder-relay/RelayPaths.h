#pragma once

#include <optional>
#include <string>
#include <vector>

namespace relay {

// The rest of `path` below `folder` (starting with "/") when the path lies strictly inside the
// folder: the folder must be followed by "/" in the path, so "/x/Drive2/a" is not inside
// "/x/Drive". Canonically equivalent texts match (compared in Unicode form D).
std::optional<std::string> pathBelow(const std::string& path, const std::string& folder);
bool isInsideFolder(const std::string& path, const std::string& folder);

// The path a cached entry gets when its folder `from` is renamed to `to`: only the leading
// folder is replaced; none when the path is not inside `from` (the folder itself included).
std::optional<std::string> migratedPath(const std::string& path, const std::string& from, const std::string& to);

// The roots text of message 2: the paths joined by "&"; when a path itself holds "&", the
// whole list is sent as a JSON array of strings instead (no absolute path starts with "[").
std::string encodeRootList(const std::vector<std::string>& roots);
// The roots of a message-2 text, either form; empty components are dropped.
std::vector<std::string> decodeRootList(const std::string& text);

}  // namespace relay
