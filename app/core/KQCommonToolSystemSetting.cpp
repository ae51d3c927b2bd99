// Process-level operations: relaunch, the switch to the newer drive application and the
// removal of this application.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "app/core/KQCommonTool.h"
#include "app/shared/core/AppHooks.h"
#include "app/shared/core/HookSlot.h"
#include "app/log/KQLog.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/fs/FileManager.h"
#include "platform/fs/Trash.h"
#include "platform/system/ProcessList.h"
#include "platform/system/Subprocess.h"
#include "platform/system/Workspace.h"

namespace {

HookSlot<std::function<void()>>& preparation() {
    static auto* slot = new HookSlot<std::function<void()>>();
    return *slot;
}
HookSlot<std::function<void()>>& terminator() {
    static auto* slot = new HookSlot<std::function<void()>>();
    return *slot;
}
const bool gPreparationHook = AppHooks::add("relaunch preparation", [] { return bool(preparation().get()); });
const bool gTerminatorHook = AppHooks::add("application terminator", [] { return bool(terminator().get()); });

std::string executable() { return platform::ProcessList::executableOf(); }

// Opens the newer application off the main thread and continues there with the result.
void openNewDriveApplication(std::function<void(bool)> then) {
    platform::Queue::global()->async([then = std::move(then)] {
        const bool opened = platform::Workspace::openApplication(KQCommonTool::kNewDriveBundleIdentifier);
        platform::Queue::main()->async([then, opened] { then(opened); });
    });
}

}  // namespace

void KQCommonTool::setRelaunchPreparation(std::function<void()> prepare) { preparation().set(std::move(prepare)); }

void KQCommonTool::setTerminator(std::function<void()> terminate) { terminator().set(std::move(terminate)); }

void KQCommonTool::prepareForRelaunch() {
    if (auto prepare = preparation().get()) prepare();
    platform::UserDefaults::standard().synchronize();
}

void KQCommonTool::terminateApplication() {
    if (auto terminate = terminator().get()) terminate();
}

void KQCommonTool::relaunchApplication() {
    const std::string path = executable();
    const pid_t parent = ::getpid();
    KQLOG_INFO(kKQLogCategorySyncAction, "relaunch {}", path);
    // The new process opens the database and reads the defaults: both are finished first.
    prepareForRelaunch();
    std::fflush(nullptr);
    char* const args[] = {const_cast<char*>(path.c_str()), nullptr};
    const auto poll = static_cast<useconds_t>(kRelaunchPollInterval.count());
    const pid_t child = ::fork();
    if (child < 0) KQLOG_ERROR(kKQLogCategorySyncAction, "relaunch: no second process: {}", platform::Error::fromErrno(errno).description());
    // The parent ends at once, also when no child could be made.
    if (child != 0) ::_exit(0);
    // The child: only calls that are safe after a fork of a threaded process.
    while (::getppid() == parent) ::usleep(poll);
    ::execv(path.c_str(), args);
    ::_exit(127);
}

void KQCommonTool::relaunchNewDriveApplicationAfterInstallSuccess() {
    openNewDriveApplication([](bool opened) {
        if (!opened) {
            KQLOG_ERROR(kKQLogCategorySyncAction, "the newer drive application could not be opened: keep running");
            return;
        }
        terminateApplication();
    });
}

void KQCommonTool::relaunchNewDriveApplication() {
    openNewDriveApplication([](bool opened) {
        if (!opened) {
            KQLOG_ERROR(kKQLogCategorySyncAction, "the newer drive application could not be opened: keep running");
            return;
        }
        deleteCurrentApplication();
    });
}

void KQCommonTool::deleteCurrentApplication() {
    KQLOG_INFO(kKQLogCategorySyncAction, "currentBundleId:{}\n ", platform::UserDefaults::kDefaultDomain);
    // The remover is this program itself: it waits for us to end, then removes the bundle and
    // tells the user (no script, no shell).
    int launchError = 0;
    if (!platform::Subprocess::launch({executable(), kRemoveApplicationArgument}, {}, &launchError)) {
        KQLOG_INFO(kKQLogCategorySyncAction, "[Error] Failed to start the remover: {}",
                   platform::Error::fromErrno(launchError).description());
        return;
    }
    terminateApplication();
}

std::string KQCommonTool::applicationBundlePath() {
    // <bundle>/Contents/MacOS/<program>
    return std::filesystem::path(executable()).parent_path().parent_path().parent_path().string();
}

bool KQCommonTool::removeApplicationBundle(const std::string& bundlePath, std::string* failure) {
    const auto program = std::filesystem::weakly_canonical(std::filesystem::path(executable()));
    const pid_t self = ::getpid();
    auto running = [&] {
        for (const auto& process : platform::ProcessList::processes()) {
            if (process.pid == self || process.path.empty()) continue;
            std::error_code ec;
            if (std::filesystem::weakly_canonical(process.path, ec) == program) return true;
        }
        return false;
    };
    while (running()) std::this_thread::sleep_for(kRemovalPollInterval);
    platform::Error error;
    if (!platform::Trash::trashItem(bundlePath, &error)) {
        if (failure) *failure = error.description();
        return false;
    }
    std::this_thread::sleep_for(kRemovalCheckDelay);
    return !platform::FileManager::exists(bundlePath);
}
