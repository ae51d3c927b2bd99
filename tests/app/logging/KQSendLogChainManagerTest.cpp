#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/core/KQDevice.h"
#include "app/core/KQPreferences.h"
#include "app/logging/KQDriveLogMgr.h"
#include "app/log/KQLog.h"
#include "app/logging/KQSendLogChainManager.h"
#include "app/logging/LogManager.h"
#include "app/session/KQLoginCookieManager.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/app/logging/LogTestSupport.h"
#include "tests/support/Process.h"
#include "tests/support/TempHome.h"

// The request layers reach the held cookies as the application wires them.
const bool kSessionCookiesInstalled = (KQLoginCookieManager::installAsSessionCookies(), true);

namespace fs = std::filesystem;

namespace {
constexpr const char* kSessionValue = "ses-value-9f1c";
constexpr const char* kRegionValue = "kr1";

// A log storage stand-in on loopback: records every PUT and answers what the test asks.
class LogStorage {
public:
    struct Upload {
        std::string path, resourceName, writeMode, contentType, cookie, body;
    };

    LogStorage() {
        server.Put(R"(/logs/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            std::unique_lock<std::mutex> lock(mutex);
            ++arrived;
            cv.notify_all();
            heldCv.wait_for(lock, std::chrono::seconds(30), [this] { return !hold; });
            uploads.push_back({req.path, req.get_param_value("resourceName"), req.get_param_value("writeMode"),
                               req.get_header_value("Content-Type"), req.get_header_value("Cookie"), req.body});
            res.status = status;
            res.set_content(answer, "application/json");
            cv.notify_all();
        });
        // One request per connection, so stopping never waits for an idle keep-alive.
        server.set_keep_alive_max_count(1);
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        for (int i = 0; i < 1000 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~LogStorage() {
        release();
        server.stop();
        thread.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port) + "/logs"; }
    // The answer of the next uploads; set under the lock the handler reads it under.
    void setAnswer(int newStatus, const std::string& newAnswer) {
        std::lock_guard<std::mutex> lock(mutex);
        status = newStatus;
        answer = newAnswer;
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        hold = false;
        heldCv.notify_all();
    }
    std::vector<Upload> received() {
        std::lock_guard<std::mutex> lock(mutex);
        return uploads;
    }
    // Waits until `count` uploads have come in, held ones included.
    bool waitForArrivals(int count) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(60), [&] { return arrived >= count; });
    }

    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::mutex mutex;
    std::condition_variable cv, heldCv;
    std::vector<Upload> uploads;
    std::string answer = R"({"code": 0})";
    int status = 200;
    bool hold = false;
    int arrived = 0;
};

// The outcome of one request: which block ran, how often.
struct Outcome {
    std::mutex mutex;
    std::condition_variable cv;
    int successes = 0, failures = 0;
    KQDriveLogMgr::Block success() {
        return [this] {
            std::lock_guard<std::mutex> lock(mutex);
            ++successes;
            cv.notify_all();
        };
    }
    KQDriveLogMgr::Block failure() {
        return [this] {
            std::lock_guard<std::mutex> lock(mutex);
            ++failures;
            cv.notify_all();
        };
    }
    bool wait() {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(60), [this] { return successes + failures > 0; });
    }
};

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> zipEntries(const std::string& bytes, const fs::path& scratch) {
    auto file = scratch / "received.zip";
    write(file, bytes);
    std::string listing;
    EXPECT_EQ(plexo::test::runCommand({"unzip", "-Z1", file.string()}, &listing), 0);
    std::vector<std::string> entries;
    std::string line;
    for (char c : listing) {
        if (c == '\n') {
            if (!line.empty() && line.back() != '/') entries.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

class KQSendLogChainManagerTest : public testing::Test {
protected:
    void SetUp() override {
        KQPreferences::setUserIDNum("1001");
        platform::UserDefaults::standard().setString(KQSendLogChainManager::kLogStorageServerKey, storage.base());
        setCookies(true);
        KQLogSetup();
        KQLogCheck();
        userFolder = KQPreferences::newPersonalLogDirectory();
        logFolder = userFolder + "/drive-logs";
        write(fs::path(userFolder) / "config.plist", "<plist/>");
        write(fs::path(userFolder) / "DriveSync.db", "db");
        write(fs::path(userFolder) / "DriveSync.db-wal", "wal");
        write(fs::path(userFolder) / "DriveSync.db-shm", "shm");
        write(fs::path(logFolder) / "old.log", "plain log\n");
        archive = fs::path(KQPreferences::newLogDirectory()) / "DriveLogs.zip";
    }
    static void setCookies(bool withRegion, const std::string& region = kRegionValue) {
        std::vector<platform::Cookie> cookies(1);
        cookies[0].name = "PLEXO_SES";
        cookies[0].value = kSessionValue;
        if (withRegion) {
            cookies.emplace_back();
            cookies.back().name = "PLEXO_RE_LOC";
            cookies.back().value = region;
        }
        for (auto& cookie : cookies) cookie.domain = "127.0.0.1";  // the log storage's host
        KQLoginCookieManager::setCookies(cookies);
    }
    // Every decoded line of today's log of the user.
    std::string logText() {
        LogManager::instance().flush();
        std::string all;
        for (const auto& record : plexo::test::readLog(fs::path(logFolder) / plexo::test::dailyLogName())) all += record.text;
        return all;
    }

    plexo::test::TempHome home;
    LogStorage storage;
    std::string userFolder, logFolder;
    fs::path archive;
};
}  // namespace

TEST_F(KQSendLogChainManagerTest, TheZippedUserFolderIsSentAndTheArchiveRemoved) {
    KQLOG_INFO(kKQLogCategoryUserAction, "before the upload");
    Outcome outcome;
    KQDriveLogMgr::sendLog(logFolder, outcome.success(), outcome.failure());
    ASSERT_TRUE(outcome.wait());
    EXPECT_EQ(outcome.successes, 1);
    EXPECT_EQ(outcome.failures, 0);
    auto uploads = storage.received();
    ASSERT_EQ(uploads.size(), 1u);
    const auto& upload = uploads[0];
    std::string uuid = KQDevice::getUUID();
    time_t now = time(nullptr);
    char day[16];
    struct tm local {};
    localtime_r(&now, &local);
    strftime(day, sizeof day, "%Y%m%d", &local);
    std::regex shape("/logs/k/pkivo/r/xq-kr1_\\d{8}/MacDrive-PC/Mac_\\d{14}_" + uuid + "_DriveLogs\\.zip");
    EXPECT_TRUE(std::regex_match(upload.path, shape)) << upload.path;
    EXPECT_EQ(upload.resourceName, "DriveLogs.zip");
    EXPECT_EQ(upload.writeMode, "overWrite");
    EXPECT_EQ(upload.contentType, "application/json");
    // (The header's trailing blank does not survive the transport.)
    EXPECT_EQ(upload.cookie, std::string("PLEXO_SES=") + kSessionValue + "; PLEXO_RE_LOC=" + kRegionValue);
    ASSERT_EQ(upload.body.rfind("PK", 0), 0u);
    auto entries = zipEntries(upload.body, home.root());
    // The log files alone: neither the database nor the settings file leave.
    std::vector<std::string> expected = {"1001/drive-logs/old.log", "1001/drive-logs/" + plexo::test::dailyLogName()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries, expected);
    EXPECT_FALSE(fs::exists(archive));
    // The success is logged without any cookie value.
    std::string log = logText();
    EXPECT_NE(log.find("upload log, "), std::string::npos);
    EXPECT_NE(log.find("downLoadUrl: " + storage.base() + "/k/pkivo/r/xq-%2A_"), std::string::npos) << log;
    EXPECT_EQ(log.find(kSessionValue), std::string::npos);
    EXPECT_EQ(log.find("xq-kr1"), std::string::npos);
    (void)day;
}

TEST_F(KQSendLogChainManagerTest, TheAnswerDecidesTheOutcome) {
    struct Case {
        int status;
        const char* answer;
        bool success;
    } cases[] = {
        {200, R"({"code": 0})", true},  {200, R"({"message": "ok"})", true}, {200, R"({"code": 1})", false},
        {200, "not json", false},       {200, "[0]", false},                  {500, "oops", false},
    };
    for (const auto& c : cases) {
        storage.setAnswer(c.status, c.answer);
        Outcome outcome;
        KQDriveLogMgr::sendLog(logFolder, outcome.success(), outcome.failure());
        ASSERT_TRUE(outcome.wait()) << c.answer;
        EXPECT_EQ(outcome.successes, c.success ? 1 : 0) << c.answer;
        EXPECT_EQ(outcome.failures, c.success ? 0 : 1) << c.answer;
        // No run leaves its archive behind, failed or not.
        EXPECT_FALSE(fs::exists(archive)) << c.answer;
    }
    EXPECT_EQ(storage.received().size(), std::size(cases));
    EXPECT_NE(logText().find("upload log failed, result:{\"code\": 1}"), std::string::npos);
}

TEST_F(KQSendLogChainManagerTest, CookiesGoOnlyWhereTheirRulesAllow) {
    std::vector<platform::Cookie> cookies(4);
    auto cookie = [](const char* name, const char* value, const char* domain, const char* path = "/") {
        platform::Cookie c;
        c.name = name;
        c.value = value;
        c.domain = domain;
        c.path = path;
        return c;
    };
    cookies[0] = cookie("PLEXO_RE_LOC", kRegionValue, "127.0.0.1");
    cookies[1] = cookie("PLEXO_SES", kSessionValue, "127.0.0.1");
    cookies[1].secure = true;  // the log storage is reached over http here
    cookies[2] = cookie("QEV_SES", "other-host", "auth.example.test");
    cookies[3] = cookie("language", "en", "127.0.0.1", "/elsewhere");
    KQLoginCookieManager::setCookies(cookies);
    Outcome outcome;
    KQDriveLogMgr::sendLog(logFolder, outcome.success(), outcome.failure());
    ASSERT_TRUE(outcome.wait());
    ASSERT_EQ(storage.received().size(), 1u);
    EXPECT_EQ(storage.received()[0].cookie, std::string("PLEXO_RE_LOC=") + kRegionValue);
}

TEST_F(KQSendLogChainManagerTest, RunsThatCannotSendEndAsFailures) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"no user id", [] { KQPreferences::setUserIDNum(std::nullopt); }},
        {"no region cookie", [] { setCookies(false); }},
        {"no cookies at all", [] { KQLoginCookieManager::clearCookies(); }},
        {"no per-user folder", [this] { fs::remove_all(userFolder); }},
    };
    for (const auto& c : cases) {
        KQPreferences::setUserIDNum("1001");
        setCookies(true);
        c.arrange();
        Outcome outcome;
        KQDriveLogMgr::sendLog(logFolder, outcome.success(), outcome.failure());
        ASSERT_TRUE(outcome.wait()) << c.name;
        EXPECT_EQ(outcome.successes, 0) << c.name;
        EXPECT_EQ(outcome.failures, 1) << c.name;
    }
    EXPECT_TRUE(storage.received().empty());
}

TEST_F(KQSendLogChainManagerTest, WithoutTheZipToolTheLogFilesGoOneByOne) {
    write(fs::path(logFolder) / "nested/inner.log", "inner\n");
    const char* path = getenv("PATH");
    std::string saved = path ? path : "";
    plexo::test::TempDir empty;
    setenv("PATH", empty.path().c_str(), 1);
    Outcome outcome;
    KQDriveLogMgr::sendLog(logFolder, outcome.success(), outcome.failure());
    bool finished = outcome.wait();
    setenv("PATH", saved.c_str(), 1);
    ASSERT_TRUE(finished);
    EXPECT_EQ(outcome.successes, 1);
    std::vector<std::string> names;
    for (const auto& upload : storage.received()) {
        names.push_back(upload.resourceName);
        EXPECT_EQ(upload.body.rfind("PK", 0), std::string::npos);
    }
    std::sort(names.begin(), names.end());
    // Neither the daily ".slog" files nor the database leave in a folder run.
    EXPECT_EQ(names, (std::vector<std::string>{"inner.log", "old.log"}));
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_TRUE(fs::exists(userFolder));
}

TEST_F(KQSendLogChainManagerTest, ASecondRequestDuringARunOnlyReplacesTheBlocks) {
    {
        std::lock_guard<std::mutex> lock(storage.mutex);
        storage.hold = true;
    }
    Outcome first, second, third;
    KQDriveLogMgr::sendLog(logFolder, first.success(), first.failure());
    ASSERT_TRUE(storage.waitForArrivals(1));  // the first run is on, its upload held
    KQDriveLogMgr::sendLog(logFolder, second.success(), second.failure());
    storage.release();
    ASSERT_TRUE(second.wait());
    EXPECT_EQ(second.successes, 1);
    EXPECT_EQ(first.successes + first.failures, 0);
    EXPECT_EQ(storage.received().size(), 1u);
    // The run has ended: the next request starts one of its own.
    KQDriveLogMgr::sendLog(logFolder, third.success(), third.failure());
    ASSERT_TRUE(third.wait());
    EXPECT_EQ(third.successes, 1);
    EXPECT_EQ(storage.received().size(), 2u);
    EXPECT_EQ(first.successes + first.failures, 0);
}

TEST_F(KQSendLogChainManagerTest, EveryPathSegmentAndQueryValueIsPercentEncoded) {
    time_t when = 0;
    struct tm local {};
    localtime_r(&when, &local);
    char stamp[32], day[16];
    strftime(day, sizeof day, "%Y%m%d", &local);
    strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    struct Case {
        std::string region, name, encodedRegion, encodedName;
    } cases[] = {
        {"kr1", "DriveLogs.zip", "kr1", "DriveLogs.zip"},
        {"kr1/../x?y=z&w#f", "a b#c?d&e=f.log", "kr1%2F..%2Fx%3Fy%3Dz%26w%23f", "a%20b%23c%3Fd%26e%3Df.log"},
        // Decomposed input is sent precomposed.
        {"kr1", "cafe\xCC\x81.log", "kr1", "caf%C3%A9.log"},
    };
    for (const auto& c : cases) {
        std::string expected = "/k/pkivo/r/xq-" + c.encodedRegion + "_" + day + "/MacDrive-PC/Mac_" + stamp + "_UUID_" +
                               c.encodedName;
        EXPECT_EQ(KQSendLogChainManager::uploadPath(c.region, c.name, when, "UUID", false), expected);
        EXPECT_EQ(KQSendLogChainManager::uploadPath(c.region, c.name, when, "UUID", true),
                  expected + "?resourceName=" + c.encodedName + "&writeMode=overWrite");
    }
}

TEST_F(KQSendLogChainManagerTest, AFolderBelowPathsWithSpacesIsArchivedAllTheSame) {
    // The per-user root lives under a data home whose path has blanks.
    auto spaced = home.root() / "Application Support" / "data home";
    fs::create_directories(spaced);
    setenv("XDG_DATA_HOME", spaced.c_str(), 1);
    KQLogCheck();
    std::string folder = KQPreferences::newPersonalLogDirectory();
    ASSERT_NE(folder.find("Application Support"), std::string::npos);
    write(fs::path(folder) / "drive-logs/x.log", "x\n");
    Outcome outcome;
    KQDriveLogMgr::sendLog(folder + "/drive-logs", outcome.success(), outcome.failure());
    ASSERT_TRUE(outcome.wait());
    EXPECT_EQ(outcome.successes, 1);
    auto uploads = storage.received();
    ASSERT_EQ(uploads.size(), 1u);
    auto entries = zipEntries(uploads[0].body, home.root());
    EXPECT_NE(std::find(entries.begin(), entries.end(), "1001/drive-logs/x.log"), entries.end());
}

TEST_F(KQSendLogChainManagerTest, TheUploadTakesTheFolderOfTheUserSignedInNow) {
    platform::Queue::setMainThreadToCurrent();
    KQPreferences::setUserIDNum("1002");
    KQLOG_INFO(kKQLogCategoryUserAction, "second user");
    LogManager::instance().flush();
    Outcome outcome;
    KQDriveLogMgr::shareInstance().uploadLogsSuccess(outcome.success(), outcome.failure());
    // The blocks come back on the main queue.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        platform::Queue::drainMain();
        std::lock_guard<std::mutex> lock(outcome.mutex);
        if (outcome.successes + outcome.failures) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(outcome.successes, 1);
    auto uploads = storage.received();
    ASSERT_EQ(uploads.size(), 1u);
    auto entries = zipEntries(uploads[0].body, home.root());
    ASSERT_FALSE(entries.empty());
    for (const auto& entry : entries) EXPECT_EQ(entry.rfind("1002/", 0), 0u) << entry;
}
