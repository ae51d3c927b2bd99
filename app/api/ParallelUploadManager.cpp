/*
 * Sends the parts of a file through a global queue while the caller blocks until their results are
 * counted. The calling thread takes a semaphore slot per part, counts it as issued and queues a
 * task; the task's completion updates a shared record, and the slot is returned afterwards. The
 * first failure stops the loop and raises an abort flag that queued tasks read before sending. The
 * final wait compares completed with issued parts under the record's mutex.
 */
#include "app/api/ParallelUploadManager.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "app/api/ParallelUploadTask.h"
#include "platform/dispatch/Queue.h"

namespace {

// Held through a shared_ptr by the caller and the completions, so it outlives a call that gave up
// at the deadline while parts were still running. The mutex guards the results and counts; abort
// is atomic because tasks read it without the lock.
struct Record {
    std::mutex mutex;
    std::condition_variable ended;
    std::optional<platform::Error> error;
    std::optional<int64_t> failedStatus;
    int64_t completed = 0;
    int64_t issued = 0;
    bool anyFailure = false;
    std::shared_ptr<std::atomic<bool>> abort = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace

std::pair<int64_t, std::optional<platform::Error>> ParallelUploadManager::upload(
    const std::string& uploadUrl, const std::string& parallelKey, const std::string& filePath,
    const std::string& fileName, const std::vector<KQFileSplitInfo>& parts) {
    if (parts.empty()) return {0, std::nullopt};
    auto record = std::make_shared<Record>();
    // Each part ends within its own request bounds; this outer bound only guards against a
    // part that never reports.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(15) * (parts.size() + 1);
    auto slots = std::make_shared<platform::Semaphore>(kMaxPartsInFlight);

    for (const auto& part : parts) {
        {
            std::lock_guard lock(record->mutex);
            if (record->anyFailure) break;
        }
        bool slot = false;
        while (!slot && std::chrono::steady_clock::now() < deadline) slot = slots->wait(std::chrono::seconds(5));
        {
            std::lock_guard lock(record->mutex);
            if (!slot) {
                record->anyFailure = true;
                record->abort->store(true);
                break;
            }
            // A failing part records its failure before it gives its slot back, so a loop woken by
            // that slot sees it here; the unused slot is returned.
            if (record->anyFailure) {  // failed while this part waited for its slot
                slots->signal();
                break;
            }
            ++record->issued;
        }
        auto task = std::make_shared<ParallelUploadTask>(filePath, uploadUrl, fileName, parallelKey, part);
        task->setAbortFlag(record->abort);
        task->setCompletionInvoke([record](int64_t status, const std::optional<platform::Error>& error) {
            std::lock_guard lock(record->mutex);
            // Any status but 200 fails the part, 201 included. Status and error are then kept
            // independently: a 500 without an error, followed by a cancelled part, ends as 500
            // with the cancelled error.
            bool failed = error.has_value() || status != 200;
            if (error && !record->error) record->error = error;
            if (failed && !record->failedStatus) record->failedStatus = status;
            if (failed) {
                record->anyFailure = true;
                record->abort->store(true);  // parts not yet sending stop before they send
            }
            ++record->completed;
            record->ended.notify_all();
        });
        platform::Queue::global()->async([task, slots] {
            task->upload();
            slots->signal();
        });
    }

    std::unique_lock lock(record->mutex);
    while (record->completed < record->issued) {
        // The deadline is 15 minutes per part plus 15, so three parts get 60 minutes. The count is
        // checked again because the last part may finish just as the wait times out.
        if (record->ended.wait_until(lock, deadline) == std::cv_status::timeout && record->completed < record->issued) {
            record->abort->store(true);
            return {record->failedStatus.value_or(0),
                    platform::Error(platform::Error::kURLDomain, platform::URLError::TimedOut,
                                    {{platform::Error::kDescriptionKey, "A part of the upload did not end."}})};
        }
    }
    bool allDone = record->completed == static_cast<int64_t>(parts.size()) && !record->anyFailure;
    int64_t status = allDone ? 200 : record->failedStatus.value_or(0);
    return {status, record->error};
}
