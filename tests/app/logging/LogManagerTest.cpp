#include <gtest/gtest.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/logger.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/logging/LogManager.h"
#include "app/logging/daily_crypto_file_sink.h"
#include "tests/app/logging/LogTestSupport.h"
#include "tests/support/TempHome.h"

namespace fs = std::filesystem;
using plexo::test::dailyLogName;
using plexo::test::kLogServerPublicKey;
using plexo::test::readLog;
using plexo::test::splitRecord;

namespace {
const std::string kErrorMark = "\xF0\x9F\x98\xA1";
const std::string kCriticalMark = "\xF0\x9F\xA4\xAC";

LogConfig configFor(const fs::path& dir, const char* key = kLogServerPublicKey) {
    return LogConfig(std::make_shared<std::string>(dir.string()), 0, false, 30, key, false, 0, 0);
}

// (mark, line) of every record in today's file of the folder.
std::vector<std::pair<std::string, std::string>> linesOf(const fs::path& dir) {
    LogManager::instance().flush();
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& record : readLog(dir / dailyLogName())) {
        std::string mark, line;
        EXPECT_TRUE(splitRecord(record.text, mark, line)) << record.text;
        out.emplace_back(mark, line);
    }
    return out;
}

void touch(const fs::path& path) { std::ofstream(path) << "x"; }

class LogManagerTest : public testing::Test {
protected:
    plexo::test::TempHome home;
    fs::path dir = home.root() / "drive-logs";
};
}  // namespace

TEST_F(LogManagerTest, RecordsBeforeTheFirstSetUpAreWrittenFirst) {
    if (!LogManager::instance().logFileName().empty()) GTEST_SKIP() << "needs a process of its own (ctest runs each case alone)";
    LogManager::instance().log(kLogLevelError, "early, before set-up");
    LogManager::instance().init(configFor(dir));
    LogManager::instance().log(kLogLevelInfo, "later, after set-up");
    LogManager::instance().log(kLogLevelInfo, "last");  // nothing held back is written again
    auto lines = linesOf(dir);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::make_pair(kErrorMark, std::string("early, before set-up")));
    EXPECT_EQ(lines[1], std::make_pair(std::string(), std::string("later, after set-up")));
    EXPECT_EQ(lines[2], std::make_pair(std::string(), std::string("last")));
}

TEST_F(LogManagerTest, LevelMarksAndTheDebugRule) {
    LogManager::instance().clearConfigPath();
    LogManager::instance().init(configFor(dir));
    EXPECT_EQ(LogManager::instance().logFileName(), dailyLogName());
    struct Case {
        int32_t level;
        bool force;
        const char* text;
        std::string mark;
        bool written;
    } cases[] = {
        {kLogLevelInfo, false, "info line", "", true},     {kLogLevelError, false, "error line", kErrorMark, true},
        {kLogLevelCritical, false, "critical line", kCriticalMark, true},
        {kLogLevelDebug, false, "debug line", "", false},  {kLogLevelDebug, true, "forced debug line", "", true},
        {kLogLevelWarn, false, "warn line", "", true},     {kLogLevelTrace, false, "trace, with ünïcödé", "", true},
    };
    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& c : cases) {
        LogManager::instance().log(c.level, c.text, c.force);
        if (c.written) expected.emplace_back(c.mark, c.text);
    }
    auto lines = linesOf(dir);
    EXPECT_EQ(lines, expected);
    for (const auto& record : readLog(dir / dailyLogName())) EXPECT_TRUE(record.encrypted);
}

TEST_F(LogManagerTest, SameFolderKeepsTheLoggerUntilItsPathIsCleared) {
    LogManager::instance().clearConfigPath();
    LogManager::instance().init(configFor(dir));
    LogManager::instance().log(kLogLevelInfo, "one");
    LogManager::instance().flush();
    fs::remove(dir / dailyLogName());
    LogManager::instance().init(configFor(dir));
    LogManager::instance().log(kLogLevelInfo, "two");
    LogManager::instance().flush();
    EXPECT_FALSE(fs::exists(dir / dailyLogName()));
    LogManager::instance().clearConfigPath();
    LogManager::instance().init(configFor(dir));
    LogManager::instance().log(kLogLevelInfo, "three");
    auto lines = linesOf(dir);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].second, "three");
}

TEST_F(LogManagerTest, KeepsTheThirtyNewestDailyFilesAndNoOthersAreTouched) {
    fs::create_directories(dir);
    std::vector<std::string> old;
    for (int day = 1; day <= 35; ++day) {
        char name[64];
        snprintf(name, sizeof name, "kqdrive_2020%02d%02d.slog", 1 + (day - 1) / 28, 1 + (day - 1) % 28);
        old.push_back(name);
        touch(dir / name);
    }
    for (const char* other : {"notes.txt", "kqdrive_2020.slog", "2020-01-01.log"}) touch(dir / other);
    LogManager::instance().clearConfigPath();
    LogManager::instance().init(configFor(dir));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected(old.end() - 29, old.end());
    expected.push_back(dailyLogName());
    for (const char* other : {"notes.txt", "kqdrive_2020.slog", "2020-01-01.log"}) expected.push_back(other);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
}

TEST_F(LogManagerTest, OldFormatLogsAreRemovedAndEachRemovalLogged) {
    fs::create_directories(dir);
    const std::string mmap = "2023-01-02 10_11_12.123.mmap3";
    const std::string xlog = "2023-01-02-10_11_12_host_0123456789abcdef0123456789abcdef.xlog";
    const std::string keep = "2023-01-02.mmap3";
    for (const auto& name : {mmap, xlog, keep}) touch(dir / name);
    LogManager::instance().clearConfigPath();
    LogManager::instance().init(configFor(dir));
    EXPECT_FALSE(fs::exists(dir / mmap));
    EXPECT_FALSE(fs::exists(dir / xlog));
    EXPECT_TRUE(fs::exists(dir / keep));
    std::vector<std::string> removals;
    for (const auto& [mark, line] : linesOf(dir)) {
        EXPECT_EQ(mark, kErrorMark);
        removals.push_back(line);
    }
    std::sort(removals.begin(), removals.end());
    EXPECT_EQ(removals, (std::vector<std::string>{"remove file with filter= " + mmap, "remove file with filter= " + xlog}));
}

TEST_F(LogManagerTest, FolderTextsLoseTrailingSeparators) {
    struct Case {
        const char* given;
        const char* kept;
    } cases[] = {{"/a/b", "/a/b"}, {"/a/b/", "/a/b"}, {"/a/b//\\/", "/a/b"}, {"/", "/"}, {"//", "/"}, {"", ""}};
    for (const auto& c : cases) {
        LogConfig config(std::make_shared<std::string>(c.given), 0, false, 30, nullptr, false, 0, 0);
        EXPECT_EQ(*config.logDir, c.kept) << c.given;
    }
}

TEST_F(LogManagerTest, AnUnusableKeyWritesPlainText) {
    std::string shortKey = std::string(kLogServerPublicKey).substr(0, 127);
    LogManager::instance().clearConfigPath();
    LogManager::instance().init(configFor(dir, shortKey.c_str()));
    LogManager::instance().log(kLogLevelInfo, "login, plain one");
    LogManager::instance().log(kLogLevelError, "login, plain two");
    LogManager::instance().flush();
    std::ifstream in(dir / dailyLogName(), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string mark, line;
    auto records = readLog(dir / dailyLogName());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(content, records[0].text + records[1].text);
    EXPECT_FALSE(records[0].encrypted);
    ASSERT_TRUE(splitRecord(records[1].text, mark, line));
    EXPECT_EQ(mark, kErrorMark);
    EXPECT_EQ(line, "login, plain two");
}

TEST_F(LogManagerTest, TheFirstRecordAfterMidnightGoesToTheNextDaysFile) {
    auto sink = std::make_shared<spdlog::sinks::daily_crypto_file_sink_mt>((dir / LogConfig::kDailyFileName).string(), 0,
                                                                           0, kLogServerPublicKey, false, 30);
    sink->set_pattern("%v");
    auto now = spdlog::log_clock::now();
    auto tomorrow = now + std::chrono::hours(24);
    spdlog::details::log_msg today(now, {}, "t", spdlog::level::info, "today");
    spdlog::details::log_msg next(tomorrow, {}, "t", spdlog::level::info, "tomorrow");
    sink->log(today);
    sink->log(next);
    sink->flush();
    auto todayFile = dir / dailyLogName(spdlog::log_clock::to_time_t(now));
    auto nextFile = dir / dailyLogName(spdlog::log_clock::to_time_t(tomorrow));
    ASSERT_EQ(readLog(todayFile).size(), 1u);
    EXPECT_EQ(readLog(todayFile)[0].text, "today\n");
    ASSERT_EQ(readLog(nextFile).size(), 1u);
    EXPECT_EQ(readLog(nextFile)[0].text, "tomorrow\n");
    // The user's only, whatever the umask: the new folder and each day's file.
    EXPECT_EQ(fs::status(dir).permissions(), fs::perms::owner_all);
    for (const auto& file : {todayFile, nextFile})
        EXPECT_EQ(fs::status(file).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none) << file;
}

TEST_F(LogManagerTest, ShortRecordsAreStillCompressedAndEnciphered) {
    auto sink = std::make_shared<spdlog::sinks::daily_crypto_file_sink_mt>((dir / LogConfig::kDailyFileName).string(), 0,
                                                                           0, kLogServerPublicKey, false, 30);
    sink->set_pattern("%v");
    spdlog::details::log_msg msg(spdlog::log_clock::now(), {}, "t", spdlog::level::info, "x");
    sink->log(msg);
    sink->log(msg);
    sink->flush();
    auto records = readLog(dir / dailyLogName());
    ASSERT_EQ(records.size(), 2u);
    for (const auto& record : records) {
        EXPECT_TRUE(record.encrypted);
        EXPECT_EQ(record.text, "x\n");
        EXPECT_GT(record.payloadLength, 2u);
    }
    EXPECT_EQ(records[0].clientPublicKey, records[1].clientPublicKey);
    EXPECT_EQ(fs::file_size(dir / dailyLogName()), 2 * (records[0].payloadLength + 74));
}
