/*
 * Tests how KQAppDelegate launches, reopens, handles URL arguments and labels the remote log. The
 * fixture replaces the delegate's hooks with functions that append a word to one shared list, so a
 * test can compare both which steps ran and in what order. What the remote log would be told is
 * read from the logger's attributes, and CapturedLog is searched for text that must not appear in
 * log lines.
 */
#include <signal.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app/core/KQPreferences.h"
#include "app/core/KQStringHelper.h"
#include "app/logging/KQLogRecord.h"
#include "app/shell/KQAppDelegate.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/ProcessList.h"
#include "tests/app/core/KQCoreTestSupport.h"
#include "tests/support/TempHome.h"

namespace {

class LaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The remote log is on only with a collector; this one answers nothing.
        platform::UserDefaults::standard().setString(KQLogRecord::kCollectorServerKey, "http://127.0.0.1:9");
        // Only the hooks used by these tests are filled. openURL stays unset, which the URL test
        // relies on for its first half.
        auto& hooks = delegate.hooks();
        hooks.initMainMenuStatus = [this] { calls.push_back("menu"); };
        hooks.addObservers = [this] { calls.push_back("observers"); };
        hooks.configMenuLanguage = [this] { calls.push_back("titles"); };
        hooks.setLoginMenuItemEnable = [this](bool on) { calls.push_back(on ? "login item on" : "login item off"); };
        hooks.loginKQDrive = [this] { calls.push_back("sign in"); };
        hooks.openKQDrivePath = [this] { calls.push_back("open root"); };
        hooks.hasOpenDocument = [this] { return documentOpen; };
    }
    void TearDown() override {
        // The launch starts the file-launch helper it installed in the home.
        const std::string inside = home.root().string() + "/";
        // Matches a prefix only, and the trailing slash in it keeps a home such as /tmp/h1 from
        // also matching programs under /tmp/h10.
        for (const auto& process : platform::ProcessList::processes())
            if (process.path.rfind(inside, 0) == 0) ::kill(process.pid, SIGTERM);
    }
    static std::string attribute(const std::string& name) {
        auto logger = KQLogRecord::shared().logger();
        if (!logger) return "<no logger>";
        auto attributes = logger->attributes();
        auto it = attributes.find(name);
        return it == attributes.end() ? "<none>" : it->second;
    }

    // Members are built in this order and destroyed in reverse, so the home exists before the log
    // capture and the delegate and is still there when they go.
    plexo::test::TempHome home;
    CapturedLog log;
    KQAppDelegate delegate;
    std::vector<std::string> calls;
    bool documentOpen = false;
};

}  // namespace

TEST_F(LaunchTest, TheLaunchRunsItsStepsInOrderAndStartsTheSignIn) {
    delegate.awakeFromNib();
    delegate.applicationWillFinishLaunching({});
    delegate.applicationDidFinishLaunching();
    // The login item is switched off and then on again during one launch, so both entries belong
    // to the expected list.
    std::vector<std::string> expected{"menu", "observers", "titles", "login item off", "login item on"};
    // Without a network the sign-in waits for the one re-check 10 s later.
    if (KQAppDelegate::isNetworkReachable()) expected.push_back("sign in");
    // The update check answers on the main queue once the notice host was asked.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    // Queued steps run only while this thread drains the main queue. The loop ends once enough
    // calls have arrived, and after 40 s at the latest, so a missing step fails the comparison
    // below instead of hanging the test.
    while (calls.size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
        platform::Queue::drainMain();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(calls, expected);
    EXPECT_NE(attribute("C_OSVersion"), "<none>");
}

TEST_F(LaunchTest, TheRemoteLogGetsTheUserIdDomainAndTheNameOnlyEnciphered) {
    ASSERT_TRUE(KQLogRecord::shared().logger());
    auto& defaults = platform::UserDefaults::standard();
    delegate.recordUserInfo();
    // With neither a name nor an id stored, the attributes are left out altogether and not set to
    // empty texts.
    EXPECT_EQ(attribute("C_UserEmail"), "<none>");
    EXPECT_EQ(attribute("C_UserID"), "<none>");

    KQPreferences::setUserIDNum(std::string("1001"));
    struct Case {
        const char* name;
        const char* domain;  // C_UserDomain afterwards
    };
    // Names without exactly one "@" leave the domain as it was (unset here, as they come first).
    for (const Case& c : {Case{"plain", "<none>"}, Case{"two@at@example.com", "<none>"}, Case{"user@example.com", "example.com"}}) {
        defaults.setString(KQPreferences::kLastUsername, c.name);
        delegate.recordUserInfo();
        EXPECT_EQ(attribute("C_UserID"), "1001");
        EXPECT_EQ(attribute("C_UserDomain"), c.domain) << c.name;
        const std::string enciphered = attribute("C_UserEmail");
        // Not finding the plain name is not enough, as any wrong text would pass. Deciphering with
        // the default key also has to give the name back.
        EXPECT_EQ(enciphered.find(c.name), std::string::npos);
        EXPECT_EQ(KQStringHelper::AESDecrypt(enciphered, KQAppDelegate::defaultLogUserNameKey()), c.name);
    }
    // The key is a setting whose default is derived from the product's name.
    EXPECT_EQ(KQAppDelegate::logUserNameKey(), KQAppDelegate::defaultLogUserNameKey());
    EXPECT_LE(KQAppDelegate::defaultLogUserNameKey().size(), 16u);
    // A changed key takes effect at the next recordUserInfo() on the same delegate. The name
    // expected below is the one the last case of the loop stored.
    defaults.setString(KQAppDelegate::kLogUserNameKeyKey, "another key");
    delegate.recordUserInfo();
    EXPECT_EQ(KQStringHelper::AESDecrypt(attribute("C_UserEmail"), "another key"), "user@example.com");
    for (const auto& [category, line] : log.lines()) EXPECT_EQ(line.find("user@example.com"), std::string::npos) << line;
}

TEST_F(LaunchTest, ReopeningFollowsTheLoginStatus) {
    struct Case {
        int64_t status;
        bool documentOpen;
        bool answer;
        std::vector<std::string> calls;
    };
    for (const Case& c : {Case{KQAppDelegate::kOfflineSession, false, false, {}},
                          Case{KQAppDelegate::kLoggedOut, false, true, {"sign in"}},
                          Case{KQAppDelegate::kLoggedIn, true, false, {}},
                          Case{KQAppDelegate::kLoggedIn, false, true, {"open root"}}}) {
        // The list is shared by all cases, so without clearing it a case would also see the calls
        // of the one before.
        calls.clear();
        delegate.setLoginStatus(c.status);
        documentOpen = c.documentOpen;
        EXPECT_EQ(delegate.applicationShouldHandleReopen(false), c.answer) << c.status;
        EXPECT_EQ(calls, c.calls) << c.status;
    }
    delegate.setLoginStatus(KQAppDelegate::kLoggedOut);
}

TEST_F(LaunchTest, OnlyURLsReachTheOpenURLHookAndTheLogShowsNoMoreThanSchemeAndHost) {
    const std::vector<std::string> arguments{"-redirectLog", "plexodrive://sso/callback?code=secret-code", "stray",
                                           "https://example.com/x", "PlexoDrive://sso/second"};
    delegate.openURLs(arguments);
    EXPECT_TRUE(log.contains("login", "plexodrive://sso")) << (log.lines().empty() ? "" : log.lines().back().second);
    for (const auto& [category, line] : log.lines()) EXPECT_EQ(line.find("secret-code"), std::string::npos) << line;

    std::vector<std::string> opened;
    delegate.hooks().openURL = [&](const std::string& url) { opened.push_back(url); };
    delegate.openURLs(arguments);
    // Of the five arguments two remain: the switch, the stray word and the https address are
    // dropped. "PlexoDrive" shows that the scheme is matched without regard to case, while the
    // text is handed on unchanged.
    EXPECT_EQ(opened, (std::vector<std::string>{"plexodrive://sso/callback?code=secret-code", "PlexoDrive://sso/second"}));
}
