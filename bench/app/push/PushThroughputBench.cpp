// Messages per second from the broker to the engine's job intake, against a bare MQTT
// subscriber that only counts what arrives on the same broker.
#include <benchmark/benchmark.h>

#include <mqtt/async_client.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/core/KQJobInfo.h"
#include "app/push/KQLoginManager+MQTT.h"
#include "app/session/KQLoginManager.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/transport/KQDomainConfig.h"
#include "app/transport/HostTable.h"
#include "platform/dispatch/Queue.h"
#include "tests/support/SwitchedReachability.h"
#include "platform/foundation/PropertyList.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/HostSettingNames.h"
#include "tests/support/TempHome.h"
#include "tests/support/ServerJobRecorder.h"

using namespace std::chrono_literals;

namespace {

// Messages per iteration in both benchmarks; it also sizes the publisher's buffer and is the count
// each wait must reach.
constexpr int kMessages = 5000;
constexpr auto kWait = 60s;

// Started on first use and not deleted, so both benchmarks talk to the same broker and nothing
// tears it down while static objects are destroyed at exit.
plexo::test::MosquittoBroker& broker() {
    static plexo::test::MosquittoBroker* b = new plexo::test::MosquittoBroker();
    return *b;
}

// The index goes into both the target key and the path, so no two messages of a run name the same
// file: 7 gives key "k7" and path "/bench/f7.txt".
std::string payload(int i) {
    return R"({"ownerId":"42","action":"ADDON_NOTI_update_sync","target":["k)" + std::to_string(i) +
           R"("],"targetPath":["/bench/f)" + std::to_string(i) + R"(.txt"],"clientKey":"other"})";
}

// Connects, publishes and disconnects on each call. Both benchmarks call it inside their timed
// loop, so its connection cost counts equally on both sides.
void publishAll(const std::string& topic) {
    mqtt::create_options options(MQTTVERSION_3_1_1);
    options.set_max_buffered_messages(kMessages + 10);
    mqtt::async_client pub(broker().uri(), "bench-publisher", options);
    pub.connect()->wait_for(10s);
    mqtt::token_ptr last;
    for (int i = 0; i < kMessages; ++i) {
        std::string p = payload(i);
        // At most once: the broker's rate, not the publisher's acknowledgements, sets the pace.
        last = pub.publish(topic, p.data(), p.size(), 0, false);
        // Waits at i = 499, 999 and so on up to 4999, so the loop never runs more than 500
        // messages ahead of the client. The wait after the loop covers the tail should the count
        // stop being a multiple of 500.
        if (i % 500 == 499) last->wait_for(kWait);
    }
    if (last) last->wait_for(kWait);
    pub.disconnect()->wait_for(5s);
}

// The push channel of a signed-in session, made once.
void openPushChannel() {
    static bool open = false;
    if (open) return;
    open = true;
    static plexo::test::TempHome home;
    platform::Queue::setMainThreadToCurrent();
    platform::Value::Dictionary hosts;
    // Every role gets a placeholder first and the broker's entry is written afterwards; in the
    // other order the loop could overwrite the real broker address.
    for (auto role : HostTable::allRoles()) hosts[plexo::test::hostSettingName(role)] = std::string("http://127.0.0.1:1");
    hosts[plexo::test::hostSettingName(HostTable::kBrokerProduction)] = broker().uri();
    auto path = std::filesystem::path(KQDomainConfig::deploymentFilePath());
    std::filesystem::create_directories(path.parent_path());
    platform::PropertyList::writeFile(path, platform::Value(platform::Value::Dictionary{{HostTable::kHostsKey, hosts}}));
    KQDomainConfig::load();
    KQLoginManagerMQTT::install();
    // The broker is on loopback: the network counts as up whatever the default route.
    KQLoginManagerMQTT::shared()->setReachabilitySource(std::make_shared<plexo::test::SwitchedReachability>(true));
    // Local answers for the login's requests, set before the login finishes so that it can go
    // through without a server.
    KQLoginManager::Services s;
    s.loginList = [](auto success, auto) { success({}); };
    s.requestUserDetail = []() -> std::optional<platform::Error> { return std::nullopt; };
    s.currentIPAddress = [] { return std::string("127.0.0.1"); };
    KQLoginManager::defaultManager().setServices(s);
    // The user id 42 is also the topic the benchmark publishes to and the ownerId in each payload;
    // the three must stay equal.
    KQLoginManager::defaultManager().ssoLoginFinished(KQLogin{"42", "PLEXO_RE_LOC=kr1; OXA_ZKG=p", "dom1", "ten1", std::nullopt, std::nullopt, std::nullopt, 0});
    auto deadline = std::chrono::steady_clock::now() + kWait;
    // This thread was made the main one above, so work queued for main runs only when it is
    // drained here. The emptiness check protects the access to the first topic.
    while (std::chrono::steady_clock::now() < deadline) {
        platform::Queue::drainMain();
        auto m = KQLoginManagerMQTT::shared()->mqttManager();
        if (m) {
            auto topics = m->subscribedTopics();
            if (!topics.empty() && topics[0].isSubscribing) return;
        }
        std::this_thread::sleep_for(10ms);
    }
}

void BM_BrokerToIntakeJobs(benchmark::State& state) {
    openPushChannel();
    plexo::test::ServerJobRecorder intake;
    for (auto _ : state) {
        intake.takeJobs();
        publishAll("42");
        if (!intake.waitForJobs(kMessages, kWait)) state.SkipWithError("not every job arrived");
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
// Real time, because much of the work happens on other threads and in the broker, which this
// thread's CPU time would miss.
BENCHMARK(BM_BrokerToIntakeJobs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_BarePahoSubscriber(benchmark::State& state) {
    mqtt::async_client sub(broker().uri(), "bench-subscriber", nullptr);
    // Atomic because Paho runs the callback on its own thread while the benchmark thread polls the
    // count.
    std::atomic<int> received{0};
    sub.set_message_callback([&](mqtt::const_message_ptr) { ++received; });
    sub.connect()->wait_for(10s);
    // Subscribed at level 1, but the messages are published at level 0 and delivery uses the lower
    // of the two, so they still arrive at most once.
    sub.subscribe("bare", 1)->wait_for(10s);
    for (auto _ : state) {
        received = 0;
        publishAll("bare");
        // The deadline starts once publishing has ended. Polling each millisecond can add about
        // that much to an iteration.
        auto deadline = std::chrono::steady_clock::now() + kWait;
        while (received < kMessages && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        if (received < kMessages) state.SkipWithError("not every message arrived");
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
    sub.disconnect()->wait_for(5s);
}
BENCHMARK(BM_BarePahoSubscriber)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
