#pragma once
// Stand-in: least form of the service notice manager; it counts reloads and runs an installed loader.

#include <functional>
#include <mutex>

class KQNoticeManager {
public:
    static KQNoticeManager& shareNoticeManager();
    void requestNoticeList();
    void setLoader(std::function<void()> loader);
    int requestCount() const;

private:
    mutable std::mutex mutex_;
    int requests_ = 0;
    std::function<void()> loader_;
};
