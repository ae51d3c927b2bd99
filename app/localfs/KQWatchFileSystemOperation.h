#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/localfs/FileEventReceiver.h"
#include "app/localfs/KQFileSystemEventObject.h"
#include "platform/foundation/Operation.h"
#include "platform/foundation/RunLoop.h"
#include "platform/fsevents/FileEventStream.h"

// Translates one batch of raw events (path, flags, id in the stream's order) into records:
// rename halves and clone source and copy joined, ".DS_Store" left out, new and moved-in
// folders given the folder-placeholder flag, lost events reported.
std::vector<KQFileSystemEventObject> KQTranslateFileEvents(size_t numEvents, const std::string* paths,
                                                           const uint32_t* flags, const uint64_t* ids);
// The stream's callback: translates the batch and hands it to the receiver of the operation
// given as info (nothing without one), also when no record was made.
void KQFSEventStreamCallback(const void* stream, void* info, size_t numEvents, const std::string* paths,
                             const uint32_t* flags, const uint64_t* ids);
// Index of the first unconsumed copy of a clone (created + file + cloned, not ".DS_Store") at or
// after first, or -1. The copy and later events of the source or copy path are marked consumed.
int64_t KQFSEventFindCloneTarget(int32_t* consumed, size_t first, size_t numEvents, const uint32_t* flags,
                                 const std::string* paths, const char* sourcePath);

// Runs one event stream over the watched folders on the thread of the operation queue that
// starts it, until cancelled. Batches are handled on that thread's run loop, one at a time.
class KQWatchFileSystemOperation : public platform::Operation {
public:
    // Latency and creation flags of the stream: no defer, watch root, ignore self, file events.
    static constexpr double kLatency = 1.0;
    static constexpr uint32_t kCreationFlags = 0x1E;

    KQWatchFileSystemOperation(std::vector<std::string> watchPaths, FileEventReceiver* manager);
    ~KQWatchFileSystemOperation() override;

    void start() override;
    void cancel() override;

    const std::vector<std::string>& watchPaths() const { return watchPaths_; }
    FileEventReceiver* fsManager() const { return fsManager_; }
    void setFsManager(FileEventReceiver* manager) { fsManager_ = manager; }
    const std::string& watchPath() const { return watchPath_; }
    void setWatchPath(const std::string& path) { watchPath_ = path; }
    bool isConcurrent() const { return isConcurrent_; }
    void setIsConcurrent(bool v) { isConcurrent_ = v; }

    // Whether the running stream drops this process's own changes.
    bool ignoresSelf() const;
    // Whether the caller runs on the thread that runs the stream (and handles its batches).
    bool isOnStreamThread() const;
    // Waits until start() has returned (stream torn down) or never ran; false at the time-out.
    bool waitUntilTornDown(std::chrono::milliseconds timeout);

private:
    void finish();
    std::vector<std::string> watchPaths_;
    FileEventReceiver* fsManager_ = nullptr;
    std::string watchPath_;
    bool isConcurrent_ = false;

    mutable std::mutex mutex_;
    std::condition_variable tornDownCv_;
    std::shared_ptr<platform::RunLoop> mCurrentRunLoop_;
    std::thread::id streamThread_;
    bool started_ = false;
    bool tornDown_ = false;
    bool ignoresSelf_ = false;
};
