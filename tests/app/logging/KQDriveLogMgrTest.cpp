/*
 * Follows log calls into the encrypted daily file of the signed-in user, then checks the clean-up
 * by size and by age and the size report. The fixture signs in user 1001 in a temporary home and
 * sets up logging; the tests then log, flush, read the file back and compare the mark and text of
 * its records. The manager is shared by the whole process, so the fixture moves it to the new home
 * for each test. The last test does without the fixture, because it needs a process in which no
 * manager has been made.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/core/KQPreferences.h"
#include "app/logging/KQDriveLogMgr.h"
#include "app/log/KQLog.h"
#include "app/logging/LogManager.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/fs/SparseFile.h"
#include "tests/app/logging/LogTestSupport.h"
#include "tests/support/TempHome.h"

namespace fs = std::filesystem;
using plexo::test::dailyLogName;
using plexo::test::readLog;
using plexo::test::splitRecord;

namespace {
// Expected on warn, error and fatal records and on KQLogToFile at 3. Info, debug and local records
// have an empty mark.
const std::string kErrorMark = "\xF0\x9F\x98\xA1";
constexpr uint64_t kMiB = 1024 * 1024;

struct Line {
    std::string mark, text;
};

// Flushes before reading, so that records logged just before the call are in the file. A record
// that does not split is reported as a failure, but reading goes on with the next one.
std::vector<Line> linesIn(const fs::path& file) {
    LogManager::instance().flush();
    std::vector<Line> out;
    for (const auto& record : readLog(file)) {
        Line line;
        EXPECT_TRUE(splitRecord(record.text, line.mark, line.text)) << record.text;
        out.push_back(line);
    }
    return out;
}

// The lines of one category, with the log prefix cut off after its two blanks.
std::vector<Line> messagesOf(const std::vector<Line>& lines, const std::string& category) {
    std::vector<Line> out;
    for (const auto& line : lines) {
        // Searching backwards from position 0 can only match at the start, so a category named
        // later in a message does not count.
        if (line.text.rfind(category + ", ", 0) != 0) continue;
        auto gap = line.text.find(">  ");
        // Skips the three characters of the gap, so a text ending in "<Line:12>  info 1" gives
        // "info 1". A text without the gap is kept whole, category included.
        out.push_back({line.mark, gap == std::string::npos ? line.text : line.text.substr(gap + 3)});
    }
    return out;
}

// Sets both the access and the modification time, and on a symbolic link changes the link itself.
// The ASSERT returns from this helper only; the calling test runs on after a failure.
void setModified(const fs::path& path, time_t when) {
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class KQDriveLogMgrTest : public testing::Test {
protected:
    void SetUp() override {
        // Must come before set-up, because the user number is part of the log folder's path.
        KQPreferences::setUserIDNum("1001");
        KQLogSetup();
        // A manager made for an earlier test's home moves here, as after a new sign-in.
        KQLogCheck();
    }
    fs::path userFolder(const std::string& id) const { return fs::path(KQPreferences::newLogDirectory()) / id; }
    // For user 1001 this gives 1001/drive-logs/ and the daily name under the log directory. The
    // tests use it both to read the file and, through its parent, to find the folder being
    // cleaned.
    fs::path todaysFile(const std::string& id = "1001") const { return userFolder(id) / "drive-logs" / dailyLogName(); }

    plexo::test::TempHome home;
};
}  // namespace

TEST_F(KQDriveLogMgrTest, LogCallsBecomeRecordsOfTodaysFileInThePerUserFolder) {
    KQLOG_INFO(kKQLogCategorySyncLoop, "info {}", 1);
    KQLOG_DEBUG(kKQLogCategorySyncLoop, "debug {}", 2);
    KQLOG_WARN(kKQLogCategorySyncLoop, "warn {}", 3);
    KQLOG_ERROR(kKQLogCategorySyncLoop, "error {}", 4);
    KQLOG_FATAL(kKQLogCategorySyncLoop, "fatal {}", 5);
    KQLOG_LOCAL(kKQLogCategorySyncLoop, "local {}", 6);
    // Level 3 is written and marked as an error, level 5 is dropped. These texts carry no thread
    // and line prefix, so they are compared whole below.
    KQLogToFile(3, "DB", "to file at 3");
    KQLogToFile(5, "DB", "never written");
    // 40 is no known category; the record is expected under "login".
    KQLogInfo(40, "out of range");

    auto lines = linesIn(todaysFile());
    ASSERT_FALSE(lines.empty());
    // Set-up writes its own line first, so in a new home the path message comes ahead of the
    // test's records.
    EXPECT_EQ(lines[0].mark, "");
    EXPECT_EQ(lines[0].text, "Log path set from UI: " + (userFolder("1001") / "drive-logs").string());
    auto sync = messagesOf(lines, "sync loop");
    std::vector<std::pair<std::string, std::string>> got, expected = {
        {"", "info 1"}, {"", "debug 2"}, {kErrorMark, "warn 3"}, {kErrorMark, "error 4"}, {kErrorMark, "fatal 5"}, {"", "local 6"}};
    for (const auto& line : sync) got.emplace_back(line.mark, line.text);
    EXPECT_EQ(got, expected);
    // The prefix names the function and line of the call.
    bool sawPrefix = false;
    for (const auto& line : lines)
        if (line.text.find("sync loop, [<Thread: 0x") == 0 && line.text.find("<Line:") != std::string::npos) sawPrefix = true;
    EXPECT_TRUE(sawPrefix);
    auto db = messagesOf(lines, "DB");
    bool sawDb = false;
    for (const auto& line : lines) {
        EXPECT_EQ(line.text.find("never written"), std::string::npos);
        if (line.text == "DB, to file at 3") sawDb = line.mark == kErrorMark;
    }
    EXPECT_TRUE(sawDb);
    bool sawLogin = false;
    for (const auto& line : lines) sawLogin |= line.text == "login, out of range";
    EXPECT_TRUE(sawLogin);
    for (const auto& record : readLog(todaysFile())) EXPECT_TRUE(record.encrypted);
}

TEST_F(KQDriveLogMgrTest, DeletedDailyFileIsMadeAgainByTheNextCall) {
    KQLOG_INFO(kKQLogCategoryNotice, "before");
    // Puts "before" into the file that is about to be removed. Without the flush it could still be
    // waiting and turn up in the new file, where exactly one notice is expected.
    LogManager::instance().flush();
    ASSERT_TRUE(fs::remove(todaysFile()));
    KQLOG_INFO(kKQLogCategoryNotice, "after");
    auto notices = messagesOf(linesIn(todaysFile()), "notice");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, "after");
}

TEST_F(KQDriveLogMgrTest, AnotherUsersSignInMovesTheLog) {
    KQLOG_INFO(kKQLogCategoryNotice, "first user");
    // Set-up is not called again: the next log call has to notice the new number and change
    // folders itself. The first user's file must keep its record and get no other.
    KQPreferences::setUserIDNum("1002");
    KQLOG_INFO(kKQLogCategoryNotice, "second user");
    auto first = messagesOf(linesIn(todaysFile("1001")), "notice");
    auto second = messagesOf(linesIn(todaysFile("1002")), "notice");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].text, "first user");
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].text, "second user");
}

TEST_F(KQDriveLogMgrTest, ManyThreadsLoggingAtOnceLoseNothing) {
    constexpr int kThreads = 8, kEach = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) KQLOG_INFO(kKQLogCategoryTestCase, "thread {} record {}", t, i);
        });
    // Joining first means every call has returned before linesIn flushes and counts. Only the
    // total of 8 * 100 = 800 is checked, as the order between threads is not fixed.
    for (auto& thread : threads) thread.join();
    auto lines = messagesOf(linesIn(todaysFile()), "test case");
    EXPECT_EQ(lines.size(), size_t(kThreads * kEach));
}

TEST_F(KQDriveLogMgrTest, AnUnusableServerKeyWritesPlainText) {
    // The letter g is not a hexadecimal digit, so this text cannot be read as a hex key. It is
    // stored before the user changes, so the file opened for 1003 already meets it.
    platform::UserDefaults::standard().setString(KQDriveLogMgr::kServerPublicKeyKey, std::string(128, 'g'));
    KQPreferences::setUserIDNum("1003");
    KQLOG_ERROR(kKQLogCategoryDB, "plain {}", "text");
    auto file = todaysFile("1003");
    LogManager::instance().flush();
    auto records = readLog(file);
    ASSERT_FALSE(records.empty());
    for (const auto& record : records) EXPECT_FALSE(record.encrypted);
    auto db = messagesOf(linesIn(file), "DB");
    ASSERT_EQ(db.size(), 1u);
    EXPECT_EQ(db[0].mark, kErrorMark);
    EXPECT_EQ(db[0].text, "plain text");
}

// Sizes are added up from the highest name down, and an entry stays only while the sum is below
// 800 MiB. In the first case 500 + 400 reaches 900, so the second file goes, and so does the
// one-byte file after it, though 500 MiB and a byte would fit. The last two cases pin the edge:
// 800 MiB less one byte keeps both, exactly 800 MiB drops the older.
TEST_F(KQDriveLogMgrTest, SizeLimitKeepsTheNewestEntriesUnder800MiB) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, uint64_t>> entries;  // name, size
        std::vector<std::string> kept;
    } cases[] = {
        {"500 then 400 MiB", {{"kqdrive_20250103.slog", 500 * kMiB}, {"kqdrive_20250102.slog", 400 * kMiB},
                              {"kqdrive_20250101.slog", 1}}, {"kqdrive_20250103.slog"}},
        {"newest alone 800 MiB", {{"kqdrive_20250103.slog", 800 * kMiB}, {"kqdrive_20250102.slog", 1}}, {}},
        {"all under", {{"kqdrive_20250103.slog", 300 * kMiB}, {"kqdrive_20250102.slog", 300 * kMiB}},
                       {"kqdrive_20250102.slog", "kqdrive_20250103.slog"}},
        {"799 MiB and a byte short", {{"b", 799 * kMiB}, {"a", kMiB - 1}}, {"a", "b"}},
        {"799 MiB and the last byte", {{"b", 799 * kMiB}, {"a", kMiB}}, {"b"}},
    };
    for (const auto& c : cases) {
        plexo::test::TempDir dir;
        // Sparse files report these lengths without taking up the space on disk.
        for (const auto& [name, size] : c.entries)
            ASSERT_TRUE(platform::SparseFile::create((dir.path() / name).string(), size, true)) << name;
        KQDriveLogMgr::shareInstance().checkLogfileLimitBySize(dir.path().string());
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename().string());
        // A directory is listed in no fixed order, so the names are sorted to match the kept
        // lists, which are written in ascending order.
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, c.kept) << c.name;
    }
}

TEST_F(KQDriveLogMgrTest, SizeLimitNeverRemovesTheOpenDailyFile) {
    auto folder = todaysFile().parent_path();
    ASSERT_TRUE(fs::exists(todaysFile()));
    // This name sorts after today's, so it is counted first, and its 900 MiB alone passes the
    // limit. Today's file then lies beyond the limit too and stays only because it is open.
    ASSERT_TRUE(platform::SparseFile::create((folder / "kqdrive_99991231.slog").string(), 900 * kMiB, true));
    KQDriveLogMgr::shareInstance().checkLogfileLimitBySize(folder.string());
    EXPECT_FALSE(fs::exists(folder / "kqdrive_99991231.slog"));
    EXPECT_TRUE(fs::exists(todaysFile()));
    KQLOG_INFO(kKQLogCategoryNotice, "still here");
    EXPECT_EQ(messagesOf(linesIn(todaysFile()), "notice").size(), 1u);
}

// The limit is 15 * 24 * 60 * 60 = 1296000 seconds. An item of exactly that age stays and one a
// second older goes, which can be tested because the same now is used for the file times and for
// the call.
TEST_F(KQDriveLogMgrTest, ItemsOlderThanFifteenDaysAreRemoved) {
    plexo::test::TempDir dir;
    const time_t now = time(nullptr);
    auto make = [&](const std::string& name, time_t when) {
        fs::create_directories((dir.path() / name).parent_path());
        std::ofstream(dir.path() / name) << "x";
        // Comes after the write, which would otherwise set the time back to the present.
        setModified(dir.path() / name, when);
    };
    make("exactly.slog", now - 1296000);
    make("a second more.slog", now - 1296001);
    make("fresh.log", now);
    make("old/inner.log", now - 2000000);
    // Creating inner.log refreshed the folder's own time, so the folder is aged last. "kept" is
    // not aged: it stays while the old file inside it goes.
    setModified(dir.path() / "old", now - 2000000);
    make("kept/old.log", now - 2000000);
    KQDriveLogMgr::removeOverTimeItems(dir.path().string(), now);
    EXPECT_TRUE(fs::exists(dir.path() / "exactly.slog"));
    EXPECT_FALSE(fs::exists(dir.path() / "a second more.slog"));
    EXPECT_TRUE(fs::exists(dir.path() / "fresh.log"));
    EXPECT_FALSE(fs::exists(dir.path() / "old"));
    EXPECT_TRUE(fs::exists(dir.path() / "kept"));
    EXPECT_FALSE(fs::exists(dir.path() / "kept/old.log"));

    // After a sign-in: the user's log folder, on a background queue; today's file stays even
    // when its time says otherwise.
    auto folder = todaysFile().parent_path();
    std::ofstream(folder / "kqdrive_20200101.slog") << "x";
    setModified(folder / "kqdrive_20200101.slog", now - 3000000);
    // A record written later would refresh the file's time and undo the ageing on the next line.
    LogManager::instance().flush();
    setModified(todaysFile(), now - 3000000);
    platform::Semaphore done;
    KQDriveLogMgr::cleanOverTimeLogs([&done] { done.signal(); });
    // The cleaning runs on another thread, so the folder may be looked at only after its callback
    // has signalled.
    ASSERT_TRUE(done.wait(std::chrono::seconds(30)));
    EXPECT_FALSE(fs::exists(folder / "kqdrive_20200101.slog"));
    EXPECT_TRUE(fs::exists(todaysFile()));
}

// Units step by 1024. 12 * 1024 + 100 bytes shows as "12 KB" without a fraction, while 1.5 MB and
// 1.25 GB keep theirs; zero has a wording of its own.
TEST_F(KQDriveLogMgrTest, SizeReportInBinaryUnits) {
    struct Case {
        uint64_t bytes;
        const char* text;
    } cases[] = {{0, "Zero KB"},          {1, "1 byte"},           {512, "512 bytes"},         {1024, "1 KB"},
                 {12 * 1024 + 100, "12 KB"}, {3 * kMiB / 2, "1.5 MB"}, {5 * kMiB, "5 MB"}, {1342177280, "1.25 GB"}};
    for (const auto& c : cases) EXPECT_EQ(KQDriveLogMgr::byteCountText(c.bytes), c.text) << c.bytes;
    // A folder that does not exist counts as size 0 rather than as an error.
    EXPECT_EQ(KQDriveLogMgr::fileSizeTotalNumberWithDirectory((home.root() / "missing").string()), 0);

    auto folder = todaysFile().parent_path();
    fs::create_directories(folder / "sub");
    // Lies in a subfolder to show that the total goes down the tree. The few bytes of today's file
    // vanish in the rounding, so the report still reads 3 MB.
    ASSERT_TRUE(platform::SparseFile::create((folder / "sub/big.slog").string(), 3 * kMiB, true));
    KQLogPostSize();
    auto logins = messagesOf(linesIn(todaysFile()), "login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].text, "local log size: 3 MB");
}

// In a process of its own (ctest runs each case alone) nothing has made the manager yet: log
// calls before set-up make no manager; set-up installs it as the file sink.
TEST(KQLogFirstUse, TheManagerWritesOnlyOnceSetUpInstalledIt) {
    plexo::test::TempHome home;
    KQPreferences::setUserIDNum("1003");
    auto file = fs::path(KQPreferences::newLogDirectory()) / "1003" / "drive-logs" / dailyLogName();
    // With no sink installed this call and the next must leave no trace: no sink, no file. The
    // single "login" record found at the end comes from the second size report.
    KQLogPostSize();
    KQLogInfo(kKQLogCategoryLogin, "before set-up");
    EXPECT_EQ(KQLogCurrentFileSink(), nullptr);
    EXPECT_FALSE(fs::exists(file));

    KQLogSetup();
    EXPECT_EQ(KQLogCurrentFileSink(), &KQDriveLogMgr::shareInstance());
    KQLogPostSize();
    auto logins = messagesOf(linesIn(file), "login");
    ASSERT_EQ(logins.size(), 1u);
    // Only the start is compared, since the size itself depends on what set-up has written.
    EXPECT_EQ(logins[0].text.rfind("local log size: ", 0), 0u) << logins[0].text;
    // The sinks are shared by the process, so they are taken out while the home still exists and
    // later log calls do not reach the manager.
    KQLogSetFileSink(nullptr);
    KQLogSetRemoteSink(nullptr);
}
