#include "sysext/KQESController.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app/shared/core/KQAgentGlobalInfo.h"
#include "app/shared/core/SystemExtensionNames.h"
#include "platform/dispatch/Queue.h"
#include "sysext/SESystemLog.h"

namespace {
// A file owned by root in folders owned by root, none of them writable by group or others.
bool isRootOwnedChain(const std::filesystem::path& file) {
    std::filesystem::path p = file;
    while (true) {
        struct stat st{};
        if (::lstat(p.c_str(), &st) != 0 || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH))) return false;
        if (p == p.root_path() || !p.has_parent_path()) return true;
        p = p.parent_path();
    }
}
}  // namespace

KQESController::KQESController(Options options)
    : options_(std::move(options)),
      serialQueue_(platform::Queue::create("com.didadaviv.queue.serial")),
      concurrentQueue_(platform::Queue::create("com.didadaviv.queue.concurrent", platform::Queue::Kind::Concurrent)) {
    std::error_code ec;
    auto resolved = std::filesystem::canonical(options_.applicationExecutable, ec);
    if (!ec) {
        appExecutable_ = resolved.string();
        appVerified_ = isRootOwnedChain(resolved);
    }
    if (!options_.backend)
        options_.backend = [scope = options_.scope] { return std::make_unique<platform::es::FanotifyBackend>(scope); };
}

KQESController::~KQESController() {
    // No new decisions, let the queued ones finish, then stop the client (it allows the rest).
    if (auto* client = currentClient()) client->unsubscribeAll();
    drain();
    std::unique_ptr<platform::es::Client> client;
    {
        std::lock_guard lock(mutex_);
        client = std::move(client_);
    }
}

platform::es::Client* KQESController::currentClient() const {
    std::lock_guard lock(mutex_);
    return client_.get();
}

std::string KQESController::openWithPath(const std::string& home) {
    std::string base = home;
    if (!base.empty() && base.back() != '/') base += "/";
    return base + KQAgentGlobalInfo::relativePackagePath() + KQAgentGlobalInfo::openWithName() + ".app";
}

void KQESController::identify(platform::es::ProcessFacts& process) const {
    // The application is known by its verified executable, never by a name.
    if (appVerified_ && !process.executable.empty() && process.executable == appExecutable_)
        process.signingId = sysext_names::kDriveBundleId;
}

void KQESController::setMonitorPath(const std::vector<std::string>& paths) {
    serialQueue_->async([this, paths] {
        std::vector<std::string> watched;
        {
            std::lock_guard lock(mutex_);
            roots_.rootPaths = paths;
            if (!paths.empty()) roots_.storePaths = paths;
            watched = roots_.storePaths;
        }
        // Placeholders stay protected after sign-out: the marks follow the stored roots.
        if (auto* client = currentClient()) marksInPlace_ = client->watch(watched);
        std::string text;
        for (const auto& p : paths) text += (text.empty() ? "" : ", ") + p;
        SESystemLog::writeContent("did set rootPath: (" + text + ")");
    });
}

void KQESController::setUserHome(const std::string& home) {
    serialQueue_->async([this, home] {
        {
            std::lock_guard lock(mutex_);
            if (roots_.userHome == home) return;
            roots_.userHome = home;
        }
        applyMutes();
    });
}

void KQESController::applyMutes() {
    std::lock_guard lock(mutex_);
    if (!client_) return;
    client_->unmuteAllPaths();
    if (!roots_.userHome.empty()) client_->mutePathPrefix(openWithPath(roots_.userHome));
}

bool KQESController::setupES(std::function<void()> onLaunched) {
    if (onLaunched) onLaunched_ = std::move(onLaunched);
    platform::es::NewClientResult result{};
    auto client = platform::es::Client::create(
        options_.backend(), [this](const platform::es::Message& message) { handleESMessage(message); }, &result);
    if (!client) {
        if (result == platform::es::NewClientResult::ErrNotPermitted) {
            SESystemLog::writeError("create es_client failed: ES_NEW_CLIENT_RESULT_ERR_NOT_PERMITTED");
            platform::Queue::global(platform::Queue::Priority::High)->after(kSetupRetry, [this] { setupES(nullptr); });
            return true;
        }
        if (result == platform::es::NewClientResult::ErrNotEntitled)
            SESystemLog::writeError("create es_client failed: ES_NEW_CLIENT_RESULT_ERR_NOT_ENTITLED");
        else
            SESystemLog::writeError("create es_client failed: " + std::to_string(static_cast<int>(result)));
        return false;
    }
    client->subscribe({platform::es::EventType::AuthOpen, platform::es::EventType::AuthRename,
                       platform::es::EventType::AuthClone, platform::es::EventType::AuthUnlink,
                       platform::es::EventType::AuthCreate});
    client->setReporter([](const std::string& text) { SESystemLog::writeError(text); });
    // Only placeholders and read-only items have open rules.
    client->setOpenFilter([](int fd) { return KQAuthorisationPolicy::openNeedsDecision(fd); });
    std::vector<std::string> watched;
    {
        std::lock_guard lock(mutex_);
        client_ = std::move(client);
        watched = roots_.storePaths;
    }
    applyMutes();
    if (!watched.empty()) marksInPlace_ = currentClient()->watch(watched);
    if (onLaunched_) onLaunched_();
    SESystemLog::writeContent("Endpoint Security started successfully!");
    return true;
}

bool KQESController::checkFullDiskAccessPrivilege() const {
    // Linux has no such right: root that can hold opens, with the roots' marks in place.
    bool ok = ::geteuid() == 0 && platform::es::FanotifyBackend::canCreatePermissionGroup() && marksInPlace_;
    SESystemLog::writeContent("checkFullDiskAccessPrivilegeWithReply: " + std::to_string(ok ? 1 : 0));
    return ok;
}

bool KQESController::checkEndpointSecurityLaunched() const {
    bool ok = false;
    {
        std::lock_guard lock(mutex_);
        ok = client_ != nullptr;
    }
    SESystemLog::writeContent("checkEndpointSecurityLaunchedWithReply: " + std::to_string(ok ? 1 : 0));
    return ok;
}

KQGuardRoots KQESController::roots() const {
    std::lock_guard lock(mutex_);
    return roots_;
}

void KQESController::drain() {
    serialQueue_->sync([] {});
    concurrentQueue_->barrierSync([] {});
}

void KQESController::handleESMessage(const platform::es::Message& incoming) {
    platform::es::Message message = incoming;
    identify(message.process);
    if (message.event == platform::es::EventType::AuthOpen) {
        // Opens are decided in parallel: they read only the file's attributes and the program.
        concurrentQueue_->async([this, message] {
            auto decision = KQAuthorisationPolicy::authorizeOpen(message);
            auto* client = currentClient();
            if (client && !client->respondFlags(message, decision.allow ? platform::es::kAllFlags : platform::es::kNoFlags))
                SESystemLog::writeError("auth open failed: " + message.path);
        });
        return;
    }
    serialQueue_->async([this, message] {
        KQGuardRoots roots;
        platform::es::Client* client = nullptr;
        {
            std::lock_guard lock(mutex_);
            roots = roots_;
            client = client_.get();
        }
        auto decision = KQAuthorisationPolicy::authorizeFileOperation(message, roots);
        if (message.action == platform::es::ActionType::Auth && client &&
            !client->respondAuth(message, decision.allow ? platform::es::AuthResult::Allow : platform::es::AuthResult::Deny))
            SESystemLog::writeError("es_respond_auth_result failed: 1");
    });
}
