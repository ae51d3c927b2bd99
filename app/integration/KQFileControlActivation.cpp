#include "app/integration/KQFileControlActivation.h"

#include <filesystem>

#include "app/core/KQPublicMethod.h"
#include "app/shared/core/SystemExtensionNames.h"
#include "app/integration/KQESConnector.h"
#include "app/log/KQLog.h"
#include "platform/dispatch/Queue.h"
#include "platform/system/PrivilegedRunner.h"
#include "platform/system/ProcessList.h"
#include "platform/system/Subprocess.h"

namespace {
// The version a guard program reports ("<name> <version>"), "" when it cannot be asked.
std::string versionOf(const std::string& program) {
    auto result = platform::Subprocess::run({program, "--version"});
    if (!result.succeeded()) return {};
    auto space = result.output.find(' ');
    if (space == std::string::npos) return {};
    auto version = result.output.substr(space + 1);
    while (!version.empty() && (version.back() == '\n' || version.back() == '\r')) version.pop_back();
    return version;
}
}  // namespace

KQFileControlActivation::KQFileControlActivation(Settings settings) : settings_(std::move(settings)) {}

std::shared_ptr<KQFileControlActivation> KQFileControlActivation::create(Settings settings) {
    std::shared_ptr<KQFileControlActivation> activation(new KQFileControlActivation(std::move(settings)));
    activation->setupSystemExtensionRequest();
    return activation;
}

KQESConnector& KQFileControlActivation::connector() const {
    return settings_.connector ? *settings_.connector : KQESConnector::shareInstance();
}

void KQFileControlActivation::setupSystemExtensionRequest() {
    KQLogInfo(kKQLogCategoryEndpoint, "setupSystemExtensionRequest");
    platform::Queue::global(platform::Queue::Priority::High)->async([self = shared_from_this()] { self->request(); });
}

void KQFileControlActivation::setBlock(std::function<void(bool)> block) {
    std::optional<bool> done;
    {
        std::lock_guard lock(mutex_);
        block_ = block;
        done = outcome_;
    }
    if (block && done) block(*done);
}

void KQFileControlActivation::report(bool ok) {
    std::function<void(bool)> waiting;
    {
        std::lock_guard lock(mutex_);
        outcome_ = ok;
        waiting = block_;
    }
    if (waiting) waiting(ok);
}

std::function<void(bool)> KQFileControlActivation::block() const {
    std::lock_guard lock(mutex_);
    return block_;
}

std::string KQFileControlActivation::bundledGuardPath() {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Contents/MacOS/PlexoDriveApp -> Contents/Library/SystemExtensions/PlexoDriveApp.SystemExtension
    return (self.parent_path().parent_path() / "Library" / "SystemExtensions" / sysext_names::kSystemExtensionId)
        .string();
}

KQFileControlActivation::ReplacementAction KQFileControlActivation::actionForReplacing(
    bool running, const std::string& applicationVersion, const std::string& installedVersion) {
    if (!running) {
        KQLogInfo(kKQLogCategoryEndpoint, "replace system extension");
        return ReplacementAction::Replace;
    }
    if (KQPublicMethod::compareVersion(applicationVersion, installedVersion) > 0) {
        KQLogInfo(kKQLogCategoryEndpoint, "replace system extension for update");
        return ReplacementAction::Replace;
    }
    KQLogInfo(kKQLogCategoryEndpoint, "cancel replace system extension");
    return ReplacementAction::Cancel;
}

void KQFileControlActivation::request() {
    auto guard = settings_.guardPath.empty() ? bundledGuardPath() : settings_.guardPath;
    bool running = connector().guardRunning();
    if (running) {
        // The installed guard is the one the service runs.
        std::string installed;
        for (const auto& process : platform::ProcessList::processes())
            if (process.name == sysext_names::kSystemExtensionId && !process.path.empty()) {
                installed = versionOf(process.path);
                break;
            }
        if (actionForReplacing(true, PLEXO_VERSION, installed) == ReplacementAction::Cancel) {
            didFinish(0);
            return;
        }
    } else {
        actionForReplacing(false, PLEXO_VERSION, "");
    }
    auto result = platform::PrivilegedRunner::run(guard, {"--install"});
    if (!result.launched) {
        didFail("the authorisation tool " + platform::PrivilegedRunner::launcherProgram() + " cannot be started");
    } else if (result.timedOut) {
        didFail("the installation did not finish");
    } else if (result.exitStatus == kDeclinedStatus || result.exitStatus == kNotAuthorisedStatus) {
        didFail("authorisation declined (" + std::to_string(result.exitStatus) + ")");
    } else {
        didFinish(result.exitStatus);
    }
}

void KQFileControlActivation::didFinish(long result) {
    if (result == 0) {
        KQLogInfo(kKQLogCategoryEndpoint, "load system extension success");
        connector().connect();
        connector().isSocketAvailableSync();
    } else {
        KQLogError(kKQLogCategoryEndpoint, "load system extension failed, didFinishWithResult: " + std::to_string(result));
    }
    report(result == 0);
}

void KQFileControlActivation::didFail(const std::string& error) {
    KQLogError(kKQLogCategoryEndpoint, "request load system extension failed: " + error);
    report(false);
}
