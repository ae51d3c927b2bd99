/*
 * Does the path arithmetic of the relay on plain text, without touching the disk, and converts
 * root lists to and from their message form. The folder tests and the rename mapping all rest on
 * one prefix match.
 */
#include "finder-relay/RelayPaths.h"

#include <nlohmann/json.hpp>

#include "platform/text/Normalization.h"

namespace relay {

namespace {

std::optional<std::string> restBelow(const std::string& path, std::string folder) {
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (folder.empty())
        return std::nullopt;
    // The root folder already ends in "/", and adding another would match nothing.
    const std::string prefix = folder == "/" ? folder : folder + "/";
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    // Keeps the slash: "/x/Drive/a" below "/x/Drive" has a prefix of 9 characters, is cut at 8 and
    // gives "/a".
    return path.substr(prefix.size() - 1);
}

}  // namespace

// A match on the bytes returns the rest in its own spelling; only the second attempt returns it in
// form D.
std::optional<std::string> pathBelow(const std::string& path, const std::string& folder) {
    if (auto rest = restBelow(path, folder))
        return rest;
    return restBelow(platform::Normalization::nfd(path), platform::Normalization::nfd(folder));
}

bool isInsideFolder(const std::string& path, const std::string& folder) { return pathBelow(path, folder).has_value(); }

std::optional<std::string> migratedPath(const std::string& path, const std::string& from, const std::string& to) {
    if (to.empty())
        return std::nullopt;
    auto rest = pathBelow(path, from);
    if (!rest)
        return std::nullopt;
    std::string base = to;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    // The rest starts with "/", so a target of "/" adds nothing; otherwise "//a" would result.
    return base == "/" ? *rest : base + *rest;
}

std::string encodeRootList(const std::vector<std::string>& roots) {
    bool plain = true;
    for (const auto& root : roots)
        plain = plain && root.find('&') == std::string::npos;
    // Invalid UTF-8 is replaced here, where dump would throw by default.
    if (!plain)
        return nlohmann::json(roots).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string text;
    for (const auto& root : roots) {
        if (!text.empty())
            text += '&';
        text += root;
    }
    return text;
}

// A text that starts with "[" but is no valid JSON array is split at "&" like any other.
std::vector<std::string> decodeRootList(const std::string& text) {
    std::vector<std::string> roots;
    if (!text.empty() && text.front() == '[') {
        auto parsed = nlohmann::json::parse(text, nullptr, false);
        if (parsed.is_array()) {
            for (const auto& item : parsed)
                if (item.is_string() && !item.get<std::string>().empty())
                    roots.push_back(item.get<std::string>());
            return roots;
        }
    }
    size_t start = 0;
    // An empty text or a trailing "&" makes one last pass that adds nothing: "/a&&/b&" gives "/a"
    // and "/b".
    while (start <= text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            roots.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return roots;
}

}  // namespace relay
