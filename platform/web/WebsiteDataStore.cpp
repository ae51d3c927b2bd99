/*
 * Owns the shared cookie jar and clears it on request, then informs an observer and queues the
 * completion.
 */
#include "platform/web/WebsiteDataStore.h"

#include <algorithm>

#include "platform/dispatch/Queue.h"

namespace platform::web {

WebsiteDataStore& WebsiteDataStore::defaultDataStore() {
    // Never deleted, so it stays usable while other statics are destroyed at exit.
    static WebsiteDataStore* store = new WebsiteDataStore();
    return *store;
}

WebsiteDataStore::WebsiteDataStore() : cookies_(std::make_shared<CookieJar>()) {}

void WebsiteDataStore::removeData(const std::vector<std::string>& types, std::function<void()> completion) {
    if (std::find(types.begin(), types.end(), kCookies) != types.end()) cookies_->removeAll();
    RemovalObserver observer;
    {
        std::lock_guard lock(mutex_);
        // Copied so that the observer runs unlocked and may call setRemovalObserver without
        // deadlock.
        observer = removalObserver_;
    }
    if (observer) observer(types);
    if (completion) Queue::main()->async(std::move(completion));
}

void WebsiteDataStore::setRemovalObserver(RemovalObserver observer) {
    std::lock_guard lock(mutex_);
    removalObserver_ = std::move(observer);
}

}  // namespace platform::web
