#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "XQLogin/Controller/XQLoginVersion.h"
#include "XQLogin/UI/LoginWindow.h"
#include "app/core/KQCommonTool.h"
#include "app/core/KQPreferences.h"
#include "app/shell/ChildProcesses.h"
#include "app/shell/KQAppDelegate.h"
#include "app/shell/SingleInstance.h"
#include "app/shell/KQAppDelegateMainMenu.h"
#include "app/shell/URLSchemeEntry.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/qt/QtMainWaker.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/ProgramArguments.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/fs/FileManager.h"
#include "platform/system/Workspace.h"
#include "platform/web/qt/QtWebView.h"

namespace {

constexpr const char* kName = "PlexoDriveApp";
constexpr const char* kURLPrefix = "plexodrive:";

// SIGTERM and SIGINT end the main loop the way the quit command does.
int gSignalPipe[2] = {-1, -1};
void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(gSignalPipe[1], &byte, 1);
}

std::string localized(const char* key, const char* fallback) {
    return platform::Localization::main().localizedString(key, "Localizable", std::string(fallback));
}

// The remover of this application's bundle, started by the application before it quits.
int runRemover(int argc, char** argv) {
    QApplication app(argc, argv);
    const std::string button = localized("alert_confirm", "OK");
    const std::string success = localized("new_exp_delete_success", "");
    const std::string failed = localized("new_exp_delete_fail", "");
    std::string failure;
    const bool removed = KQCommonTool::removeApplicationBundle(KQCommonTool::applicationBundlePath(), &failure);
    const std::string text = !failure.empty() ? "Uninstall failed or cancelled: " + failure : removed ? success : failed;
    std::fprintf(stderr, "%s: %s\n", kName, text.c_str());
    QMessageBox box;
    box.setWindowTitle(QString::fromStdString(localized("IDS_DRIVE_NAME", kName)));
    box.setText(QString::fromStdString(text));
    box.setDefaultButton(box.addButton(QString::fromStdString(button), QMessageBox::AcceptRole));
    box.exec();
    return 0;
}

// A later start: hands its arguments to the running copy; without a URL among them it opens the
// sync root, as a second start of a desktop application does.
int handOver(const std::vector<std::string>& arguments) {
    platform::Error error;
    if (!SingleInstance::handOver(arguments, {}, &error)) {
        std::fprintf(stderr, "%s: another copy runs but did not take the arguments: %s\n", kName,
                     error.description().c_str());
        return 1;
    }
    bool hasURL = false;
    for (const auto& a : arguments) hasURL |= a.rfind(kURLPrefix, 0) == 0;
    const std::string root = KQPreferences::getLocationSyncRootPath();
    if (!hasURL && !root.empty() && platform::FileManager::exists(root)) platform::Workspace::openFile(root);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == KQCommonTool::kRemoveApplicationArgument) return runRemover(argc, argv);
    // The sign-on callback URL and "-redirectLog" are the application's; everything else is
    // answered as by every program of the bundle.
    std::vector<std::string> arguments;
    std::vector<char*> others{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-redirectLog" || a.rfind(kURLPrefix, 0) == 0) arguments.push_back(a);
        else others.push_back(argv[i]);
    }
    others.push_back(nullptr);
    if (auto status = platform::ProgramArguments::handle(
            static_cast<int>(others.size()) - 1, others.data(), kName,
            "The menu-bar application that keeps a local sync root and the drive in step.",
            std::string(PLEXO_VERSION) + " (XQLogin " + XQLoginVersion() + ")"))
        return *status;

    // SIGTERM and SIGINT are caught before the instance socket shows that this copy runs: one
    // that comes before the main loop waits in the pipe and ends the loop on its first turn.
    if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        std::signal(SIGTERM, onSignal);
        std::signal(SIGINT, onSignal);
    }
    auto& delegate = KQAppDelegate::shared();
    auto instance = SingleInstance::claim([&delegate](const std::vector<std::string>& given) { delegate.openURLs(given); },
                                          platform::Queue::main());
    if (!instance) {
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGINT, SIG_DFL);
        return handOver(arguments);
    }

    // The settings' own start-up step, before the application runs.
    KQPreferences::load();
    // The browser engine's helpers and the file-launch helper end with the application, after
    // the engine was shut down with the application object (declared before it, so ended after).
    struct EndHelpers {
        std::vector<ChildProcesses::Process> seen;
        ~EndHelpers() {
            auto left = ChildProcesses::ownHelpers();
            left.insert(left.end(), seen.begin(), seen.end());
            ChildProcesses::end(left, 3000);
        }
    } endHelpers;
    platform::web::QtWebView::prepareEngine();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    platform::Queue::setMainThreadToCurrent();
    // Blocks queued before the loop ran (a hand-over, for one) run on its first turn.
    platform::installQtMainWaker(app);
    auto loginScreens = XQLogin::UI::installLoginWindow();

    if (gSignalPipe[0] >= 0) {
        auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
            char byte;
            while (::read(gSignalPipe[0], &byte, 1) > 0) {
            }
            QCoreApplication::quit();
        });
    }

    // The menu, the sign-in chain and the event handlers fill the delegate's hooks here, before
    // the status menu is built.
    StatusMenuShellHooks menuHooks;
    menuHooks.openLoginDocument = [&delegate] { delegate.openLoginDocument(); };
    menuHooks.ssoLoginOut = [&delegate] { delegate.SSOLoginOut(); };
    menuHooks.logoutDidFinish = [&delegate] { delegate.logoutDidFinish(); };
    menuHooks.relaunchApplication = KQCommonTool::relaunchApplication;
    menuHooks.terminate = KQCommonTool::terminateApplication;
    installStatusMenuHooks(menuHooks);
    auto& hooks = delegate.hooks();
    hooks.addObservers = [&delegate] {
        delegate.addObservers();
        delegate.startSystemMonitors();
    };
    hooks.startSync = [&delegate] { delegate.startSync(); };
    hooks.openURL = [&delegate](const std::string& url) { delegate.openURL(url); };
    hooks.applicationWillTerminate = [&delegate] { delegate.applicationWillTerminate(); };
    // A browser sign-on comes back through the desktop's handler of our URL scheme.
    URLSchemeEntry::install(URLSchemeEntry::bundleExecutable());
    delegate.awakeFromNib();
    delegate.applicationWillFinishLaunching(arguments);
    QTimer::singleShot(0, &app, [&delegate, arguments] {
        delegate.applicationDidFinishLaunching();
        delegate.openURLs(arguments);
    });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&delegate, &instance, &endHelpers] {
        endHelpers.seen = ChildProcesses::ownHelpers();
        instance->invalidate();
        if (delegate.hooks().applicationWillTerminate) delegate.hooks().applicationWillTerminate();
    });
    const int status = app.exec();
    platform::Queue::setMainWaker(nullptr);
    platform::UserDefaults::standard().synchronize();
    return status;
}
