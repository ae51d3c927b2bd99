#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/Process.h"
#include "tests/support/TempHome.h"

namespace plexo::test {

// A mosquitto broker on a free loopback port for one test. Anonymous by default; with a
// user and password it refuses everyone else.
class MosquittoBroker {
public:
    struct Options {
        std::string user;
        std::string password;
    };
    MosquittoBroker();
    explicit MosquittoBroker(const Options& options);
    ~MosquittoBroker();

    // False when mosquitto is not installed or did not start; tests then fail with the log.
    bool started() const { return started_; }
    int port() const { return port_; }
    std::string uri() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
    std::string log() const;
    // Kills the broker (as a crash would) / starts it again on the same port.
    void kill();
    bool restart();

private:
    bool start();
    Options options_;
    std::unique_ptr<TempDir> dir_;
    ChildProcess process_;
    int port_ = 0;
    bool started_ = false;
};

}  // namespace plexo::test
