// Cookie header building and loopback round trips through a session.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <thread>

#include "platform/net/CookieJar.h"
#include "platform/net/HTTPSession.h"

namespace {

// Measures building a Cookie header from jars of 10 to 1000 cookies, and whole requests to an HTTP
// server running on its own thread in this process. For a round trip, the session's completion
// stores the body size and signals a semaphore; the loop waits for that before it starts the next
// task, so one request is in flight at a time.
void CookieHeaderForURL(benchmark::State& state) {
    platform::CookieJar jar;
    const int count = static_cast<int>(state.range(0));
    for (int i = 0; i < count; ++i) {
        std::string path = (i % 3 == 0) ? "/" : (i % 3 == 1 ? "/api" : "/api/v1");
        // Cookie 5 gets path /api/v1 (5 % 3 = 2) on host1 (5 % 4 = 1). All three paths cover the
        // requested one, so the host decides: 250 of 1000 cookies come from host1.
        jar.storeSetCookie("c" + std::to_string(i) + "=value; Path=" + path, "http://host" + std::to_string(i % 4) + ".example.com/api/v1/x");
    }
    for (auto _ : state) benchmark::DoNotOptimize(jar.cookieHeader("http://host1.example.com/api/v1/items"));
}
BENCHMARK(CookieHeaderForURL)->Arg(10)->Arg(100)->Arg(1000);

struct LoopbackServer {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    LoopbackServer() {
        server.set_tcp_nodelay(true);
        server.Get("/small", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
        std::string big(4 << 20, 'b');
        server.Get("/big", [big](const httplib::Request&, httplib::Response& res) {
            res.set_content(big, "application/octet-stream");
        });
        port = server.bind_to_any_port("127.0.0.1");
        // The port is bound before the thread starts, so port is already set when the constructor
        // returns.
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~LoopbackServer() {
        // Ends listen_after_bind, without which join would wait forever.
        server.stop();
        thread.join();
    }
};

void RoundTrip(benchmark::State& state, const char* path, platform::HTTPTask::Kind kind) {
    LoopbackServer srv;
    platform::HTTPSession session;
    const std::string url = "http://127.0.0.1:" + std::to_string(srv.port) + path;
    int64_t bytes = 0;
    for (auto _ : state) {
        auto done = std::make_shared<platform::Semaphore>();
        // Owned jointly with the completion: after a timeout the loop leaves this scope, and a
        // late answer must still find both objects alive.
        auto received = std::make_shared<int64_t>(0);
        auto completion = [done, received](const platform::HTTPResponse& r) {
            *received = r.file.empty() ? static_cast<int64_t>(r.body.size()) : static_cast<int64_t>(std::filesystem::file_size(r.file));
            done->signal();
        };
        auto task = kind == platform::HTTPTask::Kind::Download ? session.downloadTask(platform::HTTPRequest(url), completion)
                                                               : session.dataTask(platform::HTTPRequest(url), completion);
        task->start();
        if (!done->wait(std::chrono::seconds(30))) {
            state.SkipWithError("no answer");
            break;
        }
        bytes += *received;
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK_CAPTURE(RoundTrip, small_get, "/small", platform::HTTPTask::Kind::Data)->UseRealTime();
BENCHMARK_CAPTURE(RoundTrip, download_4MiB, "/big", platform::HTTPTask::Kind::Download)->UseRealTime();

}  // namespace
