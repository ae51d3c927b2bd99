#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/web/WebsiteDataStore.h"

namespace plexo::test {

// Keeps the types of every removal the store is asked for, through its observer. While it
// lives it is the store's only observer.
class WebDataRemovalRecorder {
public:
    explicit WebDataRemovalRecorder(
        platform::web::WebsiteDataStore& store = platform::web::WebsiteDataStore::defaultDataStore())
        : store_(store) {
        store_.setRemovalObserver([this](const std::vector<std::string>& types) {
            std::lock_guard lock(mutex_);
            removals_.push_back(types);
        });
    }
    ~WebDataRemovalRecorder() { store_.setRemovalObserver(nullptr); }
    WebDataRemovalRecorder(const WebDataRemovalRecorder&) = delete;
    WebDataRemovalRecorder& operator=(const WebDataRemovalRecorder&) = delete;

    std::vector<std::vector<std::string>> removals() {
        std::lock_guard lock(mutex_);
        return removals_;
    }

private:
    platform::web::WebsiteDataStore& store_;
    std::mutex mutex_;
    std::vector<std::vector<std::string>> removals_;
};

}  // namespace plexo::test
