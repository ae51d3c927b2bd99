/*
 * Runs the emulator as a command-line program. It checks the options first and leaves with status
 * 2 on a bad one, then blocks the stop signals, starts the server and prints its host table as one
 * line of JSON on standard output. The main thread then sleeps until a signal arrives and stops
 * the server. A server that cannot start gives status 1, and messages about errors go to standard
 * error.
 */
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "emulator/EmulatorServer.h"

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: plexodrive-emulator [--port N] [--broker tcp://127.0.0.1:PORT] [--broker-admin USER:PASSWORD]\n"
                 "                           [--data DIR] [--deployment FILE] [--request-log N]\n"
                 "  --port N           first port of the host table (0 or absent: free ports)\n"
                 "  --broker URI       mosquitto broker that receives the push messages\n"
                 "  --broker-admin USER:PASSWORD  dynamic-security admin: one broker account per session\n"
                 "  --data DIR         folder for content files (default: a private temporary folder)\n"
                 "  --deployment FILE  writes a deployment file whose host table points at this emulator\n"
                 "  --request-log N    requests the request log keeps (default 5000)\n");
}

// Exit status 2 with the reason on one line, then the usage text.
[[noreturn]] void refuse(const std::string& reason) {
    std::fprintf(stderr, "plexodrive-emulator: %s\n", reason.c_str());
    usage();
    std::exit(2);
}

bool parsePort(const std::string& text, long& port) {
    // Only digits are accepted, so signs and spaces are refused, and five of them at most keep
    // strtol far from overflow. "70000" passes this line and fails the range test below.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    port = std::strtol(text.c_str(), nullptr, 10);
    return port <= 65535;
}

// scheme://host:port with one of the schemes the MQTT client speaks.
bool validBrokerUri(const std::string& uri) {
    static const char* schemes[] = {"tcp://", "mqtt://", "ssl://", "mqtts://", "ws://", "wss://"};
    std::string rest;
    for (const char* s : schemes)
        if (uri.rfind(s, 0) == 0) rest = uri.substr(std::strlen(s));
    auto colon = rest.rfind(':');
    if (rest.empty() || colon == std::string::npos || colon == 0) return false;
    std::string host = rest.substr(0, colon);
    if (host.find_first_of("/ ?#@") != std::string::npos) return false;
    long port = 0;
    // A path after the port fails here, as it is not all digits. Port 0 is valid for --port but
    // not for a broker.
    return parsePort(rest.substr(colon + 1), port) && port > 0;
}

}  // namespace

int main(int argc, char** argv) {
    emulator::EmulatorServer::Options options;
    const long hostCount = static_cast<long>(emulator::EmulatorServer::hostKinds().size());
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument and moves i past it, so each option must call this once only.
        // The argument is taken even if it starts with a dash.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) refuse(a + " needs a value");
            return argv[++i];
        };
        if (a == "--version") {
            std::printf("plexodrive-emulator %s\n", PLEXO_VERSION);
            return 0;
        } else if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else if (a == "--port") {
            std::string v = value();
            long p = 0;
            if (!parsePort(v, p)) refuse("--port " + v + ": not a port number (0 to 65535)");
            // The hosts take consecutive ports from p on. With 10 hosts, for example, 65530 would
            // reach 65539 and be refused. Port 0 asks for free ports, so no range applies.
            if (p != 0 && p + hostCount - 1 > 65535)
                refuse("--port " + v + ": the " + std::to_string(hostCount) + " hosts need ports " + v + " to " +
                       std::to_string(p + hostCount - 1) + ", past 65535");
            options.port = static_cast<int>(p);
        } else if (a == "--broker") {
            options.brokerUri = value();
            if (!validBrokerUri(options.brokerUri))
                refuse("--broker " + options.brokerUri + ": not a broker URI (tcp://HOST:PORT)");
        } else if (a == "--broker-admin") {
            options.brokerAdmin = value();
            if (options.brokerAdmin.find(':') == std::string::npos) refuse("--broker-admin needs USER:PASSWORD");
        } else if (a == "--data") {
            options.dataDir = value();
            if (options.dataDir.empty()) refuse("--data needs a folder");
        } else if (a == "--deployment") {
            options.deploymentFile = value();
            if (options.deploymentFile.empty()) refuse("--deployment needs a file name");
        } else if (a == "--request-log") {
            std::string v = value();
            // Nine digits at most fit any long, so std::stol cannot throw for overflow. Zero is
            // refused however it is written, "000" included.
            if (v.empty() || v.size() > 9 || v.find_first_not_of("0123456789") != std::string::npos || std::stol(v) == 0)
                refuse("--request-log " + v + ": not a number of requests (1 to 999999999)");
            options.requestLogSize = std::stoul(v);
        } else if (a.rfind("-", 0) == 0) {
            refuse("unknown option " + a);
        } else {
            refuse("unexpected argument " + a);
        }
    }
    // Signals are taken by sigwait on this thread; every server thread inherits the mask.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    // Must come before the server is made: a thread that left these signals unblocked could
    // receive one, and its default action would end the process without the orderly stop below.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Writing to a connection the peer has closed then returns an error instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);

    int status = 0;
    {
        emulator::EmulatorServer server(options);
        std::string error;
        if (!server.start(&error)) {
            std::fprintf(stderr, "plexodrive-emulator: %s\n", error.c_str());
            return 1;
        }
        std::printf("%s\n", server.hostTable().dump().c_str());
        // Output to a pipe is buffered, so without the flush a program waiting for the host table
        // would not see it while the server runs.
        std::fflush(stdout);
        int sig = 0;
        // Blocks until one of the three signals in the set is pending, and takes it.
        sigwait(&set, &sig);
        std::fprintf(stderr, "plexodrive-emulator: signal %d, stopping\n", sig);
        server.stop();
    }
    return status;
}
