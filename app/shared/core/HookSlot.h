#pragma once

#include <mutex>

// One installed hook (a function or a record of functions), set once by the composition root and
// read from any thread as a copy.
template <typename T>
class HookSlot {
public:
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};
