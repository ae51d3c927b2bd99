/*
 * Runs the file-launch helper as a single instance. The arguments are checked first, then the
 * instance port is claimed; if that fails, the files go to the helper that holds it and this
 * process ends. Otherwise Qt, the main queue's waker, the connector and the delegate are set up in
 * that order and the event loop runs. Files from the command line and from later starts reach the
 * same delegate.
 */
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/shared/integration/OpenWithConnector.h"
#include "helpers/file-launcher/FileLaunchAlert.h"
#include "helpers/file-launcher/FileLaunchAppDelegate.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/qt/QtMainWaker.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/ProgramArguments.h"
#include "platform/fs/FileManager.h"
#include "platform/ipc/LocalPort.h"
#include "platform/ipc/RemotePort.h"
#include "platform/system/ProcessList.h"
#include "platform/system/Workspace.h"

namespace {

constexpr const char* kName = "PlexoDriveApp.FileLaunchHelper";
// A second start hands its files to the running helper on this port and ends.
constexpr const char* kInstancePortName = "PlexoDriveApp.FileLaunchHelper.instance";
constexpr int32_t kHandOverFile = 1;

// The application program that may talk to us: written beside the installed copy by the
// application that installed it, else the application of the bundle this helper lies in
// (Contents/Helpers/<helper>.app/Contents/MacOS/<program>).
std::string applicationExecutable(const std::filesystem::path& self) {
    // For /A/App.app/Contents/Helpers/H.app/Contents/MacOS/p, three parents give H.app. Two more
    // give /A/App.app/Contents, under which the fallback looks for MacOS/PlexoDriveApp.
    const auto app = self.parent_path().parent_path().parent_path();
    if (auto written = platform::FileManager::contents((app / "Contents/Resources/PlexoDriveApp.path").string())) {
        while (!written->empty() && (written->back() == '\n' || written->back() == '\r')) written->pop_back();
        // A final line break would have become part of the path; a file holding nothing else
        // counts as absent.
        if (!written->empty()) return *written;
    }
    return (app.parent_path().parent_path() / "MacOS/PlexoDriveApp").string();
}

double nowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Files come as absolute paths or file URLs; anything else is an option or a mistake.
        if (a.rfind("/", 0) != 0 && a.rfind("file://", 0) != 0) {
            // Only the program name and this one argument are passed on, null-terminated like a
            // real argv, so files beside it play no part. Without a status from handle the exit
            // code is 2.
            char* only[] = {argv[0], argv[i], nullptr};
            auto status = platform::ProgramArguments::handle(2, only, kName,
                                                             "Opens a synced file with the program chosen for it.",
                                                             PLEXO_VERSION);
            return status.value_or(2);
        }
        files.push_back(a);
    }

    const std::filesystem::path self = platform::ProcessList::executableOf();
    platform::PortOptions own;
    // The instance port links two starts of the same helper, so both ends name this executable as
    // their peer.
    own.peers.executable = self.string();
    auto mainQueue = platform::Queue::main();
    // The port is created before the delegate, so its handler captures this variable by reference
    // and tests it before calling.
    std::function<void(std::vector<std::string>)> handOver;
    auto instance = platform::LocalPort::create(
        kInstancePortName,
        [&handOver](int32_t id, const platform::Bytes& data) -> std::optional<platform::Bytes> {
            if (id == kHandOverFile && handOver) handOver({std::string(data.begin(), data.end())});
            return platform::Bytes{'o', 'k'};
        },
        mainQueue, own);
    // This comes before QApplication is built, so a second start ends without setting up a user
    // interface.
    if (!instance) {
        // Another helper runs: it takes the files.
        for (const auto& file : files)
            if (auto port = platform::RemotePort::create(kInstancePortName, own))
                port->send(kHandOverFile, platform::Bytes(file.begin(), file.end()), std::chrono::seconds(1),
                           std::chrono::seconds(5));
        return 0;
    }

    QApplication app(argc, argv);
    // The helper has alerts but no main window; without this, closing an alert could end the event
    // loop.
    QApplication::setQuitOnLastWindowClosed(false);
    platform::Queue::setMainThreadToCurrent();
    platform::installQtMainWaker(app);

    platform::PortOptions toApplication;
    toApplication.peers.executable = applicationExecutable(self);
    OpenWithConnector::configure(OpenWithConnector::Side::Helper, toApplication, OpenWithConnector::kHelperProcessName);
    auto& connector = OpenWithConnector::sharedInstance();

    FileLaunchAppDelegate::Environment env;
    env.presentAlert = [](const std::string& title, const std::string& message) {
        makeFileLaunchAlert(title, message)->exec();
    };
    env.openFile = [](const std::string& path) { return platform::Workspace::openFile(path); };
    // execv replaces the program within the same process, so both ports are given up first for the
    // new image to claim. Only the program name is passed, so the files of the original command
    // line are not opened again. The lines after execv run only when it fails.
    env.relaunch = [&instance, &connector, self] {
        instance->invalidate();
        connector.invalidate();
        const std::string program = self.string();
        char* args[] = {const_cast<char*>(program.c_str()), nullptr};
        ::execv(program.c_str(), args);
        std::perror("relaunch");
    };
    env.localized = [](const std::string& key) { return platform::Localization::main().localizedString(key); };
    env.now = nowMs;

    FileLaunchAppDelegate delegate(connector, env, platform::Queue::create("com.handleUrls.queue"));
    handOver = [&delegate](std::vector<std::string> urls) { delegate.openURLs(urls); };
    delegate.applicationWillFinishLaunching(mainQueue);
    // Launch has not finished, so these are cached. The zero timer fires once the event loop runs,
    // and the delegate opens them 200 ms later.
    if (!files.empty()) delegate.openURLs(files);
    QTimer::singleShot(0, [&delegate] { delegate.applicationDidFinishLaunching(); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&delegate, &instance] {
        delegate.applicationWillTerminate();
        instance->invalidate();
    });
    int status = app.exec();
    // The waker was installed for app, which is destroyed when main returns, so it is removed
    // first.
    platform::Queue::setMainWaker(nullptr);
    return status;
}
