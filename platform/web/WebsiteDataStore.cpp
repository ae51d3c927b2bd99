#include "platform/web/WebsiteDataStore.h"

#include <algorithm>

#include "platform/dispatch/Queue.h"

namespace platform::web {

WebsiteDataStore& WebsiteDataStore::defaultDataStore() {
    static WebsiteDataStore* store = new WebsiteDataStore();
    return *store;
}

WebsiteDataStore::WebsiteDataStore() : cookies_(std::make_shared<CookieJar>()) {}

void WebsiteDataStore::removeData(const std::vector<std::string>& types, std::function<void()> completion) {
    if (std::find(types.begin(), types.end(), kCookies) != types.end()) cookies_->removeAll();
    {
        std::lock_guard lock(mutex_);
        lastRemoved_ = types;
    }
    if (completion) Queue::main()->async(std::move(completion));
}

std::vector<std::string> WebsiteDataStore::lastRemovedTypes() const {
    std::lock_guard lock(mutex_);
    return lastRemoved_;
}

}  // namespace platform::web
