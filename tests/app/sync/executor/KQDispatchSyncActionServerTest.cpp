// Server item operations against the emulator: one request each, reasons mapped from the
// service's error names, node clean-up after copies and deletes.
#include "tests/app/sync/executor/ExecutorItemsFixture.h"

#include "app/core/KQJobInfo.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "tests/support/ServerJobRecorder.h"

namespace {
// Declares no members of its own: the node roots, keys, `run`, fault and badge helpers used below
// all come from the base fixture.
class ServerItemsTest : public plexo::test::ExecutorItemsFixture {};

// A failure of the next request of one method on the drive API host, by its service error name.
struct FaultCase {
    const char* error;
    KQSyncFailCode reason;
};
// The reason has to follow from the name: LOCKED_FILE must come back as 45, for example, while the
// made-up last name must fall through to the general code 1.
const FaultCase kFaults[] = {
    {"DUPLICATE_NAME", 3},          {"RESOURCE_ALREADY_EXIST", 4}, {"WRITE_PERMISSION_NEEDED", 32},
    {"OVER_FOLDER_NAME_LENGTH", 22}, {"LOCKED_FILE", 45},           {"NOT_A_KNOWN_NAME", 1},
};
}  // namespace

// Refusals have to be decided from the node alone, before anything is sent. The one valid folder
// then shows that the same call does reach the server.
TEST_F(ServerItemsTest, CreateFolderRefusesWithoutRequestAndSendsOtherwise) {
    // 255 bytes is the longest name accepted. The 256-byte name below is one over and is refused
    // with 22.
    auto ok = folder(personal, std::string(255, 'a'), "");
    auto tooLong = folder(personal, std::string(256, 'b'), "");
    // The parent has an empty key, so the child has no server folder to be created in, and the
    // call must return 21.
    auto orphan = folder(folder(personal, "NoKey", ""), "Child", "");
    // Starts the request count at zero after the nodes are built, so the figure checked later
    // covers just the calls of this test.
    clearRequests();
    EXPECT_EQ(run([&] { return KQDispatchSyncAction::createFolderSession(tooLong); }), 22);
    // The root folders themselves can't be created; both the personal and the group root give 40.
    EXPECT_EQ(run([&] { return KQDispatchSyncAction::createFolderSession(personal); }), 40);
    EXPECT_EQ(run([&] { return KQDispatchSyncAction::createFolderSession(group); }), 40);
    EXPECT_EQ(run([&] { return KQDispatchSyncAction::createFolderSession(orphan); }), 21);
    EXPECT_EQ(itemRequests(), 0u);

    EXPECT_EQ(run([&] { return KQDispatchSyncAction::createFolderSession(ok); }), 0);
    EXPECT_EQ(itemRequests(), 1u);
    ASSERT_FALSE(ok->resourceKey().empty());
    // Reads the name back from the server through the key stored on the node, which shows that the
    // key belongs to the new folder and that the long name wasn't cut.
    EXPECT_EQ(serverName(ok->resourceKey()), std::string(255, 'a'));
}

// Runs each of the six error names against create, move, rename and delete, 24 failing calls in
// all, so a mapping that one operation lacks shows up here.
TEST_F(ServerItemsTest, EveryOperationMapsTheServiceErrorName) {
    const std::string aKey = serverFolder(rootKey, "A");
    const std::string bKey = serverFolder(rootKey, "B");
    auto a = folder(personal, "A", aKey);
    auto b = folder(personal, "B", bKey);
    for (const auto& c : kFaults) {
        SCOPED_TRACE(c.error);
        // The error name is part of the file name, as in f-LOCKED_FILE.txt, so the rounds don't
        // collide in the shared folder A.
        const std::string fKey = serverFile(aKey, std::string("f-") + c.error + ".txt");
        auto f = file(a, std::string("f-") + c.error + ".txt", fKey, 3);
        auto created = folder(a, std::string("new-") + c.error, "");
        struct Op {
            const char* method;
            std::function<KQSyncFailCode()> call;
        };
        // The operations share `f` and run in this order. The lambdas capture `f` and `created` by
        // reference, so they're valid only within this round.
        const Op ops[] = {
            {"POST", [&] { return KQDispatchSyncAction::createFolderSession(created); }},
            {"POST", [&] { f->setDestParent(b); return action.moveItemSeesion(f); }},
            {"POST", [&] { f->setOrgName(f->name()); f->setName("renamed.txt"); auto r = action.renameItemSession(f);
                           // The name is changed on the node before the rename is sent, so after
                           // the failure the old one is put back for the delete that follows.
                           f->setName(*f->orgName()); return r.resultCode; }},
            {"DELETE", [&] { return action.removeServerFileSession(f); }},
        };
        for (const auto& op : ops) {
            clearRequests();
            // The status is 409 for each name, so the different reasons can't have come from the
            // status code.
            fault({{"host", "api"}, {"method", op.method}, {"path", "*"}, {"status", 409}, {"error", c.error}});
            EXPECT_EQ(run([&] { return op.call(); }), c.reason) << op.method;
            // Exactly one request also means that the failed call wasn't repeated.
            EXPECT_EQ(itemRequests(), 1u);
            // Drops the fault before the next operation arms its own.
            clearFaults();
        }
    }
    // Without faults each operation succeeds with one request.
    auto f = file(a, "plain.txt", serverFile(aKey, "plain.txt"), 3);
    auto created = folder(a, "Fresh", "");
    clearRequests();
    EXPECT_EQ(run([&] { return KQDispatchSyncAction::createFolderSession(created); }), 0);
    // The move takes its target from the node, so the destination parent has to be set before the
    // call.
    f->setDestParent(b);
    EXPECT_EQ(run([&] { return action.moveItemSeesion(f); }), 0);
    EXPECT_EQ(run([&] { return action.removeServerFileSession(f); }), 0);
    // Create, move and delete make three. A successful rename is counted in the next test.
    EXPECT_EQ(itemRequests(), 3u);
}

// Names are compared after Unicode normalization but with case kept: two forms of one name count
// as equal, report.txt and Report.txt don't.
TEST_F(ServerItemsTest, RenameSkipsOnlyTheSameNameAndSendsACaseChange) {
    auto a = folder(personal, "A", serverFolder(rootKey, "A"));
    const std::string key = serverFile(a->resourceKey(), "report.txt");
    auto f = file(a, "report.txt", key, 3);
    // The same name in the other Unicode form: no request.
    const std::string composed = "caf\xC3\xA9.txt", decomposed = "cafe\xCC\x81.txt";
    // The node's name holds é as the two bytes C3 A9, while the old name set below holds a plain e
    // followed by the combining accent CC 81.
    auto g = file(a, composed, serverFile(a->resourceKey(), composed), 3);
    g->setOrgName(decomposed);
    clearRequests();
    auto same = run([&] { return action.renameItemSession(g); });
    EXPECT_EQ(same.resultCode, 0);
    // Code 0 alone doesn't tell a skipped rename from a sent one; the missing result does.
    EXPECT_FALSE(same.result);
    EXPECT_EQ(itemRequests(), 0u);

    f->setOrgName(std::string("report.txt"));
    f->setName("Report.txt");
    auto changed = run([&] { return action.renameItemSession(f); });
    EXPECT_EQ(changed.resultCode, 0);
    ASSERT_TRUE(KQDispatchSyncAction::resultJSON(changed));
    EXPECT_EQ(itemRequests(), 1u);
    // The lookup uses the key from before the rename, so the item must have kept it.
    EXPECT_EQ(serverName(key), "Report.txt");
}

// Without a key there is nothing to delete on the server. Both calls return 1 and only clear a
// position on the node: the local one for a folder, the server one for a file.
TEST_F(ServerItemsTest, DeletesWithoutKeyClearABitAndAFolderDeleteClearsTheSubtree) {
    auto noKeyFolder = folder(personal, "Local only", "");
    auto noKeyFile = file(personal, "local.txt", "", 1);
    // Sets the server position first, so that the check after the call can see it being cleared.
    noKeyFile->setExistPos(KQMergeBase::kPositionServer, true);
    clearRequests();
    EXPECT_EQ(run([&] { return action.removeFolderAndSubItemSession(noKeyFolder); }), 1);
    EXPECT_FALSE(noKeyFolder->isExist(KQMergeBase::kPositionLocal));
    EXPECT_EQ(run([&] { return action.removeServerFileSession(noKeyFile); }), 1);
    EXPECT_FALSE(noKeyFile->isExist(KQMergeBase::kPositionServer));
    EXPECT_EQ(itemRequests(), 0u);

    const std::string dKey = serverFolder(rootKey, "D");
    auto d = folder(personal, "D", dKey);
    auto sub = folder(d, "Sub", serverFolder(dKey, "Sub"));
    auto inner = file(sub, "x.txt", serverFile(sub->resourceKey(), "x.txt"), 3);
    auto top = file(d, "y.txt", serverFile(dKey, "y.txt"), 3);
    // Gives each node a pending delete and state 3, so the job and state checked after the call
    // must have been written by it.
    for (auto n : std::vector<std::shared_ptr<KQMergeBase>>{d, sub, inner, top}) {
        n->setSyncJob(kKQSyncJobDeleteServer);
        n->setFileSyncState(3);
    }
    EXPECT_EQ(run([&] { return action.removeFolderAndSubItemSession(d); }), 0);
    // One request for D covers the whole subtree; the three nodes below it are cleaned up without
    // requests of their own.
    EXPECT_EQ(itemRequests(), 1u);
    for (auto n : std::vector<std::shared_ptr<KQMergeBase>>{d, sub, inner, top}) {
        SCOPED_TRACE(n->name());
        EXPECT_EQ(n->syncJob(), kKQSyncJobNoJob);
        EXPECT_EQ(n->fileSyncState(), 1);
        EXPECT_FALSE(n->isExist(KQMergeBase::kPositionServer));
    }
    EXPECT_EQ(serverItem(dKey).value("path", ""), "") << serverItem(dKey).dump();
}

// The outcome depends on where the copy was to go. Directly below the group root the node ends in
// state 4 with one badge of 0; inside folder A it ends in state 2, without a badge and without its
// server and database positions.
TEST_F(ServerItemsTest, FailedCopyIgnoresATopLevelItemAndFailsADeeperOne) {
    const std::string aKey = serverFolder(rootKey, "A");
    auto a = folder(personal, "A", aKey);
    auto groupDrive = control("/_control/groups", {{"id", "@team"}, {"name", "Team"}, {"members", {{userId, "W"}}}});
    // The group root needs a real server key, so that the copy fails on its source and not on its
    // parent.
    group->setResourceKey(groupDrive.value("rootKey", ""));
    struct Case {
        std::shared_ptr<KQMergeFolder> parent;
        int32_t state;
    };
    const Case cases[] = {{group, 4}, {a, 2}};
    for (const auto& c : cases) {
        auto copy = folder(c.parent, "Copy", "");
        // No server item has this key, which makes the service answer that the source wasn't
        // found.
        auto source = folder(personal, "Source-" + std::to_string(c.state), "missing-key");
        copy->setOrgNode(source);
        // Stores a row for the copy first; otherwise its absence at the end would prove nothing.
        ASSERT_TRUE(KQSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(copy));
        ASSERT_TRUE(db->queryItemRelativePathFromFileInformationDB(copy->getRelativePath()));
        // Throws away badges sent so far, so the next take holds just those of the failed copy.
        takeBadges();
        EXPECT_EQ(run([&] { return action.copyItemSession(copy); }), 118);  // NOT_FOUND
        EXPECT_EQ(copy->fileSyncState(), c.state);
        EXPECT_EQ(copy->syncJob(), kKQSyncJobNoJob);
        auto badges = takeBadges();
        if (c.state == 4) {
            ASSERT_EQ(badges.size(), 1u);
            EXPECT_EQ(badges[0].second, 0);
        } else {
            EXPECT_TRUE(badges.empty());
            EXPECT_FALSE(copy->isExist(KQMergeBase::kPositionServer));
            EXPECT_FALSE(copy->isExist(KQMergeBase::kPositionDB));
        }
        // The row goes in both cases, whichever state the node ended in.
        EXPECT_FALSE(db->queryItemRelativePathFromFileInformationDB(copy->getRelativePath()));
        c.parent->removeSubItem(copy);
    }
}

TEST_F(ServerItemsTest, CopiedFileTakesTheNewKeyPositionsAndRow) {
    const std::string aKey = serverFolder(rootKey, "A");
    auto a = folder(personal, "A", aKey);
    auto b = folder(personal, "B", serverFolder(rootKey, "B"));
    // The content "hello" is five bytes long, the same as the node's size and the server size
    // expected after the copy.
    auto source = file(a, "doc.txt", serverFile(aKey, "doc.txt", "hello"), 5);
    auto copy = file(b, "doc.txt", "", 5);
    copy->setOrgNode(source);
    copy->setSyncJob(kKQSyncJobCopyServer);
    copy->setStoreState(kKQStoreLocal);
    takeBadges();
    clearRequests();
    EXPECT_EQ(run([&] { return action.copyItemSession(copy); }), 0);
    EXPECT_EQ(itemRequests(), 1u);
    ASSERT_FALSE(copy->resourceKey().empty());
    EXPECT_NE(copy->resourceKey(), source->resourceKey());
    // The link to the source is dropped once the copy has succeeded.
    EXPECT_FALSE(copy->orgNode());
    EXPECT_EQ(copy->getSize(KQMergeBase::kPositionServer), 5u);
    EXPECT_TRUE(copy->isExist(KQMergeBase::kPositionServer | KQMergeBase::kPositionDB));
    EXPECT_EQ(copy->fileSyncState(), 1);
    EXPECT_EQ(copy->syncJob(), kKQSyncJobNoJob);
    EXPECT_TRUE(db->getFileInformationDBWithResourcekey(copy->resourceKey()));
    auto badges = takeBadges();
    ASSERT_FALSE(badges.empty());
    // Only the last badge is compared, as it is the one that stays visible; it must match the
    // node's final icon state.
    EXPECT_EQ(badges.back(), std::make_pair(my + "/B/doc.txt", copy->getFinderIconState()));
}

TEST_F(ServerItemsTest, CopyOfADeletedSourceUploadsTheLocalFile) {
    // A move between roots: the source's deletion went first, the copy finds no source.
    const std::string aKey = serverFolder(rootKey, "A");
    const std::string bKey = serverFolder(rootKey, "B");
    auto a = folder(personal, "A", aKey);
    auto b = folder(personal, "B", bKey);
    const std::string sourceKey = serverFile(aKey, "doc.txt", "hello");
    auto source = file(a, "doc.txt", sourceKey, 5);
    // Deletes the item on the server only; the source node keeps its key, which now leads nowhere.
    act({{"op", "delete"}, {"key", sourceKey}});
    std::filesystem::create_directories(my + "/B");
    // The fallback upload reads this file, so it must be on disk under the copy's own path before
    // the task runs.
    std::ofstream(my + "/B/doc.txt") << "hello";
    auto copy = file(b, "doc.txt", "", 5);
    copy->setOrgNode(source);
    copy->setSyncJob(kKQSyncJobCopyServer);
    copy->setStoreState(kKQStoreLocal);
    // Runs the whole file task, not just `copyItemSession`, because the failed copy has to be
    // followed by an upload.
    ASSERT_TRUE(onBackground([&] { action.syncFileTask(copy); }));
    EXPECT_EQ(copy->fileSyncState(), kKQFileSyncStateSuccess);
    ASSERT_FALSE(copy->resourceKey().empty());
    // Five bytes on the server under the new key show that the local content was uploaded.
    EXPECT_EQ(serverItem(copy->resourceKey()).value("resourceSize", int64_t(0)), 5);
    EXPECT_EQ(serverName(copy->resourceKey()), "doc.txt");
    EXPECT_TRUE(db->getFileInformationDBWithResourcekey(copy->resourceKey()));
}

TEST_F(ServerItemsTest, CopiedFolderQueuesItsOwnDownload) {
    const std::string aKey = serverFolder(rootKey, "A");
    auto a = folder(personal, "A", aKey);
    auto source = folder(a, "Photos", serverFolder(aKey, "Photos"));
    auto copy = folder(personal, "Photos", "");
    copy->setOrgNode(source);
    // Recording starts before the copy, so a job queued during the call is caught.
    plexo::test::ServerJobRecorder serverJobs;
    EXPECT_EQ(run([&] { return action.copyItemSession(copy); }), 0);
    ASSERT_FALSE(copy->resourceKey().empty());
    EXPECT_TRUE(copy->isExist(KQMergeBase::kPositionServer | KQMergeBase::kPositionDB));
    ASSERT_TRUE(serverJobs.waitForJobs(1, std::chrono::seconds(5)));
    // Looks through all the recorded jobs for a server add carrying the copy's new key; a job for
    // the source folder wouldn't count.
    bool download = false;
    for (const auto& job : serverJobs.takeJobs())
        download |= job->eventType() == kKQChangeEventServerAdd && job->resourceKey() == copy->resourceKey();
    EXPECT_TRUE(download);
}
