/*
 * Checks how operations move through queues: how many run at once, in what order they start, and
 * what suspension, cancellation and dependencies do to them. Operations report progress through
 * atomics or mutex-guarded lists, and the tests poll these or wait on the queue. A gate holds
 * operations inside their blocks, so that a state can be inspected before it passes. All waits
 * have an upper bound, so a stuck operation shows up as a failed expectation and not as a hang.
 * Suspending a queue while it is filled makes the starting order predictable.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/RunLoopFor.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

// An upper bound for waits that normally end much sooner; it is reached only when something is
// stuck.
constexpr auto kLong = 30s;

// A gate operations wait at until the test opens it (bounded).
class Gate {
public:
    // The flag changes under the mutex, so a waiter cannot miss it between its check and going to
    // sleep. The gate never closes again, so later arrivals pass straight through.
    void open() {
        {
            std::lock_guard<std::mutex> lock(m_);
            open_ = true;
        }
        cv_.notify_all();
    }
    // Returns false if the gate is still closed after the time limit. The predicate covers both
    // spurious wakeups and a gate opened before the wait began.
    bool wait() {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, kLong, [&] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Polls a condition until it holds or the time is up. The condition is tested before the clock, so
// one that already holds succeeds whatever the timeout.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = 30s) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Counts how many run at once.
struct Concurrency {
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    void enter() {
        // fetch_add returns the old value, so one is added to count the caller too.
        int now = inside.fetch_add(1) + 1;
        int m = most.load();
        // Raises the maximum without a lock. A failed exchange reloads m, and the loop ends once
        // another thread has stored a value at least as high: with now at 3 and most moved from 2
        // to 4, nothing is written.
        while (now > m && !most.compare_exchange_weak(m, now)) {
        }
    }
    void leave() { inside.fetch_sub(1); }
};

// Finishes when the test says so, long after start() returned.
class LaterOperation : public Operation {
public:
    // Returns without finishing, which leaves the operation executing until finishNow() is called.
    // If it was cancelled beforehand, it goes straight to finished and never executes.
    void start() override {
        if (isCancelled()) {
            setIsFinished(true);
            return;
        }
        setIsExecuting(true);
        // Set after the executing state, so a test that sees started can rely on isExecuting().
        started = true;
    }
    // Leaves the executing state before reporting finished, so nobody sees an operation that is
    // both. May be called from any thread.
    void finishNow() {
        setIsExecuting(false);
        setIsFinished(true);
    }
    std::atomic<bool> started{false};
};

}  // namespace

TEST(OperationQueue, RunsAtMostItsWidthAtOnceAndReachesIt) {
    struct Case {
        int width;
        int operations;
        int expected;
    };
    // More operations than slots in the first two cases, so the limit has to hold some back. With
    // the default width all 8 are expected to run together.
    for (auto c : {Case{1, 4, 1}, Case{3, 9, 3}, Case{OperationQueue::kDefaultMaxConcurrentOperationCount, 8, 8}}) {
        SCOPED_TRACE(c.width);
        OperationQueue queue("test.width");
        queue.setMaxConcurrentOperationCount(c.width);
        EXPECT_EQ(queue.maxConcurrentOperationCount(), c.width);
        Concurrency conc;
        Gate gate;
        std::mutex orderMutex;
        std::vector<int> order;
        for (int i = 0; i < c.operations; ++i) {
            queue.addOperationWithBlock([&, i] {
                conc.enter();
                {
                    std::lock_guard<std::mutex> lock(orderMutex);
                    order.push_back(i);
                }
                // Keeps every started operation inside, so the count climbs to the real width and
                // stays there until the gate opens.
                gate.wait();
                conc.leave();
            });
        }
        ASSERT_TRUE(eventually([&] { return conc.inside.load() == c.expected; }));
        // Waiting and running operations both count: at width 3, three are inside and the queue
        // still reports 9.
        EXPECT_EQ(queue.operationCount(), c.operations);
        gate.open();
        ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(kLong));
        // Read after everything has run, so exceeding the width at any time, even after the gate
        // opened, would show here.
        EXPECT_EQ(conc.most.load(), c.expected);
        EXPECT_EQ(queue.operationCount(), 0);
        ASSERT_EQ(order.size(), static_cast<size_t>(c.operations));
        // Only a serial queue fixes the order; with more slots the blocks may reach the list in
        // any order.
        if (c.width == 1) {
            for (int i = 0; i < c.operations; ++i) EXPECT_EQ(order[i], i);
        }
    }
}

TEST(OperationQueue, SuspendedQueueStartsNothingUntilResumed) {
    OperationQueue queue("test.suspend");
    queue.setMaxConcurrentOperationCount(1);
    Gate gate;
    std::atomic<int> ran{0};
    auto first = queue.addOperationWithBlock([&] {
        gate.wait();
        ++ran;
    });
    // The first operation must be running before the queue is suspended, or it would be held back
    // like the others.
    ASSERT_TRUE(eventually([&] { return first->isExecuting(); }));
    queue.setSuspended(true);
    EXPECT_TRUE(queue.isSuspended());
    std::vector<std::shared_ptr<BlockOperation>> later;
    for (int i = 0; i < 3; ++i) later.push_back(queue.addOperationWithBlock([&] { ++ran; }));
    // The running one goes on while suspended.
    gate.open();
    ASSERT_TRUE(first->waitUntilFinished(kLong));
    // This wait is meant to run out, hence the short limit: three operations are still queued and
    // cannot start.
    EXPECT_FALSE(queue.waitUntilAllOperationsAreFinished(200ms));
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(queue.operationCount(), 3);
    for (auto& op : later) EXPECT_FALSE(op->isExecuting() || op->isFinished());
    queue.setSuspended(false);
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(kLong));
    // One from before the suspension plus the three that were held back.
    EXPECT_EQ(ran.load(), 4);
}

TEST(OperationQueue, CancelAllSkipsWaitingOperationsAndTellsRunningOnes) {
    OperationQueue queue("test.cancel");
    queue.setMaxConcurrentOperationCount(1);
    std::atomic<bool> sawCancel{false};
    std::atomic<int> laterRan{0};
    std::atomic<int> completions{0};
    std::atomic<bool> entered{false};
    auto running = std::make_shared<BlockOperation>();
    // The block gets a raw pointer because a shared one would make the operation own itself and
    // never be freed. The queue and the local variable keep it alive while it runs.
    running->addExecutionBlock([&, op = running.get()] {
        entered = true;
        // The block ends on cancellation or at the deadline, and records which of the two it was.
        auto end = std::chrono::steady_clock::now() + kLong;
        while (!op->isCancelled() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
        sawCancel = op->isCancelled();
    });
    queue.addOperation(running);
    std::vector<std::shared_ptr<BlockOperation>> waiting;
    for (int i = 0; i < 5; ++i) {
        auto op = BlockOperation::create([&] { ++laterRan; });
        op->setCompletionBlock([&] { ++completions; });
        queue.addOperation(op);
        waiting.push_back(op);
    }
    // Inside its block: a cancel between executing and the block would skip the block.
    ASSERT_TRUE(eventually([&] { return entered.load(); }));
    queue.cancelAllOperations();
    // Cancelled operations still have to finish and leave the queue, otherwise this wait would run
    // out.
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(kLong));
    EXPECT_TRUE(sawCancel.load());
    EXPECT_EQ(laterRan.load(), 0);
    // The completion block runs for a cancelled operation too, although its main block was
    // skipped: 0 blocks but 5 completions.
    EXPECT_EQ(completions.load(), 5);
    for (auto& op : waiting) {
        EXPECT_TRUE(op->isCancelled());
        EXPECT_TRUE(op->isFinished());
        EXPECT_FALSE(op->isExecuting());
    }
}

TEST(OperationQueue, CompletionActionAndObserversFollowTheStateChanges) {
    OperationQueue queue("test.completion");
    auto op = std::make_shared<BlockOperation>();
    op->setName("worker");
    EXPECT_EQ(op->name(), "worker");
    std::mutex m;
    std::vector<std::string> events;
    auto record = [&](const std::string& e) {
        std::lock_guard<std::mutex> lock(m);
        events.push_back(e);
    };
    op->addExecutionBlock([&] { record("main"); });
    // Records whether the operation already counts as finished when its completion block runs. The
    // raw pointer again avoids an operation that owns itself.
    op->setCompletionBlock([&, raw = op.get()] { record(raw->isFinished() ? "completion finished" : "completion early"); });
    // One observer receives the changes of both states, so entering and leaving execution are told
    // apart by asking the operation.
    auto token = op->addObserver([&](Operation& o, Operation::Change change) {
        if (change == Operation::Change::Executing) record(o.isExecuting() ? "executing" : "not executing");
        if (change == Operation::Change::Finished) record("finished");
    });
    queue.addOperation(op);
    ASSERT_TRUE(op->waitUntilFinished(kLong));
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(kLong));
    op->removeObserver(token);
    std::lock_guard<std::mutex> lock(m);
    // The completion block comes before the observers hear of the finish, yet isFinished() is
    // already true inside it.
    EXPECT_EQ(events, (std::vector<std::string>{"executing", "main", "not executing", "completion finished", "finished"}));
}

TEST(OperationQueue, AsynchronousOperationHoldsItsSlotUntilItReportsFinishing) {
    OperationQueue queue("test.async");
    queue.setMaxConcurrentOperationCount(1);
    auto later = std::make_shared<LaterOperation>();
    std::atomic<bool> nextSawFinished{false};
    std::atomic<bool> nextRan{false};
    queue.addOperation(later);
    // The only slot is taken by the operation above, so this block can run only after that one
    // reports its finish.
    queue.addOperationWithBlock([&] {
        nextSawFinished = later->isFinished();
        nextRan = true;
    });
    ASSERT_TRUE(eventually([&] { return later->started.load(); }));
    EXPECT_TRUE(later->isExecuting());
    EXPECT_FALSE(later->isFinished());
    // start() has long returned, but the first operation is still counted because it has not
    // finished.
    EXPECT_EQ(queue.operationCount(), 2);
    // Finish from an unrelated thread, as a network completion would.
    std::thread([&] { later->finishNow(); }).join();
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(kLong));
    EXPECT_TRUE(nextRan.load());
    EXPECT_TRUE(nextSawFinished.load());
    EXPECT_FALSE(later->isExecuting());
}

TEST(OperationQueue, ReleaseHookSeesEachOperationAfterItLeftTheQueue) {
    OperationQueue queue("test.release");
    std::mutex m;
    std::vector<std::string> released;
    std::atomic<bool> stillListed{false};
    queue.setReleaseHook([&](const std::shared_ptr<Operation>& op) {
        // By the time the hook runs, the operation must be gone from the queue's list. The same
        // flag is raised if it is not yet finished.
        for (auto& o : queue.operations()) {
            if (o == op) stillListed = true;
        }
        if (!op->isFinished()) stillListed = true;
        std::lock_guard<std::mutex> lock(m);
        released.push_back(op->name());
    });
    std::weak_ptr<Operation> weak;
    {
        // The inner scope drops the test's own references, so afterwards only the queue and its
        // workers can keep the operations alive.
        auto op = BlockOperation::create([] {});
        op->setName("a");
        weak = op;
        queue.addOperation(op);
        auto b = queue.addOperationWithBlock([] {});
        b->setName("b");
    }
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(kLong));
    // Polled, so the test does not depend on the hook having run for both operations by the time
    // the queue reports itself empty.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(m);
        return released.size() == 2;
    }));
    EXPECT_FALSE(stillListed.load());
    // Nothing else holds a finished operation, so it goes away.
    EXPECT_TRUE(eventually([&] { return weak.expired(); }));
}

TEST(OperationQueue, DependenciesOrderOperationsAcrossQueues) {
    OperationQueue first("test.deps.first");
    OperationQueue second("test.deps.second");
    std::mutex m;
    std::vector<std::string> order;
    auto record = [&](const std::string& s) {
        std::lock_guard<std::mutex> lock(m);
        order.push_back(s);
    };
    Gate gate;
    auto a = BlockOperation::create([&] {
        gate.wait();
        record("a");
    });
    auto b = BlockOperation::create([&] { record("b"); });
    auto c = BlockOperation::create([&] { record("c"); });
    // Together these give the single order a, b, c: b waits for a, and c waits for both. Only a
    // lies on the first queue, so finishing there must wake operations on the second.
    c->addDependency(a);
    c->addDependency(b);
    b->addDependency(a);
    EXPECT_FALSE(c->isReady());
    // Added in the reverse of the expected order, and a is held at the gate, so neither queue
    // position nor lucky timing can produce the result.
    second.addOperation(c);
    second.addOperation(b);
    first.addOperation(a);
    gate.open();
    ASSERT_TRUE(first.waitUntilAllOperationsAreFinished(kLong));
    ASSERT_TRUE(second.waitUntilAllOperationsAreFinished(kLong));
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(OperationQueue, HigherPriorityStartsFirstOnASerialQueue) {
    OperationQueue queue("test.priority");
    queue.setMaxConcurrentOperationCount(1);
    // All four must be queued before the first choice is made; otherwise "low" could start simply
    // because it was alone.
    queue.setSuspended(true);
    std::mutex m;
    std::vector<std::string> order;
    auto add = [&](const std::string& name, Operation::QueuePriority p) {
        auto op = BlockOperation::create([&, name] {
            std::lock_guard<std::mutex> lock(m);
            order.push_back(name);
        });
        op->setQueuePriority(p);
        queue.addOperation(op);
    };
    add("low", Operation::QueuePriority::Low);
    add("normal", Operation::QueuePriority::Normal);
    add("high", Operation::QueuePriority::VeryHigh);
    add("normal2", Operation::QueuePriority::Normal);
    queue.setSuspended(false);
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(kLong));
    // Priority decides first, and equal priorities keep the order of adding, so "normal" comes
    // before "normal2".
    EXPECT_EQ(order, (std::vector<std::string>{"high", "normal", "normal2", "low"}));
}

TEST(OperationQueue, ReadinessFollowsDependenciesChangedWhileQueued) {
    OperationQueue queue("test.readiness");
    queue.setMaxConcurrentOperationCount(1);
    queue.setSuspended(true);
    std::mutex m;
    std::vector<std::string> order;
    auto make = [&](const std::string& name) {
        return BlockOperation::create([&, name] {
            std::lock_guard<std::mutex> lock(m);
            order.push_back(name);
        });
    };
    auto first = make("first");
    auto held = make("held");
    auto last = make("last");
    auto blocker = make("blocker");
    for (const auto& op : {first, held, last}) queue.addOperation(op);
    // Ready when queued, then waiting on an operation no queue runs yet.
    held->addDependency(blocker);
    queue.setSuspended(false);
    // Only "held" is left: "last" has overtaken it, so an operation that is not ready does not
    // block the serial queue.
    ASSERT_TRUE(eventually([&] { return queue.operationCount() == 1; }));
    EXPECT_FALSE(held->isExecuting() || held->isFinished());
    OperationQueue other("test.readiness.other");
    // Once the blocker finishes on the other queue, "held" becomes ready and this queue must pick
    // it up without any further call.
    other.addOperation(blocker);
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(kLong));
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order.front(), "first");
    // Together with the size and the two ends, this leaves position 1 for "last", so the order is
    // first, last, blocker, held.
    EXPECT_EQ(order[2], "blocker");
    EXPECT_EQ(order.back(), "held");
}

TEST(OperationQueue, ManyProducersAndCancellationStayConsistent) {
    OperationQueue queue("test.stress");
    queue.setMaxConcurrentOperationCount(4);
    std::atomic<int> ran{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t) {
        producers.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                auto op = BlockOperation::create([&] { ++ran; });
                op->setCompletionBlock([&] { ++finished; });
                queue.addOperation(op);
                // Each producer cancels 10 times, at i = 0, 10, up to 90, and hits whatever is
                // queued then, including the operations of other producers.
                if (i % 10 == 0) queue.cancelAllOperations();
            }
        });
    }
    for (auto& p : producers) p.join();
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(kLong));
    // Every operation completes exactly once, run or cancelled: 4 producers with 100 each. How
    // many blocks ran depends on timing, so only its upper limit is checked.
    EXPECT_EQ(finished.load(), 400);
    EXPECT_LE(ran.load(), 400);
    EXPECT_EQ(queue.operationCount(), 0);
}

TEST(OperationQueue, MainQueueRunsOperationsOnTheMainThreadLoop) {
    Queue::setMainThreadToCurrent();
    auto& queue = OperationQueue::main();
    EXPECT_EQ(queue.maxConcurrentOperationCount(), 1);
    std::vector<int> order;
    std::thread::id ranOn;
    // The worker only queues the operations and is joined before the loop runs. Their blocks run
    // later on this thread, so order and ranOn need no lock.
    std::thread([&] {
        for (int i = 0; i < 3; ++i) queue.addOperationWithBlock([&, i] { order.push_back(i); });
        queue.addOperationWithBlock([&] {
            ranOn = std::this_thread::get_id();
            // Queued last, so the loop stops only after the three numbered operations have run.
            RunLoop::main()->stop();
        });
    }).join();
    EXPECT_EQ(plexo::test::runFor(*RunLoop::main(), kLong), RunLoop::RunResult::Stopped);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(OperationQueue, AnOperationJoinsOneQueueOnly) {
    OperationQueue first("test.one");
    OperationQueue second("test.two");
    // Keeps the operation waiting in the first queue, so the second add meets one that is already
    // queued but has not run.
    first.setSuspended(true);
    auto op = BlockOperation::create([] {});
    first.addOperation(op);
    // Has no effect: the operation stays with the first queue, and the second one's count remains
    // 0.
    second.addOperation(op);
    EXPECT_EQ(first.operationCount(), 1);
    EXPECT_EQ(second.operationCount(), 0);
    first.setSuspended(false);
    ASSERT_TRUE(first.waitUntilAllOperationsAreFinished(kLong));
    EXPECT_TRUE(op->isFinished());
}

// A serial queue's worker goes on with the next ready operation itself; an operation still
// running that adds to its own queue and waits for it is not kept waiting by that.
TEST(OperationQueue, FinishedOperationHandsItsWorkerToTheNextOne) {
    OperationQueue serial("test.same-worker");
    serial.setMaxConcurrentOperationCount(1);
    // With all 50 queued before the start, the worker finds a next operation each time and has no
    // reason to end in between.
    serial.setSuspended(true);
    std::mutex m;
    std::vector<std::thread::id> threads;
    std::vector<int> order;
    for (int i = 0; i < 50; ++i) {
        serial.addOperationWithBlock([&, i] {
            std::lock_guard<std::mutex> lock(m);
            threads.push_back(std::this_thread::get_id());
            order.push_back(i);
        });
    }
    serial.setSuspended(false);
    ASSERT_TRUE(serial.waitUntilAllOperationsAreFinished(kLong));
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
    // The thread ids are equal only if one worker ran all 50, going from each operation to the
    // next.
    for (const auto& id : threads) EXPECT_EQ(id, threads.front());

    OperationQueue wide("test.same-worker.wide");
    // Two slots are needed: the outer operation keeps one while it waits, and the inner one runs
    // in the other. With a single slot the outer wait would last until its time limit.
    wide.setMaxConcurrentOperationCount(2);
    std::atomic<bool> innerRan{false}, outerDone{false};
    wide.addOperationWithBlock([&] {
        auto inner = wide.addOperationWithBlock([&] { innerRan = true; });
        // True only if the inner operation finished within the limit, so outerDone also shows that
        // the wait did not run out.
        outerDone = inner->waitUntilFinished(kLong);
    });
    ASSERT_TRUE(wide.waitUntilAllOperationsAreFinished(kLong));
    EXPECT_TRUE(innerRan.load());
    EXPECT_TRUE(outerDone.load());
}
