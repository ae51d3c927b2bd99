/*
 * Keeps a list of observers and calls the matching ones on the posting thread. A post copies the
 * matching entries under the center's mutex and calls them after releasing it, so callbacks may
 * post, add or remove. Each entry has its own mutex for its removed flag and its count of running
 * calls; a removal first unlists the entry, then sets the flag and waits for that count to fall.
 */
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <thread>

#include "platform/dispatch/Queue.h"

namespace platform {

// Shared by the list and by posts under way, so it outlives its removal while a call still runs.
// The fields above the mutex are set before the entry is listed and then only read.
struct NotificationCenter::Entry {
    ObserverToken token = 0;
    std::string name;
    const void* object = nullptr;
    const void* owner = nullptr;
    Callback callback;

    std::mutex mutex;
    std::condition_variable idle;
    bool removed = false;
    int calls = 0;  // calls running now, on any thread
};

namespace {

// The entries whose callbacks run on this thread right now (innermost last).
thread_local std::vector<const NotificationCenter::Entry*> tCalling;

// A removal waits this long at most for calls on other threads to finish.
constexpr auto kRemoveWait = std::chrono::seconds(30);

}  // namespace

NotificationCenter& NotificationCenter::defaultCenter() {
    static auto* center = new NotificationCenter();
    return *center;
}

NotificationCenter::NotificationCenter() = default;
NotificationCenter::~NotificationCenter() = default;

NotificationCenter::ObserverToken NotificationCenter::addObserver(const std::string& name, const void* object,
                                                                  Callback callback, const void* owner) {
    auto e = std::make_shared<Entry>();
    e->name = name;
    e->object = object;
    e->owner = owner;
    e->callback = std::move(callback);
    std::lock_guard<std::mutex> lock(mutex_);
    e->token = nextToken_++;
    entries_.push_back(e);
    return e->token;
}

void NotificationCenter::removeObserver(ObserverToken token) {
    std::vector<std::shared_ptr<Entry>> gone;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e->token == token; });
        if (it != entries_.end()) {
            gone.push_back(std::move(*it));
            entries_.erase(it);
        }
    }
    // Called without mutex_: a callback being waited for may itself need that mutex to finish.
    removeEntries(std::move(gone));
}

void NotificationCenter::removeObservers(const void* owner, const std::string& name) {
    std::vector<std::shared_ptr<Entry>> gone;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            // A null owner matches the observers added without one.
            if ((*it)->owner == owner && (name.empty() || (*it)->name == name)) {
                gone.push_back(std::move(*it));
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
    }
    removeEntries(std::move(gone));
}

void NotificationCenter::removeEntries(std::vector<std::shared_ptr<Entry>> entries) {
    for (auto& e : entries) {
        // Calls on this thread lie below us on the stack and cannot end while we wait, so they are
        // allowed for. If a callback posts again and its inner call removes it, own is 2 and the
        // wait ends once no other thread is calling.
        int own = static_cast<int>(std::count(tCalling.begin(), tCalling.end(), e.get()));
        std::unique_lock<std::mutex> lock(e->mutex);
        e->removed = true;
        if (!e->idle.wait_for(lock, kRemoveWait, [&] { return e->calls <= own; })) {
            std::fprintf(stderr, "notifications: observer %llu still running after removal\n",
                         static_cast<unsigned long long>(e->token));
        }
    }
}

void NotificationCenter::post(const std::string& name, const void* object, const UserInfo& userInfo) {
    post(Notification{name, object, userInfo});
}

void NotificationCenter::post(const Notification& notification) {
    std::vector<std::shared_ptr<Entry>> matching;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& e : entries_) {
            if (!e->name.empty() && e->name != notification.name) continue;
            if (e->object && e->object != notification.object) continue;
            matching.push_back(e);
        }
    }
    for (auto& e : matching) {
        {
            std::lock_guard<std::mutex> lock(e->mutex);
            // The entry may have been removed since the list was copied. Testing the flag and
            // raising the count under one lock means a removal either stops the call or waits for
            // it.
            if (e->removed) continue;
            ++e->calls;
        }
        tCalling.push_back(e.get());
        // A destructor does the counting down, so it also happens when the callback throws.
        struct Done {
            Entry* e;
            ~Done() {
                tCalling.pop_back();
                std::lock_guard<std::mutex> lock(e->mutex);
                --e->calls;
                e->idle.notify_all();
            }
        } done{e.get()};
        if (e->callback) e->callback(notification);
    }
}

void NotificationCenter::postOnMainThread(const std::string& name, const void* object, const UserInfo& userInfo) {
    Notification n{name, object, userInfo};
    // The notification is copied into the task, but its object stays a bare pointer.
    Queue::main()->async([this, n] { post(n); });
}

}  // namespace platform
