// Items seen at two places, paired by file number.
#include <gtest/gtest.h>

#include "app/sync/tree/KQEventsManager.h"
#include "app/nodes/KQMergeFolder.h"

namespace {
// All nodes carry the same name, so the tests below can tell them apart just by identity and by
// target.
std::shared_ptr<KQMergeFile> node(int64_t target) {
    auto n = std::make_shared<KQMergeFile>();
    n->setName("n");
    n->setSyncType(target);
    return n;
}
}  // namespace

TEST(KQEventsManager, PairsMergeInEitherOrderAndClassify) {
    auto& events = KQEventsManager::shareManager();
    // The manager is shared by the whole process, so the test starts and ends with it empty.
    events.clear();
    events.addMapEvent(KQEventClass::eventWithFileNO("0", node(0), "/x"));
    events.addMapEvent(KQEventClass::eventWithFileNO("-3", node(0), "/x"));
    EXPECT_EQ(events.count(), 0u);
    EXPECT_FALSE(KQEventClass::eventWithFileNO("", node(0), "/x"));

    // Four rounds: origin first or second, with the same or another target. The event with the key
    // "rk" is the origin and the merged event must keep that key whichever came first. Targets 0
    // and 0 make a move, 0 and 2 a copy, and both nodes get the same answer.
    for (bool orgFirst : {true, false}) {
        for (int64_t otherTarget : {0, 2}) {
            events.clear();
            auto org = node(0), current = node(otherTarget);
            auto a = KQEventClass::eventWithFileNO("42", org, "/old", "rk");
            auto b = KQEventClass::eventWithFileNO("42", current, "/new");
            events.addMapEvent(orgFirst ? a : b);
            events.addMapEvent(orgFirst ? b : a);
            auto e = events.findEventByFileNumber(42);
            ASSERT_TRUE(e);
            EXPECT_EQ(e->resourceKey(), "rk");
            auto expected = otherTarget == 0 ? FileEvent_Move : FileEvent_Copy;
            EXPECT_EQ(events.checkEventAction(e, org), expected);
            EXPECT_EQ(events.checkEventAction(e, current), expected);
        }
    }
    events.clear();
    EXPECT_FALSE(events.findEventByFileNumber(42));

    // One-sided events: an origin alone is a move out, a current place alone has no origin. The
    // node other is part of neither event, so it gets none despite its equal name.
    auto org = node(0), other = node(0), current = node(0);
    events.addMapEvent(KQEventClass::eventWithFileNO("7", org, "/old", "rk"));
    EXPECT_EQ(events.checkEventAction(events.findEventByFileNumber(7), org), FileEvent_MoveOut);
    EXPECT_EQ(events.checkEventAction(events.findEventByFileNumber(7), other), FileEvent_None);
    events.addMapEvent(KQEventClass::eventWithFileNO("8", current, "/new"));
    EXPECT_EQ(events.checkEventAction(events.findEventByFileNumber(8), current), FileEvent_NoOrigin);
    EXPECT_EQ(events.checkEventAction(events.findEventByFileNumber(8), other), FileEvent_None);
    EXPECT_EQ(events.checkEventAction(nullptr, other), FileEvent_None);
    // A dropped node counts as absent.
    org.reset();
    EXPECT_EQ(events.checkEventAction(events.findEventByFileNumber(7), other), FileEvent_None);
    events.clear();
}
