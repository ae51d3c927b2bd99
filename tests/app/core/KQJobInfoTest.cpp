/*
 * Checks how a job starts out and how server update notices turn into jobs. One test reads the
 * defaults and description text of a bare job; the other runs a table of act numbers and sync
 * roots through jobInfoWithServerUpdate and compares event, paths and copied fields. The expected
 * paths and keys are the fixed ones set by the notice helper, so the two must change together. The
 * log captured during the table run is counted afterwards, which means that adding or dropping a
 * row can also change the log expectations.
 */
#include <gtest/gtest.h>

#include "app/core/KQJobInfo.h"
#include "tests/app/core/KQCoreTestSupport.h"

namespace {
// Each text field gets a different value, so a job that mixed up source and destination, or own
// key and parent key, fails the comparison. root goes into syncType, which changes the outcome for
// acts 8, 9 and 16.
KQServerUpdateInfo notice(int32_t act, int64_t root = kKQSyncTargetPersonal) {
    KQServerUpdateInfo n;
    n.act = act;
    n.src = "/src/a.txt";
    n.dest = "/dest/b.txt";
    n.resourceKey = "rk";
    n.parentResourceKey = "prk";
    n.syncType = root;
    n.ownerid = "owner";
    n.isFolder = true;
    return n;
}
}  // namespace

TEST(KQJobInfo, NewJobDefaults) {
    KQJobInfo job;
    EXPECT_EQ(job.priority(), 1u);
    EXPECT_EQ(job.eventType(), 0);
    EXPECT_FALSE(job.isFolder());
    EXPECT_TRUE(job.logArray().empty());
    EXPECT_FALSE(job.localPath().has_value());
    EXPECT_EQ(job.description(), "🎃job start🎃\n🎃job end🎃");
    // An absent log entry adds no line: of the two calls here, one shows up between the markers.
    job.addLog(std::nullopt);
    job.addLog(std::string("{\"a\":1}"));
    EXPECT_EQ(job.description(), "🎃job start🎃\n{\"a\":1}\n🎃job end🎃");
}

TEST(KQJobInfo, ServerUpdateActsBecomeJobs) {
    CapturedLog log;
    struct Case {
        int32_t act;
        int64_t root;
        bool hasJob;
        int32_t event;
        const char* serverPath;  // nullptr = none
        const char* destPath;
    };
    // Event 0 with hasJob true (acts 12, 23 and -1) expects a job without event or paths, which
    // differs from getting no job at all. Act 8 shows the role of the root: 1 gives a deletion, 2
    // a parent refresh, 0 nothing.
    const Case cases[] = {
        {0, 0, true, kKQChangeEventServerAdd, "/dest/b.txt", nullptr},
        {1, 0, true, kKQChangeEventServerAdd, "/dest/b.txt", nullptr},
        {2, 0, true, kKQChangeEventServerRestore, "/dest/b.txt", nullptr},
        {3, 0, true, kKQChangeEventServerMove, "/src/a.txt", "/dest/b.txt"},
        {4, 0, true, kKQChangeEventServerRename, "/src/a.txt", "/dest/b.txt"},
        {5, 0, true, kKQChangeEventServerDelete, "/src/a.txt", nullptr},
        {6, 0, true, kKQChangeEventServerShare, "/src/a.txt", nullptr},
        {7, 0, true, kKQChangeEventServerCancelShare, "/src/a.txt", nullptr},
        {8, 1, true, kKQChangeEventServerDelete, "/src/a.txt", nullptr},
        {8, 2, true, kKQChangeEventServerRefreshParent, "/src/a.txt", nullptr},
        {8, 0, false, 0, nullptr, nullptr},
        {9, 2, true, kKQChangeEventServerRefreshParent, "/src/a.txt", nullptr},
        {9, 1, false, 0, nullptr, nullptr},
        {12, 0, true, 0, nullptr, nullptr},
        {15, 0, false, 0, nullptr, nullptr},
        {16, 2, true, kKQChangeEventServerDelete, "/src/a.txt", nullptr},
        {16, 1, false, 0, nullptr, nullptr},
        {17, 0, true, kKQChangeEventServerUpdateOwnershipRead, "/src/a.txt", nullptr},
        {18, 0, true, kKQChangeEventServerUpdateOwnershipWrite, "/src/a.txt", nullptr},
        {19, 0, true, kKQChangeEventServerFileLock, "/src/a.txt", nullptr},
        {20, 0, true, kKQChangeEventServerFileUnlock, "/src/a.txt", nullptr},
        {21, 0, true, kKQChangeEventServerCreateFileLink, "/src/a.txt", nullptr},
        {22, 0, true, kKQChangeEventServerDeleteFileLink, "/src/a.txt", nullptr},
        {23, 0, true, 0, nullptr, nullptr},
        {-1, 0, true, 0, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        auto n = notice(c.act, c.root);
        auto job = KQJobInfo::jobInfoWithServerUpdate(&n);
        SCOPED_TRACE(testing::Message() << "act " << c.act << " root " << c.root);
        // A mismatch ends the test here, so the job is null below only in rows that expect none.
        ASSERT_EQ(job != nullptr, c.hasJob);
        if (!job) continue;
        EXPECT_EQ(job->eventType(), c.event);
        // A nullptr in the table demands an absent path; an empty text would not match.
        EXPECT_EQ(job->serverPath(), c.serverPath ? OptionalText(c.serverPath) : std::nullopt);
        EXPECT_EQ(job->destPath(), c.destPath ? OptionalText(c.destPath) : std::nullopt);
        EXPECT_EQ(job->resourceKey(), OptionalText("rk"));
        EXPECT_EQ(job->parentResouceKey(), OptionalText("prk"));
        EXPECT_EQ(job->ownerid(), OptionalText("owner"));
        EXPECT_EQ(job->syncType(), c.root);
        EXPECT_TRUE(job->isFolder());
    }
    EXPECT_EQ(KQJobInfo::jobInfoWithServerUpdate(nullptr), nullptr);

    // Moves and renames share the rename text; deletions have their own, both behind the prefix.
    size_t renames = 0, deletes = 0;
    for (const auto& [category, message] : log.lines()) {
        EXPECT_EQ(category, "determine mqtt");
        EXPECT_EQ(message.front(), '[');
        if (message.find("> <Line:") == std::string::npos) ADD_FAILURE() << message;
        if (message.find("  Noti -> kKQServerUpdateAct_Rename, file srcPath:/src/a.txt, file destPath: /dest/b.txt,  "
                         "isFolder: 1") != std::string::npos)
            ++renames;
        if (message.find("  Noti -> kKQServerUpdateAct_Delete, file srcPath: /src/a.txt, file destPath: /dest/b.txt,  "
                         "isFolder: 1") != std::string::npos)
            ++deletes;
    }
    EXPECT_EQ(renames, 2u);
    // Three rows end in the delete event (act 5, act 8 with root 1, act 16 with root 2), yet one
    // such line is expected, so this text does not follow the event.
    EXPECT_EQ(deletes, 1u);
}
