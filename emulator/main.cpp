#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "emulator/EmulatorServer.h"

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: plexodrive-emulator [--port N] [--broker tcp://127.0.0.1:PORT] [--data DIR]\n"
                 "  --port N    first port of the host table (0 or absent: free ports)\n"
                 "  --broker    mosquitto broker that receives the push messages\n"
                 "  --broker-admin USER:PASSWORD  dynamic-security admin: one broker account per session\n"
                 "  --data DIR  folder for content files (default: a private temporary folder)\n");
}

}  // namespace

int main(int argc, char** argv) {
    emulator::EmulatorServer::Options options;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--version") {
            std::printf("plexodrive-emulator %s\n", PLEXO_VERSION);
            return 0;
        } else if (a == "--port") {
            char* end = nullptr;
            std::string v = value();
            long p = std::strtol(v.c_str(), &end, 10);
            if (!end || *end || p < 0 || p > 65535 - 16) {
                usage();
                return 2;
            }
            options.port = static_cast<int>(p);
        } else if (a == "--broker") {
            options.brokerUri = value();
        } else if (a == "--broker-admin") {
            options.brokerAdmin = value();
        } else if (a == "--data") {
            options.dataDir = value();
        } else if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else {
            usage();
            return 2;
        }
    }
    // Signals are taken by sigwait on this thread; every server thread inherits the mask.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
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
        std::fflush(stdout);
        int sig = 0;
        sigwait(&set, &sig);
        std::fprintf(stderr, "plexodrive-emulator: signal %d, stopping\n", sig);
        server.stop();
    }
    return status;
}
