// Plays the file-manager side of the relay's ports: listens on its port name, appends every
// request to a record file as one JSON line {"id": n, "text": "..."} and answers "ok".
//   FinderTestPeer <record file> [stall milliseconds before each answer]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "finder-relay/FinderConnector.h"

namespace {
volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    const std::string recordFile = argv[1];
    const int stallMs = argc > 2 ? std::atoi(argv[2]) : 0;
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    auto queue = platform::Queue::create("finder.test.peer");
    auto port = platform::LocalPort::create(
        relay::FinderConnector::extensionPortName(),
        [recordFile, stallMs](int32_t id, const platform::Bytes& data) -> std::optional<platform::Bytes> {
            {
                std::ofstream out(recordFile, std::ios::app);
                out << nlohmann::json{{"id", id}, {"text", std::string(data.begin(), data.end())}}.dump(
                           -1, ' ', false, nlohmann::json::error_handler_t::replace)
                    << "\n";
            }
            if (stallMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(stallMs));
            return platform::Bytes{'o', 'k'};
        },
        queue);
    if (!port)
        return 3;
    while (!stopRequested)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    port->invalidate();
    // The last request is answered before the process ends; the port's threads are not joined
    // by exit handlers.
    queue->sync([] {});
    std::fflush(nullptr);
    std::_Exit(0);
}
