/*
 * Checks the dispatch layer: serial, concurrent and main queues, delayed blocks, groups,
 * semaphores, work items and timer sources. The blocks mostly write to locals captured by
 * reference, so a test has to know they are finished before it reads or drops those locals. It
 * does so with an empty sync() or barrierSync(), a semaphore or a group wait. Tests of the main
 * queue first make their own thread the main one and run its blocks with drainMain(). Short sleeps
 * give a wrong block time to show itself, while the waits of several seconds are only upper
 * limits.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/dispatch/Queue.h"

using namespace platform;
using namespace std::chrono_literals;

TEST(Queue, SerialQueueRunsBlocksOneAtATimeInOrder) {
    auto q = Queue::create("test.serial");
    std::vector<int> order;
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    for (int i = 0; i < 200; ++i) {
        q->async([&, i] {
            // fetch_add returns the value from before, so anything but 0 means another block is
            // still inside.
            if (inside.fetch_add(1) != 0) overlap = true;
            // A plain vector without a lock: this relies on the serial queue running one block at
            // a time.
            order.push_back(i);
            inside.fetch_sub(1);
        });
    }
    // Queued behind the 200 blocks, so its return means that they have all run and order can be
    // read here.
    q->sync([] {});
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
    EXPECT_FALSE(overlap);
    EXPECT_EQ(q->label(), "test.serial");
}

TEST(Queue, ConcurrentQueueRunsBlocksAtOnceAndBarrierRunsAlone) {
    auto q = Queue::create("test.concurrent", Queue::Kind::Concurrent);
    std::atomic<int> inside{0};
    std::atomic<int> maxInside{0};
    std::atomic<bool> barrierShared{false};
    std::atomic<int> afterBarrierStartedEarly{0};
    std::atomic<bool> barrierDone{false};
    auto work = [&] {
        int now = inside.fetch_add(1) + 1;
        int m = maxInside.load();
        // Raises the maximum without a lock. When the exchange fails, m is reloaded with the
        // current value: with now = 3 and another thread having just stored 4, the loop ends and 4
        // stays.
        while (now > m && !maxInside.compare_exchange_weak(m, now)) {}
        // Long enough for other workers to get inside at the same time.
        std::this_thread::sleep_for(20ms);
        inside.fetch_sub(1);
    };
    for (int i = 0; i < 8; ++i) q->async(work);
    // Looks for earlier blocks that are still inside. The later blocks do not touch inside; they
    // check for themselves that barrierDone is set.
    q->barrierAsync([&] {
        if (inside.load() != 0) barrierShared = true;
        std::this_thread::sleep_for(20ms);
        if (inside.load() != 0) barrierShared = true;
        barrierDone = true;
    });
    for (int i = 0; i < 8; ++i) {
        q->async([&] {
            if (!barrierDone) afterBarrierStartedEarly++;
        });
    }
    // Waits for both batches and the barrier between them, so the counters are final.
    q->barrierSync([] {});
    EXPECT_GT(maxInside.load(), 1);
    EXPECT_FALSE(barrierShared);
    EXPECT_EQ(afterBarrierStartedEarly.load(), 0);
}

TEST(Queue, QueueCarryingItselfAsKeyIsRecognisedFromItsOwnBlocksOnly) {
    auto a = Queue::create("test.a");
    auto b = Queue::create("test.b");
    // The queue's own address serves as both key and value, so a block can ask whether it runs on
    // this very queue.
    a->setSpecific(a.get(), a.get());
    // The test's thread is not running a block of the queue, so it finds nothing under the key.
    EXPECT_EQ(Queue::currentSpecific(a.get()), nullptr);
    void* seenOnA = nullptr;
    void* seenOnB = nullptr;
    std::shared_ptr<Queue> current;
    a->sync([&] {
        seenOnA = Queue::currentSpecific(a.get());
        current = Queue::current();
    });
    b->sync([&] { seenOnB = Queue::currentSpecific(a.get()); });
    EXPECT_EQ(seenOnA, a.get());
    EXPECT_EQ(seenOnB, nullptr);
    EXPECT_EQ(current, a);
    // Setting null takes the value away again.
    a->setSpecific(a.get(), nullptr);
    a->sync([&] { seenOnA = Queue::currentSpecific(a.get()); });
    EXPECT_EQ(seenOnA, nullptr);
}

// On a queue of its own and on the main queue (whose delays wait on the shared timer thread):
// a block due sooner overtakes those due later, even one added after a far one.
TEST(Queue, AfterRunsInDeadlineOrder) {
    // Lets drainMain() below run the main queue's blocks on this thread.
    Queue::setMainThreadToCurrent();
    for (bool onMain : {false, true}) {
        struct Seen {
            std::mutex m;
            std::vector<int> order;
        };
        auto seen = std::make_shared<Seen>();  // the far block may outlive the test
        auto record = [seen](int v) {
            return [seen, v] {
                std::lock_guard<std::mutex> lock(seen->m);
                seen->order.push_back(v);
            };
        };
        auto count = [seen] {
            std::lock_guard<std::mutex> lock(seen->m);
            return seen->order.size();
        };
        auto q = onMain ? Queue::main() : Queue::create("test.after");
        // Due long after the test is over, so 9 must not appear in the result.
        q->after(30s, record(9));
        std::this_thread::sleep_for(50ms);  // the timers wait for the far block now
        // Added out of order on purpose. The two blocks of 60 ms keep the order in which they were
        // added, 3 before 4.
        q->after(60ms, record(3));
        q->after(20ms, record(1));
        q->after(40ms, record(2));
        q->after(60ms, record(4));
        // Polls until four blocks have run or 10 seconds are over. The main queue's due blocks run
        // only through drainMain(); the other queue runs its own.
        for (auto end = std::chrono::steady_clock::now() + 10s; count() < 4 && std::chrono::steady_clock::now() < end;) {
            if (onMain) Queue::drainMain();
            std::this_thread::sleep_for(2ms);
        }
        std::lock_guard<std::mutex> lock(seen->m);
        EXPECT_EQ(seen->order, (std::vector<int>{1, 2, 3, 4})) << (onMain ? "main queue" : "own queue");
    }
}

TEST(Queue, DelayedBlocksRunOnTheirQueueBesideABusyWorkerAndAfterTheQueueIsReleased) {
    // A concurrent queue with one worker held up: a delayed block still runs on time beside it.
    auto busy = Queue::create("test.after.busy", Queue::Kind::Concurrent);
    Semaphore release, ranBeside;
    // Occupies one worker until release is signalled, which happens only after the delayed block
    // has been seen to run.
    busy->async([&] { release.wait(); });
    std::shared_ptr<Queue> seenOn;
    busy->after(20ms, [&] {
        seenOn = Queue::current();
        ranBeside.signal();
    });
    EXPECT_TRUE(ranBeside.wait(5s));
    EXPECT_EQ(seenOn, busy);
    release.signal();
    busy->barrierSync([] {});  // the held block is done with the semaphore

    // A serial queue runs a due block only after the one it is running.
    auto serial = Queue::create("test.after.serial");
    std::atomic<bool> firstDone{false};
    std::atomic<bool> orderKept{false};
    Semaphore second;
    serial->async([&] {
        std::this_thread::sleep_for(60ms);
        firstDone = true;
    });
    // Due after 10 ms while the first block runs for 60 ms, so it sees firstDone only if the queue
    // made it wait.
    serial->after(10ms, [&] {
        orderKept = firstDone.load();
        second.signal();
    });
    ASSERT_TRUE(second.wait(5s));
    EXPECT_TRUE(orderKept.load());

    // Nobody holds the queue any more: its delayed block runs all the same.
    Semaphore orphan;
    // The returned pointer is gone at the end of this statement, so the pending block alone has to
    // keep the queue going.
    Queue::create("test.after.orphan")->after(10ms, [&] { orphan.signal(); });
    EXPECT_TRUE(orphan.wait(5s));
}

TEST(Queue, SuspendHoldsBlocksUntilResume) {
    auto q = Queue::create("test.suspend");
    std::atomic<int> ran{0};
    q->suspend();
    q->async([&] { ran++; });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ran.load(), 0);
    // Must come before the sync(), whose block would otherwise be held back by the suspended queue
    // as well.
    q->resume();
    q->sync([] {});
    EXPECT_EQ(ran.load(), 1);
}

TEST(Queue, MainQueueRunsOnlyWhenDrainedAndWakesTheLoop) {
    Queue::setMainThreadToCurrent();
    std::atomic<int> wakes{0};
    Queue::setMainWaker([&] { wakes++; });
    // Needs no atomic: the block that changes it runs on this thread, inside drainMain().
    int ran = 0;
    // Joined at once, so the block is certainly queued, and still has not run, when the next line
    // looks.
    std::thread([&] { Queue::main()->async([&] { ran++; }); }).join();
    EXPECT_EQ(ran, 0);
    EXPECT_GE(wakes.load(), 1);
    EXPECT_EQ(Queue::drainMain(), 1);
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(Queue::isMainThread());
    bool onMain = false;
    std::thread([&] { onMain = Queue::isMainThread(); }).join();
    EXPECT_FALSE(onMain);
    // The waker refers to the local wakes, so it has to be removed before the test returns.
    Queue::setMainWaker(nullptr);
}

TEST(Group, WaitNotifyAndTimeout) {
    Group g;
    auto q = Queue::create("test.group", Queue::Kind::Concurrent);
    std::atomic<int> sum{0};
    // 1 to 10 add up to 55; a block that was lost or run twice would change the sum.
    for (int i = 1; i <= 10; ++i) g.async(q, [&, i] { sum += i; });
    Semaphore notified;
    g.notify(q, [&] { notified.signal(); });
    EXPECT_TRUE(g.wait(5s));
    EXPECT_EQ(sum.load(), 55);
    EXPECT_TRUE(notified.wait(5s));

    // Entered by hand with no block behind it: the wait must time out until leave() balances it,
    // after which even a wait of 0 ms succeeds.
    g.enter();
    EXPECT_FALSE(g.wait(30ms));
    g.leave();
    EXPECT_TRUE(g.wait(0ms));
}

TEST(Semaphore, CountsAndTimesOut) {
    // Starts with one count: the first wait takes it at once, the second finds none and times out.
    Semaphore s(1);
    EXPECT_TRUE(s.wait(0ms));
    EXPECT_FALSE(s.wait(20ms));
    std::thread([&] { s.signal(); }).detach();
    EXPECT_TRUE(s.wait(5s));
}

TEST(WorkItem, CancelledBeforeRunNeverRuns) {
    auto q = Queue::create("test.work");
    std::atomic<int> ran{0};
    auto keep = WorkItem::create([&] { ran++; });
    // Adds 100 where the kept item adds 1, so the final sum tells which of them ran.
    auto drop = WorkItem::create([&] { ran += 100; });
    drop->dispatchAfter(q, 30ms);
    keep->dispatch(q);
    // The item is already waiting out its 30 ms here. The sleep of 80 ms below goes past that
    // time, so a cancel without effect would show.
    drop->cancel();
    std::this_thread::sleep_for(80ms);
    q->sync([] {});
    EXPECT_EQ(ran.load(), 1);
    EXPECT_TRUE(drop->isCancelled());
    keep->perform();  // at most once
    EXPECT_EQ(ran.load(), 1);
}

TEST(TimerSource, RepeatsUntilCancelled) {
    auto q = Queue::create("test.timer");
    auto t = TimerSource::create(q);
    std::atomic<int> fires{0};
    Semaphore three;
    t->setTimer(5ms, 10ms);
    t->setEventHandler([&] {
        if (++fires == 3) three.signal();
    });
    t->resume();
    ASSERT_TRUE(three.wait(5s));
    t->cancel();
    // Lets a fire that was under way at the cancel finish first, so the count taken next must not
    // rise any more.
    q->sync([] {});
    int seen = fires.load();
    std::this_thread::sleep_for(50ms);
    q->sync([] {});
    EXPECT_EQ(fires.load(), seen);
}

TEST(TimerSource, HandlerRunsOnItsQueueAndKeepsThePeriodWhileOtherBlocksRun) {
    auto q = Queue::create("test.timer.queue", Queue::Kind::Concurrent);
    auto t = TimerSource::create(q);
    std::atomic<int> fires{0};
    std::atomic<bool> onQueue{true};
    Semaphore five;
    t->setTimer(Duration::zero(), 10ms);
    t->setEventHandler([&] {
        if (Queue::current() != q) onQueue = false;
        if (++fires == 5) five.signal();
    });
    t->resume();
    // Gives the queue other work to mix with the fires; each fire still has to find itself on q.
    for (int i = 0; i < 20; ++i) q->async([] { std::this_thread::sleep_for(2ms); });
    ASSERT_TRUE(five.wait(5s));
    t->cancel();
    EXPECT_TRUE(onQueue.load());
}

TEST(TimerSource, OnAnIdleConcurrentQueueFiresRunOnOneWorkerOneAtATime) {
    // The worker that ran a fire keeps the watch for the next one, and a handler slower than
    // the period is never run twice at once.
    auto q = Queue::create("test.timer.one", Queue::Kind::Concurrent);
    auto t = TimerSource::create(q);
    std::mutex m;
    std::set<std::thread::id> workers;
    std::atomic<int> fires{0}, inside{0};
    std::atomic<bool> overlapped{false};
    Semaphore six;
    t->setTimer(Duration::zero(), 5ms);
    t->setEventHandler([&] {
        if (inside.fetch_add(1) != 0) overlapped = true;
        {
            std::lock_guard lock(m);
            workers.insert(std::this_thread::get_id());
        }
        // fires is read before it is raised, so the handler is slow at counts 0, 2 and 4: 12 ms
        // against a period of 5 ms, which makes the next fire due while this one is still running.
        if (fires % 2 == 0) std::this_thread::sleep_for(12ms);
        inside.fetch_sub(1);
        if (++fires == 6) six.signal();
    });
    t->resume();
    ASSERT_TRUE(six.wait(5s));
    t->cancel();
    // Waits for a handler still running, so the set of workers and the flag are final before they
    // are read.
    q->barrierSync([] {});
    EXPECT_FALSE(overlapped.load());
    std::lock_guard lock(m);
    EXPECT_EQ(workers.size(), 1u);
}

TEST(TimerSource, ZeroIntervalFiresOnce) {
    auto q = Queue::create("test.once");
    auto t = TimerSource::create(q);
    std::atomic<int> fires{0};
    // An interval of zero means no repetition: after 60 ms the count must still be 1.
    t->setTimer(5ms, Duration::zero());
    t->setEventHandler([&] { fires++; });
    t->resume();
    std::this_thread::sleep_for(60ms);
    q->sync([] {});
    EXPECT_EQ(fires.load(), 1);
}

TEST(QueueDeathTest, SyncOnTheSerialQueueRunningTheCallerAborts) {
    // Runs the death test in a freshly started process instead of a bare fork, which matters
    // because queues have worker threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto q = Queue::create("test.deadlock");
    // The inner sync() waits for a block that cannot start until the outer one ends. The queue
    // must notice this and abort with a message containing "deadlock" instead of hanging.
    EXPECT_DEATH(q->sync([&] { q->sync([] {}); }), "deadlock");
}
