#include "tests/support/MosquittoBroker.h"

#include <nlohmann/json.hpp>
#include <set>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace plexo::test {

namespace {

int openssl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {findProgram("openssl")};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    return runCommand(argv, &out);
}

void makeCA(const std::filesystem::path& dir, const std::string& name) {
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             (dir / (name + ".key")).string(), "-out", (dir / (name + ".pem")).string(), "-days", "2", "-subj",
             "/CN=" + name});
}

}  // namespace

std::string MosquittoBroker::dynamicSecurityPlugin() {
    for (const char* p : {"/usr/lib/x86_64-linux-gnu/mosquitto_dynamic_security.so",
                          "/usr/lib/aarch64-linux-gnu/mosquitto_dynamic_security.so",
                          "/usr/lib/mosquitto_dynamic_security.so"})
        if (std::filesystem::exists(p)) return p;
    return "";
}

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
    if (options_.dynamicSecurity || !options_.dynamicSecurityConfig.empty()) {
        auto file = dir_->path() / "dynsec.json";
        if (!options_.dynamicSecurityConfig.empty()) {
            std::ofstream(file) << options_.dynamicSecurityConfig;
            conf << "allow_anonymous true\n";
        } else {
            runCommand({findProgram("mosquitto_ctrl"), "dynsec", "init", file.string(), kAdminUser, adminPassword()});
            allowAdminToPublishEverywhere(file);
            conf << "allow_anonymous false\n";
        }
        // The emulator's session credentials come first: each session's own token lets it in.
        const std::filesystem::path sessions = std::filesystem::path(PLEXO_TOOLS_DIR) / "plexodrive-broker-sessions.so";
        if (std::filesystem::exists(sessions))
            conf << "plugin " << sessions.string() << "\nplugin_opt_admin " << kAdminUser << "\nplugin_opt_state_file "
                 << (dir_->path() / "sessions.json").string() << "\n";
        conf << "plugin " << dynamicSecurityPlugin() << "\n";
        conf << "plugin_opt_config_file " << file.string() << "\n";
    } else if (options_.user.empty()) {
        conf << "allow_anonymous true\n";
    } else {
        auto pwfile = dir_->path() / "passwords";
        std::ofstream(pwfile) << "";
        runCommand({findProgram("mosquitto_passwd"), "-b", pwfile.string(), options_.user, options_.password});
        conf << "allow_anonymous false\n";
        conf << "password_file " << pwfile.string() << "\n";
    }
    if (options_.tls) {
        makeCertificates();
        conf << "cafile " << caFile().string() << "\ncertfile " << (dir() / "server.pem").string() << "\nkeyfile "
             << (dir() / "server.key").string() << "\n";
    }
    conf.close();
    started_ = start();
}

// The admin stands in for the service, which publishes on every topic. Written into the file
// before the broker starts (the control tool takes seconds of busy waiting per command).
void MosquittoBroker::allowAdminToPublishEverywhere(const std::filesystem::path& file) {
    std::ifstream in(file);
    auto config = nlohmann::json::parse(in, nullptr, false);
    in.close();
    if (!config.is_object()) return;
    std::set<std::string> adminRoles;
    for (const auto& client : config.value("clients", nlohmann::json::array()))
        if (client.value("username", "") == kAdminUser)
            for (const auto& role : client.value("roles", nlohmann::json::array())) adminRoles.insert(role.value("rolename", ""));
    for (auto& role : config["roles"])
        if (adminRoles.count(role.value("rolename", "")))
            role["acls"].push_back({{"acltype", "publishClientSend"}, {"topic", "#"}, {"priority", 0}, {"allow", true}});
    std::ofstream(file, std::ios::trunc) << config.dump(2);
}

void MosquittoBroker::makeCertificates() {
    const auto& d = dir();
    makeCA(d, "ca");
    makeCA(d, "other-ca");
    openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             (d / "server.key").string(), "-out", (d / "server.csr").string(), "-subj", "/CN=127.0.0.1"});
    std::ofstream(d / "san.cnf") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
    openssl({"x509", "-req", "-in", (d / "server.csr").string(), "-CA", (d / "ca.pem").string(), "-CAkey",
             (d / "ca.key").string(), "-CAcreateserial", "-out", (d / "server.pem").string(), "-days", "2",
             "-extfile", (d / "san.cnf").string()});
}

MosquittoBroker::~MosquittoBroker() {
    resume();
    process_.stop(SIGTERM, std::chrono::seconds(3));
}

std::string MosquittoBroker::uri() const {
    return std::string(options_.tls ? "ssl" : "tcp") + "://127.0.0.1:" + std::to_string(port_);
}

bool MosquittoBroker::start() {
    std::string exe = findProgram("mosquitto");
    if (exe.empty()) return false;
    process_ = ChildProcess({exe, "-c", (dir_->path() / "mosquitto.conf").string()},
                            (dir_->path() / "broker.log").string());
    return waitForPort(port_, std::chrono::seconds(10));
}

void MosquittoBroker::kill() {
    resume();
    process_.stop(SIGKILL, std::chrono::seconds(3));
    started_ = false;
}

bool MosquittoBroker::restart() {
    kill();
    started_ = start();
    return started_;
}

void MosquittoBroker::pause() {
    if (process_.pid() > 0 && !paused_) {
        ::kill(process_.pid(), SIGSTOP);
        paused_ = true;
    }
}

void MosquittoBroker::resume() {
    if (process_.pid() > 0 && paused_) {
        ::kill(process_.pid(), SIGCONT);
        paused_ = false;
    }
}

bool MosquittoBroker::dynsec(const std::vector<std::string>& args, std::string* output) {
    std::vector<std::string> argv = {findProgram("mosquitto_ctrl"), "-h", "127.0.0.1", "-p", std::to_string(port_),
                                     "-u", kAdminUser, "-P", adminPassword()};
    if (options_.tls) argv.insert(argv.end(), {"--cafile", caFile().string()});
    argv.push_back("dynsec");
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    int rc = runCommand(argv, &out);
    if (output) *output = out;
    return rc == 0 && out.find("Error") == std::string::npos;
}

std::string MosquittoBroker::log() const {
    std::ifstream in(dir_->path() / "broker.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace plexo::test
