#pragma once

#include <optional>
#include <string>

// Sets and removes the open-with attribute of placeholders.
class KQOpenWithBridge {
public:
    // False for no path; otherwise the result of setting (or removing) the attribute.
    static bool pendingOpenWithAttribute(const std::optional<std::string>& path);
    static bool removeOpenWithAttribute(const std::optional<std::string>& path);
    // From every placeholder below the folder, at every depth (links are not followed); false
    // when the folder cannot be listed.
    static bool removeAllChildrenOpenWithAttribute(const std::optional<std::string>& folder);
};
