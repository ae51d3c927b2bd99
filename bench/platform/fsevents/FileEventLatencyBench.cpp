// Time from a change on disk to its delivery by the stream (no-defer, zero latency).
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/fsevents/FileEventStream.h"
#include "tests/support/TempHome.h"

using namespace platform;
using namespace std::chrono_literals;

// Creates one new file per iteration in a temporary directory and times how long the stream takes
// to report that path, with the backend chosen by the benchmark argument. The loop and the
// stream's callback share wanted and seen under one mutex: the loop names the path it expects,
// makes the change, then sleeps on the condition variable until the callback has found a match.
static void BM_ChangeToDelivery(benchmark::State& state) {
    auto backend = static_cast<FileEventStream::Backend>(state.range(0));
    plexo::test::TempDir dir("plexo-fsev-bench");
    std::mutex mutex;
    std::condition_variable cv;
    std::string wanted;
    bool seen = false;
    FileEventStream stream({dir.path().string()}, 0.0,
                           file_event::kCreateFileEvents | file_event::kCreateNoDefer,
                           [&](const std::vector<FileEvent>& batch) {
                               std::lock_guard lock(mutex);
                               for (const auto& e : batch) {
                                   if (e.path == wanted) seen = true;
                               }
                               cv.notify_all();
                           },
                           backend);
    if (auto err = stream.start()) {
        state.SkipWithError(err->description().c_str());
        return;
    }
    int n = 0;
    for (auto _ : state) {
        std::string path = (dir.path() / ("f" + std::to_string(n++))).string();
        {
            std::lock_guard lock(mutex);
            // Set before the file exists, since its event may arrive before open returns. Clearing
            // seen keeps the previous iteration's match from ending this wait at once.
            wanted = path;
            seen = false;
        }
        int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
        std::unique_lock lock(mutex);
        // The predicate is tested before sleeping, so a notification sent before this point is not
        // lost.
        if (!cv.wait_for(lock, 5s, [&] { return seen; })) {
            state.SkipWithError("event not delivered within 5 s");
            break;
        }
    }
    stream.stop();
}
BENCHMARK(BM_ChangeToDelivery)
    ->Arg(static_cast<int>(FileEventStream::Backend::Fanotify))
    ->Arg(static_cast<int>(FileEventStream::Backend::Inotify))
    ->ArgName("backend")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
