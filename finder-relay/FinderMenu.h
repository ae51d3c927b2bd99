#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace relay {

class BadgeHelper;

// JSON texts between the application, the relay and the file-manager side: pretty-printed UTF-8;
// "" for a null object; none when the object cannot be written (invalid UTF-8).
std::optional<std::string> stringWithJsonObj(const nlohmann::json& object);
// Parsed JSON, or none for a parse error.
std::optional<nlohmann::json> objWithJsonString(const std::string& text);

// Yes when the folder's recorded children, or else the folder itself, carry synced or storaged.
bool folderHasLocalContent(const BadgeHelper& badges, const std::string& folder);

// The menu with the free-up-space item appended when exactly one existing folder is selected
// whose content is on this device and the menu does not offer that command already; otherwise
// the menu as it came. `freeTitle` is the item's localized title.
nlohmann::json addFolderFreeMenuItem(nlohmann::json menu, const BadgeHelper& badges, const std::string& freeTitle);

// The free-up-space item's title from the process's own tables.
std::string localizedFillFree();

}  // namespace relay
