#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "tests/support/MosquittoBroker.h"
#include "tests/support/Process.h"
#include "tests/support/TempHome.h"

namespace plexo::test {

// The service emulator (plexodrive-emulator) on free loopback ports for one test, optionally
// with its own mosquitto broker for the push messages. The host table the emulator prints on
// start is parsed into base URLs by host kind ("api", "file", "storage", "auth", "admin",
// "notice", "statistics", "docviewer", "collector", "logstorage", "web", "control").
class EmulatorProcess {
public:
    struct Options {
        bool withBroker = false;        // start a private broker and hand it to the emulator
        // That broker with dynamic security: the emulator makes one broker account per session.
        bool dynamicSecurity = false;
        std::string brokerUri;          // or use this broker instead
        std::filesystem::path dataDir;  // content folder; a private one when empty
        std::filesystem::path deploymentFile;  // the emulator writes its host table there
        size_t requestLogSize = 0;             // the emulator's own default when 0
    };
    EmulatorProcess();
    explicit EmulatorProcess(const Options& options);
    ~EmulatorProcess();
    EmulatorProcess(const EmulatorProcess&) = delete;
    EmulatorProcess& operator=(const EmulatorProcess&) = delete;

    // False when the emulator (or its broker) did not start; log() tells why.
    bool started() const { return started_; }
    std::string log() const;
    // Base URL ("http://127.0.0.1:PORT") and port of one host kind; "" and 0 when unknown.
    std::string url(const std::string& kind) const;
    int port(const std::string& kind) const;
    std::string controlUrl() const { return url("control"); }
    // The host table line exactly as the emulator printed it (one JSON object).
    const std::string& hostTable() const { return table_; }
    std::string brokerUri() const;
    MosquittoBroker* broker() { return broker_.get(); }
    pid_t pid() const { return process_.pid(); }
    // The emulator's own folder: its log and, unless another was given, its content.
    std::filesystem::path scratch() const { return dir_->path(); }
    // Sends SIGTERM and waits; answers the exit status or -1. The destructor stops it too and
    // fails the running test when the emulator did not end with status 0 (a sanitizer report,
    // a crash, a hang).
    int stop();

private:
    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<MosquittoBroker> broker_;
    std::string brokerUri_;
    ChildProcess process_;
    std::string table_;
    std::map<std::string, std::string> urls_;
    std::map<std::string, int> ports_;
    bool started_ = false;
};

}  // namespace plexo::test
