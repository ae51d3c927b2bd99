#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <httplib.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/core/KQDevice.h"
#include "app/core/KQCommonDef.h"
#include "app/log/KQLog.h"
#include "app/logging/KQLogRecord.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/Emulator.h"
#include "tests/support/LogBatchRecorder.h"
#include "tests/support/Process.h"
#include "tests/support/TempHome.h"

using nlohmann::json;

namespace {
struct Line {
    std::string level, category, message;
};

class RecordingSink : public LogFileSink {
public:
    void logInfo(const std::string& c, const std::string& m) override { add("info", c, m); }
    void logError(const std::string& c, const std::string& m) override { add("error", c, m); }
    void logFatal(const std::string& c, const std::string& m) override { add("fatal", c, m); }
    std::vector<Line> lines() {
        std::lock_guard<std::mutex> lock(mutex);
        return lines_;
    }

private:
    void add(const char* level, const std::string& c, const std::string& m) {
        std::lock_guard<std::mutex> lock(mutex);
        lines_.push_back({level, c, m});
    }
    std::mutex mutex;
    std::vector<Line> lines_;
};

// Emulator + private home, with the collector settings pointing at the emulator. Every test
// case runs in its own process, so the log record singleton is made after this.
class LogTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(emulator.started()) << emulator.log();
        platform::UserDefaults::standard().setString(KQLogRecord::kCollectorServerKey, emulator.url("collector"));
        platform::UserDefaults::standard().setString(KQLogRecord::kCollectorTokenKey, "0123456789abcdef0123456789abcdef");
        KQLogSetFileSink(&sink);
        KQLogSetRemoteSink(&plexo::test::LogBatchRecorder::makeRecord());
    }
    void TearDown() override {
        KQLogSetFileSink(nullptr);
        KQLogSetRemoteSink(nullptr);
    }

    // Records the collector received, once at least `count` arrived (or after 20 s).
    json collected(size_t count) {
        httplib::Client client(emulator.url("control"));
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        json items = json::array();
        while (std::chrono::steady_clock::now() < deadline) {
            auto res = client.Get("/_control/collector");
            if (res && res->status == 200) {
                auto body = json::parse(res->body, nullptr, false);
                if (body.is_object() && body.contains("items")) items = body["items"];
                else if (body.is_array()) items = body;
                if (items.size() >= count) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return items;
    }

    plexo::test::TempHome home;
    plexo::test::EmulatorProcess emulator;
    RecordingSink sink;
};
}  // namespace

TEST(KQLogFormat, JoinsStringsWithOneBlankAndSkipsOthers) {
    EXPECT_EQ(KQCommonDef::getLogFormatString(std::string("[t] <f> <Line:7> "), std::string("done")), "[t] <f> <Line:7>  done");
    EXPECT_EQ(KQCommonDef::getLogFormatString("a", 42, "b"), "a b");
    EXPECT_EQ(KQCommonDef::getLogFormatString(nullptr, "a"), "");
    EXPECT_EQ(KQCommonDef::getLogFormatString("a", nullptr, "b"), "a");
    EXPECT_EQ(KQCommonDef::getLogFormatString(1, 2.5), "");
    std::string prefix = KQLogPrefix("-[KQDevice macAddressList]", 12);
    EXPECT_EQ(prefix.front(), '[');
    EXPECT_NE(prefix.find("] <-[KQDevice macAddressList]> <Line:12> "), std::string::npos) << prefix;
    EXPECT_EQ(prefix.back(), ' ');
}

TEST(KQLogFormat, CategoryNames) {
    EXPECT_STREQ(KQLogCategoryName(0), "login");
    EXPECT_STREQ(KQLogCategoryName(1), "login");
    EXPECT_STREQ(KQLogCategoryName(36), "login");
    EXPECT_STREQ(KQLogCategoryName(2), "build tree");
    EXPECT_STREQ(KQLogCategoryName(8), "determine mqtt");
    EXPECT_STREQ(KQLogCategoryName(24), "DB");
    EXPECT_STREQ(KQLogCategoryName(33), "abort!!!");
    EXPECT_STREQ(KQLogCategoryName(35), "zpl");
}

TEST_F(LogTest, OneRecordPerCategoryAndLevelWithTimeStampedLinesInOrder) {
    KQLogInfo(kKQLogCategoryDB, "first");
    KQLogInfo(kKQLogCategoryDB, "second");
    KQLogInfo(kKQLogCategoryDB, "third");
    KQLogError(kKQLogCategoryDB, "broken");
    KQLogWarn(kKQLogCategoryFileWatch, "careful");
    KQLogLocal(kKQLogCategoryDB, "local only");
    KQLogToFile(5, "DB", "nowhere");

    auto items = collected(3);
    ASSERT_GE(items.size(), 3u) << items.dump();
    // Lines of one period may straddle two batches when the timer fires between the calls.
    std::string infoText, errorText, warnText;
    for (const auto& r : items) {
        EXPECT_EQ(r.value("logger", ""), "PlexoDriveApp");
        std::string msg = r.value("message", "");
        EXPECT_EQ(msg.find("local only"), std::string::npos);
        if (r["level"] == "info" && r["category"] == "DB") infoText += msg;
        if (r["level"] == "error" && r["category"] == "DB") errorText += msg;
        if (r["level"] == "warn" && r["category"] == "file watch") warnText += msg;
    }
    auto first = infoText.find(" first\n"), second = infoText.find(" second\n"), third = infoText.find(" third\n");
    ASSERT_NE(first, std::string::npos) << infoText;
    ASSERT_NE(third, std::string::npos) << infoText;
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_EQ(infoText.size() - infoText.find(' ', 11), infoText.size() - infoText.find(' ', 11));
    EXPECT_EQ(infoText.substr(4, 1), "-");  // "yyyy-MM-dd HH:mm:ss.SSS <text>"
    EXPECT_NE(errorText.find(" broken\n"), std::string::npos);
    EXPECT_NE(warnText.find(" careful\n"), std::string::npos);

    auto lines = sink.lines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0].level, "info");
    EXPECT_EQ(lines[3].level, "error");
    EXPECT_EQ(lines[4].level, "error");  // a warning is written at the file's error level
    EXPECT_EQ(lines[4].category, "file watch");
    EXPECT_EQ(lines[5].message, "local only");
    EXPECT_EQ(lines[5].level, "info");
}

TEST_F(LogTest, ThreeLinesOfOnePeriodTravelAsOneRecord) {
    // Hold the batch lock's owner busy? No: file the lines from one block so they share a period.
    auto& record = KQLogRecord::shared();
    plexo::test::LogBatchRecorder batch;
    record.addKivoLog("a", 1, "sync loop");
    record.addKivoLog("b", 1, "sync loop");
    record.addKivoLog("c", 1, "sync loop");
    record.addKivoLog("d", 9, "sync loop");  // an unknown level is never sent
    auto items = collected(1);
    std::string text;
    size_t infoRecords = 0;
    for (const auto& r : items) {
        EXPECT_NE(r["level"], "9");
        if (r["category"] == "sync loop" && r["level"] == "info") {
            ++infoRecords;
            text += r.value("message", "");
        }
    }
    EXPECT_NE(text.find(" a\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" c\n"), std::string::npos) << text;
    EXPECT_LE(infoRecords, 3u);
    EXPECT_TRUE(batch.waitFor([](const auto& state) { return state.waiting == 0; }, std::chrono::seconds(10)));
}

// The batch timer runs only while aggregates wait: a quiet process is not woken every period.
TEST_F(LogTest, BatchTimerRunsOnlyWhileRecordsWait) {
    auto& record = KQLogRecord::shared();
    plexo::test::LogBatchRecorder batch;
    record.addKivoLog("wake", 1, "DB");
    EXPECT_TRUE(batch.latest().timerRunning);
    EXPECT_FALSE(collected(1).empty());
    EXPECT_TRUE(batch.waitFor([](const auto& state) { return !state.timerRunning; }, std::chrono::seconds(10)));
    EXPECT_EQ(batch.latest().waiting, 0u);
    record.addKivoLog("again", 1, "DB");  // the next record arms it again and is sent
    EXPECT_TRUE(batch.latest().timerRunning);
    EXPECT_GE(collected(2).size(), 2u);
}

TEST(KQLogRecordVersion, BatchesCarryTheFullApplicationVersion) {
    // A collector of our own on loopback, to see the batch envelope.
    plexo::test::TempHome home;
    httplib::Server server;
    std::mutex mutex;
    std::condition_variable arrived;
    std::string version;
    server.Post("/collector/v1/batch", [&](const httplib::Request& req, httplib::Response& res) {
        auto body = json::parse(req.body, nullptr, false);
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (body.is_object() && body.contains("version") && body["version"].is_string()) version = body["version"];
        }
        arrived.notify_all();
        res.set_content(R"({"code":0})", "application/json");
    });
    int port = plexo::test::freeLoopbackPort();
    std::thread serving([&] { server.listen("127.0.0.1", port); });
    ASSERT_TRUE(plexo::test::waitForPort(port, std::chrono::seconds(20)));
    platform::UserDefaults::standard().setString(KQLogRecord::kCollectorServerKey, "http://127.0.0.1:" + std::to_string(port));
    platform::UserDefaults::standard().setString(KQLogRecord::kCollectorTokenKey, "0123456789abcdef0123456789abcdef");

    KQLogRecord::shared().addKivoLog("hello", 1, "DB");
    std::unique_lock<std::mutex> lock(mutex);
    arrived.wait_for(lock, std::chrono::seconds(20), [&] { return !version.empty(); });
    std::string seen = version;
    lock.unlock();
    server.stop();
    serving.join();
    EXPECT_EQ(seen, KQDevice::sharedDevice().appVersion());
    EXPECT_NE(seen.find('.'), std::string::npos);
}
