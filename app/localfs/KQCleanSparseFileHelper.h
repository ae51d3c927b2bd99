#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "platform/dispatch/Queue.h"

// Removes placeholders in bulk, at most five removals in flight.
class KQCleanSparseFileHelper {
public:
    // How long a caller waits for a free removal slot before it goes ahead anyway.
    static constexpr std::chrono::seconds kSlotWait{120};

    static KQCleanSparseFileHelper& shareInstance();
    void initParameters();

    // Blocks while five removals are in flight, then removes the open-with attribute and the
    // item on the removal queue. Nothing for an empty path.
    void deleteSparseFile(const std::string& path);
    // Removes the item when it exists, ignoring errors.
    void removeSparseFile(const std::string& path);
    // Removes every placeholder below the folder, at every depth; other items stay. Nothing
    // while the sync engine is stopped; the walk ends when it stops.
    void deleteAllSubSparseFile(const std::string& folder);
    // Waits until no removal is in flight; false at the time-out.
    bool waitUntilIdle(std::chrono::milliseconds timeout);
    // How long deleteSparseFile waits for a slot (kSlotWait unless changed).
    void setSlotWait(std::chrono::milliseconds wait) { slotWait_ = wait; }
    // The queue the removals run on.
    std::shared_ptr<platform::Queue> queue() const { return queue_; }

private:
    KQCleanSparseFileHelper() = default;
    std::shared_ptr<platform::Semaphore> semaphore_;
    std::shared_ptr<platform::Queue> queue_;
    std::atomic<std::chrono::milliseconds> slotWait_{kSlotWait};
};
