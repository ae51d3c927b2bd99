/*
 * Converts between JSON values and text, and decides whether a context menu gets an extra
 * free-up-space entry. addFolderFreeMenuItem works on its own copy of the menu and returns it
 * untouched as soon as a check fails, so malformed input passes through without an exception from
 * a wrong type. The decision about local content comes from the cached statuses in BadgeHelper,
 * not from the disk.
 */
#include "finder-relay/FinderMenu.h"

#include <filesystem>

#include "finder-relay/BadgeHelper.h"
#include "platform/foundation/Localization.h"

namespace relay {

namespace {
constexpr const char* kPathKey = "kFinderPathKey";
constexpr const char* kItemsKey = "kFinderMenuItemInfoKey";
constexpr const char* kActionKey = "kFinderMenuItemActionKey";
constexpr const char* kNameKey = "kFinderMenuItemNameKey";
constexpr const char* kStatusKey = "kFinderMenuItemCurrentStatus";
constexpr int kFreeUpSpaceAction = 1;

bool hasLocalContent(FinderFileStatus s) { return s & (status::Synced | status::Storaged); }
}  // namespace

std::optional<std::string> stringWithJsonObj(const nlohmann::json& object) {
    if (object.is_null())
        return std::string();
    try {
        return object.dump(2);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::optional<nlohmann::json> objWithJsonString(const std::string& text) {
    // The false argument turns exceptions off; a parse error then shows up as a discarded value.
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded())
        return std::nullopt;
    return parsed;
}

bool folderHasLocalContent(const BadgeHelper& badges, const std::string& folder) {
    // Only direct children are examined; deeper items count only as far as a child folder's own
    // cached status reflects them.
    if (auto children = badges.nodesForKey(folder))
        for (const auto& child : *children)
            if (hasLocalContent(badges.statusForPath(child)))
                return true;
    return hasLocalContent(badges.statusForPath(folder));
}

nlohmann::json addFolderFreeMenuItem(nlohmann::json menu, const BadgeHelper& badges, const std::string& freeTitle) {
    if (!menu.is_object())
        return menu;
    auto pathsText = menu.find(kPathKey);
    if (pathsText == menu.end() || !pathsText->is_string())
        return menu;
    // The path list is JSON text inside a JSON string, such as "[\"/d/a\"]", and so needs a second
    // parse.
    auto paths = objWithJsonString(pathsText->get<std::string>());
    if (!paths || !paths->is_array())
        return menu;
    // Types are checked before use because get<std::string>() throws on a value of another type.
    for (const auto& p : *paths)
        if (!p.is_string())
            return menu;
    if (paths->size() != 1)
        return menu;
    auto items = menu.find(kItemsKey);
    if (items == menu.end() || !items->is_array())
        return menu;
    for (const auto& item : *items)
        if (!item.is_object())
            return menu;
    const std::string path = (*paths)[0].get<std::string>();
    std::error_code ec;
    // The error_code overload reports a missing or unreadable path as false instead of throwing.
    if (!std::filesystem::is_directory(path, ec))
        return menu;
    for (const auto& item : *items) {
        auto action = item.find(kActionKey);
        if (action != item.end() && action->is_number_integer() && action->get<long long>() == kFreeUpSpaceAction)
            return menu;
    }
    if (!folderHasLocalContent(badges, path))
        return menu;
    // items points into menu, so the append changes the value returned below.
    items->push_back({{kActionKey, kFreeUpSpaceAction}, {kNameKey, freeTitle}, {kStatusKey, status::Synced}});
    return menu;
}

std::string localizedFillFree() { return platform::Localization::main().localizedString("fill free"); }

}  // namespace relay
