#include "tests/support/MosquittoBroker.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace plexo::test {

MosquittoBroker::MosquittoBroker() : MosquittoBroker(Options{}) {}

MosquittoBroker::MosquittoBroker(const Options& options)
    : options_(options), dir_(std::make_unique<TempDir>("plexo-broker")) {
    port_ = freeLoopbackPort();
    std::ofstream conf(dir_->path() / "mosquitto.conf");
    conf << "listener " << port_ << " 127.0.0.1\n";
    conf << "persistence false\n";
    conf << "log_dest stdout\n";
    // As root mosquitto would drop to its own user, which cannot read this private folder.
    if (::geteuid() == 0) conf << "user root\n";
    if (options_.user.empty()) {
        conf << "allow_anonymous true\n";
    } else {
        auto pwfile = dir_->path() / "passwords";
        std::ofstream(pwfile) << "";
        runCommand({findProgram("mosquitto_passwd"), "-b", pwfile.string(), options_.user, options_.password});
        conf << "allow_anonymous false\n";
        conf << "password_file " << pwfile.string() << "\n";
    }
    conf.close();
    started_ = start();
}

MosquittoBroker::~MosquittoBroker() { process_.stop(SIGTERM, std::chrono::seconds(3)); }

bool MosquittoBroker::start() {
    std::string exe = findProgram("mosquitto");
    if (exe.empty()) return false;
    process_ = ChildProcess({exe, "-c", (dir_->path() / "mosquitto.conf").string()},
                            (dir_->path() / "broker.log").string());
    return waitForPort(port_, std::chrono::seconds(10));
}

void MosquittoBroker::kill() {
    process_.stop(SIGKILL, std::chrono::seconds(3));
    started_ = false;
}

bool MosquittoBroker::restart() {
    kill();
    started_ = start();
    return started_;
}

std::string MosquittoBroker::log() const {
    std::ifstream in(dir_->path() / "broker.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace plexo::test
