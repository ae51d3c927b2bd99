/*
 * Runs the relay as an on-demand service: it listens under the service name, gives each accepted
 * connection its own helper and turns incoming calls into calls on that helper. The helpers share
 * one badge model and one connector. Connection callbacks report to the main thread through two
 * atomics, and the main thread polls these and the signal flag to decide when to end.
 */
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "finder-relay/BadgeHelper.h"
#include "finder-relay/FinderConnector.h"
#include "finder-relay/FinderMenu.h"
#include "finder-relay/KQFinderHelper.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/ProgramArguments.h"
#include "platform/ipc/DistributedNotificationCenter.h"
#include "platform/ipc/IpcLog.h"
#include "platform/ipc/Listener.h"

namespace {

constexpr const char* kServiceName = "PlexoDriveApp.XPCService";
constexpr const char* kSendMessageMethod = "sendMessage:withMessageId:";
constexpr const char* kMigrateMethod = "migrateDataAfterRenameFolder:destFolderPath:";
// A relay no application connected to (or whose connection was refused) ends after this.
constexpr auto kIdleExit = std::chrono::seconds(10);

volatile std::sig_atomic_t stopRequested = 0;
// Only sets a flag, which is all a signal handler may portably do here; the loop in main does the
// actual shutdown.
void onSignal(int) { stopRequested = 1; }

// The Contents folder of the application bundle this service lies in, five levels above this
// program (Contents/XPCServices/<name>.xpc/Contents/MacOS/<name>).
std::filesystem::path bundleContents() {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    return self.parent_path().parent_path().parent_path().parent_path().parent_path();
}

// The free-up-space title from the application's string tables.
std::string fillFreeTitle() {
    // A variable that is set but empty counts as unset, and the title then comes from the bundle's
    // own tables.
    if (const char* dir = std::getenv("PLEXO_RESOURCES_DIR"); dir && *dir)
        return relay::localizedFillFree();
    return platform::Localization(bundleContents() / "Resources").localizedString("fill free");
}

// Calls with an unknown method or wrong argument types are dropped without an answer. A first
// argument that is not a string still counts for sendMessage and arrives as no text, which the
// clear message allows.
void dispatch(relay::KQFinderHelper& helper, const platform::Message& message) {
    const std::string method = message.textMethod();
    if (method == kSendMessageMethod) {
        const auto& text = message.arg(0);
        std::optional<std::string> body;
        if (text.type() == platform::IpcValue::Type::String)
            body = text.text();
        if (message.arg(1).type() != platform::IpcValue::Type::Integer)
            return;
        const int64_t id = message.arg(1).integer();
        // Checked before the cast, which would otherwise turn 4294967298 into 2 and run another
        // message's handler.
        if (id < INT32_MIN || id > INT32_MAX)
            return;
        helper.sendMessage(body, static_cast<int32_t>(id));
    } else if (method == kMigrateMethod) {
        if (message.arg(0).type() == platform::IpcValue::Type::String &&
            message.arg(1).type() == platform::IpcValue::Type::String)
            helper.migrateDataAfterRenameFolder(message.arg(0).text(), message.arg(1).text());
    }
}

}  // namespace

int main(int argc, char** argv) {
    // --app-executable <path> names the application whose messages are taken (tests); by
    // default it is the application of this bundle.
    std::string application;
    // Keeps the program name in front, so that the shared argument handling sees a normal argument
    // list without the option taken out here.
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        // As the last argument the option has no value and is passed on with the rest.
        if (std::string(argv[i]) == "--app-executable" && i + 1 < argc)
            application = argv[++i];
        else
            rest.push_back(argv[i]);
    }
    if (auto status = platform::ProgramArguments::handle(
            static_cast<int>(rest.size()), rest.data(), kServiceName,
            "The status relay between the file manager and the application, started on demand.", PLEXO_VERSION))
        return *status;
    if (application.empty())
        application = (bundleContents() / "MacOS" / "PlexoDriveApp").string();
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    // Writing to a peer that has gone then fails with an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    platform::ListenerOptions options;
    options.clients.executable = application;
    options.refusedHandler = [](const platform::PeerCredentials& peer, const std::string& reason) {
        platform::IpcLog::write(platform::IpcLog::Level::Warning,
                                "refused pid " + std::to_string(peer.pid) + ": " + reason);
    };
    platform::Error error;
    auto queue = platform::Queue::create("finder.relay.connections");
    auto listener = platform::Listener::create(kServiceName, options, queue, &error);
    if (!listener) {
        std::fprintf(stderr, "%s: cannot serve: %s\n", kServiceName, error.description().c_str());
        return 1;
    }

    // One handler per connection; the badge model and the port connector are the process's.
    std::atomic<int> open{0};
    std::atomic<bool> served{false};
    const std::string fillFree = fillFreeTitle();
    // The handler refers to locals of main. They stay alive because main doesn't return once
    // connections are served, but leaves through _Exit.
    listener->setNewConnectionHandler([&](const std::shared_ptr<platform::Connection>& connection) {
        relay::KQFinderHelper::Services services;
        services.badges = &relay::BadgeHelper::shared();
        services.connector = &relay::FinderConnector::sharedInstance();
        services.notifications = &platform::DistributedNotificationCenter::shared();
        services.fillFreeTitle = fillFree;
        auto helper = relay::KQFinderHelper::create(services);
        // The captured pointer ties the helper's life to the connection's handler.
        connection->setMessageHandler(
            [helper](const platform::Message& message, const platform::Connection::Responder&) {
                dispatch(*helper, message);
            });
        // The count must rise before served is set. In the other order the loop below could see a
        // served relay with no open connection and end it at once.
        ++open;
        served = true;
        connection->setInvalidationHandler([&open] { --open; });
        return true;
    });
    listener->resume();

    // Like an on-demand service, the relay ends once the application has gone, or when none
    // came at all.
    const auto started = std::chrono::steady_clock::now();
    // Once a connection was served, the idle limit no longer counts and the relay runs until the
    // last one closes. A signal or a closed connection is noticed within about 50 ms.
    while (!stopRequested && !(served && open == 0) &&
           (served || std::chrono::steady_clock::now() - started < kIdleExit))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    listener->invalidate();
    // The flush comes after the listener is shut and before _Exit, which runs no destructors or
    // exit handlers and so would not do it.
    relay::FinderConnector::sharedInstance().flush();
    std::_Exit(0);
}
