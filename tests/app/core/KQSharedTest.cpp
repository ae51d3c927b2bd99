/*
 * Checks the shared helpers that other code relies on for threading and storage: running blocks on
 * a queue, a list guarded by a queue, archiving an object's fields as text, and waiting a limited
 * time for a result. The queue tests depend on submission order, using an empty synchronous block
 * to wait for earlier work. The archive tests send one small record through both directions and
 * then show that a refused archive leaves the record as it was. The waiting tests separate a wait,
 * which gives the call up when time runs out, from a poll, which does not.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "app/shared/core/KQBaseCoding.h"
#include "app/shared/core/BlockingCall.h"
#include "app/shared/core/KQQueueHelpers.h"
#include "app/shared/core/KQThreadSafeArray.h"

TEST(KQQueueHelpers, SyncAtQueueRunsInlineWhenAlreadyOnTheQueue) {
    auto q = hCreateQueue("test.guarded");
    std::vector<int> order;
    syncAtQueue(q, [&] {
        order.push_back(1);
        syncAtQueue(q, [&] { order.push_back(2); });  // would deadlock without the key
        order.push_back(3);
    });
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

    // From another queue it submits and waits.
    auto other = hCreateQueue("test.other");
    bool ranOnQ = false;
    // The block runs on the other queue, so the helper must submit to q and wait. That wait is
    // also what makes it sound to write a local variable through a reference.
    other->sync([&] { syncAtQueue(q, [&] { ranOnQ = platform::Queue::current() == q; }); });
    EXPECT_TRUE(ranOnQ);

    // Both helpers must accept a null block without calling it.
    syncAtQueue(q, nullptr);
    asyncAtQueue(q, nullptr);
    std::atomic<bool> asyncRan{false};
    asyncAtQueue(q, [&] { asyncRan = true; });
    // Blocks on q run in order, so this empty one returns only after the asynchronous block before
    // it has run. Without it the check below would be a race.
    q->sync([] {});
    EXPECT_TRUE(asyncRan);
}

TEST(KQThreadSafeArray, ReadsSeeEarlierWritesAndEdgeCases) {
    KQThreadSafeArray<std::string> list;
    EXPECT_FALSE(list.firstObject().has_value());
    list.addObject("a");
    EXPECT_EQ(list.firstObject(), std::optional<std::string>("a"));
    list.addObject("b");
    list.addObject("a");
    // Three objects are stored, so index 3 is one past the end; that gives no value instead of an
    // exception.
    EXPECT_FALSE(list.objectAtIndex(3).has_value());
    EXPECT_EQ(list.objectAtIndex(2), std::optional<std::string>("a"));
    // Every equal object goes, not just the first: a, b, a becomes b alone, which is why index 1
    // is empty afterwards.
    list.removeObject("a");
    EXPECT_EQ(list.firstObject(), std::optional<std::string>("b"));
    EXPECT_FALSE(list.objectAtIndex(1).has_value());
    list.removeObject("zzz");
    EXPECT_EQ(list.objectAtIndex(0), std::optional<std::string>("b"));
    list.removeAllObjects();
    EXPECT_FALSE(list.firstObject().has_value());
}

TEST(KQThreadSafeArray, ConcurrentWritersAndReaders) {
    KQThreadSafeArray<int> list;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Since i stays below 1000, no two threads add the same number: thread 3 at step
                // 10 adds 3010. A removal by value therefore takes out only the thread's own
                // entry.
                list.addObject(t * 1000 + i);
                (void)list.firstObject();
                if (i % 10 == 0) list.removeObject(t * 1000 + i);
            }
        });
    }
    for (auto& th : threads) th.join();
    // Waits until the changes queued by the threads have been carried out, so the count is taken
    // from a settled list.
    list.queue()->barrierSync([] {});
    // Each thread adds 200 numbers and removes the 20 at steps 0, 10 and so on to 190, leaving
    // 180, or 1440 for all eight.
    EXPECT_EQ(list.array().size(), 8u * 180u);
}

namespace {
class ReadOnlyRecord : public KQBaseCoding {
public:
    const char* codingClassName() const override { return "ReadOnlyRecord"; }
    // One routine serves both writing and reading, since the coder gets each member by reference.
    // The names given here are the keys in the archive, and a key not listed is refused on
    // reading.
    void codeFields(Coder& c) override {
        c.field("_readonly", readonly);
        c.field("_isLockedByOther", isLockedByOther);
        c.field("_owner", owner);
        c.field("_count", count);
    }
    bool readonly = false;
    bool isLockedByOther = false;
    std::optional<std::string> owner;
    // Starts at a value other than zero so that a field missing from an archive can be told from
    // one reset to zero.
    int64_t count = 7;
};
}  // namespace

TEST(KQBaseCoding, RoundTripAndMissingFieldsKeepInitialValues) {
    ReadOnlyRecord r;
    r.readonly = true;
    r.owner = "alice\"quoted\"";
    // Needs more than 32 bits, so narrowing in either direction would show.
    r.count = 1LL << 40;
    std::string text = r.encodeWithCoder();
    EXPECT_EQ(text.find(' '), std::string::npos) << text;  // compact
    auto back = KQBaseCoding::unarchive<ReadOnlyRecord>(text);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->readonly);
    EXPECT_FALSE(back->isLockedByOther);
    EXPECT_EQ(back->owner, r.owner);
    EXPECT_EQ(back->count, 1LL << 40);

    // An owner that is not valid UTF-8 gives an archive that still reads back.
    r.owner = "bad\xffowner";
    std::string mended;
    ASSERT_NO_THROW(mended = r.encodeWithCoder());
    // Only readability is required here; the owner's text is not compared, as the invalid byte
    // cannot be expected to survive.
    EXPECT_TRUE(KQBaseCoding::unarchive<ReadOnlyRecord>(mended).has_value()) << mended;

    // The number 1 is accepted for a flag, whereas the text "yes" is refused in the next test.
    auto partial = KQBaseCoding::unarchive<ReadOnlyRecord>(R"({"$class":"ReadOnlyRecord","_readonly":1})");
    ASSERT_TRUE(partial);
    EXPECT_TRUE(partial->readonly);
    EXPECT_EQ(partial->count, 7);
    EXPECT_FALSE(partial->owner.has_value());
}

TEST(KQBaseCoding, RefusesForeignClassesFieldsTypesAndOversizeArchives) {
    // Each entry breaks one rule. Among the numbers, 1.5 is not whole and 18446744073709551615 is
    // 2^64 - 1, too large for a signed 64-bit count; neither may be rounded or wrapped. The last
    // entry is well formed and fails by its size alone.
    const std::string refused[] = {
        "",
        "not json",
        "[1,2]",
        R"({"_readonly":true})",
        R"({"$class":"Other","_readonly":true})",
        R"({"$class":"ReadOnlyRecord","_unknown":1})",
        R"({"$class":"ReadOnlyRecord","_readonly":"yes"})",
        R"({"$class":"ReadOnlyRecord","_owner":5})",
        R"({"$class":"ReadOnlyRecord","_count":1.5})",
        R"({"$class":"ReadOnlyRecord","_count":18446744073709551615})",
        R"({"$class":"ReadOnlyRecord","_owner":")" + std::string(70000, 'x') + "\"}",
    };
    for (const auto& text : refused) {
        ReadOnlyRecord r;
        r.owner = "kept";
        EXPECT_FALSE(r.initWithCoder(text)) << text.substr(0, 80);
        EXPECT_EQ(r.owner, std::optional<std::string>("kept"));
    }
    // A refused archive changes nothing, even when its first fields were fine.
    ReadOnlyRecord r;
    EXPECT_FALSE(r.initWithCoder(R"({"$class":"ReadOnlyRecord","_readonly":true,"_count":"x"})"));
    EXPECT_FALSE(r.readonly);
}

TEST(BlockingCall, BoundedWaitsAndLateCompletions) {
    const platform::Error expired("expired", 1);
    // Finished within the bound: the result and no error.
    auto done = BlockingCall<int>::make(0);
    // Joining first guarantees that the result is there before the wait begins, so the outcome
    // does not depend on timing.
    std::thread([done] { done->finish(7); }).join();
    EXPECT_TRUE(done->wait(std::chrono::seconds(5), expired));
    EXPECT_EQ(done->result(), 7);
    EXPECT_FALSE(done->error());

    // Not finished: abandoned with the wait's error; a late completion changes nothing.
    auto late = BlockingCall<int>::make(-1);
    // Nothing finishes this call, so the wait runs out after 10 ms, stores the error passed to it
    // and leaves the result at the -1 given to make.
    EXPECT_FALSE(late->wait(std::chrono::milliseconds(10), expired));
    EXPECT_TRUE(late->abandoned());
    late->finish(9);
    EXPECT_EQ(late->result(), -1);
    EXPECT_EQ(late->error()->domain(), "expired");

    // A poll that runs out keeps the call open.
    auto polled = BlockingCall<int>::make(0);
    EXPECT_FALSE(polled->poll(std::chrono::milliseconds(10)));
    EXPECT_FALSE(polled->abandoned());
    polled->finish(3);
    EXPECT_TRUE(polled->poll(std::chrono::milliseconds(10)));
    EXPECT_EQ(polled->result(), 3);
}
