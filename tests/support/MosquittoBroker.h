#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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
        // Dynamic security: the broker knows only the clients made with dynsec() by the admin
        // account (kAdminUser, adminPassword()), which may also publish on every topic; with
        // dynamicSecurityConfig, that file instead.
        bool dynamicSecurity = false;
        std::string dynamicSecurityConfig;
        // A TLS listener whose certificate (for 127.0.0.1) is signed by caFile(); an unrelated
        // CA is at otherCaFile().
        bool tls = false;
    };
    static constexpr const char* kAdminUser = "broker-admin";

    MosquittoBroker();
    explicit MosquittoBroker(const Options& options);
    ~MosquittoBroker();

    // False when mosquitto is not installed or did not start; tests then fail with the log.
    bool started() const { return started_; }
    int port() const { return port_; }
    // "tcp://127.0.0.1:PORT" or "ssl://127.0.0.1:PORT".
    std::string uri() const;
    std::string log() const;
    const std::filesystem::path& dir() const { return dir_->path(); }
    std::filesystem::path caFile() const { return dir() / "ca.pem"; }
    std::filesystem::path otherCaFile() const { return dir() / "other-ca.pem"; }
    std::string adminPassword() const { return "admin-secret"; }
    pid_t pid() const { return process_.pid(); }
    // Kills the broker (as a crash would) / starts it again on the same port.
    void kill();
    bool restart();
    // Freezes the broker (SIGSTOP): connections stay open but nothing answers; resume() thaws it.
    void pause();
    void resume();
    // Runs one "mosquitto_ctrl dynsec" command as the admin; true on success.
    bool dynsec(const std::vector<std::string>& args, std::string* output = nullptr);
    // The path of the dynamic-security plugin, "" when it is not installed.
    static std::string dynamicSecurityPlugin();

private:
    bool start();
    void makeCertificates();
    void allowAdminToPublishEverywhere(const std::filesystem::path& file);
    Options options_;
    std::unique_ptr<TempDir> dir_;
    ChildProcess process_;
    int port_ = 0;
    bool started_ = false;
    bool paused_ = false;
};

}  // namespace plexo::test
