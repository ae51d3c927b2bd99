#pragma once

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
    // Removals run on `queue` (a concurrent queue of its own when none); a caller waits
    // `slotWait` for a free slot.
    explicit KQCleanSparseFileHelper(std::shared_ptr<platform::Queue> queue = nullptr,
                                     std::chrono::milliseconds slotWait = kSlotWait);
    KQCleanSparseFileHelper(const KQCleanSparseFileHelper&) = delete;
    KQCleanSparseFileHelper& operator=(const KQCleanSparseFileHelper&) = delete;
    void initParameters();

    // Blocks while five removals are in flight, then removes the open-with attribute and the
    // item on the removal queue. Nothing for an empty path.
    void deleteSparseFile(const std::string& path);
    // Removes the item when it exists, ignoring errors.
    void removeSparseFile(const std::string& path);
    // Removes every placeholder below the folder, at every depth; other items stay. Nothing
    // while the sync engine is stopped; the walk ends when it stops.
    void deleteAllSubSparseFile(const std::string& folder);

private:
    std::shared_ptr<platform::Semaphore> semaphore_;
    std::shared_ptr<platform::Queue> queue_;
    const std::chrono::milliseconds slotWait_;
};
