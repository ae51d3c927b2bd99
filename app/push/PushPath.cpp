#include "app/push/PushPath.h"

namespace push_path {

std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> out;
    if (!path.empty() && path[0] == '/') out.push_back("/");
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        if (j > i) out.push_back(path.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

std::string lastComponent(const std::string& path) {
    auto c = components(path);
    return c.empty() ? "" : c.back();
}

std::string withoutTrailingSlash(const std::string& path) {
    if (path.size() > 1 && path.back() == '/') return path.substr(0, path.size() - 1);
    return path;
}

std::string deletingLastComponent(const std::string& path) {
    auto c = components(path);
    if (c.size() <= 1) return c.empty() ? "" : c[0];
    // An absolute path keeps its root: "/a" -> "/", "/a/b" -> "/a".
    std::string out = c[0];
    for (size_t i = 1; i + 1 < c.size(); ++i) out = appendingComponent(out, c[i]);
    return out;
}

std::string appendingComponent(const std::string& base, const std::string& component) {
    std::string b = base;
    while (b.size() > 1 && b.back() == '/') b.pop_back();
    std::string c = component;
    while (!c.empty() && c.front() == '/') c.erase(c.begin());
    while (!c.empty() && c.back() == '/') c.pop_back();
    if (c.empty()) return b.empty() ? "" : b;
    if (b.empty()) return c;
    if (b == "/") return "/" + c;
    return b + "/" + c;
}

bool isSafeServerPath(const std::string& path) {
    if (path.find('\0') != std::string::npos) return false;
    size_t i = 0;
    // Leading and one trailing "/" are allowed; every component between must be a real name.
    std::string p = path;
    if (!p.empty() && p.front() == '/') p.erase(p.begin());
    if (!p.empty() && p.back() == '/') p.pop_back();
    if (p.empty()) return path == "/";
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        std::string part = p.substr(i, j - i);
        if (part.empty() || part == "." || part == "..") return false;
        i = j + 1;
    }
    return true;
}

bool isSafeName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool isSubscribableTopic(const std::string& topic) {
    if (topic.empty()) return false;
    if (topic.find_first_of(std::string("#+\0", 3)) != std::string::npos) return false;
    if (topic.front() == '/' || topic.back() == '/' || topic.find("//") != std::string::npos) return false;
    return true;
}

}  // namespace push_path
