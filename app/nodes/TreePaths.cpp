/*
 * Splits, joins and checks "/"-separated paths purely as text. pathUnderRoot builds on components,
 * and the other functions stand alone.
 */
#include "app/nodes/TreePaths.h"

namespace TreePaths {

std::string join(const std::string& folder, const std::string& name) {
    // An empty folder gives the bare name, so a relative name stays relative.
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::string lastComponent(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // For "/a/b/" the loop leaves "/a/b" and the result is "b"; for "/" alone it is empty.
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string withoutLastComponent(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    // Runs of "/" add nothing: "/a//b/" gives "a" and "b".
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool isValidNodeName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

std::optional<std::string> pathUnderRoot(const std::string& path, const std::string& root) {
    if (path.empty() || root.empty() || path[0] != '/') return std::nullopt;
    std::vector<std::string> out;
    for (auto& part : components(path)) {
        if (part == ".") continue;
        // A ".." that would climb above "/" rejects the whole path instead of being dropped.
        if (part == "..") {
            if (out.empty()) return std::nullopt;
            out.pop_back();
            continue;
        }
        out.push_back(part);
    }
    std::string normal;
    for (auto& part : out) normal += "/" + part;
    if (normal.empty()) normal = "/";
    std::string base = root;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (normal == base) return normal;
    // The "/" after the base is required, so with root "/r" the path "/r/x/../b" gives "/r/b"
    // while "/rx" is refused.
    if (base == "/" || (normal.size() > base.size() && normal.compare(0, base.size(), base) == 0 && normal[base.size()] == '/'))
        return normal;
    return std::nullopt;
}

}  // namespace TreePaths
