/*
 * Checks which observers a notification reaches, in what order and on which thread, and what
 * removal guarantees. Observers are matched by name and by object address, and each test records
 * the calls in local variables that the callbacks capture by reference. Those locals must outlive
 * every callback, which makes removal the central promise: once removeObserver returns, no call is
 * running or still to come. Other tests remove observers from inside a callback and while other
 * threads are posting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/RunLoopFor.h"

using namespace platform;
using namespace std::chrono_literals;

TEST(NotificationCenter, DeliversByNameAndObject) {
    NotificationCenter center;
    int objA = 0, objB = 0;
    std::vector<std::string> calls;
    // Builds an observer that logs its tag, the name and one payload value. The tag is copied
    // because the argument is gone by the time the observer runs, while calls is shared by
    // reference.
    auto observe = [&](const std::string& tag) {
        return [&, tag](const Notification& n) {
            calls.push_back(tag + ":" + n.name + ":" + n.userInfo.at("k").stringValue());
        };
    };
    center.addObserver("Changed", nullptr, observe("anyChanged"));
    center.addObserver("Changed", &objA, observe("aChanged"));
    // An empty name matches every name, just as a null object matches every object.
    center.addObserver("", nullptr, observe("everything"));
    center.addObserver("", &objB, observe("allOfB"));
    center.addObserver("Other", nullptr, observe("other"));

    struct Case {
        std::string name;
        const void* object;
        std::vector<std::string> expected;
    };
    // Expected calls are in the order of registration. A post without an object does not reach
    // observers bound to one, so the third case lacks both aChanged and allOfB.
    std::vector<Case> cases = {
        {"Changed", &objA, {"anyChanged:Changed:v", "aChanged:Changed:v", "everything:Changed:v"}},
        {"Changed", &objB, {"anyChanged:Changed:v", "everything:Changed:v", "allOfB:Changed:v"}},
        {"Changed", nullptr, {"anyChanged:Changed:v", "everything:Changed:v"}},
        {"Other", nullptr, {"everything:Other:v", "other:Other:v"}},
        {"Unknown", &objA, {"everything:Unknown:v"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        center.post(c.name, c.object, {{"k", Value("v")}});
        EXPECT_EQ(calls, c.expected);
    }
}

TEST(NotificationCenter, ObserverRemovedDuringAPostIsNotCalled) {
    NotificationCenter center;
    std::vector<std::string> calls;
    // Declared before the callbacks and captured by reference, because each token is known only
    // after addObserver returns.
    NotificationCenter::ObserverToken second = 0, self = 0;
    center.addObserver("N", nullptr, [&](const Notification&) {
        calls.push_back("first");
        center.removeObserver(second);
    });
    second = center.addObserver("N", nullptr, [&](const Notification&) { calls.push_back("second"); });
    self = center.addObserver("N", nullptr, [&](const Notification&) {
        calls.push_back("self");
        center.removeObserver(self);  // removing itself while running is fine
    });
    center.post("N");
    center.post("N");
    // The first post runs "first", which removes "second" before its turn, and then "self", which
    // removes itself. The second post finds only "first", whose repeated removal of the same token
    // has no effect.
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "self", "first"}));
}

TEST(NotificationCenter, RemovalFromAnotherThreadWaitsOutRunningCalls) {
    NotificationCenter center;
    std::atomic<bool> removed{false};
    std::atomic<bool> calledAfterRemoval{false};
    std::atomic<int> calls{0};
    auto token = center.addObserver("Tick", nullptr, [&](const Notification&) {
        // The flag is checked on entry and again after the sleep, so both a call begun after the
        // removal and one still running through it are caught. The sleep makes overlap with the
        // removal likely.
        if (removed) calledAfterRemoval = true;
        ++calls;
        std::this_thread::sleep_for(100us);
        if (removed) calledAfterRemoval = true;
    });
    std::atomic<bool> stop{false};
    std::vector<std::thread> posters;
    for (int i = 0; i < 3; ++i) {
        posters.emplace_back([&] {
            while (!stop) center.post("Tick");
        });
    }
    // Waits until at least 20 calls have happened, so the removal meets busy posters; the deadline
    // keeps a failure from hanging.
    auto end = std::chrono::steady_clock::now() + 30s;
    while (calls.load() < 20 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    center.removeObserver(token);
    // Set only after removeObserver has returned, so a callback that sees it has outlived the
    // removal.
    removed = true;
    // Posting goes on for a while after the removal.
    int before = calls.load();
    // The posters keep posting during this time, which gives a late call the chance to change the
    // count.
    std::this_thread::sleep_for(50ms);
    stop = true;
    for (auto& p : posters) p.join();
    EXPECT_GE(before, 20);
    EXPECT_FALSE(calledAfterRemoval.load());
    EXPECT_EQ(calls.load(), before);
}

TEST(NotificationCenter, RemovesAllObserversOfAnOwner) {
    NotificationCenter center;
    int owner = 0, other = 0;
    std::vector<std::string> calls;
    center.addObserver("A", nullptr, [&](const Notification&) { calls.push_back("ownerA"); }, &owner);
    center.addObserver("B", nullptr, [&](const Notification&) { calls.push_back("ownerB"); }, &owner);
    center.addObserver("A", nullptr, [&](const Notification&) { calls.push_back("otherA"); }, &other);
    // Removes only the owner's observer of B, so the next post of B reaches nobody and the post of
    // A still reaches both owners.
    center.removeObservers(&owner, "B");
    center.post("B");
    center.post("A");
    center.removeObservers(&owner);
    center.post("A");
    EXPECT_EQ(calls, (std::vector<std::string>{"ownerA", "otherA", "otherA"}));
}

TEST(NotificationCenter, PostOnMainThreadArrivesThroughTheMainLoop) {
    // Makes the test's thread the main one, so it can run the main loop itself below.
    Queue::setMainThreadToCurrent();
    auto& center = NotificationCenter::defaultCenter();
    std::thread::id deliveredOn;
    int payload = 0;
    auto token = center.addObserver("Posted.FromWorker", nullptr, [&](const Notification& n) {
        deliveredOn = std::this_thread::get_id();
        payload = static_cast<int>(n.userInfo.at("n").intValue());
        RunLoop::main()->stop();
    });
    // The worker is joined before the loop runs, so the notification has to wait in the main queue
    // until then.
    std::thread([&] { center.postOnMainThread("Posted.FromWorker", nullptr, {{"n", Value(7)}}); }).join();
    EXPECT_EQ(plexo::test::runFor(*RunLoop::main(), 30s), RunLoop::RunResult::Stopped);
    // The default center is shared by the process and the callback refers to locals of this test,
    // so it must not stay registered.
    center.removeObserver(token);
    EXPECT_EQ(deliveredOn, std::this_thread::get_id());
    EXPECT_EQ(payload, 7);
}

TEST(NotificationCenter, ConcurrentAddRemoveAndPost) {
    NotificationCenter center;
    std::atomic<int> calls{0};
    std::atomic<bool> stop{false};
    std::thread poster([&] {
        while (!stop) center.post("X", nullptr, {{"i", Value(1)}});
    });
    std::vector<std::thread> churn;
    for (int t = 0; t < 3; ++t) {
        churn.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                // Each observer lives for a moment only, so the number of calls is left to chance
                // and is not checked. What counts is that adding and removing can overlap with
                // posting.
                auto token = center.addObserver("X", nullptr, [&](const Notification&) { ++calls; });
                center.removeObserver(token);
            }
        });
    }
    // The poster is stopped only after the adding threads are done, so posts go on throughout
    // their work.
    for (auto& c : churn) c.join();
    stop = true;
    poster.join();
    // Nothing is left to call.
    int before = calls.load();
    center.post("X");
    EXPECT_EQ(calls.load(), before);
}
