#include "app/localfs/OwnChangeRegistry.h"

std::mutex& OwnChangeRegistry::mutex() {
    static auto* m = new std::mutex();
    return *m;
}

std::map<std::string, std::chrono::steady_clock::time_point>& OwnChangeRegistry::marks() {
    static auto* m = new std::map<std::string, std::chrono::steady_clock::time_point>();
    return *m;
}

void OwnChangeRegistry::markOwnChange(const std::string& path) {
    if (path.empty()) return;
    auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex());
    auto& all = marks();
    for (auto it = all.begin(); it != all.end();) it = it->second < now ? all.erase(it) : std::next(it);
    all[path] = now + kOwnChangeWindow;
}

bool OwnChangeRegistry::isOwnChange(const std::string& path) {
    auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex());
    auto& all = marks();
    auto it = all.find(path);
    if (it == all.end()) return false;
    if (it->second < now) {
        all.erase(it);
        return false;
    }
    return true;
}

void OwnChangeRegistry::clear() {
    std::lock_guard lock(mutex());
    marks().clear();
}
