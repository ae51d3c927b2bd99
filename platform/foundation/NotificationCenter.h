#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

namespace platform {

using UserInfo = std::map<std::string, Value>;

struct Notification {
    std::string name;
    const void* object = nullptr;
    UserInfo userInfo;
};

// In-process notifications. Posting calls the matching observers synchronously on the posting
// thread, in the order they were added. An observer matches when its name is empty or equal to
// the notification's, and its object is null or the posted object.
//
// Observers may be added and removed from any thread, also while a post is delivering (also
// from inside a callback). Once removeObserver returns, the callback is not started again and
// no call of it is still running on another thread (a call of it on the removing thread itself,
// that is a callback removing itself, finishes normally).
class NotificationCenter {
public:
    using Callback = std::function<void(const Notification&)>;
    using ObserverToken = uint64_t;  // 0 is never a token

    static NotificationCenter& defaultCenter();

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // The owner (any pointer, usually the observing object) allows removing all of its
    // observers at once.
    ObserverToken addObserver(const std::string& name, const void* object, Callback callback,
                              const void* owner = nullptr);
    void removeObserver(ObserverToken token);
    // Removes the owner's observers; with a name, only those for that name.
    void removeObservers(const void* owner, const std::string& name = "");

    void post(const std::string& name, const void* object = nullptr, const UserInfo& userInfo = {});
    void post(const Notification& notification);
    // Posts later on the main thread through the main dispatch queue; the center must outlive
    // that (the default center always does).
    void postOnMainThread(const std::string& name, const void* object = nullptr, const UserInfo& userInfo = {});

    struct Entry;

private:
    void removeEntries(std::vector<std::shared_ptr<Entry>> entries);

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
    ObserverToken nextToken_ = 1;
};

}  // namespace platform
