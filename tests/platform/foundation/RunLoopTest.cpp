/*
 * Drives run loops through blocks, timers, main-queue posts and stop requests, and checks which
 * thread the work ran on and why each run ended. A loop belongs to the thread that asks for the
 * current one; other threads reach it through a shared pointer, handed over by a promise where the
 * loop lives on a helper thread. Most runs carry a generous time limit and are expected to end
 * earlier by a stop, so a lost wake-up shows as a wrong result instead of a hang.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"
#include "tests/support/RunLoopFor.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {
// An upper bound for waiting, not a delay: a passing test leaves as soon as the awaited event
// happens.
constexpr auto kLong = 30s;

class RunLoopTest : public ::testing::Test {
protected:
    // Names the thread that runs the test as the main one. The tests that compare RunLoop::main()
    // with the current loop, or run the main queue from here, depend on it.
    void SetUp() override { Queue::setMainThreadToCurrent(); }
};
}  // namespace

TEST_F(RunLoopTest, ThreadLoopRunsPerformedBlocksUntilStoppedFromAnotherThread) {
    std::promise<std::shared_ptr<RunLoop>> loopPromise;
    std::atomic<bool> returned{false};
    std::thread::id loopThread;
    std::thread t([&] {
        // Written before the promise is fulfilled, so the test thread may read it without a lock
        // once get() has returned.
        loopThread = std::this_thread::get_id();
        auto loop = RunLoop::current();
        EXPECT_EQ(loop, RunLoop::current());
        EXPECT_FALSE(loop->isMain());
        loopPromise.set_value(loop);
        EXPECT_EQ(plexo::test::runFor(*loop, kLong), RunLoop::RunResult::Stopped);
        returned = true;
    });
    auto loop = loopPromise.get_future().get();
    std::promise<std::thread::id> ranOn;
    // The helper thread may not have entered its run yet. The block has to run in either case,
    // whether it was queued early or had to wake a waiting loop.
    loop->perform([&] { ranOn.set_value(std::this_thread::get_id()); });
    auto ranFuture = ranOn.get_future();
    ASSERT_EQ(ranFuture.wait_for(kLong), std::future_status::ready);
    EXPECT_EQ(ranFuture.get(), loopThread);
    // Sent only after the block has reported back, so the stop cannot overtake it.
    loop->stop();
    t.join();
    EXPECT_TRUE(returned.load());
}

TEST_F(RunLoopTest, RunForAnswersTimedOutAndAStopSentEarlyEndsTheNextRun) {
    auto loop = RunLoop::current();
    EXPECT_EQ(plexo::test::runFor(*loop, 20ms), RunLoop::RunResult::TimedOut);
    EXPECT_FALSE(loop->isRunning());
    // No run is active here. The stop is remembered, and the next run ends with Stopped instead of
    // waiting out its 30 seconds.
    loop->stop();
    EXPECT_EQ(plexo::test::runFor(*loop, kLong), RunLoop::RunResult::Stopped);
    // The stop was used up by that run.
    EXPECT_EQ(loop->runUntil(RunLoop::Clock::now()), RunLoop::RunResult::TimedOut);
}

TEST_F(RunLoopTest, MainLoopRunsUntilAnotherThreadStopsIt) {
    auto loop = RunLoop::main();
    EXPECT_EQ(RunLoop::current(), loop);
    EXPECT_TRUE(loop->isMain());
    std::atomic<bool> sawRunning{false};
    std::thread stopper([&] {
        // run() below has no deadline of its own. If the loop never reports itself running, this
        // limit still leads to the stop, and the test fails on sawRunning rather than hanging.
        auto end = std::chrono::steady_clock::now() + kLong;
        while (!loop->isRunning() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
        sawRunning = loop->isRunning();
        loop->stop();
    });
    loop->run();
    stopper.join();
    EXPECT_TRUE(sawRunning.load());
}

TEST_F(RunLoopTest, MainLoopDrainsTheMainQueueWhenWokenByAPost) {
    auto loop = RunLoop::main();
    std::vector<int> order;
    std::thread::id ranOn;
    std::thread poster([&] {
        // i is captured by value because the block runs after the counter has moved on. order
        // needs no lock: the blocks run on the loop's thread, which is this test's thread, inside
        // runFor.
        for (int i = 0; i < 5; ++i) Queue::main()->async([&, i] { order.push_back(i); });
        // Posted last, so with the queue's first-in order the five numbers are recorded before the
        // loop is stopped.
        Queue::main()->async([&] {
            ranOn = std::this_thread::get_id();
            EXPECT_TRUE(Queue::isMainThread());
            loop->stop();
        });
    });
    EXPECT_EQ(plexo::test::runFor(*loop, kLong), RunLoop::RunResult::Stopped);
    poster.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(RunLoopTest, OneShotAndRepeatingTimersFireOnTheLoopThread) {
    auto loop = RunLoop::current();
    int oneShot = 0;
    int repeats = 0;
    bool wrongThread = false;
    auto me = std::this_thread::get_id();
    auto once = Timer::scheduled(5ms, false, [&](Timer&) {
        ++oneShot;
        if (std::this_thread::get_id() != me) wrongThread = true;
    });
    auto every = Timer::scheduled(2ms, true, [&](Timer& t) {
        if (std::this_thread::get_id() != me) wrongThread = true;
        // The timer ends itself from inside its own callback on the fifth firing; a further one
        // would raise repeats past the 5 expected below.
        if (++repeats == 5) {
            t.invalidate();
            loop->stop();
        }
    });
    EXPECT_TRUE(every->repeats());
    EXPECT_EQ(plexo::test::runFor(*loop, kLong), RunLoop::RunResult::Stopped);
    // The repeating timer stopped itself; let the one-shot fire if it has not yet.
    if (oneShot == 0) {
        // Five firings 2 ms apart usually outlast the 5 ms one-shot, but nothing guarantees it.
        // This second run gives it another 20 ms and ends through its own timer.
        auto check = Timer::scheduled(20ms, false, [&](Timer&) { loop->stop(); });
        plexo::test::runFor(*loop, kLong);
    }
    EXPECT_EQ(oneShot, 1);
    EXPECT_EQ(repeats, 5);
    // Nothing invalidated this timer by hand: a one-shot becomes invalid by firing.
    EXPECT_FALSE(once->isValid());
    EXPECT_FALSE(every->isValid());
    EXPECT_FALSE(wrongThread);
}

TEST_F(RunLoopTest, InvalidatedTimerNeverFires) {
    auto loop = RunLoop::current();
    std::atomic<int> fired{0};
    auto t = Timer::scheduled(10ms, true, [&](Timer&) { ++fired; });
    // Invalidated from another thread before the loop ever runs.
    std::thread([&] { t->invalidate(); }).join();
    // Keeps the loop running for 50 ms, several times the 10 ms interval, so a timer that had
    // survived would have fired before the stop.
    auto end = Timer::scheduled(50ms, false, [&](Timer&) { loop->stop(); });
    EXPECT_EQ(plexo::test::runFor(*loop, kLong), RunLoop::RunResult::Stopped);
    EXPECT_EQ(fired.load(), 0);
    EXPECT_FALSE(t->isValid());
}

TEST_F(RunLoopTest, TimerScheduledOnAnotherThreadsLoop) {
    std::promise<std::shared_ptr<RunLoop>> loopPromise;
    std::thread t([&] {
        auto loop = RunLoop::current();
        loopPromise.set_value(loop);
        plexo::test::runFor(*loop, kLong);
    });
    auto loop = loopPromise.get_future().get();
    std::promise<void> fired;
    // Scheduled from this thread on the other thread's loop.
    auto timer = Timer::create(std::chrono::milliseconds(10), false, [&](Timer&) { fired.set_value(); });
    timer->schedule(loop);
    EXPECT_EQ(fired.get_future().wait_for(kLong), std::future_status::ready);
    // Without the stop, join would wait until the helper's 30-second run timed out.
    loop->stop();
    t.join();
}
