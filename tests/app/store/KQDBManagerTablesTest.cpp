/*
 * These tests drive KQDBManager's reads and writes of synced pairs, file rows and failed items
 * against a database file in a temporary home. The fixture opens the file before each test and
 * closes it after. Its helpers build records that reach the tables only when a test passes them to
 * the manager, while raw SQL through the shared database handle sets up what the records' setters
 * would alter, and triggers that refuse writes. Results are judged by return values, sorted path
 * lists, row counts and the captured log text. Two tests also use threads, so that lookups and
 * writes overlap.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <thread>

#include "app/shared/core/KQSyncDefines.h"
#include "app/store/KQDBManager.h"
#include "tests/app/store/KQStoreTestSupport.h"

namespace {
// The two constants display alike but differ in bytes: here the accented letter is one code point,
// in the next it is a plain e followed by a combining accent. A bytewise comparison in SQL
// therefore sees two different paths.
const std::string kComposed = "/Caf\xC3\xA9";
const std::string kDecomposed = "/Cafe\xCC\x81";

// Row order is not part of what the tests promise, so the chosen column is collected and sorted
// before comparing. A missing result and an empty list both come out as {}, so a test that cares
// about the difference checks the optional itself.
template <typename T, typename F>
std::vector<std::string> sorted(const std::optional<std::vector<T>>& rows, F field) {
    std::vector<std::string> out;
    if (rows)
        for (const auto& r : *rows) out.push_back(field(r).value_or("(null)"));
    std::sort(out.begin(), out.end());
    return out;
}
auto serverPathOf = [](const KQLocalSyncInfo& r) { return r.serverPath(); };
auto relativePathOf = [](const KQFileInformationDB& r) { return r.relativePath(); };
auto localPathOf = [](const KQFailItemInfo& r) { return r.localPath(); };
using Paths = std::vector<std::string>;
}  // namespace

// A failed ASSERT in SetUp skips the test body, yet gtest still runs TearDown, so closeDB is also
// called when the open did not succeed.
class KQDBManagerTablesTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = (home.dataHome() / "DriveSync.db").string();
        ASSERT_TRUE(mgr->openDB(path));
        // The handle is taken once, after the open. A test that closes and reopens the manager
        // must not go on using db, since it was fetched for the earlier opening.
        db = mgr->dataBase();
    }
    void TearDown() override { mgr->closeDB(); }

    // The local path is derived from the server path: "/B" gives "/root/B", which the update by
    // paths further down relies on. Without a key argument the record's key is null.
    KQLocalSyncInfo pair(const std::string& server, const OptionalText& key = std::nullopt) {
        KQLocalSyncInfo p;
        p.setServerPath(server);
        p.setLocalPath("/root" + server);
        p.setResourceKey(key);
        return p;
    }
    // The default key here is an empty string, not null as in the other two helpers. The manager
    // treats such a row as keyless and goes by its path.
    KQFileInformationDB file(const std::string& relative, const std::string& parent, const std::string& key = "") {
        KQFileInformationDB f;
        f.setRelativePath(relative);
        f.setParentPath(parent);
        f.setResourceKey(key);
        return f;
    }
    KQFailItemInfo failed(const std::string& local, int64_t code = 1, const OptionalText& key = std::nullopt) {
        KQFailItemInfo f;
        f.setLocalPath(local);
        f.setErrCode(code);
        f.setResourceKey(key);
        return f;
    }
    // Stores a text exactly as given, bypassing the records' form-D setters (rows of older versions).
    void rawInsert(const std::string& table, const std::string& column, const std::string& value) {
        // Identifiers cannot be bound as SQL parameters, so table and column are joined into the
        // text and only the value is bound. A failing ASSERT leaves just this helper; the calling
        // test runs on.
        ASSERT_TRUE(db->execute("INSERT INTO " + table + " (" + column + ") VALUES (?)", {value}));
    }

    // Members are destroyed in reverse order of declaration, so the temporary home, declared
    // first, outlasts the manager and the handle that work on a file inside it.
    plexo::test::TempHome home;
    plexo::test::CapturedLog log;
    std::shared_ptr<KQDBManager> mgr = std::make_shared<KQDBManager>();
    KQDBManager::DatabasePtr db;
    std::string path;
};

TEST_F(KQDBManagerTablesTest, PairQueriesMatchLiteralPrefixesAndBothForms) {
    // Each path is a trap for a careless prefix match: "/AB" shares letters but is no child of
    // "/A", "/a/B" differs only in case, and "_" and "%" are wildcards in a LIKE pattern.
    for (const char* p : {"/A", "/A/B", "/AB", "/a/B", "/A_B", "/AxB/c", "/A%/d"}) {
        auto row = pair(p);
        ASSERT_TRUE(mgr->addOrUpdateSyncInfo(&row));
    }
    EXPECT_EQ(sorted(mgr->getLocalSyncInfosLikeServerPath(std::string("/A")), serverPathOf), (Paths{"/A", "/A/B"}));
    // Read as a pattern, "/A_B" with anything below it would also take in "/AxB/c". Only the
    // literal path may match.
    EXPECT_EQ(sorted(mgr->getLocalSyncInfosLikeServerPath(std::string("/A_B")), serverPathOf), (Paths{"/A_B"}));
    // The prefix need not be a row itself: "/A%" was not stored, but its child "/A%/d" is found.
    // As a wildcard the percent sign would have matched "/A/B" too.
    EXPECT_EQ(sorted(mgr->getLocalSyncInfosLikeServerPath(std::string("/A%")), serverPathOf), (Paths{"/A%/d"}));
    EXPECT_FALSE(mgr->getLocalSyncInfosLikeServerPath(std::string("/Z")));

    // The raw row keeps the composed bytes, and the record that follows is stored decomposed. They
    // count as two rows, so storing a pair does not merge spellings; only the lookup with the
    // composed text reaches both.
    rawInsert("tbn_sync_conf_local_info", "serverPath", kComposed);
    auto nfd = pair(kComposed);  // the setter stores form D
    ASSERT_TRUE(mgr->addOrUpdateSyncInfo(&nfd));
    EXPECT_EQ(mgr->getLocalSyncInfosLikeServerPath(kComposed)->size(), 2u);
    EXPECT_EQ(mgr->getLocalSyncInfosLikeServerPath(kDecomposed)->size(), 1u);
    ASSERT_TRUE(mgr->getLocalSyncInfo(kComposed));

    // The log is emptied first to tell two kinds of failure apart: an empty or null argument is
    // turned down without a log line, while a real path that matches nothing is reported.
    log.clear();
    EXPECT_FALSE(mgr->getLocalSyncInfosLikeServerPath(std::string()));
    EXPECT_FALSE(mgr->getLocalSyncInfosLikeServerPath(std::nullopt));
    EXPECT_FALSE(mgr->getLocalSyncInfo(std::nullopt));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(mgr->getLocalSyncInfo(std::string("/none")));
    EXPECT_TRUE(log.contains("db can't find datas for KQLocalSyncInfo by serverPath '/none'"));
}

TEST_F(KQDBManagerTablesTest, PairWritesFollowTheIdentityRules) {
    // Same server path, but one record has a key and the other has none. The path alone must not
    // make them one row.
    auto keyed = pair("/Docs", std::string("rk1"));
    auto plain = pair("/Docs");
    ASSERT_TRUE(mgr->addOrUpdateSyncInfo(&plain));
    ASSERT_TRUE(mgr->addOrUpdateSyncInfo(&keyed));  // another key (none): a new row
    EXPECT_EQ(mgr->getAllLocalSyncInfos()->size(), 2u);
    EXPECT_TRUE(log.contains("local syncinfo has been insert"));

    // This record shares key "rk1" with the stored "/Docs" row, so the write renames that row. The
    // count stays at 2 and the keyless "/Docs" remains.
    auto moved = pair("/Moved", std::string("rk1"));
    moved.setLastTime(0);
    // Every pair is given the time 1000 first, so the 0 read back below can only come from the
    // update of the moved record.
    ASSERT_TRUE(mgr->setLastSyncTime(platform::Date(1000)));
    ASSERT_TRUE(mgr->addOrUpdateSyncInfo(&moved));
    auto rows = mgr->getAllLocalSyncInfos();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ(sorted(rows, serverPathOf), (Paths{"/Docs", "/Moved"}));
    auto stored = mgr->getLocalSyncInfo(std::string("/Moved"));
    // The update also fills in the caller's record: its ID now equals that of the row it matched.
    EXPECT_EQ(stored->ID(), moved.ID());
    EXPECT_EQ(stored->lastTime(), 0);  // an update writes the row's own time, as it stands

    // An empty server path still serves as an identity. The first keyless record adds a third row,
    // the second lands on it, and the count stays at 3.
    auto empty = pair("");
    empty.setServerPath(std::string());
    ASSERT_TRUE(mgr->addOrUpdateSyncInfo(&empty));
    auto empty2 = pair("");
    empty2.setServerPath(std::string());
    empty2.setTopic(std::string("t"));
    ASSERT_TRUE(mgr->addOrUpdateSyncInfo(&empty2));
    EXPECT_NE(empty2.ID(), 0);  // matched the stored row whose server path is empty
    EXPECT_EQ(mgr->getAllLocalSyncInfos()->size(), 3u);

    // Delete by number selects on the row id, whatever the number columns hold.
    int32_t id = stored->ID();
    // All three rows get the same syncNo, equal to the ID of one of them. A delete that selected
    // on syncNo would empty the table; selecting on the row ID takes one, from 3 to 2.
    ASSERT_TRUE(db->execute("UPDATE tbn_sync_conf_local_info SET syncNo = ?", {int64_t(id)}));
    ASSERT_TRUE(mgr->deleteSyncInfoBySyncNo(id));
    EXPECT_EQ(mgr->getAllLocalSyncInfos()->size(), 2u);
    EXPECT_FALSE(mgr->getLocalSyncInfo(std::string("/Moved")));
    EXPECT_TRUE(mgr->deleteSyncInfo(&plain));
    EXPECT_TRUE(mgr->deleteAllLocalSyncInfos());
    // With no rows left, this getter returns no value instead of an empty list. localSyncInfoRows,
    // tested next, differs on this point.
    EXPECT_FALSE(mgr->getAllLocalSyncInfos());
    EXPECT_FALSE(mgr->addOrUpdateSyncInfo(nullptr));
}

TEST_F(KQDBManagerTablesTest, SharedPairRowsFollowEveryWriteOfTheTable) {
    // The lambda also checks that a result exists at all, so an open but empty table has to yield
    // an empty collection. Only a closed manager may yield nothing.
    auto servers = [&] {
        auto rows = mgr->localSyncInfoRows();
        EXPECT_TRUE(rows);
        Paths out;
        if (rows)
            for (const auto& r : *rows) out.push_back(r.serverPath().value_or("(null)"));
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(servers(), Paths{});  // an empty table is an answer too
    auto a = pair("/A", std::string("ka"));
    auto b = pair("/B", std::string("kb"));
    ASSERT_TRUE(mgr->addOrUpdateSyncInfo(&a));
    EXPECT_EQ(servers(), (Paths{"/A"}));
    auto first = mgr->localSyncInfoRows();
    EXPECT_EQ(mgr->localSyncInfoRows(), first);  // no write between: the same rows

    // The steps form a chain: each one starts from the rows the step before it left, and "after"
    // lists the server paths expected then. Reordering or removing a step changes the expectations
    // of those that follow.
    struct Step {
        const char* what;
        std::function<bool()> write;
        Paths after;
    };
    // It carries the key of a, so storing it renames "/A" to "/A2" instead of adding a row. The
    // later "delete" step removes that same row through this record.
    auto moved = pair("/A2", std::string("ka"));
    const std::vector<Step> steps{
        {"add", [&] { return mgr->addOrUpdateSyncInfo(&b); }, {"/A", "/B"}},
        {"update by key", [&] { return mgr->addOrUpdateSyncInfo(&moved); }, {"/A2", "/B"}},
        {"update at paths",
         [&] {
             // The stored row is found by the old local and server paths passed beside the record,
             // "/root/B" and "/B". The record itself brings the new ones, "/root/C" and "/C".
             auto c = pair("/C", std::string("kb"));
             return mgr->updateSyncInfoAtPaths(&c, std::string("/root/B"), std::string("/B"));
         },
         {"/A2", "/C"}},
        {"delete", [&] { return mgr->deleteSyncInfo(&moved); }, {"/C"}},
        {"delete by number", [&] { return mgr->deleteSyncInfoBySyncNo(mgr->localSyncInfoRows()->front().ID()); }, {}},
        {"add again", [&] { return mgr->addOrUpdateSyncInfo(&a); }, {"/A"}},
        {"delete all", [&] { return mgr->deleteAllLocalSyncInfos(); }, {}},
    };
    for (const auto& step : steps) {
        // Names the step in any failure message, since all steps share the same assertions.
        SCOPED_TRACE(step.what);
        servers();  // the rows are shared before each write
        ASSERT_TRUE(step.write());
        EXPECT_EQ(servers(), step.after);
    }

    ASSERT_TRUE(mgr->addOrUpdateSyncInfo(&a));
    // The size check also reads the rows before the time changes. If the manager then handed out
    // those rows again, lastTime would not be 77 below.
    ASSERT_EQ(mgr->localSyncInfoRows()->size(), 1u);
    ASSERT_TRUE(mgr->setLastSyncTime(platform::Date(77)));
    EXPECT_EQ(mgr->localSyncInfoRows()->front().lastTime(), 77);

    // Another database behind the manager: its rows, never those of the one before.
    mgr->closeDB();
    // After a close there must be no rows at all, not the last ones read. The other file then
    // starts empty, and reopening the first brings "/A" back from disk.
    EXPECT_FALSE(mgr->localSyncInfoRows());
    ASSERT_TRUE(mgr->openDB((home.dataHome() / "Other.db").string()));
    EXPECT_EQ(servers(), Paths{});
    mgr->closeDB();
    ASSERT_TRUE(mgr->openDB(path));
    EXPECT_EQ(servers(), (Paths{"/A"}));
}

TEST_F(KQDBManagerTablesTest, LastSyncTimeAndTargets) {
    // Setting the time on an empty table succeeds because there is no row to change, but nothing
    // is remembered: the read that follows finds no pair to take a time from.
    EXPECT_TRUE(mgr->setLastSyncTime(platform::Date(50)));
    EXPECT_FALSE(mgr->getLastSyncTime());
    EXPECT_TRUE(log.contains("db can't find data for KQLocalSyncInfo"));
    auto a = pair("/a");
    a.setSyncInfoType(2);
    auto b = pair("/b");
    ASSERT_TRUE(mgr->addOrUpdateSyncInfo(&a));
    ASSERT_TRUE(mgr->addOrUpdateSyncInfo(&b));
    // The time is written to every pair, as the loop below confirms. The half second shows that
    // fractions survive storage.
    ASSERT_TRUE(mgr->setLastSyncTime(platform::Date(1234.5)));
    EXPECT_EQ(mgr->getLastSyncTime()->timeIntervalSince1970(), 1234.5);
    auto all = mgr->getAllLocalSyncInfos();
    ASSERT_TRUE(all);
    for (const auto& p : *all) EXPECT_EQ(p.lastTime(), 1234.5);
    // A null date is stored as 0, so the read returns the epoch and not a missing value.
    ASSERT_TRUE(mgr->setLastSyncTime(std::nullopt));
    EXPECT_EQ(mgr->getLastSyncTime()->timeIntervalSince1970(), 0);
    EXPECT_EQ(sorted(mgr->getLocalSyncInfosByTarget(2), serverPathOf), (Paths{"/a"}));
    EXPECT_FALSE(mgr->getLocalSyncInfosByTarget(3));
    EXPECT_TRUE(log.contains("db can't find datas for KQLocalSyncInfo by syncInfoType '3'"));
}

TEST_F(KQDBManagerTablesTest, FileRecordQueriesAndFolderDeletes) {
    // Besides the look-alike names, each row carries its parent path, because the three queries
    // below differ in the column they compare and in whether they go deeper than one level.
    for (auto [rel, parent] : std::vector<std::pair<std::string, std::string>>{
             {"/A", "/"}, {"/A/b", "/A"}, {"/A/b/c", "/A/b"}, {"/AB", "/"}, {"/a/b", "/a"},
             {"/A_B", "/"}, {"/A_B/x", "/A_B"}, {"/AxB", "/"}, {"/AxB/y", "/AxB"}}) {
        auto f = file(rel, parent);
        ASSERT_TRUE(mgr->addOrUpdateFileInfomation(&f));
    }
    EXPECT_EQ(sorted(mgr->getFileInfosLikeRelativePath(std::string("/A")), relativePathOf), (Paths{"/A", "/A/b", "/A/b/c"}));
    // Matching on the parent column leaves "/A" itself out, as its parent is "/". "/A/b/c" is
    // included because its parent "/A/b" lies below "/A".
    EXPECT_EQ(sorted(mgr->getFileInfosLikeParentPath(std::string("/A")), relativePathOf), (Paths{"/A/b", "/A/b/c"}));
    // This query compares the parent exactly, so only direct children come back. "/a/b" stays out
    // because case counts.
    EXPECT_EQ(sorted(mgr->getFileInfosWithParentPath(std::string("/A")), relativePathOf), (Paths{"/A/b"}));
    EXPECT_EQ(sorted(mgr->getFileInfosLikeRelativePath(std::string("/A_B")), relativePathOf), (Paths{"/A_B", "/A_B/x"}));
    EXPECT_FALSE(mgr->getFileInfosLikeRelativePath(std::string("/Q")));
    EXPECT_TRUE(log.contains("db can't find datas for KQFileInformationDB by relativePath has prefix '/Q'"));

    // The folder delete must take "/A_B" and "/A_B/x" and nothing else. With the underscore as a
    // wildcard, "/AxB/y" would be lost with them.
    ASSERT_TRUE(mgr->deleteFileInfomationByPath(std::string("/A_B"), true));
    EXPECT_EQ(sorted(mgr->getFileInfosLikeRelativePath(std::string("/AxB")), relativePathOf), (Paths{"/AxB", "/AxB/y"}));
    EXPECT_FALSE(mgr->getFileInfosLikeRelativePath(std::string("/A_B")));
    EXPECT_TRUE(log.contains("will delete files by relativePath like /A_B isFolder 1"));

    // A folder row without a path deletes nothing (its subtree prefix would be "/", every row).
    auto pathless = file("", "/");
    pathless.setIsFolder(1);
    const auto before = mgr->getAllFileCount();
    EXPECT_FALSE(mgr->deleteFileInfomation(&pathless));
    EXPECT_EQ(mgr->getAllFileCount(), before);

    // With the folder flag set on the record, deleting it removes the whole subtree, here "/A",
    // "/A/b" and "/A/b/c". "/AB" and "/a/b" have to stay.
    auto folder = file("/A", "/");
    folder.setIsFolder(1);
    ASSERT_TRUE(mgr->deleteFileInfomation(&folder));
    EXPECT_FALSE(mgr->getFileInfosLikeRelativePath(std::string("/A")));
    EXPECT_TRUE(mgr->getFileInfoByRelativePath(std::string("/AB")));
    EXPECT_TRUE(mgr->getFileInfoByRelativePath(std::string("/a/b")));

    // Composed paths reach rows of both forms; form D only its own.
    rawInsert("tbn_file_info", "relativePath", kComposed);
    auto nfd = file(kComposed, "/");
    ASSERT_TRUE(mgr->insertFileInfos(std::vector<KQFileInformationDB>{nfd}));
    EXPECT_EQ(mgr->getFileInfosWithRelativePath(kDecomposed)->size(), 1u);
    EXPECT_EQ(mgr->getFileInfosWithRelativePath(kComposed)->size(), 2u);
    // The delete follows the same rule as the lookup: given the composed spelling, it clears the
    // rows of both forms in one call.
    ASSERT_TRUE(mgr->deleteFileInfomationByPath(kComposed, false));
    EXPECT_FALSE(mgr->getFileInfosWithRelativePath(kComposed));
    EXPECT_FALSE(mgr->deleteFileInfomationByPath(std::string(), false));
}

TEST_F(KQDBManagerTablesTest, FileRecordIdentityNumbersCountsAndAllOrNothingWrites) {
    // Key "rk" is stored under one path and then under another. The ID noted in between shows that
    // the row was updated in place, not deleted and inserted again.
    auto keyed = file("/old/place.txt", "/old", "rk");
    ASSERT_TRUE(mgr->addOrUpdateFileInfomation(&keyed));
    int32_t id = mgr->getFileInfoByResKey(std::string("rk"))->ID();
    auto moved = file("/new/place.txt", "/new", "rk");
    ASSERT_TRUE(mgr->addOrUpdateFileInfomation(&moved));
    EXPECT_EQ(mgr->getFileInfoByResKey(std::string("rk"))->ID(), id);  // a moved item keeps its row
    EXPECT_EQ(mgr->getFileInfoByResKey(std::string("rk"))->relativePath(), "/new/place.txt");
    auto otherKey = file("/new/place.txt", "/new", "rk2");
    ASSERT_TRUE(mgr->addOrUpdateFileInfomation(&otherKey));  // same path, another key: a new row
    EXPECT_EQ(mgr->getAllFileCount(), 2);
    EXPECT_EQ(mgr->getFileInfoByResKey(std::string("rk"))->ID(), id);

    auto numbered = file("/n", "/");
    numbered.setSystemFileNumber(77);
    numbered.setSyncInfoType(2);
    numbered.setStoreState(2);
    ASSERT_TRUE(mgr->addOrUpdateFileInfomation(&numbered));
    EXPECT_EQ(mgr->getFileInfoByFileNumber(77)->relativePath(), "/n");
    // Zero is an ordinary lookup value that finds a row stored without a file number. A negative
    // number finds nothing.
    EXPECT_EQ(mgr->getFileInfoByFileNumber(0)->systemFileNumber(), 0);
    EXPECT_FALSE(mgr->getFileInfoByFileNumber(-1));
    EXPECT_EQ(mgr->getFileCount(2), 1);
    EXPECT_EQ(mgr->getFileCount(4), 2);
    EXPECT_EQ(sorted(mgr->getAllCacheStatusFileInfos(), relativePathOf), (Paths{"/n"}));

    // A file row without a key is deleted by its path (both rows of that path here).
    auto noKey = file("/new/place.txt", "/new");
    // The record has no key and is not a folder, so the path decides. The "rk" and "rk2" rows both
    // sit at this path, and the count falls from 3 to 1.
    ASSERT_TRUE(mgr->deleteFileInfomation(&noKey));
    EXPECT_EQ(mgr->getAllFileCount(), 1);
    auto keyedAgain = file("/k", "/", "rk3");
    ASSERT_TRUE(mgr->addOrUpdateFileInfomation(&keyedAgain));
    // The path given here belongs to no row. The row at "/k" goes nevertheless, because the key
    // "rk3" takes precedence over the path.
    auto keyedFile = file("/elsewhere", "/", "rk3");
    ASSERT_TRUE(mgr->deleteFileInfomation(&keyedFile));  // a keyed file row goes by its key
    EXPECT_EQ(mgr->getAllFileCount(), 1);
    // Deleting a key that no row holds is a success: the statement ran and simply matched nothing.
    ASSERT_TRUE(mgr->deleteFileInfoByResourceKey(std::string("nothing")));
    EXPECT_EQ(mgr->getAllFileCount(), 1);

    // A row takes the key the server now gives its item, with its other columns as they were;
    // where a row of the new key exists already, the former row goes.
    auto sized = file("/s", "/", "old");
    sized.setFileSize(42);
    ASSERT_TRUE(mgr->addOrUpdateFileInfomation(&sized));
    ASSERT_TRUE(mgr->replaceFileInfoResourceKey(std::string("old"), std::string("new")));
    EXPECT_FALSE(mgr->getFileInfoByResKey(std::string("old")));
    EXPECT_EQ(mgr->getFileInfoByResKey(std::string("new"))->fileSize(), 42);
    auto former = file("/s2", "/", "former");
    ASSERT_TRUE(mgr->addOrUpdateFileInfomation(&former));
    // Both keys have a row at this point. The "former" row is dropped and the row already under
    // "new" stays as it was, which its path "/s" shows.
    ASSERT_TRUE(mgr->replaceFileInfoResourceKey(std::string("former"), std::string("new")));
    EXPECT_FALSE(mgr->getFileInfoByResKey(std::string("former")));
    EXPECT_EQ(mgr->getFileInfoByResKey(std::string("new"))->relativePath(), "/s");
    // Replacing a key with itself is refused. Treated like the case above, it would find a row
    // under the new key and drop the only one there is.
    EXPECT_FALSE(mgr->replaceFileInfoResourceKey(std::string("new"), std::string("new")));
    ASSERT_TRUE(mgr->deleteFileInfoByResourceKey(std::string("new")));
    EXPECT_EQ(mgr->getAllFileCount(), 1);

    // One row that cannot be stored keeps the whole list out; a failing first delete keeps the folder.
    ASSERT_TRUE(db->execute("CREATE TRIGGER refuse BEFORE INSERT ON tbn_file_info WHEN new.relativePath = '/bad' "
                            "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    // The refused row stands in the middle on purpose: "/ok1" has already been inserted when
    // "/bad" fails, so its absence afterwards proves that the batch was rolled back.
    EXPECT_FALSE(mgr->insertFileInfos(std::vector<KQFileInformationDB>{file("/ok1", "/"), file("/bad", "/"), file("/ok2", "/")}));
    EXPECT_FALSE(mgr->getFileInfoByRelativePath(std::string("/ok1")));
    EXPECT_TRUE(log.contains("db can't insert datas for KQFileInformationDB with array"));
    EXPECT_TRUE(log.contains("refused"));  // the database's own error, through the error observer
    EXPECT_TRUE(log.contains("dbpath: " + path));
    EXPECT_FALSE(mgr->insertFileInfos(std::vector<KQFileInformationDB>{}));
    EXPECT_FALSE(mgr->insertFileInfos(std::nullopt));

    // The trigger created next protects only the child. The folder row "/F" could be deleted by
    // itself, so finding it afterwards shows that a failure below it stops or undoes the whole
    // folder delete.
    ASSERT_TRUE(mgr->insertFileInfos(std::vector<KQFileInformationDB>{file("/F", "/"), file("/F/locked", "/F")}));
    ASSERT_TRUE(db->execute("CREATE TRIGGER keep BEFORE DELETE ON tbn_file_info WHEN old.relativePath = '/F/locked' "
                            "BEGIN SELECT RAISE(ABORT, 'kept'); END"));
    EXPECT_FALSE(mgr->deleteFileInfomationByPath(std::string("/F"), true));
    EXPECT_TRUE(mgr->getFileInfoByRelativePath(std::string("/F")));
    EXPECT_TRUE(log.contains("db can't delete folder data for KQFileInformationDB by relativePath has prefix '/F' sql is '/F/%'"));

    EXPECT_FALSE(mgr->deleteAllFileInfos());  // the kept row holds the whole delete back
    // The finishing line belongs to a completed delete only, so it must be missing from the log
    // after the refusal.
    EXPECT_FALSE(log.contains("db finish delete all datas for class KQFileInformationDB"));
}

TEST_F(KQDBManagerTablesTest, CheckpointRunsBeforeTheWriteAfterFiveThousand) {
    auto f = file("/same", "/");
    // The same record is stored each time, so the table keeps a single row while the counter goes
    // up by one per call. Updates therefore count as much as inserts.
    for (int i = 0; i < KQDBManager::kCheckPointInterval; ++i) ASSERT_TRUE(mgr->addOrUpdateFileInfomation(&f));
    EXPECT_EQ(mgr->checkPoint(), KQDBManager::kCheckPointInterval);
    ASSERT_TRUE(mgr->addOrUpdateFileInfomation(&f));
    // The counter stands at the limit until the next write. That write resets it and then counts
    // itself, which leaves 1, not 0.
    EXPECT_EQ(mgr->checkPoint(), 1);
    EXPECT_EQ(mgr->getAllFileCount(), 1);
    ASSERT_TRUE(mgr->insertFileInfos(std::vector<KQFileInformationDB>{file("/x", "/")}));
    EXPECT_EQ(mgr->checkPoint(), 1);  // batch inserts are not counted
}

TEST_F(KQDBManagerTablesTest, FailedItemsDeletesReadMarksAndCodes) {
    for (const char* p : {"/A", "/A/b", "/A/b/c", "/AB", "/A_B", "/AxB"}) {
        auto f = failed(p);
        ASSERT_TRUE(mgr->addOrUpdateFailItem(&f));
    }
    // A folder path covers itself and everything below it: "/A", "/A/b" and "/A/b/c" go, while the
    // sibling "/AB" stays.
    ASSERT_TRUE(mgr->removeFailItemByFolderPath(std::string("/A")));
    EXPECT_EQ(sorted(mgr->getAllFailItems(), localPathOf), (Paths{"/AB", "/A_B", "/AxB"}));
    ASSERT_TRUE(mgr->removeFailItemByFolderPath(std::string("/A_B")));
    EXPECT_EQ(sorted(mgr->getAllFailItems(), localPathOf), (Paths{"/AB", "/AxB"}));
    ASSERT_TRUE(mgr->removeAllFailItems());
    EXPECT_FALSE(mgr->getAllFailItems());  // none, not an empty list

    // Identity: key first, else local path; neither means always new.
    auto keyed = failed("/k/one", 35, std::string("rk"));
    ASSERT_TRUE(mgr->addOrUpdateFailItem(&keyed));
    // The same key under another local path updates the row, so one row with "/k/two" remains.
    // Unlike the insert above, the update sets the ID in the caller's record.
    auto keyedElsewhere = failed("/k/two", 36, std::string("rk"));
    ASSERT_TRUE(mgr->addOrUpdateFailItem(&keyedElsewhere));
    EXPECT_EQ(keyed.ID(), 0);  // an insert leaves the record's id as it was
    EXPECT_NE(keyedElsewhere.ID(), 0);
    auto byKey = mgr->getFailItemsByResourceKey(std::string("rk"));
    ASSERT_EQ(byKey->size(), 1u);
    EXPECT_EQ(byKey->front().localPath(), "/k/two");
    auto p1 = failed("/p", 1);
    auto p2 = failed("/p", 45);
    ASSERT_TRUE(mgr->addOrUpdateFailItem(&p1));
    ASSERT_TRUE(mgr->addOrUpdateFailItem(&p2));
    EXPECT_EQ(mgr->getFailItemByPath(std::string("/p"))->errCode(), 45);
    // With neither key nor path there is nothing to match on, and since an insert leaves the ID at
    // 0, storing the same object twice gives two rows. With "/k/two" and "/p" that makes 4.
    KQFailItemInfo anonymous;
    ASSERT_TRUE(mgr->addOrUpdateFailItem(&anonymous));
    ASSERT_TRUE(mgr->addOrUpdateFailItem(&anonymous));
    EXPECT_EQ(mgr->getAllFailItems()->size(), 4u);

    // Read mark and sweep: an item stored again survives.
    ASSERT_TRUE(mgr->updateFlagToRead());
    auto again = failed("/p", 45);
    ASSERT_TRUE(mgr->addOrUpdateFailItem(&again));
    ASSERT_TRUE(mgr->removeReadFailItems());
    EXPECT_EQ(sorted(mgr->getAllFailItems(), localPathOf), (Paths{"/p"}));
    EXPECT_TRUE(log.contains("db finish delete all read datas for KQFailItemInfo"));

    // Codes: 1 becomes 100, others stay.
    for (auto [p, code] : std::vector<std::pair<std::string, int64_t>>{{"/c1", 1}, {"/c2", 1}, {"/c3", 3}}) {
        auto f = failed(p, code);
        ASSERT_TRUE(mgr->addOrUpdateFailItem(&f));
    }
    // The new code comes first, the code to replace second. Swapped, the call would look for items
    // with code 100 and leave "/c1" and "/c2" at 1.
    ASSERT_TRUE(mgr->updateItemsErrCode(100, 1));
    EXPECT_EQ(sorted(mgr->getFailItemsByErrCode(100), localPathOf), (Paths{"/c1", "/c2"}));
    // "/p" is still here with code 45 from the sweep above, so the items without code 100 are
    // "/c3" and "/p".
    EXPECT_EQ(sorted(mgr->getFailItemsByErrCodeExcept(100), localPathOf), (Paths{"/c3", "/p"}));
    ASSERT_TRUE(mgr->removeFailItemsByErrCodeExcept(100));
    EXPECT_EQ(sorted(mgr->getAllFailItems(), localPathOf), (Paths{"/c1", "/c2"}));
    ASSERT_TRUE(mgr->removeFailItemsByErrCode(100));
    EXPECT_FALSE(mgr->getAllFailItems());
}

TEST_F(KQDBManagerTablesTest, FailedItemsBySyncNumberFileNumberAndPath) {
    // Row ids 1..3; the job number 5 sits in two of them, and a row with id 5 holds job 9.
    for (auto [p, job] : std::vector<std::pair<std::string, int64_t>>{{"/j1", 5}, {"/j2", 5}, {"/j3", 7}, {"/j4", 8}, {"/j5", 9}}) {
        auto f = failed(p);
        f.setSyncNo(job);
        ASSERT_TRUE(mgr->addOrUpdateFailItem(&f));
    }
    // This pins down the trap: row 5 is "/j5", whose job is 9. Removing by number 5 must take
    // "/j1" and "/j2" and spare "/j5", so here the number means the job, unlike the pair delete,
    // which goes by row ID.
    ASSERT_EQ(mgr->getFailItemByPath(std::string("/j5"))->ID(), 5);
    EXPECT_EQ(sorted(mgr->getFailItemsBySyncNo(5), localPathOf), (Paths{"/j1", "/j2"}));
    ASSERT_TRUE(mgr->removeFailItemBySyncNo(5));
    EXPECT_EQ(sorted(mgr->getAllFailItems(), localPathOf), (Paths{"/j3", "/j4", "/j5"}));

    auto numbered = failed("/num");
    numbered.setFileNumber(31);
    ASSERT_TRUE(mgr->addOrUpdateFailItem(&numbered));
    EXPECT_EQ(sorted(mgr->getFailItemsByFileNumber(31), localPathOf), (Paths{"/num"}));
    // Items stored without a file number hold 0, so asking for 0 lists the three remaining job
    // rows.
    EXPECT_EQ(mgr->getFailItemsByFileNumber(0)->size(), 3u);
    EXPECT_FALSE(mgr->getFailItemsByFileNumber(std::numeric_limits<int64_t>::max()));
    log.clear();
    // A negative number is turned down before any query, hence the empty log.
    EXPECT_FALSE(mgr->removeFailItemByFileNumber(-1));
    EXPECT_TRUE(log.lines().empty());
    ASSERT_TRUE(mgr->removeFailItemByFileNumber(31));
    EXPECT_FALSE(mgr->getFailItemsByFileNumber(31));

    rawInsert("tbn_sync_failItem", "localPath", kComposed);
    auto composed = failed(kComposed);
    ASSERT_TRUE(mgr->addOrUpdateFailItem(&composed));
    // Failed items keep the spelling they are given; this setter does not decompose it as the one
    // for pairs does.
    EXPECT_EQ(mgr->getFailItemByPath(kComposed)->localPath(), kComposed);  // kept as spelled
    ASSERT_TRUE(mgr->removeFailItemByPath(kComposed));
    EXPECT_FALSE(mgr->getFailItemByPath(kComposed));
    // A row of an older version holds form D: the composed spelling still finds and clears it.
    rawInsert("tbn_sync_failItem", "localPath", kDecomposed);
    ASSERT_TRUE(mgr->getFailItemByPath(kComposed));
    ASSERT_TRUE(mgr->removeFailItemByPath(kComposed));
    EXPECT_FALSE(mgr->getFailItemByPath(kDecomposed));
    // A spelling left out beside another (a build-tree record, codes 3 and 4) is named only by itself.
    for (int64_t code : {3, 4}) {
        // The build-tree job number together with code 3 or 4 switches off the matching across
        // spellings. Otherwise a lookup for the composed file would report, or clear, the record
        // about its decomposed twin.
        auto leftOut = failed("/F" + kDecomposed, code);
        leftOut.setSyncNo(kKQSyncJobBuildTree);
        ASSERT_TRUE(mgr->addOrUpdateFailItem(&leftOut));
        EXPECT_FALSE(mgr->getFailItemByPath("/F" + kComposed));
        // Both removals return true although they match nothing, so the lookup after them is what
        // proves that the record was spared.
        ASSERT_TRUE(mgr->removeFailItemByPath("/F" + kComposed));
        ASSERT_TRUE(mgr->removeFailItemByFolderPath(std::string("/F") + kComposed));
        ASSERT_TRUE(mgr->getFailItemByPath("/F" + kDecomposed)) << code;
        ASSERT_TRUE(mgr->removeFailItemByPath("/F" + kDecomposed));
        EXPECT_FALSE(mgr->getFailItemByPath("/F" + kDecomposed));
    }
    EXPECT_FALSE(mgr->removeFailItemByPath(std::string()));
    EXPECT_FALSE(mgr->getFailItemsByResourceKey(std::string()));
    auto j3 = mgr->getFailItemByPath(std::string("/j3"));
    ASSERT_TRUE(j3);
    ASSERT_TRUE(mgr->removeFailItem(&*j3));
    EXPECT_FALSE(mgr->getFailItemByPath(std::string("/j3")));
}

TEST_F(KQDBManagerTablesTest, OneQuerySaysWhetherARowNamesTheNumberKeyOrPath) {
    auto numbered = failed("/num");
    numbered.setFileNumber(31);
    auto keyed = failed("/keyed", 1, std::string("rk-1"));
    for (auto* item : {&numbered, &keyed}) ASSERT_TRUE(mgr->addOrUpdateFailItem(item));
    rawInsert("tbn_sync_failItem", "localPath", kDecomposed);  // an older version's form D
    auto leftOut = failed("/F" + kDecomposed, 3);
    leftOut.setSyncNo(kKQSyncJobBuildTree);
    ASSERT_TRUE(mgr->addOrUpdateFailItem(&leftOut));
    // Zero stands for "no number given", while the largest 64-bit value is a valid number that no
    // row holds.
    const int64_t none = 0, unknown = std::numeric_limits<int64_t>::max();
    struct Case {
        int64_t number;
        OptionalText key, path;
        bool found;
    };
    // One match among the three is enough: number 32 and key "rk-2" miss, yet the composed path
    // finds the stored decomposed row. The "/F" cases show the exception for build-tree records,
    // and the last one that empty texts name nothing.
    for (const Case& c : std::vector<Case>{{31, std::nullopt, std::nullopt, true},
                                           {32, std::nullopt, std::nullopt, false},
                                           {unknown, std::nullopt, std::nullopt, false},
                                           {none, std::string("rk-1"), std::nullopt, true},
                                           {none, std::string("rk-2"), std::string("/other"), false},
                                           {none, std::string(), std::string("/keyed"), true},
                                           {32, std::string("rk-2"), kComposed, true},
                                           {none, std::nullopt, "/F" + kComposed, false},
                                           {none, std::nullopt, "/F" + kDecomposed, true},
                                           {none, std::string(), std::string(), false}}) {
        EXPECT_EQ(mgr->hasFailItemFor(c.number, c.key, c.path), c.found)
            << c.number << " " << c.key.value_or("-") << " " << c.path.value_or("-");
        // It answers as the three lookups together do.
        const bool any = (c.number > 0 && mgr->getFailItemsByFileNumber(c.number)) ||
                         mgr->getFailItemsByResourceKey(c.key) || mgr->getFailItemByPath(c.path);
        // The number takes part only when above 0, since a lookup for 0 would list the rows stored
        // without a file number and turn a case such as "rk-2" with "/other" into a false hit.
        EXPECT_EQ(any, c.found);
    }
}

// Lookups skip the query once a read found no failed item: every add, removal and other
// database after that must still show.
TEST_F(KQDBManagerTablesTest, FailedItemLookupsSeeEveryAddRemovalAndOtherDatabase) {
    // This first read finds the table empty, which is the state in which later lookups may skip
    // the query. The add that follows has to end that state.
    EXPECT_FALSE(mgr->hasFailItems());
    EXPECT_FALSE(mgr->hasFailItemFor(0, std::nullopt, std::string("/a")));
    auto a = failed("/a");
    ASSERT_TRUE(mgr->addOrUpdateFailItem(&a));
    EXPECT_TRUE(mgr->hasFailItemFor(0, std::nullopt, std::string("/a")));
    ASSERT_TRUE(mgr->removeFailItemByPath(std::string("/a")));
    EXPECT_FALSE(mgr->hasFailItems());
    EXPECT_FALSE(mgr->hasFailItemFor(0, std::nullopt, std::string("/a")));

    // One thread adds and removes, another looks each added row up as soon as its add returned
    // (a row goes only once the reader is past it).
    constexpr int kRows = 300;
    // Each holds a row index: the last one whose add has returned, and the last one looked up. The
    // value -1 means none yet, as rows are numbered from 0 to 299.
    std::atomic<int> added{-1}, checked{-1};
    std::atomic<int> missed{0};
    std::thread reader([&] {
        for (int seen = -1; seen < kRows - 1;) {
            const int now = added.load();
            if (now == seen) {
                // With nothing new to check, the reader keeps asking. Before the first add these
                // reads find an empty table, so that add can overlap with a read about to record
                // "no failed items".
                mgr->hasFailItems();
                continue;
            }
            seen = now;
            // A row is removed only after checked has reached its index, so a miss here is a real
            // one. The reader may skip an index, say from 4 to 6, but it does reach the last one,
            // which ends its loop.
            if (!mgr->hasFailItemFor(0, std::nullopt, "/c" + std::to_string(seen))) missed++;
            checked.store(seen);
        }
    });
    for (int i = 0; i < kRows; ++i) {
        auto c = failed("/c" + std::to_string(i));
        ASSERT_TRUE(mgr->addOrUpdateFailItem(&c));
        added.store(i);
        while (checked.load() < i - 1) std::this_thread::yield();
        if (i > 0) {
            ASSERT_TRUE(mgr->removeFailItemByPath("/c" + std::to_string(i - 1)));
        }
    }
    reader.join();
    EXPECT_EQ(missed.load(), 0);

    // Another database with a row, opened after this one was read empty.
    ASSERT_TRUE(mgr->removeAllFailItems());
    EXPECT_FALSE(mgr->hasFailItems());
    const std::string other = (home.dataHome() / "Other.db").string();
    {
        // A second manager fills the other file and closes it, so the first manager takes no part
        // in that add. It must notice the row merely because it opened another database.
        auto second = std::make_shared<KQDBManager>();
        ASSERT_TRUE(second->openDB(other));
        auto b = failed("/b");
        ASSERT_TRUE(second->addOrUpdateFailItem(&b));
        second->closeDB();
    }
    mgr->closeDB();
    ASSERT_TRUE(mgr->openDB(other));
    EXPECT_TRUE(mgr->hasFailItemFor(0, std::nullopt, std::string("/b")));
}

TEST_F(KQDBManagerTablesTest, EightThreadsReadAndWriteAtOnce) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 60;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run;
        // everything else is shared by reference.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Everyone stores the same new pair and item: one row each must result.
                auto shared = pair("/shared");
                if (!mgr->addOrUpdateSyncInfo(&shared)) failures++;
                // The shared item is matched by its key and the shared pair by its path. If
                // finding and inserting were not one step, two threads could both miss the row and
                // both insert it.
                auto item = file("/shared/item", "/shared", "rk-shared");
                if (!mgr->addOrUpdateFileInfomation(&item)) failures++;
                auto own = file("/t" + std::to_string(t) + "/f" + std::to_string(i), "/t" + std::to_string(t));
                if (!mgr->addOrUpdateFileInfomation(&own)) failures++;
                auto fail = failed("/t" + std::to_string(t) + "/e" + std::to_string(i));
                if (!mgr->addOrUpdateFailItem(&fail)) failures++;
                // The thread has just stored a file below its own folder, so this prefix query
                // must find at least that one.
                if (!mgr->getFileInfosLikeRelativePath("/t" + std::to_string(t))) failures++;
                // Runs in rounds 9, 19 and so on up to 59. As 59 is the last round, each thread
                // finally clears its own failed items, which is why the table is expected to be
                // empty at the end.
                if (i % 10 == 9 && !mgr->removeFailItemByFolderPath("/t" + std::to_string(t))) failures++;
                if (i % 15 == 0 && !mgr->setLastSyncTime(platform::Date(i))) failures++;
                // The results are ignored, as they depend on timing; these reads only add load
                // beside the writes.
                mgr->getAllFailItems();
                mgr->getLastSyncTime();
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mgr->getAllLocalSyncInfos()->size(), 1u);
    EXPECT_EQ(mgr->getFileInfosWithRelativePath(std::string("/shared/item"))->size(), 1u);
    // One shared item plus 8 times 60 files of the threads' own makes 481 rows.
    EXPECT_EQ(mgr->getAllFileCount(), 1 + kThreads * kRounds);
    EXPECT_FALSE(mgr->getAllFailItems());
}

TEST_F(KQDBManagerTablesTest, FailedItemWritesThatTheDatabaseRefusesChangeNothingAndSaySo) {
    auto held = failed("/F/locked", 7, std::string("rk-held"));
    held.setFileNumber(12);
    held.setSyncNo(3);
    auto folder = failed("/F", 7);
    // Both rows have to be stored before the triggers exist, since the last trigger refuses every
    // insert.
    ASSERT_TRUE(mgr->addOrUpdateFailItem(&held));
    ASSERT_TRUE(mgr->addOrUpdateFailItem(&folder));
    // Only the child is protected from deletion. Cases that would also remove "/F", such as the
    // delete by folder or by code 7, therefore show whether a partly possible delete leaves the
    // table whole.
    ASSERT_TRUE(db->execute("CREATE TRIGGER keep BEFORE DELETE ON tbn_sync_failItem WHEN old.localPath = '/F/locked' "
                            "BEGIN SELECT RAISE(ABORT, 'kept'); END"));
    ASSERT_TRUE(db->execute("CREATE TRIGGER frozen BEFORE UPDATE ON tbn_sync_failItem "
                            "BEGIN SELECT RAISE(ABORT, 'frozen'); END"));
    ASSERT_TRUE(db->execute("CREATE TRIGGER closed BEFORE INSERT ON tbn_sync_failItem "
                            "BEGIN SELECT RAISE(ABORT, 'closed'); END"));
    // Each case pairs a refused write with text that its log output must contain. The cases do not
    // depend on their order, as each has to leave both rows in place.
    struct Case {
        std::function<bool()> write;
        std::string record;
    };
    const Case cases[] = {
        {[&] { return mgr->removeFailItemByFolderPath(std::string("/F")); },
         "db can't delete data for KQFailItemInfo by folderPath '/F'"},
        {[&] { return mgr->removeFailItem(&held); }, "db can't delete data for KQFailItemInfo by resourceKey 'rk-held'"},
        {[&] { return mgr->removeFailItemByPath(std::string("/F/locked")); },
         "db can't delete data for KQFailItemInfo by localPath '/F/locked'"},
        {[&] { return mgr->removeFailItemBySyncNo(3); }, "db can't delete data for KQFailItemInfo by syncNo '3'"},
        {[&] { return mgr->removeFailItemByFileNumber(12); }, "db can't delete data for KQFailItemInfo by fileNumber '12'"},
        {[&] { return mgr->removeFailItemsByErrCode(7); }, "db can't delete data for KQFailItemInfo by errCode '7'"},
        {[&] { return mgr->removeFailItemsByErrCodeExcept(100); },
         "db can't delete data for KQFailItemInfo by errCode except code '100'"},
        {[&] { return mgr->updateItemsErrCode(100, 7); },
         "db can't update datas for KQFailItemInfo by new errCode '100' where errCode is '7'"},
        {[&] { return mgr->updateFlagToRead(); }, "db can't update flag to read value for KQFailItemInfo"},
        {[&] {
             // The text expected for this case stops at "0x" because the address after it changes
             // from run to run.
             auto fresh = failed("/new", 3);
             return mgr->addOrUpdateFailItem(&fresh);
         },
         "db can't add or update data for KQFailItemInfot with info '<KQFailItemInfo: 0x"},
        {[&] { return mgr->removeAllFailItems(); }, "will delete all datas for KQFailItemInfo"},
    };
    for (const auto& c : cases) {
        // Clearing the log for each case keeps a line written by an earlier one from satisfying
        // the check.
        log.clear();
        EXPECT_FALSE(c.write()) << c.record;
        EXPECT_TRUE(log.contains(c.record)) << c.record;
        // A refused write leaves the table as it was.
        EXPECT_EQ(sorted(mgr->getAllFailItems(), localPathOf), (Paths{"/F", "/F/locked"})) << c.record;
    }
    // The log now holds only the output of the last case, the delete of all items: it announced
    // the delete but must not report it as finished.
    EXPECT_FALSE(log.contains("db finish delete all datas for KQFailItemInfo"));
    // The flag is still 0, so the refused read mark did not reach the row either; the path lists
    // compared in the loop would not have shown that.
    EXPECT_EQ(mgr->getFailItemByPath(std::string("/F"))->flag(), 0);
}
