/*
 * Receives file events from the endpoint security client, finds the user whose stored root holds
 * the item, and has the policy class decide. handleESMessage runs on the client's callback and
 * settles ownership and the application's identity there; opens then go to the concurrent queue,
 * and other operations to the serial queue, where root changes also run. An operation is therefore
 * judged by the roots as they stand when its turn comes. mutex_ guards users_ and client_ and is
 * held for short reads and writes, not while the client is called. setupES must succeed before
 * events arrive, but roots may be set earlier, since it marks the stored ones at the end.
 */
#include "sysext/KQESController.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "app/shared/core/KQAgentGlobalInfo.h"
#include "app/shared/core/SystemExtensionNames.h"
#include "platform/dispatch/Queue.h"
#include "sysext/SESystemLog.h"

namespace {
// A file owned by root in folders owned by root, none of them writable by group or others.
bool isRootOwnedChain(const std::filesystem::path& file) {
    // Walks up from the file to the root folder, so /opt/a/b checks b, /opt/a, /opt and / in turn.
    // One failing level is enough for false, because whoever can write to a parent folder can
    // replace what lies below it.
    std::filesystem::path p = file;
    while (true) {
        struct stat st{};
        // lstat judges the entry itself. Symbolic links on Linux show mode 0777 and would fail
        // here, so the caller passes a path with its links already resolved.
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
    // If the executable can't be resolved, appExecutable_ stays empty and appVerified_ false, and
    // then handleESMessage recognises no program as the application.
    auto resolved = std::filesystem::canonical(options_.applicationExecutable, ec);
    if (!ec) {
        appExecutable_ = resolved.string();
        appVerified_ = isRootOwnedChain(resolved);
    }
    // The factory is called again for each set-up attempt, so it builds a new backend every time.
    // It holds its own copy of the scope.
    if (!options_.backend)
        options_.backend = [scope = options_.scope] { return std::make_unique<platform::es::FanotifyBackend>(scope); };
}

KQESController::~KQESController() {
    // No new decisions, let the queued ones finish, then stop the client (it allows the rest).
    if (auto* client = currentClient()) client->unsubscribeAll();
    // Queued blocks use this object and a raw client pointer, so they must finish before client_
    // is moved away.
    drain();
    std::unique_ptr<platform::es::Client> client;
    {
        std::lock_guard lock(mutex_);
        // The client is moved out under the lock but destroyed after it is released. Its callback
        // takes mutex_ too, so destroying it under the lock could block both sides.
        client = std::move(client_);
    }
}

// The lock covers the reading of the pointer, not its later use. The pointer stays good until
// client_ is replaced or the destructor takes it.
platform::es::Client* KQESController::currentClient() const {
    std::lock_guard lock(mutex_);
    return client_.get();
}

std::string KQESController::openWithPath(const std::string& home) {
    std::string base = home;
    // "/home/u" and "/home/u/" give the same result; an empty home gives a relative path, which is
    // why handleESMessage tests for an empty home first.
    if (!base.empty() && base.back() != '/') base += "/";
    return base + KQAgentGlobalInfo::relativePackagePath() + KQAgentGlobalInfo::openWithName() + ".app";
}

// The caller must hold mutex_, which is not recursive. With roots /d and /d/team, /d/team/x
// belongs to the user of /d/team, because the longer match wins.
std::optional<uid_t> KQESController::ownerOfLocked(const std::string& path) const {
    std::optional<uid_t> owner;
    size_t longest = 0;
    for (const auto& [uid, roots] : users_)
        for (const auto& root : roots.storePaths)
            if (root.size() >= longest && KQAuthorisationPolicy::isUnder(path, root)) {
                owner = uid;
                longest = root.size();
            }
    return owner;
}

std::optional<uid_t> KQESController::ownerOf(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return ownerOfLocked(path);
}

std::optional<KQESController::Owner> KQESController::ownerFor(const std::vector<std::string>& paths,
                                                              std::optional<uid_t> actor) const {
    std::lock_guard lock(mutex_);
    // The order of the paths decides: the first one under a stored root settles the owner, even if
    // a later path lies under another user's root. The entry is returned as a copy, so it can be
    // used after the lock is gone.
    for (const auto& path : paths) {
        if (path.empty()) continue;
        if (auto uid = ownerOfLocked(path)) return Owner{*uid, users_.at(*uid)};
    }
    if (!actor) return std::nullopt;
    auto it = users_.find(*actor);
    if (it != users_.end()) return Owner{*actor, it->second};
    return std::nullopt;
}

void KQESController::watchStoredRoots() {
    std::vector<std::string> watched;
    {
        // The list is collected under the lock and passed to the client after it is released. A
        // root shared by several users is listed once.
        std::lock_guard lock(mutex_);
        for (const auto& [uid, roots] : users_)
            for (const auto& root : roots.storePaths)
                if (std::find(watched.begin(), watched.end(), root) == watched.end()) watched.push_back(root);
    }
    // Placeholders stay protected after sign-out: the marks follow the stored roots.
    if (auto* client = currentClient()) marksInPlace_ = client->watch(watched);
}

void KQESController::setMonitorPath(uid_t uid, const std::vector<std::string>& paths) {
    serialQueue_->async([this, uid, paths] {
        SESystemLog::Scope scope(uid);
        {
            std::lock_guard lock(mutex_);
            // Creates the entry on first use. With an empty list rootPaths becomes empty while
            // storePaths keeps the last roots, so ownership and marks outlast sign-out.
            auto& roots = users_[uid];
            roots.rootPaths = paths;
            if (!paths.empty()) roots.storePaths = paths;
        }
        // Must stay outside the locked block, since watchStoredRoots takes mutex_ itself.
        watchStoredRoots();
        std::string text;
        for (const auto& p : paths) text += (text.empty() ? "" : ", ") + p;
        SESystemLog::writeContent("did set rootPath: (" + text + ")");
    });
}

void KQESController::setUserHome(uid_t uid, const std::string& home) {
    serialQueue_->async([this, uid, home] {
        std::lock_guard lock(mutex_);
        users_[uid].userHome = home;
    });
}

bool KQESController::setupES(std::function<void()> onLaunched) {
    // The retry below passes nullptr, so the callback from the first call is kept and runs once a
    // later attempt succeeds.
    if (onLaunched) onLaunched_ = std::move(onLaunched);
    platform::es::NewClientResult result{};
    auto client = platform::es::Client::create(
        options_.backend(), [this](const platform::es::Message& message) { handleESMessage(message); }, &result,
        platform::es::Client::kDefaultAnswerDeadline, options_.heartbeat, options_.heartbeatInterval);
    if (!client) {
        if (result == platform::es::NewClientResult::ErrNotPermitted) {
            SESystemLog::writeError("create es_client failed: ES_NEW_CLIENT_RESULT_ERR_NOT_PERMITTED");
            platform::Queue::global(platform::Queue::Priority::High)->after(kSetupRetry, [this] { setupES(nullptr); });
            // True here means that another attempt is scheduled, not that the client runs;
            // checkEndpointSecurityLaunched tells the two apart.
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
    client->setReporter([this](const std::string& text) {
        // The text names the item: it goes to its owner's log only (nobody's when none).
        auto path = text.substr(text.find(": ") + 2);
        // An item outside every stored root gets uid -1, which stands for no owner in the log
        // scope.
        SESystemLog::Scope scope(ownerOf(path).value_or(static_cast<uid_t>(-1)));
        SESystemLog::writeError(text);
    });
    // Only placeholders and read-only items have open rules.
    client->setOpenFilter([](int fd) { return KQAuthorisationPolicy::openNeedsDecision(fd); });
    {
        std::lock_guard lock(mutex_);
        client_ = std::move(client);
    }
    // Waits for the marking to finish, so marksInPlace_ holds its result before onLaunched_ runs.
    // Roots that were set before the client existed get their marks here.
    serialQueue_->sync([this] { watchStoredRoots(); });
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

KQGuardRoots KQESController::roots(uid_t uid) const {
    std::lock_guard lock(mutex_);
    auto it = users_.find(uid);
    return it == users_.end() ? KQGuardRoots{} : it->second;
}

platform::es::Backend::Counters KQESController::counters() const {
    auto* client = currentClient();
    return client ? client->counters() : platform::es::Backend::Counters{};
}

void KQESController::drain() {
    // Serial work is waited for first, then the barrier waits for the opens already queued. Work
    // queued after each wait begins is not covered.
    serialQueue_->sync([] {});
    concurrentQueue_->barrierSync([] {});
}

void KQESController::handleESMessage(const platform::es::Message& incoming) {
    using platform::es::EventType;
    // A private copy, because the signing id may be changed below and the queued blocks outlive
    // this call.
    platform::es::Message message = incoming;
    const bool isOpen = message.event == EventType::AuthOpen;
    // The item's owner: the source first, then where it goes.
    std::vector<std::string> paths{message.path};
    if (!isOpen) {
        // Destination "/d" with new name "a" gives "/d/a"; a slash is added only when the folder
        // doesn't already end in one.
        std::string target = message.destination;
        if (!message.newName.empty()) target += (target.empty() || target.back() == '/' ? "" : "/") + message.newName;
        paths.push_back(target);
        paths.push_back(message.destination);
    }
    // An open outside every root has no owner; an operation there is logged for the actor.
    auto owner = ownerFor(paths, isOpen ? std::nullopt : std::optional<uid_t>(message.process.uid));
    // The acting program must run as the item's owner and have a known path. Another user's copy
    // of the same program gets neither the muting nor the application's identity.
    const bool ownersProgram = owner && message.process.uid == owner->uid && !message.process.executable.empty();
    // The owner's file-launch helper is muted for the owner's items: answered, never decided.
    if (ownersProgram && !owner->roots.userHome.empty() &&
        platform::es::Client::isUnderPrefix(message.process.executable, openWithPath(owner->roots.userHome))) {
        // Only Auth messages expect an answer; for others the muted event is simply dropped.
        if (message.action == platform::es::ActionType::Auth)
            if (auto* client = currentClient()) client->respondAuth(message, platform::es::AuthResult::Allow);
        return;
    }
    // The application is known by its verified executable, never by a name, and only as the
    // program of the user whose root holds the item.
    if (ownersProgram && appVerified_ && message.process.executable == appExecutable_)
        message.process.signingId = sysext_names::kDriveBundleId;
    std::optional<uid_t> logOwner;
    if (owner) logOwner = owner->uid;
    if (isOpen) {
        // Opens are decided in parallel: they read only the file's attributes and the program.
        concurrentQueue_->async([this, message, logOwner] {
            SESystemLog::Scope scope(logOwner.value_or(static_cast<uid_t>(-1)));
            auto decision = KQAuthorisationPolicy::authorizeOpen(message);
            auto* client = currentClient();
            // Opens are answered with a set of permitted flags: all of them to allow, none to
            // refuse.
            if (client && !client->respondFlags(message, decision.allow ? platform::es::kAllFlags : platform::es::kNoFlags))
                SESystemLog::writeError("auth open failed: " + message.path);
        });
        return;
    }
    serialQueue_->async([this, message, logOwner] {
        SESystemLog::Scope scope(logOwner.value_or(static_cast<uid_t>(-1)));
        KQGuardRoots roots;
        platform::es::Client* client = nullptr;
        {
            std::lock_guard lock(mutex_);
            // The entry as it is now, in order with the changes of the roots on this queue.
            if (logOwner) {
                auto it = users_.find(*logOwner);
                if (it != users_.end()) roots = it->second;
            }
            // Read under the same lock as the roots, then used after it is released. A null client
            // leaves the decision unanswered here.
            client = client_.get();
        }
        auto decision = KQAuthorisationPolicy::authorizeFileOperation(message, roots);
        // The rule is evaluated for every operation, but a reply is sent only when the message
        // asks for one.
        if (message.action == platform::es::ActionType::Auth && client &&
            !client->respondAuth(message, decision.allow ? platform::es::AuthResult::Allow : platform::es::AuthResult::Deny))
            SESystemLog::writeError("es_respond_auth_result failed: 1");
    });
}
