#include "app/integration/KQOpenWithBridge.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "app/shared/integration/OpenWithConnector.h"
#include "app/shell/URLSchemeEntry.h"
#include "app/sync/engine/SessionServices.h"
#include "platform/system/ProcessList.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempHome.h"

namespace {

struct Sent {
    std::optional<std::string> text;
    int32_t id;
};

// The helper's end of the channel, recording what the application sends it.
class OpenWithBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::PortOptions own;
        own.peers.executable = platform::ProcessList::executableOf();
        own.location.baseDirectory = sockets.path();  // socket paths stay short
        OpenWithConnector::configure(OpenWithConnector::Side::Application, own, {}, sends());
        helper = std::make_unique<OpenWithConnector>(OpenWithConnector::Side::Helper, own);
        helper->setHandler([this](const std::optional<std::string>& text, int32_t id) {
            std::lock_guard lock(mutex);
            sent.push_back({text, id});
            return std::string("open with");
        });
        helper->connectPort(platform::Queue::create("test.helper"));
    }
    void TearDown() override {
        helper.reset();
        SessionServices::setLoginStatusProvider(nullptr);
    }
    // The application connector's send queue: the connector is made once per process, so the
    // queue lives as long.
    static const std::shared_ptr<platform::Queue>& sends() {
        static auto* queue = new std::shared_ptr<platform::Queue>(platform::Queue::create("test.app.sends"));
        return *queue;
    }
    std::vector<Sent> take() {
        sends()->sync([] {});  // what the application sent has been answered
        std::lock_guard lock(mutex);
        return std::exchange(sent, {});
    }

    plexo::test::TempHome home;
    plexo::test::TempDir sockets{"ow", "/tmp"};
    std::unique_ptr<OpenWithConnector> helper;
    std::mutex mutex;
    std::vector<Sent> sent;
};

TEST_F(OpenWithBridgeTest, SignedOutRequestsAreRefusedWithTheNoNetworkNotice) {
    SessionServices::setLoginStatusProvider([] { return 0; });
    struct Case {
        std::optional<std::string> text;
        int32_t id;
        std::string reply;
        bool notice;
    };
    const Case cases[] = {
        {"/root/My Drive.localized/a.txt", OpenWithMessageIdOpenFile, "logout or no network", true},
        {"requestOpenfiles", OpenWithMessageIdRequestOpenFiles, "logout or no network", true},
        {"launched", 31, "success", false},
        {std::nullopt, 31, "invalid path", false},
        {"create local ref failed, pid 7", 30, "success", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KQOpenWithBridge::recieveOpenWIthAppMessage(c.text, c.id), c.reply) << c.id;
        auto got = take();
        if (!c.notice) {
            EXPECT_TRUE(got.empty()) << c.id;
            continue;
        }
        ASSERT_EQ(got.size(), 1u) << c.id;
        EXPECT_EQ(got[0].id, OpenWithMessageIdCannotOpen);
        EXPECT_EQ(got[0].text, c.text);
    }
}

TEST_F(OpenWithBridgeTest, FinishedDownloadsAndTheRestartReachTheHelper) {
    KQOpenWithBridge::fileDownLoadSuccess("/root/My Drive.localized/a.txt");
    KQOpenWithBridge::fileDownLoadSuccess("");
    KQOpenWithBridge::relaunchOpenWithApplication();
    auto got = take();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].id, OpenWithMessageIdFileDownloaded);
    EXPECT_EQ(got[0].text, "/root/My Drive.localized/a.txt");
    EXPECT_EQ(got[1].id, OpenWithMessageIdRelaunch);
    EXPECT_EQ(got[1].text, "relaunch");
}

TEST_F(OpenWithBridgeTest, InstallingWithoutTheBundledHelperFails) {
    // This test program lies in no bundle.
    EXPECT_FALSE(KQOpenWithBridge::copyOpenWithProcess());
    EXPECT_EQ(KQOpenWithBridge::installedHelperPath(),
              home.home() / "Library/Application Support/ZeltaPlexoDrive/ZELTA PLEXO Drive FileLauncher.app");
}

// The Exec lines of both desktop entries for homes holding the characters the desktop-entry
// format reserves: first quoted as an Exec argument ("\"", "`", "$" and "\\" escaped inside the
// double quotes, "%" doubled), then escaped as a string value ("\\" doubled). Worked out by hand.
TEST(DesktopEntries, ExecLinesQuoteTheHomeAtBothLevelsAndLineBreaksAreRefused) {
    const std::string tail = "/Library/Application Support/ZeltaPlexoDrive/ZELTA PLEXO Drive FileLauncher.app"
                             "/Contents/MacOS/PlexoDriveApp.FileLaunchHelper";
    struct Case {
        std::string home;
        std::string helperExec;  // the helper's Exec value up to " %F"
        std::string appExec;     // the URL scheme entry's for <home>/bin/app, up to " %u"
    };
    const Case cases[] = {
        {"/home/a b", "\"/home/a b" + tail + "\"", "\"/home/a b/bin/app\""},
        {"/home/a\"b", "\"/home/a\\\\\"b" + tail + "\"", "\"/home/a\\\\\"b/bin/app\""},
        {"/home/a$b", "\"/home/a\\\\$b" + tail + "\"", "\"/home/a\\\\$b/bin/app\""},
        {"/home/a`b", "\"/home/a\\\\`b" + tail + "\"", "\"/home/a\\\\`b/bin/app\""},
        {"/home/a\\b", "\"/home/a\\\\\\\\b" + tail + "\"", "\"/home/a\\\\\\\\b/bin/app\""},
        {"/home/a%b", "\"/home/a%%b" + tail + "\"", "/home/a%%b/bin/app"},
        {"/home/Zo\u00eb", "\"/home/Zo\u00eb" + tail + "\"", "/home/Zo\u00eb/bin/app"},
        {"/home/\u00e9 \"x\" $y", "\"/home/\u00e9 \\\\\"x\\\\\" \\\\$y" + tail + "\"",
         "\"/home/\u00e9 \\\\\"x\\\\\" \\\\$y/bin/app\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.home);
        plexo::test::ScopedEnv home("HOME", c.home);
        EXPECT_EQ(KQOpenWithBridge::installedHelperExecutable().string(), c.home + tail);
        const auto entry = KQOpenWithBridge::desktopEntry(KQOpenWithBridge::installedHelperExecutable());
        ASSERT_TRUE(entry);
        EXPECT_NE(entry->find("\nExec=" + c.helperExec + " %F\n"), std::string::npos) << *entry;
        const auto scheme = URLSchemeEntry::contents(c.home + "/bin/app");
        ASSERT_TRUE(scheme);
        EXPECT_NE(scheme->find("\nExec=" + c.appExec + " %u\n"), std::string::npos) << *scheme;
    }
    for (const char* broken : {"/home/a\nExec=/bin/evil", "/home/a\rb"}) {
        EXPECT_FALSE(KQOpenWithBridge::desktopEntry(std::string(broken) + "/helper")) << broken;
        EXPECT_FALSE(URLSchemeEntry::contents(std::string(broken) + "/app")) << broken;
    }
}

}  // namespace
