#pragma once

#include <optional>
#include <string>
#include <vector>

// Path-component operations the push channel needs on server paths.
namespace push_path {

// Components of a path, an absolute path's first being "/"; empty components are dropped.
std::vector<std::string> components(const std::string& path);
std::string lastComponent(const std::string& path);
// The path without its last component ("/" stays "/").
std::string deletingLastComponent(const std::string& path);
// Joins with exactly one "/" between and none at the end (unless the result is "/").
std::string appendingComponent(const std::string& base, const std::string& component);
// Without one trailing "/" (a lone "/" stays).
std::string withoutTrailingSlash(const std::string& path);
// False for a path or name with empty, ".", ".." or NUL components.
bool isSafeServerPath(const std::string& path);
// A single item name: non-empty, not "." or "..", no "/" and no NUL.
bool isSafeName(const std::string& name);
// An MQTT topic this client may subscribe: non-empty, no wildcard, NUL or empty level.
bool isSubscribableTopic(const std::string& topic);

}  // namespace push_path
