/*
 * Carries traffic both ways between the application and the file manager. Requests arrive as
 * notifications on deliveryQueue_; menu requests move on to notiHandleQueue_, while clicks and
 * icon requests are handled where they arrive. Messages to the relay go through one connection
 * that the first of them creates. A sent menu is also remembered, and a click runs its action only
 * if it matches a remembered menu and its paths lie in the sync root. mutex_ guards the connection
 * and the remembered menus.
 */
#include "app/finder/KQFinderSyncBridge.h"

#include <filesystem>

#include "app/core/KQPreferences.h"
#include "app/shared/core/KQQueueHelpers.h"
#include "app/finder/FinderSyncTool.h"
#include "app/finder/KQFinderMenuAction.h"
#include "app/finder/KQFinderMenuShow.h"
#include "app/shared/localfs/KQFinderExtensionHelper.h"
#include "app/log/KQLog.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/nodes/KQMergeFile.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/sync/tree/KQTreeNodeManger.h"
#include "finder-relay/RelayPaths.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Localization.h"
#include "platform/fs/FileManager.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/DistributedNotificationCenter.h"

namespace {

// These strings are keys of JSON exchanged with other programs and with the menu builder, so a
// change here has to be made on the other side as well.
constexpr const char* kPathKey = "KQFinderSyncPathKey";
constexpr const char* kStatusKey = "KQFinderSyncStatusKey";
constexpr const char* kMenuPathKey = "kFinderPathKey";
constexpr const char* kMenuItemsKey = "kFinderMenuItemInfoKey";
constexpr const char* kMenuActionKey = "kFinderMenuItemActionKey";
// Same number as FinderMenuActionCodeFileFree; rememberMenu adds it by hand.
constexpr int64_t kFreeUpSpaceAction = 1;
constexpr int64_t kAccessDeniedReason = 111;

// The relay is found relative to the bundle: resources in /Apps/X.app/Contents/Resources give
// /Apps/X.app/Contents as the base, to which the XPCServices path is added.
std::string bundleRelay() {
    const auto contents = platform::Localization::bundleResourcesDirectory().parent_path();
    return (contents / "XPCServices/PlexoDriveApp.XPCService.xpc/Contents/MacOS/PlexoDriveApp.XPCService").string();
}

}  // namespace

// Because the object is never deleted, its destructor does not run at exit, and late notifications
// still find a live bridge.
KQFinderSyncBridge& KQFinderSyncBridge::shareBridge() {
    static auto* bridge = new KQFinderSyncBridge(Settings{});  // lives until the process ends
    return *bridge;
}

// Fills each setting left empty with the application's own, so a caller can replace single parts.
// The settings parameter has been moved from by the time the queues are built, so the code reads
// settings_, which therefore has to stay declared before the queues.
KQFinderSyncBridge::KQFinderSyncBridge(Settings settings)
    : settings_(std::move(settings)),
      notiHandleQueue_(hCreateQueue("FinderExtension-NotiHandleQueue")),
      deliveryQueue_(settings_.deliveryQueue ? settings_.deliveryQueue
                                             : platform::Queue::create("FinderExtension-Notifications")) {
    if (settings_.relayExecutable.empty()) settings_.relayExecutable = bundleRelay();
    if (!settings_.notifications) settings_.notifications = &platform::DistributedNotificationCenter::shared();
    if (!settings_.isSyncEngineStopped)
        settings_.isSyncEngineStopped = [] { return KQCoreSyncController::sharedInstance().isSyncEngineStoped(); };
    if (!settings_.syncRootPath) settings_.syncRootPath = [] { return KQPreferences::getLocationSyncRootPath(); };
    if (!settings_.menuForPaths) settings_.menuForPaths = [](const std::string& text) { return KQFinderMenuShow::needShowMenu(text); };
    if (!settings_.runMenuAction)
        settings_.runMenuAction = [](const std::vector<std::string>& paths, int64_t action) {
            KQFinderMenuAction::doMenuActionWithPaths(paths, action);
        };
    for (const char* name : {kWillShowMenuNotification, kMenuClickedNotification, kFileIconNotification}) {
        // The handler holds its own reference to the alive flag, so the flag can still be read
        // after the bridge is destroyed. It must be tested before this is used.
        auto token = settings_.notifications->addObserver(
            std::string(name), std::nullopt, deliveryQueue_,
            [this, alive = alive_](const std::string& n, const std::optional<std::string>& object,
                                   const std::optional<nlohmann::json>&) {
                if (*alive) handleReceivedNotification(n, object);
            });
        // A zero token is not kept, so the destructor removes just the observers that were
        // registered.
        if (token) observers_.push_back(token);
    }
}

// The order matters. Observers go first so that no new notices are registered for, then the flag
// is cleared on the delivery queue, which stops later handlers from queuing menu work. Only then
// is the menu queue drained, and the connection closes last because a menu still being built may
// send through it or even create it.
KQFinderSyncBridge::~KQFinderSyncBridge() {
    for (auto token : observers_) settings_.notifications->removeObserver(token);
    // A notice already handed to the delivery queue finds the bridge gone.
    deliveryQueue_->sync([alive = alive_] { *alive = false; });
    deliveryQueue_->sync([] {});
    // Menu tasks capture a bare this and do not test the alive flag, so the destructor has to wait
    // for them here.
    notiHandleQueue_->sync([] {});
    if (auto c = connection()) c->invalidate();
}

// Null until the first message has been sent; asking for it does not start the relay.
std::shared_ptr<platform::Connection> KQFinderSyncBridge::connection() const {
    std::lock_guard lock(mutex_);
    return connection_;
}

// The lock is held during creation, so two threads sending their first message at once share one
// connection instead of making two.
std::shared_ptr<platform::Connection> KQFinderSyncBridge::finderHelper() {
    std::lock_guard lock(mutex_);
    if (connection_) return connection_;
    platform::ConnectionOptions options;
    options.location = settings_.location;
    options.server.executable = settings_.relayExecutable;
    options.launchExecutable = settings_.relayExecutable;
    options.launchArguments = settings_.relayArguments;
    options.reconnects = true;
    connection_ = platform::Connection::toService(kServiceName, options, platform::Queue::create("FinderExtension-Relay"));
    // An interruption is only logged. connection_ stays in place, and later messages use the same
    // object with its reconnects option set.
    connection_->setInterruptionHandler([] { KQLOG_WARN(kKQLogCategoryUserAction, "get remote proxy object failed"); });
    return connection_;
}

void KQFinderSyncBridge::sendMessage(const std::string& text, int32_t messageId) {
    finderHelper()->send(platform::Message::call(
        std::string(kSendMessageMethod), {platform::IpcValue::string(text), platform::IpcValue::integer(messageId)}));
}

// ---- what the file manager asks ----

void KQFinderSyncBridge::handleReceivedNotification(const std::string& name, const std::optional<std::string>& object) {
    // Names other than these three are ignored.
    if (name == kWillShowMenuNotification) {
        // Building a menu can take long, so it gets its own queue and does not hold up clicks and
        // icon requests. An absent object becomes an empty text.
        const std::string text = object.value_or("");
        notiHandleQueue_->async([this, text] { handleShowMenuContent(text); });
    } else if (name == kMenuClickedNotification) {
        menuItemClickedWithMessage(object);
    } else if (name == kFileIconNotification) {
        iconRequest(object);
    }
}

std::optional<nlohmann::json> KQFinderSyncBridge::menuItemInfoForPaths(const std::string& pathsText) {
    return settings_.menuForPaths(pathsText);
}

// The menu is remembered before it is sent. In the opposite order a quick click could arrive
// before its offer is stored and be refused.
void KQFinderSyncBridge::handleShowMenuContent(const std::string& pathsText) {
    auto menu = menuItemInfoForPaths(pathsText);
    if (menu) rememberMenu(pathsText, *menu);
    auto text = FinderSyncTool::stringWithJsonObj(menu);
    if (!text) return;
    sendMessage(*text, FinderMessageIdMenuContent);
}

// Collects the action numbers a later click may name. A menu with actions 0 and 12 gives {0, 12};
// if the selection is a single folder, 1 is added and the set is {0, 1, 12}. Entries without an
// integer action are passed over.
void KQFinderSyncBridge::rememberMenu(const std::string& pathsText, const nlohmann::json& menu) {
    OfferedMenu offer{pathsText, {}, std::chrono::steady_clock::now()};
    auto items = menu.find(kMenuItemsKey);
    if (items != menu.end() && items->is_array())
        for (const auto& item : *items)
            if (item.is_object() && item.contains(kMenuActionKey) && item[kMenuActionKey].is_number_integer())
                offer.actions.insert(item[kMenuActionKey].get<int64_t>());
    // The relay adds free up space for one folder with local content.
    auto paths = FinderSyncTool::objWithJsonString(pathsText);
    if (paths && paths->is_array() && paths->size() == 1 && (*paths)[0].is_string() &&
        platform::FileManager::isDirectory((*paths)[0].get<std::string>()))
        offer.actions.insert(kFreeUpSpaceAction);
    // Parsing and the directory check are done before the lock is taken, so other threads do not
    // wait on the disk. After the push the oldest offers are dropped: a 17th menu pushes out the
    // first.
    std::lock_guard lock(mutex_);
    offered_.push_back(std::move(offer));
    while (offered_.size() > kOfferedMenuCount) offered_.pop_front();
}

// Expired offers leave from the front, where the oldest are: one sent 601 seconds ago goes, one
// sent 599 seconds ago stays. The selection is matched by its exact text, so the same paths
// written with other spacing do not match.
bool KQFinderSyncBridge::wasOffered(const std::string& pathsText, int64_t action) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    while (!offered_.empty() && now - offered_.front().sentAt > kOfferedMenuLifetime) offered_.pop_front();
    // The search runs from the newest offer, and the first one with this text decides. An action
    // that only an older menu for the same selection contained is refused.
    for (auto it = offered_.rbegin(); it != offered_.rend(); ++it)
        if (it->pathsText == pathsText) return it->actions.count(action) > 0;
    return false;
}

// Accepts a path only if it is absolute, already in normal form and, with links resolved, inside
// the root. An empty root refuses everything, as does an error while resolving.
bool KQFinderSyncBridge::acceptablePath(const std::string& path, const std::string& root) const {
    namespace fs = std::filesystem;
    const fs::path p(path);
    if (root.empty() || !p.is_absolute() || path.find('\0') != std::string::npos) return false;
    // Refuses rather than repairs: /sync/a/../b normalizes to /sync/b, differs from the input and
    // is rejected.
    if (p.lexically_normal() != p) return false;
    std::error_code ec;
    // Resolves links in the part of the path that exists, so a deleted file can still be judged,
    // while a link inside the root that leads elsewhere is judged by its target. The root is
    // resolved the same way; otherwise a root reached through a link would not match its own
    // files.
    const auto real = fs::weakly_canonical(p, ec);
    if (ec) return false;
    const auto realRoot = fs::weakly_canonical(fs::path(root), ec);
    if (ec) return false;
    return relay::isInsideFolder(real.string(), realRoot.string());
}

// Checks the whole click before acting on it, and a failed check drops it without running
// anything. The paths field is itself JSON text inside the JSON message, hence the two parses; the
// offer is looked up with the unparsed text.
void KQFinderSyncBridge::menuItemClickedWithMessage(const std::optional<std::string>& message) {
    if (!message) return;
    auto click = FinderSyncTool::objWithJsonString(message);
    if (!click || !click->is_object()) return;
    auto pathsIt = click->find(kMenuPathKey);
    auto actionIt = click->find(kMenuActionKey);
    if (pathsIt == click->end() || !pathsIt->is_string() || actionIt == click->end() || !actionIt->is_number())
        return;
    const std::string pathsText = pathsIt->get<std::string>();
    // Reads the number as a double so that 3 and 3.0 both give action 3.
    const auto action = static_cast<int64_t>(actionIt->get<double>());
    if (!wasOffered(pathsText, action)) {
        KQLOG_WARN(kKQLogCategoryUserAction, "menu click refused: not offered (action {})", action);
        return;
    }
    auto parsed = FinderSyncTool::objWithJsonString(pathsText);
    if (!parsed || !parsed->is_array() || parsed->empty()) return;
    // Read once, so all paths of the click are measured against the same root.
    const std::string root = settings_.syncRootPath();
    std::vector<std::string> paths;
    for (const auto& p : *parsed) {
        if (!p.is_string() || !acceptablePath(p.get<std::string>(), root)) {
            KQLOG_WARN(kKQLogCategoryUserAction, "menu click refused: a path outside the sync root");
            // One refused path drops the entire selection. The action runs only after the loop, so
            // no part of it has been carried out yet.
            return;
        }
        paths.push_back(p.get<std::string>());
    }
    settings_.runMenuAction(paths, action);
}

// Here the notification's object is the plain path, not JSON. A path without a node in the tree
// gets no answer.
void KQFinderSyncBridge::iconRequest(const std::optional<std::string>& path) {
    if (!path) return;
    auto node = KQTreeNodeManger::getTreeNodeWithPath(*path);
    if (!node) return;
    auto file = std::dynamic_pointer_cast<KQMergeFile>(node);
    const bool locked = file && file->isLocked();
    auto parent = node->parent();
    // The sync root stands in when the node has no parent or the parent has no local path.
    std::string folder = settings_.syncRootPath();
    if (parent) folder = parent->getFullPath(KQMergeBase::kPathLocal).value_or(folder);
    if (auto db = KQSyncDataBaseMgr::shareManager().getDBMgr()) {
        // The failure is looked up for the containing folder, not for the item. If that folder was
        // denied access, the item is shown as failed, without its lock and link marks.
        auto failed = db->getFailItemByPath(folder);
        if (failed && failed->errCode() == kAccessDeniedReason) {
            node->setFileSyncState(2);
            KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(*path, FinderFileStatusFailed, false, false);
            return;
        }
    }
    KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(*path, node->getFinderIconState(), locked, node->isLink());
}

// ---- what the application tells ----

void KQFinderSyncBridge::setupSyncPath(const std::optional<std::string>& path) {
    // An absent path or one that is not on disk sends nothing, so the relay is not told of a new
    // root.
    if (!path || !platform::FileManager::exists(*path)) return;
    // A path holding "&" travels as a JSON array, so the relay does not split it.
    sendMessage(relay::encodeRootList({*path}), FinderMessageIdSyncRoots);
}

void KQFinderSyncBridge::updateSyncStatusWithSyncPath(const std::optional<std::string>& path, uint16_t syncStatus) {
    if (!path) return;
    auto text = FinderSyncTool::stringWithJsonObj(nlohmann::json{{kPathKey, *path}, {kStatusKey, syncStatus}});
    if (!text) return;
    sendMessage(*text, FinderMessageIdSyncStatus);
}

// Sends the status for the folder's contents, not for the folder itself, and each subfolder before
// what it holds. A folder that can't be read ends its loop quietly.
void KQFinderSyncBridge::updateSyncStatusWithFolderPath(const std::string& folder, uint16_t syncStatus) {
    if (settings_.isSyncEngineStopped()) return;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // Tested again for each entry, because a large tree takes time. A stop inside a subfolder
        // returns from that level only, and the outer levels then see it at their next entry.
        if (settings_.isSyncEngineStopped()) return;
        const std::string entry = it->path().string();
        updateSyncStatusWithSyncPath(entry, syncStatus);
        std::error_code typeError;
        // symlink_status does not follow links, so a linked folder gets a status but is not
        // entered. Following it could leave the tree or loop forever.
        if (it->symlink_status(typeError).type() == std::filesystem::file_type::directory)
            updateSyncStatusWithFolderPath(entry, syncStatus);
    }
}

void KQFinderSyncBridge::migrateDataAfterRenameFolder(const std::string& source, const std::string& destination) {
    // Uses its own relay method with two strings, over the same connection as the text messages.
    finderHelper()->send(platform::Message::call(
        std::string(kMigrateMethod), {platform::IpcValue::string(source), platform::IpcValue::string(destination)}));
}

void KQFinderSyncBridge::clearFinderSyncStatus() { sendMessage(kClearText, FinderMessageIdClearSyncStatus); }
