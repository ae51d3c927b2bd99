/*
 * Turns raw file system events into change records and runs the stream that delivers them. The
 * thread that enters start() creates the stream and then runs its own run loop; stream batches are
 * queued onto that loop, translated there, and handed to the receiver as one list of records.
 * Another thread ends this through cancel(), which stops the loop so that start() can take the
 * stream down and return. Flags under one mutex let other threads learn whether start() was
 * entered, which thread runs it and whether teardown is complete.
 */
#include "app/localfs/KQWatchFileSystemOperation.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "app/localfs/KQFileEventCacheObject.h"
#include "app/localfs/KQSharePropertyHelper.h"
#include "app/log/KQLog.h"
#include "app/localfs/LocalDeleteGuard.h"
#include "platform/foundation/Console.h"
#include "platform/fs/FileManager.h"
#include "platform/fsevents/FileEventFlags.h"

namespace fe = platform::file_event;

namespace {

std::mutex gCacheMutex;
std::vector<KQFileEventCacheObject>& cacheList() {
    // Allocated once and not freed, so no static destructor can destroy the list while a stream
    // thread still uses it at process exit.
    static auto* list = new std::vector<KQFileEventCacheObject>();
    return *list;
}
void emptyCacheList() {
    std::lock_guard lock(gCacheMutex);
    cacheList().clear();
}

// Matches the whole last path component only: ".DS_Store" and "/a/.DS_Store" match,
// "/a/x.DS_Store" does not.
bool isDSStore(const std::string& path) {
    static const std::string name = ".DS_Store";
    if (path.size() < name.size()) return false;
    if (path.compare(path.size() - name.size(), name.size(), name) != 0) return false;
    return path.size() == name.size() || path[path.size() - name.size() - 1] == '/';
}

bool itemExists(const std::string& path) { return platform::FileManager::facts(path).has_value(); }

}  // namespace

int64_t KQFSEventFindCloneTarget(int32_t* consumed, size_t first, size_t numEvents, const uint32_t* flags,
                                 const std::string* paths, const char* sourcePath) {
    if (first >= numEvents) return -1;
    constexpr uint32_t kCopy = fe::kCreated | fe::kIsFile | fe::kCloned;
    std::string source = sourcePath ? sourcePath : "";
    for (size_t k = first; k < numEvents; ++k) {
        // All three bits of kCopy must be set; an event with only the cloned bit is the source
        // side and is passed over.
        if (isDSStore(paths[k]) || consumed[k] == 1 || (flags[k] & kCopy) != kCopy) continue;
        consumed[k] = 1;
        // Stepping back one index takes in the event just before the search start, so a caller
        // that starts right after the source event gets that event consumed as well. The test for
        // 0 keeps the unsigned index from wrapping.
        size_t from = first > 0 ? first - 1 : 0;
        for (size_t m = from; m < numEvents; ++m) {
            if (consumed[m] == 1) continue;
            // Further events of either path would otherwise become records of their own for the
            // same clone. Example: with "a" cloned at 0, "b" created as a cloned file at 1 and "b"
            // modified at 2, the answer is 1 and all three end up consumed.
            if (paths[m] == paths[k] || paths[m] == source) consumed[m] = 1;
        }
        return static_cast<int64_t>(k);
    }
    return -1;
}

std::vector<KQFileSystemEventObject> KQTranslateFileEvents(size_t n, const std::string* paths, const uint32_t* flags,
                                                           const uint64_t* ids) {
    std::vector<KQFileSystemEventObject> result;
    std::vector<int32_t> consumed(n, 0);
    // Second halves of rename pairs whose first half was left out: they stand alone and never
    // pair with the event after them (which may be the first half of the next pair).
    std::vector<bool> alone(n, false);
    emptyCacheList();
    for (size_t i = 0; i < n; ++i) {
        if (consumed[i] == 1) continue;
        if (isDSStore(paths[i])) {
            // The two halves of a rename arrive with consecutive ids. Example: ids 10 (.DS_Store),
            // 11, 12 and 13, all renames: 10 is left out and 11 marked alone, so that 12 can still
            // pair with 13 instead of being taken as the partner of 11.
            const bool pairs = i + 1 < n && ids[i + 1] == ids[i] + 1 && !alone[i];
            if (pairs && (flags[i] & fe::kRenamed) &&
                ((flags[i] & fe::kCreated) || (flags[i + 1] & fe::kRenamed)))
                alone[i + 1] = true;
            continue;
        }
        const uint32_t f = flags[i];
        const bool isDir = f & fe::kIsDir;
        const bool nextIsPair = i + 1 < n && ids[i + 1] == ids[i] + 1 && !alone[i];
        std::optional<KQFileSystemEventObject> record;
        // Stays at i unless a record uses up the next event too; the loop's own increment then
        // moves past both halves.
        size_t skipTo = i;
        // Flags can be combined in one event, and the first matching branch decides. An event with
        // both the created and modified bits gives one Created record and no Modified one.
        if (f & fe::kCreated) {
            if (f & fe::kRenamed) {
                if (nextIsPair) {
                    record.emplace(kKQFileEventRenamed, paths[i], paths[i + 1], isDir);
                    skipTo = i + 1;
                } else {
                    // Without a partner the old path is unknown, so the record carries a
                    // destination only.
                    record.emplace(kKQFileEventMovedIn, std::nullopt, paths[i], isDir);
                }
            } else {
                record.emplace(kKQFileEventCreated, std::nullopt, paths[i], isDir);
            }
        } else if (f & fe::kRenamed) {
            if (f & fe::kIsSymlink) {
                // a moved symbolic link makes no record
            } else if (nextIsPair) {
                if (flags[i + 1] & fe::kRenamed) {
                    record.emplace(kKQFileEventRenamed, paths[i], paths[i + 1], isDir);
                    skipTo = i + 1;
                }
            } else {
                // A lone rename half does not say which side it is, so the disk is asked: an item
                // now at the path came in, otherwise it left. The answer reflects the moment of
                // translation, not of the event.
                record.emplace(itemExists(paths[i]) ? kKQFileEventMovedIn : kKQFileEventMovedOut, std::nullopt,
                               paths[i], isDir);
            }
        } else if (f & fe::kRemoved) {
            record.emplace(kKQFileEventRemoved, std::nullopt, paths[i], isDir);
        } else if (f & fe::kModified) {
            record.emplace(kKQFileEventModified, std::nullopt, paths[i], isDir);
        } else if (f & fe::kRootChanged) {
            // Both ends carry the same path, since the event names only the watched root and not
            // where it went.
            record.emplace(kKQFileEventRootChanged, paths[i], paths[i], isDir);
        } else if (f & fe::kUserDropped) {
            // Dropped events name no single change, so they give no record; here the delete guard
            // is told that changes were lost.
            LocalDeleteGuard::current().setIsEventDropped(true);
            platform::consoleLine("EVENT USER DROPPED");
            KQLOG_ERROR(kKQLogCategoryFileWatch, "meet user dropped event, {}", paths[i]);
        } else if (f & fe::kKernelDropped) {
            platform::consoleLine("EVENT KERN DROPPED");
            KQLOG_ERROR(kKQLogCategoryFileWatch, "meet kernal dropped event, {}", paths[i]);
        } else if (f & fe::kCloned) {
            int64_t k = KQFSEventFindCloneTarget(consumed.data(), 0, n, flags, paths, paths[i].c_str());
            if (k >= 0) {
                // The same path on both sides leaves no separate source to name, so the copy is
                // reported as a plain creation.
                if (paths[i] == paths[k])
                    record.emplace(kKQFileEventCreated, std::nullopt, paths[k], isDir);
                else
                    record.emplace(kKQFileEventCloned, paths[i], paths[k], isDir);
            }
        } else {
            record.emplace(kKQFileEventOther, std::nullopt, paths[i], isDir);
        }
        i = skipTo;
        if (!record) continue;
        // Applies to whichever record was made, so a Created record for an event with the cloned
        // bit is marked temporary too.
        if (f & fe::kCloned) record->setIsTemp(true);
        // Only folders that are new at their destination are handled here; renamed ones get
        // neither call. A moved-in folder can bring existing contents along, hence the recursive
        // call.
        if (record->isFolder()) {
            if (record->event() == kKQFileEventMovedIn)
                KQSharePropertyHelper::recursiveAddSubSparsefileFlagKeyForPath(record->destPath());
            else if (record->event() == kKQFileEventCreated)
                KQSharePropertyHelper::addSubSparsefileOwnerFlagKeyForFolder(record->destPath());
        }
        result.push_back(std::move(*record));
    }
    return result;
}

void KQFSEventStreamCallback(const void*, void* info, size_t numEvents, const std::string* paths,
                             const uint32_t* flags, const uint64_t* ids) {
    auto events = KQTranslateFileEvents(numEvents, paths, flags, ids);
    // The cast is unchecked: info must be null or point to exactly this class, which start()
    // ensures by passing self.get().
    auto* operation = static_cast<KQWatchFileSystemOperation*>(info);
    if (operation && operation->fsManager()) operation->fsManager()->notifyFolderChange(events);
}

// The receiver is kept as a plain pointer and not owned, so it must outlive the handling of the
// last batch.
KQWatchFileSystemOperation::KQWatchFileSystemOperation(std::vector<std::string> watchPaths,
                                                       FileEventReceiver* manager)
    : watchPaths_(std::move(watchPaths)), fsManager_(manager) {}

KQWatchFileSystemOperation::~KQWatchFileSystemOperation() = default;

void KQWatchFileSystemOperation::finish() {
    setIsFinished(true);
    setIsExecuting(false);
}

void KQWatchFileSystemOperation::start() {
    {
        std::lock_guard lock(mutex_);
        started_ = true;
        streamThread_ = std::this_thread::get_id();
    }
    // The destructor runs on every way out of start(), early returns included, so waiters are
    // released in each case. Being declared before the stream, it runs after the stream is gone.
    struct TearDown {
        KQWatchFileSystemOperation* op;
        ~TearDown() {
            {
                std::lock_guard lock(op->mutex_);
                op->tornDown_ = true;
            }
            op->tornDownCv_.notify_all();
        }
    } tearDown{this};

    setIsExecuting(true);
    // A stop that came before the operation ran: no stream is ever made.
    if (isCancelled()) {
        finish();
        return;
    }
    emptyCacheList();
    if (watchPaths_.empty()) {
        KQLOG_ERROR(kKQLogCategoryFileWatch, "watchpath is invalid");
        return;
    }

    auto runLoop = platform::RunLoop::current();
    // A weak reference keeps neither the stream's callback nor a block still queued on the loop
    // from letting the operation be destroyed.
    std::weak_ptr<Operation> weakSelf = shared_from_this();
    auto stream = std::make_unique<platform::FileEventStream>(
        watchPaths_, kLatency, kCreationFlags, [runLoop, weakSelf](const std::vector<platform::FileEvent>& batch) {
            // The batch is copied into the block because the reference is valid only during the
            // stream's callback, while the block runs later on the loop's thread.
            runLoop->perform([weakSelf, batch] {
                auto self = std::static_pointer_cast<KQWatchFileSystemOperation>(weakSelf.lock());
                // Batches queued before a cancel but reached after it are dropped here.
                if (!self || self->isCancelled()) return;
                std::vector<std::string> paths;
                std::vector<uint32_t> flags;
                std::vector<uint64_t> ids;
                paths.reserve(batch.size());
                flags.reserve(batch.size());
                ids.reserve(batch.size());
                for (const auto& e : batch) {
                    paths.push_back(e.path);
                    flags.push_back(e.flags);
                    ids.push_back(e.id);
                }
                // A failing batch must not end the stream thread, and with it the process.
                try {
                    KQFSEventStreamCallback(nullptr, self.get(), batch.size(), paths.data(), flags.data(), ids.data());
                } catch (const std::exception& e) {
                    KQLOG_ERROR(kKQLogCategoryFileWatch, "handling a file event batch failed: {}", e.what());
                } catch (...) {
                    KQLOG_ERROR(kKQLogCategoryFileWatch, "handling a file event batch failed");
                }
            });
        });
    if (auto error = stream->start()) {
        // Nothing would ever deliver: the operation ends here.
        KQLOG_ERROR(kKQLogCategoryFileWatch, "create event stream failed: {}", error->description());
        finish();
        return;
    }
    bool cancelledMeanwhile;
    {
        // cancel() marks the operation before it looks for the run loop: either it finds the
        // loop and stops it, or the mark is seen here and the loop never runs.
        std::lock_guard lock(mutex_);
        ignoresSelf_ = stream->ignoresSelf();
        cancelledMeanwhile = isCancelled();
        if (!cancelledMeanwhile) mCurrentRunLoop_ = runLoop;
    }
    if (!cancelledMeanwhile) runLoop->run();
    // Reached once cancel() has stopped the loop, or at once when the cancel came first; either
    // way the stream is taken down on the thread that created it.
    stream->stop();
    stream->invalidate();
    stream.reset();
}

void KQWatchFileSystemOperation::cancel() {
    platform::Operation::cancel();
    platform::consoleLine("watch opt cancel");
    std::shared_ptr<platform::RunLoop> runLoop;
    bool started;
    {
        std::lock_guard lock(mutex_);
        // Moving the loop out under the lock means a second cancel() finds none and does not stop
        // it again. The stop itself happens after the lock is released.
        runLoop = std::move(mCurrentRunLoop_);
        mCurrentRunLoop_.reset();
        started = started_;
    }
    if (runLoop) {
        platform::consoleLine("RunLoop");
        runLoop->stop();
    }
    // An operation not yet started is left for start() to finish, which sees the cancel mark.
    // Finished does not mean torn down: start() may still be releasing the stream, and
    // waitUntilTornDown() covers that gap.
    if (started) finish();
}

bool KQWatchFileSystemOperation::ignoresSelf() const {
    std::lock_guard lock(mutex_);
    return ignoresSelf_;
}

bool KQWatchFileSystemOperation::isOnStreamThread() const {
    std::lock_guard lock(mutex_);
    // The teardown check matters because the queue's thread can go on to other work, and a thread
    // id may be reused. A caller on this thread should not wait for teardown, since start() cannot
    // return beneath it.
    return started_ && !tornDown_ && streamThread_ == std::this_thread::get_id();
}

bool KQWatchFileSystemOperation::waitUntilTornDown(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!started_) return true;
    // The predicate is tested before waiting and after each wake-up, so a teardown that already
    // happened returns at once and spurious wake-ups do no harm.
    return tornDownCv_.wait_for(lock, timeout, [&] { return tornDown_; });
}
