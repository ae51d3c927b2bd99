#include "tests/support/Emulator.h"

#include <cstdlib>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace plexo::test {

EmulatorProcess::EmulatorProcess() : EmulatorProcess(Options{}) {}

EmulatorProcess::EmulatorProcess(const Options& options) : dir_(std::make_unique<TempDir>("plexo-emulator")) {
    brokerUri_ = options.brokerUri;
    if (options.withBroker) {
        MosquittoBroker::Options bo;
        bo.dynamicSecurity = options.dynamicSecurity;
        broker_ = std::make_unique<MosquittoBroker>(bo);
        if (!broker_->started()) return;
        brokerUri_ = broker_->uri();
    }
    std::vector<std::string> argv{PLEXO_TOOLS_DIR "/plexodrive-emulator", "--port", "0"};
    if (!brokerUri_.empty()) argv.insert(argv.end(), {"--broker", brokerUri_});
    if (broker_ && options.dynamicSecurity)
        argv.insert(argv.end(), {"--broker-admin", std::string(MosquittoBroker::kAdminUser) + ":" + broker_->adminPassword()});
    argv.insert(argv.end(), {"--data", options.dataDir.empty() ? (dir_->path() / "data").string() : options.dataDir.string()});
    if (!options.deploymentFile.empty()) argv.insert(argv.end(), {"--deployment", options.deploymentFile.string()});
    if (options.requestLogSize) argv.insert(argv.end(), {"--request-log", std::to_string(options.requestLogSize)});
    process_ = ChildProcess(argv, (dir_->path() / "emulator.log").string());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline && process_.running()) {
        std::ifstream in(dir_->path() / "emulator.log");
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] != '{') continue;
            auto j = nlohmann::json::parse(line, nullptr, false);
            if (j.is_discarded() || !j.contains("hosts")) continue;
            table_ = line;
            for (auto& [kind, url] : j["hosts"].items()) urls_[kind] = url.get<std::string>();
            for (auto& [kind, port] : j["ports"].items()) ports_[kind] = port.get<int>();
            started_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

EmulatorProcess::~EmulatorProcess() {
    int status = stop();
    if (started_ && status != 0) ADD_FAILURE() << "the emulator ended with status " << status << "\n" << log();
}

int EmulatorProcess::stop() { return process_.stop(SIGTERM, std::chrono::seconds(10)); }

std::string EmulatorProcess::log() const {
    std::ifstream in(dir_->path() / "emulator.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string EmulatorProcess::url(const std::string& kind) const {
    auto it = urls_.find(kind);
    return it == urls_.end() ? "" : it->second;
}

int EmulatorProcess::port(const std::string& kind) const {
    auto it = ports_.find(kind);
    return it == ports_.end() ? 0 : it->second;
}

std::string EmulatorProcess::brokerUri() const { return brokerUri_; }

}  // namespace plexo::test
