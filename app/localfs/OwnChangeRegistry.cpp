#include "app/localfs/OwnChangeRegistry.h"

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <utility>

#include "platform/dispatch/Queue.h"

namespace {

// Marks in the order they were made, which is also the order they expire (the window is fixed
// and the clock steady), so dropping expired ones only looks at the front. `latest` holds each
// path's newest expiry; an older queued mark of a re-marked path drops without touching it.
struct Marks {
    static constexpr size_t kKeptBuckets = 64;
    std::mutex mutex;
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> byExpiry;
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> latest;
    bool sweepPending = false;  // a sweep is queued for when the oldest mark expires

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

// Drops the marks that expired by the time the oldest one ends (under the lock), so that a
// burst's marks do not stay once nothing marks or asks any more; again while any are left.
void scheduleSweep(Marks& all) {
    if (all.sweepPending || all.byExpiry.empty()) return;
    all.sweepPending = true;
    const auto wait = all.byExpiry.front().first - std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
    platform::Queue::global(platform::Queue::Priority::Background)
        ->after(std::max(wait, platform::Duration::zero()), [] {
            auto& m = marks();
            std::lock_guard lock(m.mutex);
            m.sweepPending = false;
            m.dropExpired(std::chrono::steady_clock::now());
            scheduleSweep(m);
        });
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
    scheduleSweep(all);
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
