#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

#include "platform/dispatch/Queue.h"

// A list guarded by a private concurrent queue: reads wait and run together, writes are
// barriers that return at once. A read submitted after a write from the same thread sees it.
template <typename T>
class KQThreadSafeArray {
public:
    KQThreadSafeArray() : queue_(platform::Queue::create("drive.safaArray.queue", platform::Queue::Kind::Concurrent)) {
        array_.reserve(8);
    }

    void addObject(T element) {
        queue_->barrierAsync([this, element = std::move(element)]() mutable { array_.push_back(std::move(element)); });
    }

    // Removes every element equal to the given one.
    void removeObject(const T& element) {
        queue_->barrierAsync([this, element] { array_.erase(std::remove(array_.begin(), array_.end(), element), array_.end()); });
    }

    void removeAllObjects() {
        queue_->barrierAsync([this] { array_.clear(); });
    }

    std::optional<T> firstObject() const {
        std::optional<T> out;
        queue_->sync([&] {
            if (!array_.empty()) out = array_.front();
        });
        return out;
    }

    std::optional<T> objectAtIndex(size_t index) const {
        std::optional<T> out;
        queue_->sync([&] {
            if (index < array_.size()) out = array_[index];
        });
        return out;
    }

    // Plain accessors that bypass the queue: not safe while other threads write.
    const std::vector<T>& array() const { return array_; }
    void setArray(std::vector<T> array) { array_ = std::move(array); }
    const std::shared_ptr<platform::Queue>& queue() const { return queue_; }
    void setQueue(std::shared_ptr<platform::Queue> queue) { queue_ = std::move(queue); }

    ~KQThreadSafeArray() {
        // Pending writes capture this object: let them finish first.
        queue_->barrierSync([] {});
    }

private:
    std::vector<T> array_;
    std::shared_ptr<platform::Queue> queue_;
};
