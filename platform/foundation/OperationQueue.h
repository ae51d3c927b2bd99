#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/BlockOperation.h"
#include "platform/foundation/Operation.h"

namespace platform {

namespace detail {
struct OperationQueueState;
}

// Runs operations on threads of its own, at most maxConcurrentOperationCount at a time
// (1 = serial, in priority then submission order). An operation starts once it is ready (its
// dependencies finished) and holds its slot until it is finished, so an asynchronous operation
// counts until it reports finishing. Finished operations leave the queue; the release hook then
// sees each one so its owner can free what it held.
class OperationQueue {
public:
    static constexpr int kDefaultMaxConcurrentOperationCount = -1;  // as many as are ready

    explicit OperationQueue(const std::string& name = "");
    // A serial queue whose operations run on the main thread, through the main dispatch queue.
    static OperationQueue& main();
    // Pending operations are cancelled; running ones finish on their threads.
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    std::string name() const;
    void setName(const std::string& name);

    int maxConcurrentOperationCount() const;
    void setMaxConcurrentOperationCount(int count);

    // An operation belongs to one queue at most: adding one that is already in a queue is
    // refused (with a message on standard error).
    void addOperation(const std::shared_ptr<Operation>& operation);
    void addOperations(const std::vector<std::shared_ptr<Operation>>& operations, bool waitUntilFinished = false);
    std::shared_ptr<BlockOperation> addOperationWithBlock(std::function<void()> block);

    // While suspended no operation starts; running ones go on.
    void setSuspended(bool suspended);
    bool isSuspended() const;

    // Cancels every operation in the queue: those not started finish without running, running
    // ones see isCancelled().
    void cancelAllOperations();

    int operationCount() const;
    std::vector<std::shared_ptr<Operation>> operations() const;

    // True when the queue became empty before the time-out.
    bool waitUntilAllOperationsAreFinished(std::chrono::steady_clock::duration timeout);

    // Called with each operation after it finished and left the queue, on the thread that
    // finished it.
    void setReleaseHook(std::function<void(const std::shared_ptr<Operation>&)> hook);

private:
    std::shared_ptr<detail::OperationQueueState> state_;
};

}  // namespace platform
