#pragma once

class QCoreApplication;

namespace platform {

// Makes `app`'s event loop run the main queue: a block queued from any thread wakes the loop
// through an eventfd the loop watches, and the loop's first turn runs what was queued before.
// The wake-up is a write the loop reads, an order the thread checker sees (a functor posted into
// Qt's own event queue hands its memory over under Qt's uninstrumented lock).
void installQtMainWaker(QCoreApplication& app);

}  // namespace platform
