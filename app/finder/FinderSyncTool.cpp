/*
 * Turns JSON values into text and back through the relay's functions, answering an absent input
 * itself so that they receive real values.
 */
#include "app/finder/FinderSyncTool.h"

#include "finder-relay/FinderMenu.h"

std::optional<std::string> FinderSyncTool::stringWithJsonObj(const std::optional<nlohmann::json>& object) {
    if (!object) return std::string();
    return relay::stringWithJsonObj(*object);
}

std::optional<nlohmann::json> FinderSyncTool::objWithJsonString(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return relay::objWithJsonString(*text);
}
