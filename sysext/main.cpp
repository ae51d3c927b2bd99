#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/shared/core/SystemExtensionNames.h"
#include "platform/foundation/ProgramArguments.h"
#include "sysext/GuardService.h"
#include "sysext/KQSystemExtensionManager.h"
#include "sysext/SESystemLog.h"

namespace {
// The application beside the guard in the bundle: Contents/MacOS/PlexoDriveApp.
std::string bundledApplication(const char* argv0) {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) self = argv0;
    return (self.parent_path().parent_path().parent_path() / "MacOS" / sysext_names::kDriveBundleId).string();
}

bool takeValue(std::vector<std::string>& args, size_t& i, std::string* value) {
    if (i + 1 >= args.size()) return false;
    *value = args[i + 1];
    args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
    return true;
}
}  // namespace

int main(int argc, char** argv) {
    KQSystemExtensionManager::Options options;
    options.socket.serviceName = sysext_names::serviceName();
    options.controller.applicationExecutable = bundledApplication(argv[0]);
    std::string command;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (size_t i = 0; i < args.size();) {
        std::string value;
        const std::string a = args[i];
        if (a == "--socket-dir" && takeValue(args, i, &value)) {
            options.socket.location.baseDirectory = value;
        } else if (a == "--app-executable" && takeValue(args, i, &value)) {
            options.controller.applicationExecutable = value;
        } else if (a == "--team-identifier" && takeValue(args, i, &value)) {
            options.socket.serviceName = sysext_names::serviceName(value);
        } else if (a == "--mark-scope" && takeValue(args, i, &value) && (value == "tree" || value == "mount")) {
            options.controller.scope = value == "tree" ? platform::es::FanotifyBackend::MarkScope::Tree
                                                       : platform::es::FanotifyBackend::MarkScope::Mount;
        } else if (a == "--log-fallback" && takeValue(args, i, &value)) {
            SESystemLog::setFallbackFolder(value);
        } else if (a == "--install" || a == "--uninstall") {
            command = a;
            args.erase(args.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
    std::vector<char*> rest{argv[0]};
    for (auto& a : args) rest.push_back(a.data());
    if (auto status = platform::ProgramArguments::handle(
            static_cast<int>(rest.size()), rest.data(), sysext_names::kSystemExtensionId,
            "The file-access guard (root): refuses other programs' opens of placeholders under the sync roots.\n"
            "Options: --install | --uninstall (systemd service), --socket-dir DIR, --app-executable PATH,\n"
            "--team-identifier ID, --mark-scope tree|mount, --log-fallback DIR.",
            PLEXO_VERSION))
        return *status;
    if (!command.empty()) return GuardService::run(command == "--install");

    // SIGINT and SIGTERM end the guard; they are taken by sigwait below, never by a handler.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    options.controller.applicationExecutable = options.controller.applicationExecutable;
    options.socket.applicationExecutable = options.controller.applicationExecutable;
    std::string error;
    auto manager = KQSystemExtensionManager::create(options, &error);
    if (!manager) {
        std::fprintf(stderr, "%s: cannot listen: %s\n", sysext_names::kSystemExtensionId, error.c_str());
        return 1;
    }
    if (!manager->es().applicationVerified())
        std::fprintf(stderr, "%s: %s is not a root-owned program: no program may open placeholders\n",
                     sysext_names::kSystemExtensionId, options.controller.applicationExecutable.c_str());
    if (!manager->start()) return 0;
    std::printf("%s %s listening on %s\n", sysext_names::kSystemExtensionId, PLEXO_VERSION,
                manager->socket().socketPath().c_str());
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
    // Dropping the client answers every open still waiting.
    manager.reset();
    return 0;
}
