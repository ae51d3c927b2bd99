#include "helpers/file-launcher/FileLaunchAppDelegate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "app/shared/integration/OpenWithConnector.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/system/ProcessList.h"
#include "tests/support/TempHome.h"

using namespace std::chrono_literals;

namespace {

struct Request {
    std::string text;
    int32_t id;
};

// The helper's delegate against a recording stand-in of the application's port.
class FileLaunchAppDelegateTest : public ::testing::Test {
protected:
    FileLaunchAppDelegateTest() {
        platform::Queue::setMainThreadToCurrent();
        platform::PortOptions own;
        own.peers.executable = platform::ProcessList::executableOf();
        own.location.baseDirectory = sockets.path();
        app = std::make_unique<OpenWithConnector>(OpenWithConnector::Side::Application, own);
        helper = std::make_unique<OpenWithConnector>(OpenWithConnector::Side::Helper, own,
                                                     OpenWithConnector::kHelperProcessName,
                                                     OpenWithConnector::kDefaultReplyWait, helperSends);
        app->setHandler([this](const std::optional<std::string>& text, int32_t id) {
            std::lock_guard lock(mutex);
            requests.push_back({text.value_or("<none>"), id});
            return std::string("finish");
        });
        app->connectPort(platform::Queue::create("test.app"));
        FileLaunchAppDelegate::Environment env;
        env.presentAlert = [this](const std::string& title, const std::string& message) {
            alerts.push_back(title + ": " + message);
        };
        env.openFile = [this](const std::string& path) {
            opened.push_back(path);
            return true;
        };
        env.relaunch = [this] { ++relaunches; };
        env.localized = [](const std::string& key) { return "<" + key + ">"; };
        env.now = [this] { return clock; };
        delegate = std::make_unique<FileLaunchAppDelegate>(*helper, env, urlQueue);
        delegate->applicationWillFinishLaunching(platform::Queue::create("test.helper"));
    }
    ~FileLaunchAppDelegateTest() override {
        delegate.reset();
        helper.reset();
        app.reset();
    }

    // Lets the queues and the main queue run what is pending.
    void settle() {
        platform::Queue::drainMain();
        urlQueue->sync([] {});
        helperSends->sync([] {});
        platform::Queue::drainMain();
    }
    std::vector<Request> take() {
        settle();
        std::lock_guard lock(mutex);
        return std::exchange(requests, {});
    }
    std::string send(int32_t id, const std::optional<std::string>& text) {
        auto reply = delegate->handleMainAppMessage(text, id);
        settle();
        return reply;
    }

    plexo::test::TempHome home;
    plexo::test::TempDir sockets{"fl", "/tmp"};
    std::unique_ptr<OpenWithConnector> app;
    std::shared_ptr<platform::Queue> helperSends = platform::Queue::create("test.helper.sends");
    std::shared_ptr<platform::Queue> urlQueue = platform::Queue::create("test.helper.urls");
    std::unique_ptr<OpenWithConnector> helper;
    std::unique_ptr<FileLaunchAppDelegate> delegate;
    std::mutex mutex;
    std::vector<Request> requests;
    std::vector<std::string> alerts;
    std::vector<std::string> opened;
    int relaunches = 0;
    double clock = 1'000'000;
};

TEST_F(FileLaunchAppDelegateTest, FilesOpenedWhileLaunchingAreSentAfterLaunchAndSeveralWaitForTheGoAhead) {
    delegate->openURLs({"/r/a.txt", "/r/b.txt", "file:///r/c%20d.txt"});
    EXPECT_TRUE(take().empty());
    delegate->applicationDidFinishLaunching();
    auto got = take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "launched");
    EXPECT_EQ(got[0].id, 30);
    // The cached files are handled 0.2 s after launch: three of them ask for the go-ahead first.
    std::this_thread::sleep_for(FileLaunchAppDelegate::kCachedURLsDelay + 50ms);
    got = take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, OpenWithMessageIdRequestOpenFiles);
    EXPECT_EQ(got[0].text, "requestOpenfiles");
    EXPECT_EQ(send(OpenWithMessageIdRequestOpenFiles, "requestOpenfiles"), "open with");
    got = take();
    ASSERT_EQ(got.size(), 3u);
    for (const auto& r : got) EXPECT_EQ(r.id, OpenWithMessageIdOpenFile);
    EXPECT_EQ(got[2].text, "/r/c d.txt");
}

TEST_F(FileLaunchAppDelegateTest, ADownloadedFileOpensOnceAndOnlyWhenItWasAskedFor) {
    delegate->applicationDidFinishLaunching();
    take();
    const std::string nfc = "/r/caf\xc3\xa9.txt";    // precomposed
    const std::string nfd = "/r/cafe\xcc\x81.txt";   // decomposed
    delegate->openURLs({nfc});
    auto got = take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, OpenWithMessageIdOpenFile);
    EXPECT_EQ(got[0].text, nfc);

    EXPECT_EQ(send(OpenWithMessageIdFileDownloaded, "/r/other.txt"), "not find file");
    EXPECT_EQ(send(OpenWithMessageIdFileDownloaded, nfd), "open with");
    EXPECT_EQ(send(OpenWithMessageIdFileDownloaded, nfd), "not find file");
    EXPECT_EQ(send(OpenWithMessageIdFileDownloaded, std::nullopt), "open with");
    EXPECT_EQ(opened, std::vector<std::string>{nfd});
}

TEST_F(FileLaunchAppDelegateTest, RefusalsBecomeAlertsAndTheThrottledOnesShowOncePerBurst) {
    struct Step {
        int32_t id;
        double advanceMs;
        std::vector<std::string> alerts;
    };
    const std::string noNetwork = "<IDS_DRIVE_NAME>: <hybrid_popup_nonetwork>";
    const std::string paused = "<IDS_DRIVE_NAME>: <hybrid_syncstop_nodownload>";
    const Step steps[] = {
        {OpenWithMessageIdCannotOpen, 0, {noNetwork}},
        {OpenWithMessageIdCannotOpen, 1000, {}},     // a burst: one alert at its start
        {OpenWithMessageIdCannotOpen, 1000, {}},
        {OpenWithMessageIdSyncPaused, 0, {paused}},  // its own throttle
        {OpenWithMessageIdCannotOpen, 2000, {noNetwork}},
        {OpenWithMessageIdForbidden, 0, {"<IDS_DRIVE_NAME>: <finder_menu_alert_restricted3>"}},
        {OpenWithMessageIdForbidden, 0, {"<IDS_DRIVE_NAME>: <finder_menu_alert_restricted3>"}},
        {OpenWithMessageIdNotReady, 0, {"<IDS_DRIVE_NAME>: <sync.download.err>"}},
        {-5, 0, {}},
        {77, 0, {}},
    };
    for (const auto& step : steps) {
        clock += step.advanceMs;
        EXPECT_EQ(send(step.id, "requestOpenfiles"), "open with") << step.id;
        EXPECT_EQ(std::exchange(alerts, {}), step.alerts) << step.id;
    }
    EXPECT_EQ(send(OpenWithMessageIdRelaunch, "relaunch"), "openwith relaunch");
    EXPECT_EQ(relaunches, 1);
}

TEST_F(FileLaunchAppDelegateTest, AnApplicationThatCannotBeReachedRaisesTheNoNetworkAlert) {
    delegate->applicationDidFinishLaunching();
    take();
    app->invalidate();
    delegate->openURLs({"/r/a.txt"});
    settle();
    platform::Queue::drainMain();
    EXPECT_EQ(alerts, std::vector<std::string>{"<IDS_DRIVE_NAME>: <hybrid_popup_nonetwork>"});
    // The path stays asked for: the application's report of its download opens it.
    EXPECT_EQ(send(OpenWithMessageIdFileDownloaded, "/r/a.txt"), "open with");
    EXPECT_EQ(opened, std::vector<std::string>{"/r/a.txt"});
}

}  // namespace
