/*
 * Pins down how relay status bits are reduced, merged, named and passed up a folder tree. The
 * tables fix the pure functions first: which bit wins for display, what a cached status keeps when
 * a new one arrives, and the identifier, icon and label for each value. BadgeHelper is then tested
 * as two linked stores, a status cache by path and a tree of recorded children, whose combination
 * gives a folder's aggregate. The last tests run updateParentStatus on a real BadgeHelper, with
 * hooks that write each forwarded status back so the next folder up sees it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "finder-relay/BadgeHelper.h"
#include "finder-relay/FinderFileStatus.h"
#include "platform/foundation/Localization.h"

using namespace relay;

namespace {

struct StatusCase {
    FinderFileStatus in;
    FinderFileStatus out;
};

// One main state wins, in the order syncing, failed, cloud, synced, storaged, so 0x0056 becomes
// 0x0040 and 0x0007 becomes 0x0004. Of the overlays beside it, lock beats link: 0x00A2 becomes
// 0x0022. Overlays with no main state pass unchanged, as 0x00A0 and 0x0120 show.
TEST(FinderStatus, ReductionShowsOneBadgeWithOneOverlay) {
    const StatusCase cases[] = {
        {0x0062, 0x0060}, {0x00A2, 0x0022}, {0x0084, 0x0084}, {0x0022, 0x0022}, {0x0102, 0x0002},
        {0x0120, 0x0120}, {0x1000, 0x1000}, {0x0000, 0x0000}, {0x0056, 0x0040}, {0x0016, 0x0010},
        {0x0007, 0x0004}, {0x0003, 0x0002}, {0x00A0, 0x00A0}, {0x1081, 0x0081},
    };
    for (const auto& c : cases)
        EXPECT_EQ(folderStatusPriority(c.in), c.out) << std::hex << c.in;
}

// Failed and syncing displace each other while the base state underneath stays: 0x0012 with 0x0040
// arriving gives 0x0042, and 0x0010 arriving on that gives 0x0012 again.
TEST(FinderStatus, MergeKeepsFailedUntilSyncingArrives) {
    struct Case {
        FinderFileStatus cached, incoming, children, stored;
    };
    const Case cases[] = {
        {0x0040, 0x0002, 0, 0x0002},  // syncing ends
        {0x0012, 0x0040, 0, 0x0042},  // failed cleared by syncing
        {0x0042, 0x0010, 0, 0x0012},
        {0x0012, 0x0002, 0, 0x0012},  // failed survives a new base state
        {0x0002, 0x0020, 0, 0x0022},  // lock overlay added to the cached base
        {0x0002, 0x0100, 0, 0x0102},
        {0x0022, 0x0004, 0, 0x0004},  // a new base state drops the cached overlays
        {0x0082, 0x0010, 0, 0x0012},  // no base state: cached overlays go, the rest stays
        {0x0012, 0x0002, 0x0040, 0x0042},  // a syncing child makes the folder syncing, failed goes
        {0x0000, 0x0004, 0x0002, 0x0004},
    };
    // The struct lists cached before incoming, but mergeStatus takes incoming first. Swapping them
    // would still compile, since both have the same type.
    for (const auto& c : cases)
        EXPECT_EQ(mergeStatus(c.incoming, c.cached, c.children), c.stored)
            << std::hex << c.cached << " + " << c.incoming << " children " << c.children;
    // The merge stores 0x0102, keeping the restricted bit, and the reduction for display then
    // shows plain 0x0002. Stored and shown status may therefore differ.
    EXPECT_EQ(folderStatusPriority(mergeStatus(0x0100, 0x0002, 0)), 0x0002);
}

// Identifier, icon and label are looked up separately, so a combination may have one without the
// others. 0x0101 still yields "restricted" but has no icon base name, which leaves the bare
// ".icns"; with the lock bit, 0x0120 leaves "_l.icns".
TEST(FinderStatus, Vocabulary) {
    struct Case {
        FinderFileStatus s;
        const char* identifier;
        const char* icon;
        const char* label;
    };
    const Case cases[] = {
        {0x0000, "normal", "", ""},
        {0x0001, "storaged", "storaged.icns", "IDS_HYBRID_LOCAL2"},
        {0x0002, "synced", "downloaded.icns", "IDS_HYBRID_LOCAL"},
        {0x0004, "cloud", "cloud.icns", "IDS_HYBRID_ONLINE2"},
        {0x0010, "failed", "sync_failed.icns", "IDS_HYBRID_SYNCFAIL"},
        {0x0020, "locked", "mac_lock_128.icns", "IDS_LOCK_FAIL_LOCK_TITLE"},
        {0x0040, "syncing", "sync.icns", "IDS_SYNC_INPROGRESS"},
        {0x0080, "link", "link.icns", "IDS_SHLEXT_SUBMENU_link_share"},
        {0x0100, "restricted", "mac_restricted.icns", "IDS_BLOCKED_FILE_TITLE"},
        {0x1000, "virus", "mac_restricted.icns", "IDS_MALWARE_FILE_TITLE"},
        {0x0021, "storaged_and_locked", "storaged_l.icns", "IDS_HYBRID_LOCAL2_LOCK"},
        {0x0022, "synced_and_locked", "downloaded_l.icns", "IDS_HYBRID_LOCAL_LOCK"},
        {0x0024, "cloud_and_locked", "cloud_l.icns", "IDS_HYBRID_ONLINE_LOCK"},
        {0x0030, "failed_and_locked", "sync_failed_l.icns", "IDS_HYBRID_SYNCFAIL"},
        {0x0060, "syncing_and_locked", "sync_l.icns", "IDS_SYNC_INPROGRESS"},
        {0x0081, "storaged_and_link", "storaged_link.icns", "IDS_HYBRID_LOCAL2_LINK"},
        {0x0082, "synced_and_link", "downloaded_link.icns", "IDS_HYBRID_LOCAL_LINK"},
        {0x0084, "cloud_and_link", "cloud_link.icns", "IDS_HYBRID_ONLINE_LINK"},
        {0x0101, "restricted", ".icns", ""},
        {0x0120, "restricted", "_l.icns", ""},
        {0x0003, "", ".icns", ""},
    };
    // With no texts to load, a label comes back as its string id, so the table can compare ids and
    // does not depend on a language.
    platform::Localization noTexts("/nonexistent");
    for (const auto& c : cases) {
        EXPECT_EQ(identifierWith(c.s), c.identifier) << std::hex << c.s;
        EXPECT_EQ(iconWith(c.s), c.icon) << std::hex << c.s;
        EXPECT_EQ(labelWith(c.s, &noTexts), c.label) << std::hex << c.s;
    }
}

TEST(BadgeModel, CacheAndChildrenAggregate) {
    BadgeHelper badges;
    EXPECT_EQ(badges.statusForPath("/r/a"), 0);
    // An unknown path gives an empty identifier, although its status reads 0 and identifierWith(0)
    // is "normal". Callers can thus tell "nothing cached" from a cached 0.
    EXPECT_EQ(badges.identifierWithPath("/r/a"), "");
    badges.setBadge("/r/a", 0x0002);
    badges.setBadge("/r/b", 0x0004);
    badges.setBadge("/r/c", 0x00A2);
    badges.addNodeObject("/r/a", "/r");
    badges.addNodeObject("/r/b", "/r");
    EXPECT_EQ(badges.identifierWithPath("/r/a"), "synced");
    // The children hold 0x0002 and 0x0004, and cloud outranks synced. /r/c has a badge but was not
    // added to the tree under /r.
    EXPECT_EQ(badges.childrenStatus("/r"), 0x0004);
    EXPECT_EQ(badges.childrenStatus("/r/"), 0x0004);  // a trailing separator finds the same set

    // Aggregates carry no lock or link: a lone child with 0x00A2 yields 0x0002. Virus outranks
    // syncing here, so 0x1000 with 0x0040 yields 0x1000.
    struct Case {
        std::vector<FinderFileStatus> children;
        FinderFileStatus aggregate;
    };
    const Case cases[] = {
        {{0x0040, 0x0010}, 0x0040}, {{0x00A2}, 0x0002}, {{0x0002, 0x0001}, 0x0002},
        {{0x1000, 0x0040}, 0x1000}, {{}, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each row gets its own folder, /f0, /f1 and so on, so children of earlier rows cannot
        // leak into its aggregate. The empty row records nothing and must read as 0.
        const std::string folder = "/f" + std::to_string(n++);
        int i = 0;
        for (auto s : c.children) {
            const std::string child = folder + "/" + std::to_string(i++);
            badges.setBadge(child, s);
            badges.addNodeObject(child, folder);
        }
        EXPECT_EQ(badges.childrenStatus(folder), c.aggregate) << folder;
    }
    // A recorded child without a status counts as 0.
    badges.addNodeObject("/g/none", "/g");
    EXPECT_EQ(badges.childrenStatus("/g"), 0);

    // Clears the child tree along with the cached statuses, hence the check on /r as well.
    badges.removeCacheList();
    EXPECT_TRUE(badges.cachePathList().empty());
    EXPECT_FALSE(badges.nodesForKey("/r"));
}

// Child paths are stored with é split into e plus a combining accent, so a byte comparison with
// the precomposed spelling would fail. An empty key finds no set.
TEST(BadgeModel, TreeChildrenAreDecomposed) {
    BadgeHelper badges;
    badges.addNodeObject("/r/caf\xC3\xA9", "/r");  // é precomposed
    auto set = badges.nodesForKey("/r");
    ASSERT_TRUE(set);
    EXPECT_EQ(*set, std::set<std::string>{"/r/cafe\xCC\x81"});
    EXPECT_FALSE(badges.nodesForKey(""));
}

// Removing a folder takes out its entry in the parent's set, the sets keyed at or below it, and
// the cached status of each path recorded there. Siblings, the parent's own badge and unrelated
// paths stay.
TEST(BadgeModel, RemovingAFolderDropsWhatIsRecordedBelowIt) {
    BadgeHelper badges;
    for (const char* p : {"/r", "/r/d", "/r/d/e", "/r/d/e/f", "/r/d/x", "/r/leaf", "/other"})
        badges.setBadge(p, 0x0002);
    badges.addNodeObject("/r/d", "/r");
    badges.addNodeObject("/r/leaf", "/r");
    badges.addNodeObject("/r/d/e", "/r/d");
    badges.addNodeObject("/r/d/x", "/r/d");
    badges.addNodeObject("/r/d/e/f", "/r/d/e");

    badges.removeNodeObject("/r/d");
    // A tree read waits for the removal, which has queued its cache removals by then.
    EXPECT_EQ(*badges.nodesForKey("/r"), std::set<std::string>{"/r/leaf"});
    EXPECT_FALSE(badges.nodesForKey("/r/d"));
    EXPECT_FALSE(badges.nodesForKey("/r/d/e"));
    const auto cache = badges.cacheStatusInfo();
    for (const char* gone : {"/r/d", "/r/d/e", "/r/d/e/f", "/r/d/x"})
        EXPECT_EQ(cache.count(gone), 0u) << gone;
    for (const char* kept : {"/r", "/r/leaf", "/other"})
        EXPECT_EQ(cache.count(kept), 1u) << kept;

    // A leaf keeps its cache entry; its parent's key goes with the last child.
    badges.removeNodeObject("/r/leaf");
    EXPECT_EQ(badges.statusForPath("/r/leaf"), 0x0002);
    EXPECT_FALSE(badges.nodesForKey("/r"));
}

// A trailing separator is ignored, and "/" is its own parent, so a loop that climbs by this
// function needs its own stop at the top. A relative name without a separator gives an empty
// string.
TEST(BadgeModel, ParentPaths) {
    EXPECT_EQ(deletingLastPathComponent("/a/b"), "/a");
    EXPECT_EQ(deletingLastPathComponent("/a/b/"), "/a");
    EXPECT_EQ(deletingLastPathComponent("/a"), "/");
    EXPECT_EQ(deletingLastPathComponent("/"), "/");
    EXPECT_EQ(deletingLastPathComponent("a"), "");
}

// The walk against a real badge model; the hooks record what it forwards.
struct Walk {
    BadgeHelper badges;
    std::vector<std::string> roots{"/home/u/Drive"};
    std::vector<std::pair<std::string, FinderFileStatus>> forwarded;
    std::vector<std::string> requested;
    // The lambdas capture this, so a copied Walk would still act on the original's members. Build
    // it in place, as the tests do.
    ParentWalkHooks hooks{
        [this] { return !roots.empty(); },
        [this](const std::string& p) { return std::find(roots.begin(), roots.end(), p) != roots.end(); },
        [this](const std::string& p, FinderFileStatus s) {
            // Must be stored before the walk moves up, because the next folder's aggregate is
            // computed from this cached status.
            badges.setBadge(p, s);
            forwarded.emplace_back(p, s);
        },
        [this](const std::string& p) { requested.push_back(p); },
    };

    void child(const std::string& path, FinderFileStatus s) {
        badges.setBadge(path, s);
        badges.addNodeObject(path, deletingLastPathComponent(path));
    }
    // Starts at the parent of the changed path and passes that path's status without overlays, so
    // a lock or link on a file does not spread to its folders.
    void run(const std::string& changed) {
        updateParentStatus(badges, hooks, deletingLastPathComponent(changed),
                           badges.statusForPath(changed) & status::WithoutOverlays);
    }
};

// The new 0x0040 is added to what each folder holds: 0x0084 becomes 0x00C4 and the root's 0x0004
// becomes 0x0044. The link bit of a does not reach the root. The root itself is updated, but
// /home/u is not.
TEST(ParentWalk, ClimbsToTheSyncRootAndStops) {
    Walk w;
    w.child("/home/u/Drive/a", 0);
    w.child("/home/u/Drive/a/b", 0);
    w.badges.setBadge("/home/u/Drive", 0x0004);
    w.badges.setBadge("/home/u/Drive/a", 0x0084);  // own link overlay kept
    w.child("/home/u/Drive/a/b/f", 0x0040);
    w.run("/home/u/Drive/a/b/f");
    using Step = std::pair<std::string, FinderFileStatus>;
    const std::vector<Step> expected{
        {"/home/u/Drive/a/b", 0x0040}, {"/home/u/Drive/a", 0x00C4}, {"/home/u/Drive", 0x0044}};
    EXPECT_EQ(w.forwarded, expected);
    EXPECT_TRUE(w.requested.empty());
}

// Every path already holds 0x0002. The direct parent is forwarded once all the same, and the walk
// ends before the root.
TEST(ParentWalk, StopsWhenTheParentAlreadyShowsTheStatus) {
    Walk w;
    w.badges.setBadge("/home/u/Drive", 0x0002);
    w.child("/home/u/Drive/a", 0x0002);
    w.child("/home/u/Drive/a/f", 0x0002);
    w.run("/home/u/Drive/a/f");
    using Step = std::pair<std::string, FinderFileStatus>;
    EXPECT_EQ(w.forwarded, (std::vector<Step>{{"/home/u/Drive/a", 0x0002}}));
}

// The folder held 0x0012 and its one child is now 0x0002, so the walk forwards 0x0002. In the
// merge table above, 0x0002 arriving on 0x0012 with no child status keeps failed.
TEST(ParentWalk, FailedClearsWhenNoChildFails) {
    Walk w;
    w.child("/home/u/Drive/a", 0x0012);
    w.child("/home/u/Drive/a/f", 0x0002);
    w.run("/home/u/Drive/a/f");
    ASSERT_FALSE(w.forwarded.empty());
    EXPECT_EQ(w.forwarded[0], std::make_pair(std::string("/home/u/Drive/a"), FinderFileStatus(0x0002)));
}

// The child is in the tree but has no cached status, so the aggregate is 0. The walk then requests
// the folder's status instead of forwarding 0 as if it were known.
TEST(ParentWalk, AsksForTheFolderWithoutRecordedChildStatus) {
    Walk w;
    w.badges.addNodeObject("/home/u/Drive/a/f", "/home/u/Drive/a");
    w.run("/home/u/Drive/a/f");
    EXPECT_TRUE(w.forwarded.empty());
    EXPECT_EQ(w.requested, std::vector<std::string>{"/home/u/Drive/a"});
}

// The first run has a root configured but starts at "/"; the second has a valid folder but no
// roots. The records accumulate, so the checks at the end cover both runs.
TEST(ParentWalk, DoesNothingAtTheTopOrWithoutRoots) {
    Walk w;
    w.child("/f", 0x0002);
    w.run("/f");
    w.roots.clear();
    w.child("/home/u/Drive/a/f", 0x0002);
    w.run("/home/u/Drive/a/f");
    EXPECT_TRUE(w.forwarded.empty());
    EXPECT_TRUE(w.requested.empty());
}

}  // namespace
