#include "sysext/KQSystemExtensionManager.h"

#include <pwd.h>
#include <sys/stat.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/shared/core/SystemExtensionNames.h"
#include "sysext/SESystemLog.h"

std::unique_ptr<KQSystemExtensionManager> KQSystemExtensionManager::create(Options options, std::string* error) {
    std::unique_ptr<KQSystemExtensionManager> self(new KQSystemExtensionManager());
    self->socket_ = KQSocketListener::create(options.socket, error);
    if (!self->socket_) return nullptr;
    KQSystemExtensionManager* raw = self.get();
    self->socket_->setCallback([raw](const std::optional<std::string>& text, uint64_t id, uid_t uid) {
        raw->handleMessage(text, id, uid);
    });
    self->es_ = std::make_unique<KQESController>(std::move(options.controller));
    self->socket_->setChecks([raw] { return raw->es_->checkFullDiskAccessPrivilege(); },
                             [raw] { return raw->es_->checkEndpointSecurityLaunched(); });
    return self;
}

bool KQSystemExtensionManager::start() {
    return es_->setupES([this] { socket_->esDidLaunch(); });
}

std::string KQSystemExtensionManager::homeOf(uid_t uid) {
    std::vector<char> buffer(16384);
    struct passwd entry{};
    struct passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir) return {};
    return found->pw_dir;
}

void KQSystemExtensionManager::handleMessage(const std::optional<std::string>& text, uint64_t msgId, uid_t peerUid) {
    if (msgId != sysext_names::kSyncInfoMessageId || !text || !es_) return;
    nlohmann::json object;
    try {
        object = nlohmann::json::parse(*text);
    } catch (const std::exception& e) {
        std::printf("%s\n", e.what());
        return;
    }
    if (!object.is_object()) return;
    auto status = object.find("loginStatus");
    // true, or the number 1; the string "1" and everything else count as signed out.
    bool signedIn = status != object.end() &&
                    ((status->is_boolean() && status->get<bool>()) ||
                     (status->is_number_integer() && status->get<int64_t>() == 1) ||
                     (status->is_number_unsigned() && status->get<uint64_t>() == 1));
    // Everything below changes only the sender's own entry.
    if (object.empty() || !signedIn) {
        es_->setMonitorPath(peerUid, {});
        return;
    }
    // The user's helper is muted for the user's items and the user's Trash is known from here on.
    es_->setUserHome(peerUid, homeOf(peerUid));
    auto logPath = object.find("logPath");
    if (logPath != object.end() && logPath->is_string()) setSystemLogFolder(logPath->get<std::string>(), peerUid);
    auto result = object.find("result");
    if (result == object.end() || !result->is_object()) return;
    for (auto& [key, value] : result->items())
        if (!value.is_string()) return;
    std::vector<std::string> roots;
    for (const char* key : {"grouppath", "syncPath"}) {
        auto it = result->find(key);
        if (it == result->end() || it->get<std::string>().empty()) continue;
        // A root must be a real folder of the user who sent it.
        auto root = it->get<std::string>();
        struct stat st{};
        if (root.front() != '/' || ::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != peerUid) {
            SESystemLog::Scope scope(peerUid);
            SESystemLog::writeWarning("root refused (not a folder of uid " + std::to_string(peerUid) + "): " + root);
            return;
        }
        roots.push_back(root);
    }
    es_->setMonitorPath(peerUid, roots);
}
