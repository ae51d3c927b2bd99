#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "app/shared/core/SystemExtensionNames.h"
#include "sysext/GuardService.h"
#include "sysext/GuardWatchdog.h"
#include "sysext/KQSystemExtensionManager.h"
#include "sysext/SESystemLog.h"

namespace {
constexpr const char* kUsage =
    "[--help] [--version] [--install | --uninstall] [--socket-dir DIR] [--app-executable PATH]\n"
    "       [--team-identifier ID] [--mark-scope tree|mount] [--log-fallback DIR]";
constexpr const char* kPurpose =
    "The file-access guard (root): refuses other programs' opens of placeholders under the sync roots.\n"
    "  --install, --uninstall   install or remove the systemd service that runs this program\n"
    "  --socket-dir DIR         folder of the guard's socket (default /run/plexodrive)\n"
    "  --app-executable PATH    the application that may send the roots and open placeholders\n"
    "  --team-identifier ID     the signing team identifier of the service name\n"
    "  --mark-scope tree|mount  mark every folder of the roots (default), or the roots' whole mounts\n"
    "  --log-fallback DIR       root-owned folder for logs whose user folder is not acceptable\n"
    "SIGUSR1 prints the counts of opens that waited for the guard.";

// The application beside the guard in the bundle: Contents/MacOS/PlexoDriveApp.
std::string bundledApplication(const char* argv0) {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) self = argv0;
    return (self.parent_path().parent_path().parent_path() / "MacOS" / sysext_names::kDriveBundleId).string();
}

int refuse(const std::string& what) {
    const char* name = sysext_names::kSystemExtensionId;
    std::fprintf(stderr, "%s: %s\nusage: %s %s\n", name, what.c_str(), name, kUsage);
    return 2;
}

void printCounts(const KQSystemExtensionManager& manager) {
    auto counts = manager.es().counters();
    std::printf("open events: %llu, decided: %llu\n", static_cast<unsigned long long>(counts.openEvents),
                static_cast<unsigned long long>(counts.openDecisions));
    std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
    const char* name = sysext_names::kSystemExtensionId;
    KQSystemExtensionManager::Options options;
    options.socket.serviceName = sysext_names::serviceName();
    options.controller.applicationExecutable = bundledApplication(argv[0]);
    std::string command;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::printf("usage: %s %s\n%s\n", name, kUsage, kPurpose);
            return 0;
        }
        if (a == "--version") {
            std::printf("%s %s\n", name, PLEXO_VERSION);
            return 0;
        }
        if (a == "--install" || a == "--uninstall") {
            if (!command.empty() && command != a) return refuse("--install and --uninstall exclude each other");
            command = a;
            continue;
        }
        const bool takesValue = a == "--socket-dir" || a == "--app-executable" || a == "--team-identifier" ||
                                a == "--mark-scope" || a == "--log-fallback";
        if (!takesValue)
            return refuse(std::string("unknown ") + (a.rfind("-", 0) == 0 ? "option " : "argument ") + a);
        if (i + 1 >= argc) return refuse("missing value of " + a);
        const std::string value = argv[++i];
        if (value.empty()) return refuse("empty value of " + a);
        if (a == "--socket-dir") {
            options.socket.location.baseDirectory = value;
        } else if (a == "--app-executable") {
            options.controller.applicationExecutable = value;
        } else if (a == "--team-identifier") {
            options.socket.serviceName = sysext_names::serviceName(value);
        } else if (a == "--mark-scope") {
            if (value != "tree" && value != "mount") return refuse("unknown value of --mark-scope: " + value);
            options.controller.scope = value == "tree" ? platform::es::FanotifyBackend::MarkScope::Tree
                                                       : platform::es::FanotifyBackend::MarkScope::Mount;
        } else {
            SESystemLog::setFallbackFolder(value);
        }
    }
    if (!command.empty()) return GuardService::run(command == "--install");

    // SIGINT and SIGTERM end the guard, SIGUSR1 asks for its counts; they are taken by
    // sigtimedwait below, never by a handler.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    // Under the service manager's watchdog the event loop pings while decisions are in time.
    auto period = GuardWatchdog::period();
    if (period) {
        options.controller.heartbeat = &GuardWatchdog::ping;
        options.controller.heartbeatInterval = GuardWatchdog::interval(*period);
    }
    options.socket.applicationExecutable = options.controller.applicationExecutable;
    std::string error;
    auto manager = KQSystemExtensionManager::create(options, &error);
    if (!manager) {
        std::fprintf(stderr, "%s: cannot listen: %s\n", name, error.c_str());
        return 1;
    }
    if (!manager->es().applicationVerified())
        std::fprintf(stderr, "%s: %s is not a root-owned program: no program may open placeholders\n", name,
                     options.controller.applicationExecutable.c_str());
    if (!manager->start()) return 0;
    std::printf("%s %s listening on %s\n", name, PLEXO_VERSION, manager->socket().socketPath().c_str());
    std::fflush(stdout);
    GuardWatchdog::ready();
    while (true) {
        int received = 0;
        if (period) {
            auto step = std::chrono::duration_cast<std::chrono::nanoseconds>(options.controller.heartbeatInterval);
            struct timespec timeout{static_cast<time_t>(step.count() / 1000000000), static_cast<long>(step.count() % 1000000000)};
            received = sigtimedwait(&signals, nullptr, &timeout);
            // Until the file-event client runs (set-up retried) nothing waits for the guard:
            // this loop answers the watchdog instead of the client's event loop.
            if (!manager->es().isClientRunning()) GuardWatchdog::ping();
            if (received < 0) continue;
        } else if (sigwait(&signals, &received) != 0) {
            continue;
        }
        if (received == SIGUSR1) {
            printCounts(*manager);
            continue;
        }
        break;
    }
    GuardWatchdog::stopping();
    // Dropping the client answers every open still waiting; the socket and its lock go.
    manager.reset();
    return 0;
}
