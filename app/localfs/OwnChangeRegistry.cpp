#include "app/localfs/OwnChangeRegistry.h"

#include <deque>
#include <unordered_map>
#include <utility>

namespace {

// Marks in the order they were made, which is also the order they expire (the window is fixed
// and the clock steady), so dropping expired ones only looks at the front. `latest` holds each
// path's newest expiry; an older queued mark of a re-marked path drops without touching it.
struct Marks {
    static constexpr size_t kKeptBuckets = 64;
    std::mutex mutex;
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> byExpiry;
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> latest;

    void dropExpired(std::chrono::steady_clock::time_point now) {
        while (!byExpiry.empty() && byExpiry.front().first < now) {
            auto& [expiry, path] = byExpiry.front();
            auto it = latest.find(path);
            if (it != latest.end() && it->second == expiry) latest.erase(it);
            byExpiry.pop_front();
        }
        // Once every mark expired (the map is then empty too), the room a burst took goes back.
        if (byExpiry.empty() && latest.bucket_count() > kKeptBuckets) {
            decltype(latest)().swap(latest);
            decltype(byExpiry)().swap(byExpiry);
        }
    }
};

Marks& marks() {
    static auto* m = new Marks();
    return *m;
}

}  // namespace

void OwnChangeRegistry::markOwnChange(const std::string& path) {
    if (path.empty()) return;
    auto now = std::chrono::steady_clock::now();
    auto& all = marks();
    std::lock_guard lock(all.mutex);
    all.dropExpired(now);
    auto expiry = now + kOwnChangeWindow;
    all.latest[path] = expiry;
    all.byExpiry.emplace_back(expiry, path);
}

bool OwnChangeRegistry::isOwnChange(const std::string& path) {
    auto now = std::chrono::steady_clock::now();
    auto& all = marks();
    std::lock_guard lock(all.mutex);
    all.dropExpired(now);
    auto it = all.latest.find(path);
    return it != all.latest.end();
}

void OwnChangeRegistry::clear() {
    auto& all = marks();
    std::lock_guard lock(all.mutex);
    all.byExpiry.clear();
    all.latest.clear();
}
