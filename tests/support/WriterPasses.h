#pragma once

#include <mutex>
#include <vector>

#include "app/store/KQSyncDataBaseMgr.h"

namespace plexo::test {

// The row writer's passes, told to the observer a test sets here: makeWriter() makes the
// process's writer reporting here, so call it before the writer's first use. The observer set
// is told on the writer's queue, as the writer's own would be.
class WriterPasses {
public:
    using Observer = KQSyncDataBaseMgr::BatchObserver;

    static KQSyncDataBaseMgr& makeWriter() {
        return KQSyncDataBaseMgr::makeShared([](const std::vector<KQFileInformationDB>& batch, bool stored) {
            Observer observer;
            {
                std::lock_guard lock(slot().mutex);
                observer = slot().observer;
            }
            if (observer) observer(batch, stored);
        });
    }
    // From the next pass on (none: nobody is told).
    static void set(Observer observer) {
        std::lock_guard lock(slot().mutex);
        slot().observer = std::move(observer);
    }

private:
    struct Slot {
        std::mutex mutex;
        Observer observer;
    };
    // Lives for the process, as the writer that reports to it.
    static Slot& slot() {
        static Slot* slot = new Slot;
        return *slot;
    }
};

}  // namespace plexo::test
