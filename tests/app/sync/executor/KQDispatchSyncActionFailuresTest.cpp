// The pre-check's order and failed-item records: one per item, none for 0 and 40, no badge for 100.
#include "tests/app/sync/executor/ExecutorItemsFixture.h"

#include "app/store/KQFailItemInfo.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/sync/engine/ControllerIntake.h"

// The lower layers reach the controller as the application wires it.
const bool kEngineIntakeInstalled = (installControllerAsSyncEngineIntake(), true);

namespace {
// Adds an administrator's extension filter to the fixture, plus helpers to restrict a folder and
// to read the failure records back from the database.
class FailuresTest : public plexo::test::ExecutorItemsFixture {
public:
    void SetUp() override {
        ExecutorItemsFixture::SetUp();
        if (HasFatalFailure()) return;
        // The entry has no dot, yet it matches "tool.exe". The filter sits in the shared
        // controller, so TearDown has to take it out again for later tests.
        KQCoreSyncController::sharedInstance().setAdminFilterList(std::vector<std::string>{"exe"});
    }
    void TearDown() override {
        KQCoreSyncController::sharedInstance().setAdminFilterList(std::nullopt);
        ExecutorItemsFixture::TearDown();
    }
    // Only the given node gets the "R" share. The cases below put plain items under such a folder
    // and still expect 32, so the check has to look at the parents too.
    static void readOnly(const std::shared_ptr<KQMergeBase>& node) {
        KQFileMemberShare member;
        member.setOwnership(std::string("R"));
        KQFileSharedProperty property;
        property.setMemberShare(member);
        node->setSharePropery(std::make_shared<const KQFileSharedProperty>(property));
    }
    // A read that yields no list looks the same here as an empty one.
    std::vector<KQFailItemInfo> records() { return db->getFailItems().value_or(std::vector<KQFailItemInfo>{}); }
};
}  // namespace

// Several rows break more than one rule at once, and the expected code shows which rule is asked
// first. Code 1 is the answer when no rule refuses the item.
TEST_F(FailuresTest, PreCheckRefusesInOrder) {
    auto ro = folder(personal, "RO", "k-ro");
    readOnly(ro);
    struct Case {
        const char* name;
        bool isDir;
        int64_t job;
        // Used for files only; the folder branch below does not read it.
        int64_t virus;
        bool inReadOnly;
        KQSyncFailCode reason;
    };
    // The first row has a forbidden letter, a malware mark and a read-only parent, and expects 34.
    // Rows that share a name differ in job, mark or parent: "bad.txt" is refused with 30 on
    // download, but passes with 1 on either delete job.
    const Case cases[] = {
        {"a?.DS_Store", false, kKQSyncJobDeleteServer, 1, true, 34},  // forbidden letters first
        {".DS_Store", false, kKQSyncJobDeleteServer, 0, false, 44},
        {".localized", true, kKQSyncJobUpload, 0, false, 44},
        {"Folder", true, kKQSyncJobUpload, 0, true, 32},               // a folder: permissions only
        {"Folder.exe", true, kKQSyncJobUpload, 0, false, 1},
        {"tool.exe", false, kKQSyncJobUpload, 1, true, 41},            // blocked extension before malware
        {"tool.exe", false, kKQSyncJobStore, 0, false, 41},
        {"tool.exe", false, kKQSyncJobRenameServer, 0, false, 1},      // only transfers are blocked
        {"bad.txt", false, kKQSyncJobDownload, 1, true, 30},           // malware before permissions
        {"bad.txt", false, kKQSyncJobDeleteLocal, 1, false, 1},
        {"bad.txt", false, kKQSyncJobDeleteServer, 1, false, 1},
        {"plain.txt", false, kKQSyncJobUpload, 0, true, 32},
        {"plain.txt", false, kKQSyncJobUpload, 0, false, 1},
    };
    for (const auto& c : cases) {
        // Names such as "tool.exe" come up several times, so a failure message needs the job as
        // well to point at its row.
        SCOPED_TRACE(std::string(c.name) + " job " + std::to_string(c.job));
        auto parent = c.inReadOnly ? ro : personal;
        std::shared_ptr<KQMergeBase> node;
        if (c.isDir) {
            node = folder(parent, c.name, "k");
        } else {
            auto f = file(parent, c.name, "k");
            f->setVirusType(c.virus);
            node = f;
        }
        node->setSyncJob(c.job);
        EXPECT_EQ(action.syncFailCodeWithTask(node), c.reason);
        // Rows reuse both names and the key "k"; removing the node keeps one row from meeting the
        // sibling left by another.
        parent->removeSubItem(node);
    }
}

// Reports the same file twice, with 20 and then 19. One record must remain and carry 19, so the
// second report replaces the first instead of adding a row.
TEST_F(FailuresTest, RecordsOncePerItemWithTheLatestReason) {
    auto a = folder(personal, "A", "k-a");
    auto f = file(a, "x.txt", "k-x", 3);
    // Values set by hand, so that the record can be shown to take them from the node.
    f->setFileNO(77);
    f->setSyncType(kKQSyncTargetPersonal);
    takeBadges();
    action.addFailDetail(f, kKQSyncJobUpload, 20);
    action.addFailDetail(f, kKQSyncJobUpload, 19);
    auto list = records();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].errCode(), 19);
    EXPECT_EQ(list[0].syncNo(), kKQSyncJobUpload);
    EXPECT_EQ(list[0].localPath().value_or(""), my + "/A/x.txt");
    EXPECT_EQ(list[0].resourceKey().value_or(""), "k-x");
    // This key comes from the folder A, not from the file itself.
    EXPECT_EQ(list[0].parentResourceKey().value_or(""), "k-a");
    EXPECT_EQ(list[0].fileNumber(), 77);
    EXPECT_EQ(list[0].syncType(), kKQSyncTargetPersonal);
    EXPECT_GT(list[0].lastTime(), 0);
    // The record is single but the badge is not: each of the two reports sends 16 again.
    EXPECT_EQ(takeBadges(), (std::vector<std::pair<std::string, uint16_t>>{{my + "/A/x.txt", 16}, {my + "/A/x.txt", 16}}));
}

// Five reports leave no record and exactly two badges, in call order: the file's own icon state
// for reason 0, and 0 for the folder without sub-folders. Reason 100 is the reverse, a record
// without a badge.
TEST_F(FailuresTest, ReasonsThatAreNotFailuresAndTheHiddenOne) {
    auto a = folder(personal, "A", "k-a");
    // This child is what sets A apart from Leaf when both are reported with 40.
    auto sub = folder(a, "Sub", "k-sub");
    auto leaf = folder(personal, "Leaf", "k-leaf");
    auto f = file(a, "x.txt", "k-x");
    takeBadges();
    action.addFailDetail(f, kKQSyncJobUpload, 0);
    action.addFailDetail(a, kKQSyncJobUpload, 40);     // has a sub-folder: nothing
    action.addFailDetail(leaf, kKQSyncJobUpload, 40);  // no sub-folder: normal badge
    action.addFailDetail(tree, kKQSyncJobUpload, 20);  // the root: never recorded
    action.addFailDetail(nullptr, kKQSyncJobUpload, 20);
    EXPECT_TRUE(records().empty());
    EXPECT_EQ(takeBadges(), (std::vector<std::pair<std::string, uint16_t>>{{my + "/A/x.txt", f->getFinderIconState()},
                                                                             {my + "/Leaf", 0}}));
    // The list was empty up to here, so the single record found next comes from this call.
    action.addFailDetail(sub, kKQSyncJobMoveServer, 100);
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0].errCode(), 100);
    EXPECT_TRUE(takeBadges().empty());
}

// The node already bears the new name when the rename is reported as failed, and the former one is
// kept as its original name. The report has to restore it and still leave a record.
TEST_F(FailuresTest, FailedLocalRenamePutsTheFormerNameBack) {
    auto a = folder(personal, "A", "k-a");
    auto f = file(a, "new.txt", "k-x");
    f->setOrgName(std::string("old.txt"));
    action.addFailDetail(f, kKQSyncJobRenameLocal, 20);
    EXPECT_EQ(f->name(), "old.txt");
    // Checks the parent's lookup by name as well, since restoring only the node's own name would
    // not show that the folder finds it under "old.txt".
    EXPECT_EQ(a->getFileByNameHash(std::string("old.txt")), f);
    ASSERT_EQ(records().size(), 1u);
}
