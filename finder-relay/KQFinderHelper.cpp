/*
 * Applies the application's messages to the shared badge cache and the sync roots, then passes the
 * result to the connector. A status update is merged with cached values, stored and sent, and may
 * then queue a walk that updates the parent folders. Those walks and the restart notice run beside
 * the message calls, so roots_ is touched only under mutex_. That lock is not held while something
 * is sent.
 */
#include "finder-relay/KQFinderHelper.h"

#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "finder-relay/BadgeHelper.h"
#include "finder-relay/FinderConnector.h"
#include "finder-relay/FinderMenu.h"
#include "finder-relay/FolderReference.h"
#include "finder-relay/RelayPaths.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/BlockOperation.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/ipc/DistributedNotificationCenter.h"
#include "platform/text/Normalization.h"

namespace relay {

namespace {

// Compares the bytes first, so the normalization runs only when they differ. An "é" stored as one
// code point then equals "e" followed by a combining accent.
bool samePath(const std::string& a, const std::string& b) {
    return a == b || platform::Normalization::nfd(a) == platform::Normalization::nfd(b);
}

// Anything that is not a whole number from 0 to 65535 reads as 0, the value that clears a badge:
// "2", -1 and 70000 all give 0.
FinderFileStatus statusValue(const nlohmann::json& value) {
    if (value.is_number_unsigned() || value.is_number_integer()) {
        const auto n = value.get<long long>();
        if (n >= 0 && n <= 0xFFFF)
            return static_cast<FinderFileStatus>(n);
    }
    return 0;
}

}  // namespace

// The helper must be owned by a shared_ptr before a weak reference to it can exist, so the
// observer is registered here and not in the constructor.
std::shared_ptr<KQFinderHelper> KQFinderHelper::create(Services services) {
    auto helper = std::shared_ptr<KQFinderHelper>(new KQFinderHelper(std::move(services)));
    if (auto* center = helper->services_.notifications) {
        // A strong capture would let the observer keep the helper alive, and the destructor that
        // removes the observer would not run.
        std::weak_ptr<KQFinderHelper> weak = helper;
        helper->observer_ = center->addObserver(
            std::string(kRestartNotification), std::nullopt, platform::Queue::create("finder.helper.restart"),
            [weak](const std::string& name, const std::optional<std::string>&, const std::optional<nlohmann::json>&) {
                if (auto self = weak.lock())
                    self->handleReceivedNotification(name);
            });
    }
    helper->services_.connector->connect();
    return helper;
}

KQFinderHelper::KQFinderHelper(Services services)
    : services_(std::move(services)), operationQueue_(std::make_shared<platform::OperationQueue>("finder.parent.walks")) {
    operationQueue_->setMaxConcurrentOperationCount(kMaxParentWalks);
}

KQFinderHelper::~KQFinderHelper() {
    // The id stays 0 when no notification center was given, and then there is nothing to remove.
    if (observer_ && services_.notifications)
        services_.notifications->removeObserver(observer_);
    // The last reference may go on a walk's own thread: the queue is let go elsewhere.
    platform::Queue::global()->async([queue = std::move(operationQueue_)] {});
}

// Status and roots messages without a text are ignored, a menu message without one is handled as
// an empty text, and the clear message needs none. Unknown ids are dropped.
void KQFinderHelper::sendMessage(const std::optional<std::string>& text, int32_t messageId) {
    switch (messageId) {
    case FinderMessageIdStatus:
        if (text)
            updateSyncStatus(*text);
        break;
    case FinderMessageIdRoots:
        if (text)
            setupSyncRoots(*text);
        break;
    case FinderMessageIdMenu:
        completeMenu(text.value_or(""));
        break;
    case FinderMessageIdClear:
        clearSyncStatus();
        break;
    default:
        break;
    }
}

void KQFinderHelper::send(const std::string& text, int32_t messageId) {
    services_.connector->sendMessage(text, messageId);
}

// The new badge is stored and sent before the parent walk is queued. An unusable object or a path
// that is not a string ends the update with nothing changed.
void KQFinderHelper::updateSyncStatus(const std::string& text) {
    auto object = objWithJsonString(text);
    if (!object || !object->is_object() || object->empty())
        return;
    auto pathIt = object->find(KQFinderSyncPathKey);
    if (pathIt == object->end() || !pathIt->is_string())
        return;
    const std::string path = pathIt->get<std::string>();
    auto statusIt = object->find(KQFinderSyncStatusKey);
    const FinderFileStatus incoming = statusIt == object->end() ? 0 : statusValue(*statusIt);
    // Status 0 for "/" only sends an empty roots text. The stored roots and the badge cache stay
    // as they are.
    if (incoming == 0 && path == "/") {
        send("", FinderMessageIdRoots);
        return;
    }
    auto& badges = *services_.badges;
    // Zero skips the merge, since merging it with the old status or the children's could bring
    // back the badge it is meant to clear.
    const FinderFileStatus s =
        incoming == 0 ? 0 : mergeStatus(incoming, badges.statusForPath(path), badges.childrenStatus(path));
    setBadgeAndNotifyFinder(path, s);
    // Link and Locked are compared as whole values, not as bits, so a status that combines one of
    // them with other bits goes on to the parent.
    if (isSyncRoot(path) || s == status::Link || s == status::Locked)
        return;
    const std::string parent = deletingLastPathComponent(path);
    // With a bit of this mask set, the path is recorded under its parent. Otherwise the badges
    // cached below it are cleared and its record is removed. Adding and removing both use the form
    // D text as key, so either spelling finds the same record.
    if (s & status::WithoutOverlays) {
        badges.addNodeObject(platform::Normalization::nfd(path), parent);
    } else {
        clearChildrenStatus(path);
        badges.removeNodeObject(platform::Normalization::nfd(path));
    }
    enqueueParentUpdate(parent, s & status::WithoutOverlays);
}

// The cache keeps the full status while the message carries the value folderStatusPriority makes
// of it, so the two may differ.
void KQFinderHelper::setBadgeAndNotifyFinder(const std::string& path, FinderFileStatus status) {
    services_.badges->setBadge(path, status);
    nlohmann::json message{{KQFinderSyncPathKey, path}, {KQFinderSyncStatusKey, folderStatusPriority(status)}};
    if (auto text = stringWithJsonObj(message))
        send(*text, FinderMessageIdStatus);
}

void KQFinderHelper::resetCachedPaths(const std::function<bool(const std::string&)>& matches) {
    for (const auto& cached : services_.badges->cachePathList())
        if (matches(cached))
            setBadgeAndNotifyFinder(cached, 0);
}

// The match is strict: the folder's own badge, just set by the caller, is kept.
void KQFinderHelper::clearChildrenStatus(const std::string& folder) {
    resetCachedPaths([&](const std::string& cached) { return isInsideFolder(cached, folder); });
}

// A waiting walk holds only a weak reference and does nothing once the helper is gone. A running
// one holds a strong reference, so the helper can be destroyed on the walk's thread. Up to four
// walks run at once, so they may finish in another order than they were queued.
void KQFinderHelper::enqueueParentUpdate(const std::string& folder, FinderFileStatus childStatus) {
    std::weak_ptr<KQFinderHelper> weak = weak_from_this();
    operationQueue_->addOperation(platform::BlockOperation::create([weak, folder, childStatus] {
        auto self = weak.lock();
        if (!self)
            return;
        ParentWalkHooks hooks;
        // The hooks refer to locals of this block and are valid only until it ends. Each root
        // check takes the lock for itself; holding it across the walk would deadlock in
        // isSyncRoot, which locks the same non-recursive mutex.
        hooks.hasSyncRoots = [&] {
            std::lock_guard lock(self->mutex_);
            return !self->roots_.empty();
        };
        hooks.isSyncRoot = [&](const std::string& path) { return self->isSyncRoot(path); };
        hooks.setBadgeAndNotify = [&](const std::string& path, FinderFileStatus s) {
            self->setBadgeAndNotifyFinder(path, s);
        };
        hooks.requestFolderStatus = [&](const std::string& path) {
            if (self->services_.notifications)
                self->services_.notifications->post(kFileIconNotification, path);
        };
        updateParentStatus(*self->services_.badges, hooks, folder, childStatus);
    }));
}

// Adds to the known roots or replaces an entry with the same text; roots absent from the list
// stay. A root whose reference can't be created is not stored, yet the text is forwarded unchanged
// with it.
void KQFinderHelper::setupSyncRoots(const std::string& text) {
    for (const auto& root : decodeRootList(text)) {
        auto folder = FolderReference::create(root);
        if (!folder)
            continue;
        std::lock_guard lock(mutex_);
        roots_[root] = Root{folder->text(), folder};
    }
    send(text, FinderMessageIdRoots);
}

void KQFinderHelper::completeMenu(const std::string& text) {
    auto menu = objWithJsonString(text);
    if (!menu || !menu->is_object())
        return;
    if (auto completed = stringWithJsonObj(addFolderFreeMenuItem(*menu, *services_.badges, services_.fillFreeTitle)))
        send(*completed, FinderMessageIdMenu);
}

void KQFinderHelper::clearSyncStatus() {
    std::map<std::string, Root> roots;
    {
        // Works on a copy, so that the lock is free during the resets and sends below.
        std::lock_guard lock(mutex_);
        roots = roots_;
    }
    for (const auto& [root, reference] : roots) {
        if (!reference.folder)
            continue;
        const std::string current = reference.folder->currentPath();
        // A root still in its place is reset with everything cached below it. If "/h/Drive" now
        // lies at "/h/Old", only "/h/Old" gets status 0.
        if (samePath(current, root))
            resetCachedPaths(
                [&](const std::string& cached) { return samePath(cached, root) || isInsideFolder(cached, root); });
        else
            setBadgeAndNotifyFinder(current, 0);
    }
    send("", FinderMessageIdRoots);
    {
        std::lock_guard lock(mutex_);
        roots_.clear();
    }
    // The cache goes last because the resets above take their paths from it.
    services_.badges->removeCacheList();
}

void KQFinderHelper::handleReceivedNotification(const std::string& name) {
    if (name != kRestartNotification)
        return;
    std::vector<std::string> roots;
    {
        std::lock_guard lock(mutex_);
        for (const auto& entry : roots_)
            roots.push_back(entry.first);
    }
    if (roots.empty())
        return;
    // Roots go out before the statuses. These are the values from the cache, not passed through
    // folderStatusPriority as in the single messages.
    send(encodeRootList(roots), FinderMessageIdRoots);
    nlohmann::json cache = nlohmann::json::object();
    for (const auto& [path, status] : services_.badges->cacheStatusInfo())
        cache[path] = status;
    if (auto text = stringWithJsonObj(cache))
        send(*text, FinderMessageIdStatusCache);
}

void KQFinderHelper::migrateDataAfterRenameFolder(const std::string& source, const std::string& destination) {
    if (source.empty() || destination.empty())
        return;
    // The loop needs its own copy, because setting a badge changes the cache it was read from.
    // Renaming "/d/A" to "/d/B" gives "/d/B/x" the status of "/d/A/x".
    const auto snapshot = services_.badges->cacheStatusInfo();
    for (const auto& [cached, status] : snapshot) {
        if (samePath(cached, source))
            continue;
        if (auto moved = migratedPath(cached, source, destination))
            setBadgeAndNotifyFinder(*moved, status);
    }
}

// Scans all roots because a lookup by key would miss a root spelled in another Unicode form.
bool KQFinderHelper::isSyncRoot(const std::string& path) const {
    std::lock_guard lock(mutex_);
    for (const auto& entry : roots_)
        if (samePath(entry.first, path))
            return true;
    return false;
}

std::map<std::string, std::string> KQFinderHelper::syncRootFolderInfo() const {
    std::lock_guard lock(mutex_);
    std::map<std::string, std::string> out;
    // Gives the reference text recorded at setup, not the folder's current path.
    for (const auto& [root, reference] : roots_)
        out[root] = reference.reference;
    return out;
}

bool KQFinderHelper::waitForParentWalks(std::chrono::milliseconds timeout) const {
    return operationQueue_->waitUntilAllOperationsAreFinished(timeout);
}

}  // namespace relay
