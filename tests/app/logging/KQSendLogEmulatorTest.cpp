#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "app/core/KQDevice.h"
#include "app/core/KQPreferences.h"
#include "app/logging/KQDriveLogMgr.h"
#include "app/log/KQLog.h"
#include "app/logging/KQSendLogChainManager.h"
#include "app/session/KQLoginCookieManager.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/Emulator.h"
#include "tests/support/TempHome.h"

// The request layers reach the held cookies as the application wires them.
const bool kSessionCookiesInstalled = (KQLoginCookieManager::installAsSessionCookies(), true);

namespace fs = std::filesystem;
using nlohmann::json;

// "Send log" against the service emulator's log storage, with the cookies of a real sign-in.
TEST(KQSendLogEmulatorTest, SendLogUploadsTheZippedUserFolder) {
    plexo::test::TempHome home;
    plexo::test::EmulatorProcess emulator;
    ASSERT_TRUE(emulator.started()) << emulator.log();
    httplib::Client control(emulator.url("control"));
    control.set_read_timeout(30, 0);
    auto user = control.Post("/_control/users", R"({"idNo": "1001", "loginId": "kim"})", "application/json");
    ASSERT_TRUE(user && user->status == 200) << (user ? user->body : "no answer");
    auto login = control.Post("/_control/login", R"({"user": "1001"})", "application/json");
    ASSERT_TRUE(login && login->status == 200) << (login ? login->body : "no answer");
    std::vector<platform::Cookie> cookies;
    json signedIn = json::parse(login->body);
    for (const auto& item : signedIn["cookies"]) {
        platform::Cookie cookie;
        cookie.name = item.value("name", "");
        cookie.value = item.value("value", "");
        cookie.domain = item.value("domain", "");
        cookie.path = item.value("path", "/");
        cookies.push_back(cookie);
    }
    KQLoginCookieManager::setCookies(cookies);

    KQPreferences::setUserIDNum("1001");
    platform::UserDefaults::standard().setString(KQSendLogChainManager::kLogStorageServerKey,
                                                 emulator.url("logstorage"));
    KQLogSetup();
    KQLogCheck();
    KQLOG_INFO(kKQLogCategoryUserAction, "send log");
    std::string folder = KQPreferences::newPersonalLogDirectory();
    std::ofstream(fs::path(folder) / "config.plist") << "<plist/>";

    std::mutex mutex;
    std::condition_variable cv;
    int successes = 0, failures = 0;
    KQDriveLogMgr::sendLog(
        folder + "/drive-logs",
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            ++successes;
            cv.notify_all();
        },
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            ++failures;
            cv.notify_all();
        });
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return successes + failures > 0; }));
    }
    EXPECT_EQ(successes, 1);
    EXPECT_EQ(failures, 0);

    auto listed = control.Get("/_control/logstorage");
    ASSERT_TRUE(listed && listed->status == 200);
    auto body = json::parse(listed->body, nullptr, false);
    json items = body.is_object() && body.contains("items") ? body["items"] : body;
    ASSERT_EQ(items.size(), 1u) << listed->body;
    const auto& upload = items[0];
    std::regex shape("/k/pkivo/r/xq-kr1_\\d{8}/MacDrive-PC/Mac_\\d{14}_" + KQDevice::getUUID() + "_DriveLogs\\.zip");
    EXPECT_TRUE(std::regex_match(upload.value("path", ""), shape)) << upload.dump();
    EXPECT_EQ(upload["params"].value("resourceName", ""), "DriveLogs.zip");
    EXPECT_EQ(upload["params"].value("writeMode", ""), "overWrite");
    EXPECT_TRUE(upload.value("zip", false));
    EXPECT_GT(upload.value("size", 0), 0);
    EXPECT_FALSE(fs::exists(fs::path(KQPreferences::newLogDirectory()) / "DriveLogs.zip"));
}
