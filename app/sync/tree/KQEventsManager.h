#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "app/sync/tree/KQEventClass.h"

class KQMergeBase;

// What the first decision makes of an item seen at two places.
enum FileEventAction : uint64_t {
    FileEvent_None = 0,
    FileEvent_Move = 100,       // moved within one root
    FileEvent_MoveOut = 101,    // moved out of the synced tree
    FileEvent_NoOrigin = 102,   // at a place the database knows by file number, no recorded place
    FileEvent_Copy = 103,       // moved across roots
};

// The register of items seen at two places, keyed by file-number text. Reads share the guard,
// writes take it alone; a write is done when the call returns, so a later read from any thread
// sees it.
class KQEventsManager {
public:
    static KQEventsManager& shareManager();

    // Stores the event, or merges it into the one already under its number; nothing for a
    // number of 0 or less.
    void addMapEvent(const std::shared_ptr<KQEventClass>& event);
    std::shared_ptr<KQEventClass> findEventByFileNumber(int64_t fileNumber) const;
    FileEventAction checkEventAction(const std::shared_ptr<KQEventClass>& event,
                                     const std::shared_ptr<KQMergeBase>& node) const;
    void clear();
    size_t count() const;

private:
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<KQEventClass>> hashEventsMap_;
};
