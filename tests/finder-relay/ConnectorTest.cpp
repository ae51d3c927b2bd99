/*
 * Runs FinderConnector against a real peer process and compares what the peer wrote to a
 * JSON-lines file with what was sent. The fixture starts the peer, waits for its port, and reads
 * the file back as id and text pairs. Sends are queued, so each test calls flush before it checks
 * the counter, which starts at 20 and moves on only when a request is answered.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "finder-relay/FinderConnector.h"
#include "platform/ipc/IpcLog.h"
#include "tests/support/Process.h"
#include "tests/support/TempHome.h"

using namespace relay;
using namespace std::chrono_literals;

namespace {

struct Request {
    int id;
    std::string text;
    bool operator==(const Request&) const = default;
};

struct ConnectorFixture : ::testing::Test {
    // Declared first because records is built from it, and so that it outlives the peer, which is
    // destroyed before it.
    plexo::test::TempHome home;  // its own runtime folder: ports of other tests do not meet ours
    std::string records = (home.root() / "requests.jsonl").string();
    plexo::test::ChildProcess peer;

    // Returns once the peer's port can be opened, since sends made earlier would be dropped. A
    // failed ASSERT leaves only this helper, not the calling test. stallMs makes the peer hold
    // back its answers.
    void startPeer(int stallMs = 0) {
        peer = plexo::test::ChildProcess({PEER_PATH, records, std::to_string(stallMs)});
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!platform::RemotePort::create(FinderConnector::extensionPortName())) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "peer did not start";
            std::this_thread::sleep_for(10ms);
        }
    }
    void stopPeer() {
        EXPECT_EQ(peer.stop(), 0);
        peer = {};
    }
    // A missing file reads as no requests, so this also works before the peer has written
    // anything.
    std::vector<Request> received() const {
        std::vector<Request> out;
        std::ifstream in(records);
        for (std::string line; std::getline(in, line);) {
            auto j = nlohmann::json::parse(line);
            out.push_back({j["id"].get<int>(), j["text"].get<std::string>()});
        }
        return out;
    }
    static std::string pid() { return std::to_string(::getpid()); }
};

TEST_F(ConnectorFixture, WithoutTheOtherSideSendsAreDropped) {
    std::vector<std::string> logged;
    platform::IpcLog::setHandler([&](platform::IpcLog::Level, const std::string& line) { logged.push_back(line); });
    FinderConnector connector;
    connector.sendMessage("{}", FinderMessageIdStatus);
    connector.flush();
    // Reset only after flush, so that queued sends still reach the handler, and before logged goes
    // out of scope, since the handler refers to it.
    platform::IpcLog::setHandler(nullptr);
    EXPECT_EQ(connector.currentMessageId(), 20);
    EXPECT_TRUE(logged.empty());
}

TEST_F(ConnectorFixture, DeliversRequestsAndCountsAnswers) {
    startPeer();
    FinderConnector connector;
    connector.connect();
    connector.connect();  // once registered, nothing more
    EXPECT_TRUE(connector.isValidListenPort());
    connector.sendMessage("{\"KQFinderSyncPathKey\" : \"/r/caf\xC3\xA9\"}", FinderMessageIdStatus);
    connector.sendMessage("/r1&/r2", FinderMessageIdRoots);
    connector.flush();
    // The registration notice takes its id from the counter, 20, while status and roots messages
    // carry the fixed ids 0 and 2. Their answers still count: three answered requests take the
    // counter from 20 to 23.
    const std::vector<Request> expected{{20, "register port success,pid:" + pid()},
                                        {0, "{\"KQFinderSyncPathKey\" : \"/r/caf\xC3\xA9\"}"},
                                        {2, "/r1&/r2"}};
    EXPECT_EQ(received(), expected);
    EXPECT_EQ(connector.currentMessageId(), 23);

    // The relay's own port answers with zero bytes.
    auto toRelay = platform::RemotePort::create(FinderConnector::relayPortName());
    ASSERT_TRUE(toRelay);
    auto result = toRelay->send(7, platform::Bytes{'h', 'i'}, platform::Duration::zero(), 2s);
    EXPECT_EQ(result.status, platform::RemotePort::Status::Success);
    EXPECT_TRUE(result.reply.empty());

    // A restarted other side is found again by the next send.
    stopPeer();
    // Drops the first peer's records while no peer is running, so the next check sees only what
    // the new one received. The relay's port stayed registered, so no second registration notice
    // is expected.
    std::filesystem::remove(records);
    startPeer();
    connector.sendMessage("", FinderMessageIdRoots);
    connector.flush();
    EXPECT_EQ(received(), (std::vector<Request>{{2, ""}}));
    stopPeer();
}

// The peer stalls for 400 ms and the connector waits 50 ms, so both sends time out and both go out
// with id 20. They still arrive, but possibly after flush returns, hence the polling loop.
TEST_F(ConnectorFixture, UnansweredRequestsDoNotAdvanceTheCounter) {
    startPeer(400);
    FinderConnector connector({}, std::chrono::milliseconds(50));
    connector.sendMessage("a");
    connector.sendMessage("b");
    connector.flush();
    EXPECT_EQ(connector.currentMessageId(), 20);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (received().size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(received(), (std::vector<Request>{{20, "a"}, {20, "b"}}));
    stopPeer();
}

TEST_F(ConnectorFixture, ATakenPortNameIsReportedAndRetried) {
    startPeer();
    {
        // Holds the relay's port name so that connect cannot register it. The failure notice is
        // still delivered and answered as 20, so the success notice after invalidate carries 21.
        auto squatter = platform::LocalPort::create(
            FinderConnector::relayPortName(),
            [](int32_t, const platform::Bytes&) { return std::optional<platform::Bytes>(); },
            platform::Queue::create("squatter"));
        ASSERT_TRUE(squatter);
        FinderConnector connector;
        connector.connect();
        connector.flush();
        EXPECT_FALSE(connector.isValidListenPort());
        EXPECT_EQ(received(), (std::vector<Request>{{20, "create local ref failed,pid:" + pid()}}));
        squatter->invalidate();
        connector.connect();
        connector.flush();
        EXPECT_TRUE(connector.isValidListenPort());
        EXPECT_EQ(received().back(), (Request{21, "register port success,pid:" + pid()}));
    }
    stopPeer();
}

}  // namespace
