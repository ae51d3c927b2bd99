#include "app/shared/integration/OpenWithConnector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/system/ProcessList.h"
#include "tests/support/TempHome.h"

using namespace std::chrono_literals;

namespace {

struct Received {
    std::optional<std::string> text;
    int32_t id;
};

class OpenWithConnectorTest : public ::testing::Test {
protected:
    // Both ends run in this process: the peer they admit is this test program.
    platform::PortOptions options(const std::string& peer = platform::ProcessList::executableOf()) const {
        platform::PortOptions o;
        o.peers.executable = peer;
        o.location.baseDirectory = sockets.path();  // socket paths stay short
        return o;
    }
    // A connector that records what it is sent and answers `reply`.
    void listen(OpenWithConnector& connector, std::string reply = "open with") {
        connector.setHandler([this, reply](const std::optional<std::string>& text, int32_t id) {
            std::lock_guard lock(mutex);
            received.push_back({text, id});
            return reply;
        });
        connector.connectPort(platform::Queue::create("test.port"));
    }
    // A connector whose requests go out from this test's send queue.
    std::unique_ptr<OpenWithConnector> make(OpenWithConnector::Side side, platform::PortOptions o,
                                            std::string processName = {},
                                            std::chrono::milliseconds replyWait = OpenWithConnector::kDefaultReplyWait,
                                            int32_t firstId = OpenWithConnector::kFirstCounterId) {
        return std::make_unique<OpenWithConnector>(side, std::move(o), std::move(processName), replyWait, sends,
                                                   firstId);
    }
    // Returns once every request queued so far was sent and its answer taken.
    void waitForSends() { sends->sync([] {}); }
    std::vector<Received> take() {
        std::lock_guard lock(mutex);
        return std::exchange(received, {});
    }

    plexo::test::TempHome home;
    plexo::test::TempDir sockets{"ow", "/tmp"};
    std::mutex mutex;
    std::vector<Received> received;
    std::shared_ptr<platform::Queue> sends = platform::Queue::create("test.sends");
};

TEST_F(OpenWithConnectorTest, RequestsReachThePeersPortAndAnsweredOnesAdvanceTheCounter) {
    auto appOwner = make(OpenWithConnector::Side::Application, options());
    auto& app = *appOwner;
    auto helperOwner = make(OpenWithConnector::Side::Helper, options(), OpenWithConnector::kHelperProcessName);
    auto& helper = *helperOwner;
    EXPECT_EQ(app.localPortName(), "ZPLXDRIVE0.FileLaunchHelper-ZeltaPlexo.host");
    EXPECT_EQ(helper.localPortName(), "ZPLXDRIVE0.FileLaunchHelper-ZeltaPlexo.client");
    listen(app, "success");
    ASSERT_TRUE(app.hasListener());
    app.connectPort();  // a second connect changes nothing
    ASSERT_TRUE(app.hasListener());

    EXPECT_EQ(helper.msgId(), OpenWithConnector::kFirstCounterId);
    helper.sendMessageWithCurrentId(OpenWithConnector::kLaunchedText);
    helper.sendMessage("/root/a.txt", OpenWithMessageIdOpenFile);
    helper.sendMessage(std::nullopt, OpenWithMessageIdRequestOpenFiles);  // no text: the empty text
    waitForSends();
    auto got = take();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].id, 30);
    EXPECT_EQ(got[0].text, "launched");
    EXPECT_EQ(got[1].id, 101);
    EXPECT_EQ(got[1].text, "/root/a.txt");
    EXPECT_EQ(got[2].text, "");
    EXPECT_EQ(helper.msgId(), 33);

    // From 65534 one more answered request starts again at 30.
    auto late = make(OpenWithConnector::Side::Helper, options(), OpenWithConnector::kHelperProcessName,
                     OpenWithConnector::kDefaultReplyWait, 65533);
    EXPECT_EQ(late->msgId(), 65533);
    late->sendMessage("x", 1);
    waitForSends();
    EXPECT_EQ(late->msgId(), 65534);
    late->sendMessage("x", 1);
    waitForSends();
    EXPECT_EQ(late->msgId(), 30);
    take();

    // The other way round: the application reaches the helper's port.
    listen(helper);
    app.sendMessage("/root/a.txt", OpenWithMessageIdFileDownloaded);
    waitForSends();
    got = take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, 102);
}

TEST_F(OpenWithConnectorTest, AMissingPeerRaisesTheHelpersAlertButNeverForTheLaunchNotice) {
    std::atomic<int> alerts{0};
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        OpenWithConnector::kShowAlertNotification, nullptr, [&](const platform::Notification&) { ++alerts; });
    auto helperOwner = make(OpenWithConnector::Side::Helper, options(), OpenWithConnector::kHelperProcessName);
    auto& helper = *helperOwner;
    helper.sendMessage(OpenWithConnector::kLaunchedText, 30);
    waitForSends();
    EXPECT_EQ(alerts.load(), 0);
    helper.sendMessage("/root/a.txt", OpenWithMessageIdOpenFile);
    waitForSends();
    EXPECT_EQ(alerts.load(), 1);
    EXPECT_EQ(helper.msgId(), 30);

    // The application's connector only prints.
    auto appOwner = make(OpenWithConnector::Side::Application, options());
    auto& app = *appOwner;
    app.sendMessage("relaunch", OpenWithMessageIdRelaunch);
    waitForSends();
    EXPECT_EQ(alerts.load(), 1);
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(OpenWithConnectorTest, UnansweredAndRefusedRequestsLeaveTheCounterAlone) {
    auto appOwner = make(OpenWithConnector::Side::Application, options());
    auto& app = *appOwner;
    auto helperOwner = make(OpenWithConnector::Side::Helper, options(), {}, 200ms);
    auto& helper = *helperOwner;
    std::atomic<bool> release{false};
    app.setHandler([&](const std::optional<std::string>&, int32_t) {
        while (!release) std::this_thread::sleep_for(5ms);
        return std::string("success");
    });
    app.connectPort(platform::Queue::create("test.slow"));
    helper.sendMessage("/root/a.txt", OpenWithMessageIdOpenFile);
    waitForSends();
    EXPECT_EQ(helper.msgId(), 30);
    release = true;

    // A port that expects another program turns this one away.
    auto strictOwner = make(OpenWithConnector::Side::Helper, options("/bin/true"));
    auto& strict = *strictOwner;
    listen(strict);
    auto otherOwner = make(OpenWithConnector::Side::Application, options());
    auto& other = *otherOwner;
    other.sendMessage("/root/a.txt", OpenWithMessageIdFileDownloaded);
    waitForSends();
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(other.msgId(), 30);
}

}  // namespace
