// Read-only refusals and their clean-up, moves refused by permissions, locks and content need.
#include "tests/app/sync/executor/ExecutorItemsFixture.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/integration/KQOpenWithBridge.h"
#include "app/localfs/KQFileTypeManager.h"
#include "app/shared/localfs/KQXattrNames.h"
#include "platform/fs/ExtendedAttributes.h"
#include "app/localfs/KQSparseFileManager.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/transport/KQFileLockDetailInfo.h"

namespace fs = std::filesystem;

namespace {
// Runs the action's permission, lock and clean-up methods on nodes that are built by hand and,
// where needed, backed by a database row, a file on disk or an item on the test server. A test
// sets shares and jobs on the nodes, calls one method and then checks the node, the row, the file
// or the recorded badges.
class PermissionsTest : public plexo::test::ExecutorItemsFixture {
public:
    // Gives the folder a member share with the ownership ("R" or "W").
    static void share(const std::shared_ptr<KQMergeBase>& node, const std::string& ownership) {
        KQFileMemberShare member;
        member.setOwnership(ownership);
        // Marks this node as the place where the share was made; a copy that a child inherits must
        // not carry the mark, as the moved-folder test checks.
        member.setIsRoot(true);
        member.setOwnerId(std::string("owner-1"));
        KQFileSharedProperty property;
        property.setMemberShare(member);
        node->setSharePropery(std::make_shared<const KQFileSharedProperty>(property));
    }
    // Creates missing parent folders first, so nested paths work. The stream is a temporary and
    // closes at the end of its statement, so the content is on disk before the next call looks at
    // it. Empty content gives the zero-byte file that the placeholder tests start from.
    void write(const std::string& path, const std::string& content) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << content;
    }
    // Looks the row up by the node's relative path, so the answer depends on where the node sits
    // in the tree when this is called.
    bool hasRow(const std::shared_ptr<KQMergeBase>& node) {
        return db->queryItemRelativePathFromFileInformationDB(node->getRelativePath()).has_value();
    }
};
}  // namespace

TEST_F(PermissionsTest, TheNearestMemberShareDecides) {
    auto shared = folder(personal, "Shared", "k-s");
    auto inner = folder(shared, "Inner", "k-i");
    auto f = file(inner, "a.txt", "k-a");
    EXPECT_FALSE(action.nodeisReadOnly(f));  // no share up to the top
    EXPECT_FALSE(action.nodeisReadOnly(nullptr));
    share(shared, "R");
    // Inner has no share of its own, so the search goes on from it to Shared and finds "R".
    EXPECT_TRUE(action.nodeisReadOnly(f));
    share(inner, "W");
    // Inner is now the nearer share, and its "W" wins although Shared above it is still "R".
    EXPECT_FALSE(action.nodeisReadOnly(f));
}

// A read-only share refuses jobs that would change the server; downloads and local deletes under
// the same share are not refused. What is cleaned up after a refusal depends on the job.
TEST_F(PermissionsTest, RefusedJobsAnswer32AndCleanUpByJob) {
    struct Case {
        int64_t job;
        const char* ownership;
        KQSyncFailCode reason;
        // The database row is deleted and the node's database position is cleared with it.
        bool rowGone;
        // The old parent no longer finds the file by name. A refused rename loses its row but
        // stays in the tree, while a refused server delete or move loses both.
        bool leavesTree;
    };
    const Case cases[] = {
        {kKQSyncJobUpload, "R", 32, false, false},      {kKQSyncJobUpload, "W", 1, false, false},
        {kKQSyncJobForceUpload, "R", 32, false, false}, {kKQSyncJobCopyServer, "R", 32, false, false},
        {kKQSyncJobDeleteServer, "R", 32, true, true},  {kKQSyncJobDeleteServer, "W", 1, false, false},
        {kKQSyncJobRenameServer, "R", 32, true, false}, {kKQSyncJobMoveServer, "R", 32, true, true},
        {kKQSyncJobDownload, "R", 1, false, false},     {kKQSyncJobDeleteLocal, "R", 1, false, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.job) + c.ownership);
        // Every case gets its own folder and keys, such as S1, k-s1 and k-a1 for the first, so
        // rows and nodes left by one case cannot answer for another.
        const std::string number = std::to_string(++n);
        auto shared = folder(personal, "S" + number, "k-s" + number);
        share(shared, c.ownership);
        auto f = file(shared, "a.txt", "k-a" + number, 2);
        f->setSyncJob(c.job);
        // A move needs a destination. This one has no share, so the refusal comes from the
        // read-only folder the file is leaving.
        if (c.job == kKQSyncJobMoveServer) f->setDestParent(personal);
        // The row must exist beforehand, or the check that it is gone would pass without any
        // clean-up.
        ASSERT_TRUE(KQSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(f));
        EXPECT_EQ(action.handleNopermissionNode(f), c.reason);
        EXPECT_EQ(hasRow(f), !c.rowGone);
        EXPECT_EQ(shared->getFileByNameHash(std::string("a.txt")) == nullptr, c.leavesTree);
        EXPECT_EQ(f->isExist(KQMergeBase::kPositionDB), !c.rowGone);
        // A refused rename keeps the node but cuts its ties to the server: key, share and server
        // position are all cleared.
        if (c.job == kKQSyncJobRenameServer && c.rowGone) {
            EXPECT_TRUE(f->resourceKey().empty());
            EXPECT_FALSE(f->sharePropery());
            EXPECT_FALSE(f->isExist(KQMergeBase::kPositionServer));
        }
    }
}

TEST_F(PermissionsTest, MoveIntoAReadOnlyFolderShowsTheFailedBadgeAtTheDestination) {
    auto dest = folder(personal, "ReadOnly", "k-ro");
    // Here the source is unshared and the destination alone is read-only, the reverse of the move
    // case in the table above.
    share(dest, "R");
    auto f = file(personal, "m.txt", "k-m", 2);
    f->setSyncJob(kKQSyncJobMoveServer);
    f->setDestParent(dest);
    ASSERT_TRUE(KQSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(f));
    // Discards badges recorded so far, so the final check sees just those sent by the refusal.
    takeBadges();
    EXPECT_EQ(action.handleNopermissionNode(f), 32);
    EXPECT_FALSE(hasRow(f));
    EXPECT_FALSE(f->isExist(KQMergeBase::kPositionServer | KQMergeBase::kPositionDB));
    EXPECT_FALSE(personal->getFileByNameHash(std::string("m.txt")));
    // The badge goes to the path the file would have had in ReadOnly, even though the node has
    // already left its old parent. The value 16 is also what the subtree test expects for sync
    // state 2.
    EXPECT_EQ(takeBadges(), (std::vector<std::pair<std::string, uint16_t>>{{my + "/ReadOnly/m.txt", 16}}));
}

TEST_F(PermissionsTest, RefusedMoveRemovesOnlyAPlaceholderAtTheDestination) {
    auto readOnly = folder(personal, "RO", "k-ro");
    share(readOnly, "R");
    auto dest = folder(personal, "Open", "k-open");
    fs::create_directories(my + "/Open");
    // A placeholder: removed.
    auto placeholder = file(readOnly, "p.txt", "k-p", 10);
    // Two things mark a placeholder: this state on the node and the file type set on disk below.
    // The next case has the first without the second.
    placeholder->setStoreState(kKQStoreOnline);
    placeholder->setDestParent(dest);
    write(my + "/Open/p.txt", "");
    ASSERT_TRUE(KQSparseFileManager::setFile(my + "/Open/p.txt", KQFileTypeManager::kTypeSparseFile));
    ASSERT_TRUE(KQSparseFileManager::isPlaceholder(my + "/Open/p.txt"));
    action.handleTaskAfterMoveLimit(placeholder);
    EXPECT_FALSE(fs::exists(my + "/Open/p.txt"));
    // The node says placeholder, but content was written there meanwhile: kept.
    auto stale = file(readOnly, "q.txt", "k-q", 10);
    stale->setStoreState(kKQStoreOnline);
    stale->setDestParent(dest);
    // Real content and no placeholder type on disk, so the node's online state alone must not lead
    // to a delete; that would lose the user's data.
    write(my + "/Open/q.txt", "user content");
    action.handleTaskAfterMoveLimit(stale);
    EXPECT_TRUE(fs::exists(my + "/Open/q.txt"));
    // A destination that is itself read-only: nothing happens.
    auto both = file(readOnly, "r.txt", "k-r", 10);
    both->setStoreState(kKQStoreOnline);
    // The file on disk is a true placeholder this time, so what keeps it is the destination's "R"
    // share.
    both->setDestParent(readOnly);
    write(my + "/RO/r.txt", "");
    ASSERT_TRUE(KQSparseFileManager::setFile(my + "/RO/r.txt", KQFileTypeManager::kTypeSparseFile));
    action.handleTaskAfterMoveLimit(both);
    EXPECT_TRUE(fs::exists(my + "/RO/r.txt"));
}

// Uses real locks on the test server: the second user gets write access to Team, each case locks
// its file as one of the two users, and the action then reads the lock back and sets the file
// mode.
TEST_F(PermissionsTest, AFileLockedBySomeoneElseBecomesReadOnly) {
    const std::string other = "2002";
    control("/_control/users", {{"idNo", other}, {"loginId", "user2002"}});
    const std::string sharedKey = serverFolder(rootKey, "Team");
    act({{"op", "share"}, {"key", sharedKey}, {"member", other}, {"ownership", "W"}});
    auto team = folder(personal, "Team", sharedKey);
    fs::create_directories(my + "/Team");
    struct Case {
        const char* name;
        std::string locker;
        bool readOnly;
    };
    const Case cases[] = {{"mine.txt", userId, false}, {"theirs.txt", other, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = serverFile(sharedKey, c.name);
        act({{"user", c.locker}, {"op", "lock"}, {"key", key}});
        auto f = file(team, c.name, key, 3);
        write(my + "/Team/" + c.name, "abc");
        // The node has to be flagged as locked first, because details are requested just for
        // locked nodes, as the last part of this test shows.
        f->setIsLocked(true);
        run([&] { action.updateLockDetailInfo(f); return 0; });
        ASSERT_TRUE(f->fileLockInfo());
        EXPECT_TRUE(f->fileLockInfo()->isLocked);
        EXPECT_EQ(f->fileLockInfo()->lockUserId.value_or(""), c.locker);
        // Works from the lock details fetched just before, so the two calls must come in this
        // order.
        action.updateLockFileReadonlyProperty(f);
        struct stat st {};
        ASSERT_EQ(::stat((my + "/Team/" + c.name).c_str(), &st), 0);
        // The mask 0222 picks the write bits of owner, group and others. Mode 0644 leaves 0200, so
        // the file is writable; mode 0444 leaves 0, so it is read-only.
        EXPECT_EQ((st.st_mode & 0222) == 0, c.readOnly);
    }
    // A file that is not locked keeps its old details and asks nothing.
    auto unlocked = file(team, "free.txt", serverFile(sharedKey, "free.txt"), 3);
    // Creating the file on the server may itself have been recorded, so the count starts from
    // here.
    clearRequests();
    run([&] { action.updateLockDetailInfo(unlocked); return 0; });
    EXPECT_FALSE(unlocked->fileLockInfo());
    EXPECT_EQ(itemRequests(), 0u);
}

// Content is needed when the file is a placeholder, or when the local and server size or date
// differ. Fractions of a second count only if both dates have them: 1700000000 matches
// 1700000000.9, but 1700000000.2 does not.
TEST_F(PermissionsTest, ContentNeedFromPlaceholderSizeAndDate) {
    struct Case {
        const char* name;
        bool placeholder;
        uint64_t localSize, serverSize;
        double localDate, serverDate;
        bool need;
    };
    const Case cases[] = {
        {"same.txt", false, 3, 3, 1700000000.25, 1700000000.25, false},
        {"second.txt", false, 3, 3, 1700000000, 1700000000.9, false},  // a whole-second date: that second
        {"other.txt", false, 3, 3, 1700000000.2, 1700000000.9, true},  // another version in that second
        {"placeholder.txt", true, 3, 3, 1700000000, 1700000000, true},
        {"size.txt", false, 3, 4, 1700000000, 1700000000, true},
        {"date.txt", false, 3, 3, 1700000000, 1700000001, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = file(personal, c.name, std::string("k-") + c.name);
        // The node keeps size and date separately for each position, and the decision compares the
        // local pair with the server pair.
        f->setFileInfo(c.name, c.localSize, platform::Date(c.localDate), KQMergeBase::kPositionLocal);
        f->setFileInfo(c.name, c.serverSize, platform::Date(c.serverDate), KQMergeBase::kPositionServer);
        // The disk file has three bytes in every case, so size.txt differs just in the node's
        // values, 3 against 4.
        write(my + "/" + c.name, "abc");
        // For placeholder.txt both sizes and both dates are equal, so this file type alone makes
        // the download necessary.
        if (c.placeholder) { ASSERT_TRUE(KQSparseFileManager::setFile(my + "/" + c.name, KQFileTypeManager::kTypeSparseFile)); }
        EXPECT_EQ(action.isNeedDownloadServer(f), c.need);
    }
}

// Only a failed rename is cleaned up by the error path; a failed upload keeps its row and its
// database size of 4. A virus file's row is deleted whatever its job, and here it has none.
TEST_F(PermissionsTest, ErrorCleanUpOnlyForRenamesAndVirusRows) {
    auto renamed = file(personal, "r.txt", "k-r", 4);
    renamed->setSyncJob(kKQSyncJobRenameServer);
    auto uploaded = file(personal, "u.txt", "k-u", 4);
    uploaded->setSyncJob(kKQSyncJobUpload);
    auto virus = file(personal, "v.txt", "k-v", 4);
    for (auto f : {renamed, uploaded, virus}) ASSERT_TRUE(KQSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(f));
    action.duringErrorUpdateDataBase(renamed);
    action.duringErrorUpdateDataBase(uploaded);
    action.duringErrorUpdateDataBase(nullptr);
    action.deleteVirusFileFromDB(virus);
    EXPECT_FALSE(hasRow(renamed));
    EXPECT_FALSE(renamed->isExist(KQMergeBase::kPositionServer | KQMergeBase::kPositionDB));
    // Clearing the position also resets the size stored for it, so no old value is left to compare
    // with.
    EXPECT_EQ(renamed->getSize(KQMergeBase::kPositionServer), 0u);
    EXPECT_TRUE(hasRow(uploaded));
    EXPECT_EQ(uploaded->getSize(KQMergeBase::kPositionDB), 4u);
    EXPECT_FALSE(hasRow(virus));
    EXPECT_EQ(virus->getSize(KQMergeBase::kPositionDB), 0u);
}

// Expected badges by sync state: 2 gives 16, 3 gives 64, 1 gives the node's own icon state and 0
// gives none. The start folder A gets no badge itself, just the items below it at any depth.
TEST_F(PermissionsTest, SubtreeBadgesFollowTheSyncStates) {
    auto a = folder(personal, "A", "k-a");
    auto sub = folder(a, "Sub", "k-sub");
    sub->setFileSyncState(2);
    auto done = file(a, "done.txt", "k-d");
    done->setFileSyncState(1);
    // Stored locally, so this file must not get an open-with attribute; the other three keep the
    // default state.
    done->setStoreState(kKQStoreLocal);
    auto failed = file(a, "failed.txt", "k-f");
    failed->setFileSyncState(2);
    auto waiting = file(sub, "waiting.txt", "k-w");
    waiting->setFileSyncState(3);
    auto none = file(sub, "none.txt", "k-n");
    none->setFileSyncState(0);
    std::vector<std::string> openWith;
    KQDispatchSyncAction::ItemHooks hooks;
    hooks.pendingOpenWithAttribute = [&](const std::string& path) {
        openWith.push_back(path);
        return true;
    };
    KQDispatchSyncAction::setItemHooks(hooks);
    takeBadges();
    action.refreshFinderSubFolderIcon(a);
    action.refreshFinderSubFolderIcon(nullptr);
    auto badges = takeBadges();
    // The order in which children are visited is not part of the check, so the badges are sorted
    // by path; capitals sort first, which puts Sub before done.txt.
    std::sort(badges.begin(), badges.end());
    EXPECT_EQ(badges, (std::vector<std::pair<std::string, uint16_t>>{{my + "/A/Sub", 16},
                                                                      {my + "/A/Sub/waiting.txt", 64},
                                                                      {my + "/A/done.txt", done->getFinderIconState()},
                                                                      {my + "/A/failed.txt", 16}}));
    // Online files (the default store state) get their open-with attribute.
    EXPECT_EQ(openWith.size(), 3u);
}

TEST_F(PermissionsTest, MovedFolderTakesItsNewParentsShare) {
    auto parent = folder(personal, "Team", "k-t");
    share(parent, "R");
    auto moved = folder(parent, "Moved", "k-m");
    share(moved, "W");
    auto bare = folder(parent, "Bare", "k-b");
    // Replaces the moved folder's own "W" with the "R" of its new parent and returns the folder's
    // local path.
    EXPECT_EQ(action.setMemberShareProperties(moved), my + "/Team/Moved");
    ASSERT_TRUE(moved->sharePropery() && moved->sharePropery()->memberShare());
    EXPECT_EQ(moved->sharePropery()->memberShare()->ownership().value_or(""), "R");
    EXPECT_FALSE(moved->sharePropery()->memberShare()->isRoot());
    action.setMemberShareProperties(bare);
    // A folder without a member share does not gain one, even under a shared parent.
    EXPECT_FALSE(bare->sharePropery() && bare->sharePropery()->memberShare());
    auto outside = folder(personal, "Out", "k-o");
    share(outside, "W");
    action.setMemberShareProperties(outside);
    // The new parent has no member share, so the folder's own is removed; the property object
    // around it remains.
    EXPECT_FALSE(outside->sharePropery()->memberShare());
}

TEST_F(PermissionsTest, UnmonitorRemovesTheOpenWithAttributeOfPlaceholdersBelowAFolder) {
    KQDispatchSyncAction::ItemHooks hooks;
    // The hooks lead to the real bridge functions, so the checks below read true attributes from
    // disk.
    hooks.removeOpenWithAttribute = [](const std::string& p) { return KQOpenWithBridge::removeOpenWithAttribute(p); };
    hooks.removeAllChildrenOpenWithAttribute = [](const std::string& p) {
        return KQOpenWithBridge::removeAllChildrenOpenWithAttribute(p);
    };
    KQDispatchSyncAction::setItemHooks(hooks);
    auto a = folder(personal, "A", "k-a");
    for (const char* name : {"A/p.txt", "A/deep/q.txt", "A/open.txt"}) write(my + "/" + name, "");
    for (const char* name : {"A/p.txt", "A/deep/q.txt"}) {
        ASSERT_TRUE(KQSparseFileManager::setFile(my + "/" + name, KQFileTypeManager::kTypeSparseFile));
        ASSERT_TRUE(KQOpenWithBridge::pendingOpenWithAttribute(my + "/" + name));
    }
    // A link below the folder is not followed to the file outside.
    write(home.home().string() + "/outside.txt", "");
    // The outside file gets the same attribute, so its survival shows that the clean-up stopped at
    // the link.
    ASSERT_TRUE(KQOpenWithBridge::pendingOpenWithAttribute(home.home().string() + "/outside.txt"));
    fs::create_symlink(home.home() / "outside.txt", my + "/A/link.txt");
    // Reads the attribute of the path itself without following links.
    auto openWith = [](const std::string& path) {
        return platform::ExtendedAttributes::get(path, kq_xattr::kOpenWith, nullptr, platform::LinkMode::NoFollow)
            .has_value();
    };
    // For a folder the clean-up goes through the whole subtree, including the nested deep/q.txt.
    action.sendUnmonitorToAgent(a);
    EXPECT_FALSE(openWith(my + "/A/p.txt"));
    EXPECT_FALSE(openWith(my + "/A/deep/q.txt"));
    EXPECT_TRUE(openWith(home.home().string() + "/outside.txt"));
    auto single = file(a, "single.txt", "k-s");
    write(my + "/A/single.txt", "");
    ASSERT_TRUE(KQOpenWithBridge::pendingOpenWithAttribute(my + "/A/single.txt"));
    // For a file, the attribute is removed from that one path, even though it was never given the
    // placeholder type.
    action.sendUnmonitorToAgent(single);
    EXPECT_FALSE(openWith(my + "/A/single.txt"));
}
