/*
 * Carries out the commands of the file manager's context menu on the selected paths.
 * doMenuActionWithPaths first applies the account and IP checks and then picks a handler by action
 * number. The handlers find tree nodes by path and then queue sync jobs, open a web page for the
 * resource key, or ask the service for a change. Such changes reach the node and its stored data
 * after the service has agreed. Lock and cancel-share requests block for a bounded time, while the
 * share-link ones go on in callbacks. The presenters, shared under gMutex, supply windows, browser
 * and clipboard.
 */
#include "app/shared/core/MainThreadWait.h"
#include "app/finder/KQFinderMenuAction.h"

#include <QClipboard>
#include <QGuiApplication>

#include <filesystem>
#include <future>
#include <mutex>

#include "app/api/KQNetwork.h"
#include "app/core/KQCommonTool.h"
#include "app/core/KQDevice.h"
#include "app/core/KQPreferences.h"
#include "app/shared/core/AppHooks.h"
#include "app/facade/KQServerDataModel.h"
#include "app/finder/KQFinderMenuShow.h"
#include "app/finder/KQFolderIconManager.h"
#include "app/localfs/KQSharePropertyHelper.h"
#include "app/shared/localfs/KQFinderExtensionHelper.h"
#include "app/log/KQLog.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/sync/tree/KQCommonToolTree.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/sync/tree/ApplyServerSupport.h"
#include "app/nodes/KQFileSharedProperty.h"
#include "app/nodes/KQMergeFile.h"
#include "app/nodes/KQMergeFolder.h"
#include "app/sync/tree/KQTreeNodeManger.h"
#include "app/transport/HostTable.h"
#include "app/transport/KQCommonData.h"
#include "app/transport/KQErrorCodeInfo.h"
#include "app/transport/KQResourceConfig.h"
#include "app/transport/KQUserInfo.h"
#include "app/ui/documents/KQDocumentController.h"
#include "app/ui/notices/KQAlertManager.h"
#include "app/ui/notices/KQUserNotificationManager.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/fs/FileManager.h"
#include "platform/system/Workspace.h"

namespace {

using Paths = std::vector<std::string>;
using Setting = KQMergeBase::LinkSetting;

// Lock requests answer with one of these or with a failure code from KQErrorCodeInfo, so callers
// test for kLocked and treat any other value as a failure.
constexpr KQSyncFailCode kLocked = 0;
constexpr KQSyncFailCode kNotLocked = 1;
constexpr int64_t kPublicLink = 2;
constexpr int64_t kOfficeLink = 0;
constexpr auto kNotificationLifetime = std::chrono::milliseconds(2500);

std::mutex gMutex;
KQFinderMenuAction::Presenters gPresenters;

// Hands out a copy, so a presenter is called with the mutex free. It can then call setPresenters
// itself without locking up, and a replacement during the call does not destroy the function that
// is running.
KQFinderMenuAction::Presenters presenters() {
    std::lock_guard lock(gMutex);
    return gPresenters;
}

const bool gShareLinkHook = AppHooks::add("finder menu share-link window", [] { return bool(presenters().showShareLink); });
const bool gHistoryHook = AppHooks::add("finder menu history window", [] { return bool(presenters().fileHistoryOpened); });

std::string L(const std::string& key) { return platform::Localization::main().localizedString(key); }

void alert(const std::string& messageKey, std::function<void()> block = {}) {
    KQAlertManager::shared().showAlertWithTitle("", L(messageKey), L("OK"), std::move(block));
}

std::shared_ptr<KQMergeBase> nodeAt(const std::string& path) { return KQTreeNodeManger::getTreeNodeWithPath(path); }
std::shared_ptr<KQMergeFile> fileAt(const std::string& path) {
    return std::dynamic_pointer_cast<KQMergeFile>(nodeAt(path));
}

void openAddress(const std::string& url) {
    if (auto open = presenters().openWebPage) open(url);
    else platform::Workspace::openURL(url);
}

void openPage(const std::string& pathAndQuery) { openAddress(KQFinderMenuAction::webPage(pathAndQuery)); }

// Directories go out with a closing slash. Each path is copied in the loop because of that change,
// and gets a job of its own.
void syncJobs(const Paths& paths, int64_t action) {
    for (auto path : paths) {
        if (platform::FileManager::isDirectory(path) && (path.empty() || path.back() != '/')) path += "/";
        KQCoreSyncController::finderMenuTask(path, action);
    }
}

// The one node of a one-path selection, of the wanted kind (folder, file or either).
std::shared_ptr<KQMergeBase> single(const Paths& paths, std::optional<bool> folder) {
    if (paths.size() != 1) return nullptr;
    auto node = nodeAt(paths[0]);
    if (!node || (folder && node->isDir() != *folder)) return nullptr;
    return node;
}

// None means that the time ran out. Callers share the promise with the request's callbacks, so an
// answer that comes later still finds it alive and is merely not read.
template <class T>
std::optional<T> waitFor(std::future<T>& answer) {
    // The service's answers come on the network's own threads; the wait is bounded.
    MainThreadWait::check();
    if (answer.wait_for(KQFinderMenuShow::kSettingsTimeout) != std::future_status::ready) return std::nullopt;
    return answer.get();
}

}  // namespace

void KQFinderMenuAction::setPresenters(Presenters p) {
    std::lock_guard lock(gMutex);
    gPresenters = std::move(p);
}

// Percent-encodes each byte outside letters, digits and "-._~", so that a key cannot break the
// path or query it is put into: "a/b" becomes "a%2Fb". The bytes are read as unsigned, since a
// negative char would give a wrong index into hex. In UTF-8 an accented letter with the bytes C3
// A9 becomes "%C3%A9".
std::string KQFinderMenuAction::encodeKey(const std::string& key) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : key) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string KQFinderMenuAction::webPage(const std::string& pathAndQuery) {
    return HostTable::baseURL(HostTable::kDriveWeb) + pathAndQuery;
}

void KQFinderMenuAction::doMenuActionWithPaths(const Paths& paths, int64_t action) {
    if (paths.empty()) return;
    KQServerDataModel::loadUsePrivateFolder();
    auto& user = KQUserInfo::singleUserInfo();
    const std::string& first = paths[0];
    // Without a private folder, a selection in "My Drive.localized" is refused, and one in "Shared
    // folder.localized" passes only if the service lists a matching shared folder. The first path
    // decides for the selection. Paths in neither folder go on.
    if (!user.isUserivatefolder()) {
        auto refuse = [] {
            KQAlertManager::shared().showAlertWithTitle(KQDevice::sharedDevice().productName(), L("exp.history.share.nonexistdelete"),
                                                        L("OK"),
                                                        [] { KQCoreSyncController::sharedInstance().removePrivateFolder(); });
        };
        if (first.find("Shared folder.localized") != std::string::npos) {
            bool shared = false;
            if (auto all = KQServerDataModel::getShareFolderAllFiles(); all && all->is_array())
                for (const auto& folder : *all) {
                    if (!folder.is_object() || !folder.contains("resourcePath") || !folder["resourcePath"].is_string())
                        continue;
                    std::string resourcePath = folder["resourcePath"].get<std::string>();
                    // A listed "/Team/" has to match a selection ending in "/Team" without the
                    // closing slash. A listed "/" shrinks to an empty text, which find would
                    // report in any path, hence the second test for empty.
                    if (!resourcePath.empty() && resourcePath.back() == '/') resourcePath.pop_back();
                    if (!resourcePath.empty() && first.find(resourcePath) != std::string::npos) shared = true;
                }
            if (!shared) {
                refuse();
                return;
            }
        } else if (first.find("My Drive.localized") != std::string::npos) {
            refuse();
            return;
        }
    }
    // The action is dropped here, and observers get the address, or an empty text when it is not
    // known.
    if (user.isIpRestrict()) {
        platform::UserInfo info;
        info["ip"] = platform::Value(user.currentIp().value_or(""));
        platform::NotificationCenter::defaultCenter().post(kIpRestrictNotification, nullptr, info);
        return;
    }
    // Several numbers share a handler: 5, 7 and 8 open the permission page, 11 and 12 the member
    // page. A number without a case does nothing.
    switch (action) {
    case 0: doFileStore(paths); break;
    case 1: doFileFree(paths); break;
    case 2: gotoLockInfoPage(paths); break;
    case 3: lockFile(paths); break;
    case 4: sendEmail(paths); break;
    case 5:
    case 7:
    case 8: gotoPermissionSetPage(paths); break;
    case 11:
    case 12: gotoShareMemeberManagePage(paths); break;
    case 13: gotoRestoreVersionPage(paths); break;
    case 14: openWithViewer(paths); break;
    case 16: shareLinkManage(paths); break;
    case 17: shareLinkShare(paths); break;
    case 18: gotoLinkHistoryPage(paths); break;
    case 19: doFileStoreToCache(paths); break;
    case 20: doResynchronize(paths); break;
    case 21: showFileHistory(paths); break;
    case 9: removeShare(paths); break;
    case 10: cancelShare(paths); break;
    case 6: relievePermission(paths); break;
    default: break;  // 6 is offered by no menu
    }
}

void KQFinderMenuAction::doFileStore(const Paths& paths) { syncJobs(paths, 0); }
void KQFinderMenuAction::doFileFree(const Paths& paths) { syncJobs(paths, 1); }
void KQFinderMenuAction::doFileStoreToCache(const Paths& paths) { syncJobs(paths, 19); }
void KQFinderMenuAction::doResynchronize(const Paths& paths) { syncJobs(paths, 20); }

// Locks the files one after another, each request waiting for its answer before the next starts.
// Too large a selection is refused as a whole; files already locked cause one alert, and the
// others are still tried.
void KQFinderMenuAction::lockFile(const Paths& paths) {
    if (paths.size() > kMaxSelection) {
        alert("file lock fail limit 10 files");
        return;
    }
    Paths rest;
    bool alreadyLocked = false;
    for (const auto& p : paths) {
        auto file = fileAt(p);
        if (file && file->isLocked()) alreadyLocked = true;
        else rest.push_back(p);
    }
    if (alreadyLocked) alert("file lock fail already locked");
    for (const auto& p : rest) {
        // Looked up again since earlier requests in this loop may have waited a while, and the
        // node may be gone or locked by now. Paths without a file node also got into rest and are
        // skipped here.
        auto file = fileAt(p);
        if (!file || file->isLocked()) continue;
        if (lockServerFile(file->resourceKey(), file->getRelativePath()) != kLocked) continue;
        // The flag changes after the service has confirmed, and before the icon message and the
        // database, which both take the state from the file.
        file->setIsLocked(true);
        KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(p, file->getFinderIconState(), file->isLocked(),
                                                               file->isLink());
        KQSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(file);
    }
}

KQSyncFailCode KQFinderMenuAction::lockServerFile(const std::string& resourceKey, const std::string& path) {
    if (resourceKey.empty()) return kNotLocked;
    auto answer = std::make_shared<std::promise<KQSyncFailCode>>();
    auto result = answer->get_future();
    KQNetwork::lockFileWithResourceLocation(
        KQResourceConfig::resourceLocationForPath(path), resourceKey,
        [answer](const std::optional<KQNetwork::Dictionary>& dictionary) {
            // An answer counts as locked unless one of these keys says otherwise. They are read in
            // this order and the last one present as a boolean wins: "success" true with
            // "isLocked" false gives kNotLocked.
            bool locked = dictionary.has_value();
            if (dictionary)
                for (const char* key : {"result", "success", "isLocked"})
                    if (auto it = dictionary->find(key); it != dictionary->end() && it->second.isBool())
                        locked = it->second.asBool().value_or(false);
            answer->set_value(locked ? kLocked : kNotLocked);
        },
        [answer, path](const platform::Error& error) {
            const platform::Error* underlying = error.underlying() ? error.underlying() : &error;
            KQLOG_ERROR(kKQLogCategoryApiResult, "lock file failed!\npath: {}\nerror :{}", path, underlying->description());
            answer->set_value(KQErrorCodeInfo::returnSyncFailCodeBasedError(underlying, true));
        });
    // A timeout counts as not locked, so lockFile leaves the file's local state alone, even if the
    // service finishes the lock later.
    return waitFor(result).value_or(kNotLocked);
}

// Takes up just the locked files that have a key and joins their encoded keys with "%7C", the
// encoded "|": keys a and b give "a%7Cb". None when no such file is left, which gotoLockInfoPage
// reports as already unlocked.
std::optional<std::string> KQMakeUrl::makeLockInfoUrl(const Paths& paths) {
    std::string keys;
    for (const auto& p : paths) {
        auto file = fileAt(p);
        if (!file || !file->isLocked() || file->resourceKey().empty()) continue;
        if (!keys.empty()) keys += "%7C";
        keys += KQFinderMenuAction::encodeKey(file->resourceKey());
    }
    if (keys.empty()) return std::nullopt;
    return KQFinderMenuAction::webPage("/forward?cmd=shortcut&page=lockInfo/" + keys);
}

std::optional<std::string> KQMakeUrl::makeSendEmailUrl(const Paths& paths) {
    std::string query;
    for (const auto& p : paths)
        if (auto file = fileAt(p)) query += "&key=" + KQFinderMenuAction::encodeKey(file->resourceKey());
    if (query.empty()) return std::nullopt;
    // Each key was added with a leading "&", so the first character is cut off: "&key=a&key=b"
    // becomes "key=a&key=b".
    return KQFinderMenuAction::webPage("/passToMail?" + query.substr(1));
}

void KQFinderMenuAction::gotoLockInfoPage(const Paths& paths) {
    if (paths.size() > kMaxSelection) {
        alert("IDS_NOTICE_10files");
        return;
    }
    auto url = KQMakeUrl::makeLockInfoUrl(paths);
    if (!url) alert("file lock fail already unlocked");
    else openAddress(*url);
}

// Sorts out files with a virus mark, files whose name the server forbids and files in sync state
// 2; the last kind is dropped without a notice. Paths with no file node stay in rest and are
// passed over by makeSendEmailUrl.
void KQFinderMenuAction::sendEmail(const Paths& paths) {
    if (paths.size() > kMaxSelection) {
        alert("IDS_NOTICE_10files");
        return;
    }
    Paths rest;
    bool virus = false, restricted = false;
    for (const auto& p : paths) {
        auto file = fileAt(p);
        if (file) {
            if (file->virusType() != 0) {
                virus = true;
                continue;
            }
            if (KQCommonToolTree::isFileForbidByServer(std::filesystem::path(p).filename().string())) {
                restricted = true;
                continue;
            }
            if (file->fileSyncState() == 2) continue;
        }
        rest.push_back(p);
    }
    if (rest.empty()) return;
    // Holds its own copy of rest, because the alert may call it after this method has returned.
    auto sending = [rest] {
        if (auto url = KQMakeUrl::makeSendEmailUrl(rest)) openAddress(*url);
    };
    // One alert at most: the notice on restricted files goes before that on infected ones, and the
    // mail page opens from its callback.
    if (restricted) alert("finder_menu_alert_restricted2", sending);
    else if (virus) alert("finder_menu_alert_maliciousfile4", sending);
    else sending();
}

void KQFinderMenuAction::gotoPermissionSetPage(const Paths& paths) {
    if (auto node = single(paths, true)) openPage("/forward?cmd=shortcut&page=permission/" + encodeKey(node->resourceKey()));
}

void KQFinderMenuAction::gotoShareMemeberManagePage(const Paths& paths) {
    if (auto node = single(paths, true))
        openPage("/forward?cmd=shortcut&page=shareManage/" + encodeKey(node->resourceKey()));
}

void KQFinderMenuAction::gotoRestoreVersionPage(const Paths& paths) {
    auto node = single(paths, false);
    if (!node) return;
    auto file = std::dynamic_pointer_cast<KQMergeFile>(node);
    if (file && file->isLocked()) {
        alert("file lock fail revision");
        return;
    }
    openPage("/forward?cmd=shortcut&page=version/" + encodeKey(node->resourceKey()));
}

void KQFinderMenuAction::gotoLinkHistoryPage(const Paths& paths) {
    if (auto node = single(paths, std::nullopt))
        openPage("/forward?cmd=shortcut&page=linkHistory/" + encodeKey(node->resourceKey()));
}

void KQFinderMenuAction::openWithViewer(const Paths& paths) {
    for (const auto& p : paths)
        if (auto node = nodeAt(p)) openPage("/forward?cmd=shortcut&page=documentViewer/" + encodeKey(node->resourceKey()));
}

void KQFinderMenuAction::shareLinkManage(const Paths& paths) {
    if (paths.size() == 1) showShareLinkWindowWithPath(paths[0], true);
}

void KQFinderMenuAction::showShareLinkWindowWithPath(const std::string& path, bool isManageLink) {
    auto node = nodeAt(path);
    if (!node) return;
    const std::string key = node->resourceKey();
    KQNetwork::getShareLinkWithFileId(
        key, KQResourceConfig::resourceLocationForResourceKey(key, path),
        [path, isManageLink](const std::optional<KQNetwork::Dictionary>& answer) {
            if (answer) showShareLinkWindowWithData(apply_server::toJson(*answer), path, isManageLink);
        },
        [key](const platform::Error& error) {
            KQLOG_ERROR(kKQLogCategoryApiResult, "getSharelink failed with resourceKey: {}, error: {}", key,
                        error.description());
            KQAlertManager::showErrorAlertForShareLinkRequest(error, nullptr);
        });
}

void KQFinderMenuAction::shareLinkShare(const Paths& paths) {
    if (paths.size() == 1) shareLinkCreateWithPath(paths[0]);
}

// Only 0 is an office link; kPublicLink, 2, and any other number give "PUBLIC".
std::string KQFinderMenuAction::shareLinkTypeStringValueWithType(int64_t type) { return type == 0 ? "OFFICE" : "PUBLIC"; }

// Picks link type and validity from the settings in force, asks the service for a link and, once
// it is there, updates node, icon and window. Returns before the answer is in.
void KQFinderMenuAction::shareLinkCreateWithPath(const std::string& path) {
    auto node = nodeAt(path);
    if (!node) return;
    const int kind = KQCommonTool::judgeTypeFolder(path, KQPreferences::getLocationSyncRootPath());
    int64_t type = kPublicLink;
    auto on = [](const std::shared_ptr<KQMergeBase>& n, Setting s) { return n->linkSetting(s).value_or(0) != 0; };
    if (kind == 0 || kind == 1) {
        // The node's own settings decide here: an office link is made when office is on and share
        // is off. Every other combination gives a public link.
        if (on(node, Setting::useOfficeLink)) type = on(node, Setting::useShareLink) ? kPublicLink : kOfficeLink;
    } else if (kind == 2 || kind == 3) {
        std::filesystem::path at(path);
        // The settings of a group drive are read from the folder that carries the groupId, so the
        // loop climbs from the node until it finds it. From "/a/b/c" it tries "/a/b/c", "/a/b" and
        // "/a", and stops before "/", which has one component. A step that is missing in the tree
        // or not on the server ends the whole command.
        while (std::distance(at.begin(), at.end()) >= 2) {
            auto n = nodeAt(at.string());
            if (!n || !n->isExist(KQMergeBase::kPositionServer)) return;
            auto ext = n->extension();
            if (ext && ext->groupId()) {
                const bool office = on(n, Setting::isOfficeLinkAvailable);
                const bool share = on(n, Setting::isShareLinkAvailable);
                type = !office || share ? kPublicLink : kOfficeLink;
                // Copied to the node because the validity below is read from there.
                node->setLinkSetting(Setting::maxLinkExpiredDays, n->linkSetting(Setting::maxLinkExpiredDays));
                break;
            }
            at = at.parent_path();
        }
    }
    const int64_t maxDays = node->linkSetting(Setting::maxLinkExpiredDays).value_or(0);
    // An unset limit reads as 0 and, like -1, gives a validity of -1. Any other limit, for example
    // 30, gives 7.
    const int64_t validity = maxDays == 0 || maxDays == -1 ? -1 : 7;
    const std::string key = node->resourceKey();
    KQNetwork::createShareLinkWithFileId(
        key, shareLinkTypeStringValueWithType(type), validity, KQResourceConfig::resourceLocationForResourceKey(key, path),
        [node, path](const std::optional<KQNetwork::Dictionary>& answer) {
            if (!answer) return;
            const auto json = apply_server::toJson(*answer);
            // A copy is changed and then set in one go, so whoever still holds the old property
            // sees no half-made change, and a member share already stored is kept.
            auto property = node->sharePropery() ? std::make_shared<KQFileSharedProperty>(*node->sharePropery())
                                                 : std::make_shared<KQFileSharedProperty>();
            property->setLinkShare(KQFileLinkShare::initWithDictionary(json));
            node->setSharePropery(property);
            KQSharePropertyHelper::saveSharePropertyToPath(path, property.get());
            auto file = std::dynamic_pointer_cast<KQMergeFile>(node);
            KQFinderExtensionHelper::sendMessageToUpdateFinderIcon(path, node->getFinderIconState(),
                                                                   file && file->isLocked(), true);
            showShareLinkWindowWithData(json, path, false);
        },
        [key, path](const platform::Error& error) {
            KQLOG_ERROR(kKQLogCategoryApiResult, "createSharelink failed with resourceKey: {}, error: {}", key,
                        error.description());
            KQAlertManager::showErrorAlertForShareLinkRequest(error, [path] { KQFinderMenuShow::shareLinkMenu(path, true); });
        });
}

// Answers arrive on the network's threads, windows belong on the main one. The presenter is copied
// into the queued call, and without one nothing is shown.
void KQFinderMenuAction::showShareLinkWindowWithData(const std::optional<nlohmann::json>& data, const std::string& path,
                                                     bool isManageLink) {
    if (!data) return;
    auto show = presenters().showShareLink;
    if (!show) return;
    platform::Queue::main()->async([show, answer = *data, path, isManageLink] { show(answer, path, isManageLink); });
}

void KQFinderMenuAction::showFileHistory(const Paths& paths) {
    if (paths.empty()) return;
    auto node = nodeAt(paths[0]);
    if (!node) return;
    KQDocumentController::openDocumentWithType(kFileHistoryDocumentType, true);
    if (auto opened = presenters().fileHistoryOpened) opened(node);
}

// Clipboard and notification are handled on the main thread, and the call returns after both. On
// the main thread the steps run directly, since waiting there for the main queue would never end.
void KQFinderMenuAction::copyLinkAndShowNotificationWithShareLink(const std::string& link, const std::string& path) {
    auto steps = [link, path] {
        if (auto write = presenters().writeClipboard) {
            write(link);
        } else if (auto* clipboard = QGuiApplication::clipboard()) {
            clipboard->clear();
            clipboard->setText(QString::fromStdString(link));
        }
        const std::string name = std::filesystem::path(path).filename().string();
        std::string text = L("mount_link_message_copy2");
        if (auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, name);
        const std::string id =
            KQUserNotificationManager::defaultCenter().deliverMessageWithTitle(std::optional<std::string>(L("mount_link_message_copy1")), text);
        // The id ties the delivered notification to its removal after kNotificationLifetime, 2.5
        // seconds later.
        platform::Queue::main()->after(kNotificationLifetime, [id] {
            KQUserNotificationManager::defaultCenter().removeDeliveredNotification(id);
        });
    };
    if (platform::Queue::isMainThread()) steps();
    else platform::Queue::main()->sync(steps);
}

// Replaces the first "%@" alone: a text "Remove %@?" with the value "Docs" gives "Remove Docs?". A
// text without the mark stays as it is.
static std::string formatted(const std::string& key, const std::string& value) {
    std::string text = L(key);
    if (auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, value);
    return text;
}

// The question shows the share's name from the registry, or the folder's own name if it has none.
// Unlike the two commands below, the handler runs right in the button's callback, because
// doRemoveShareHandle sends its request without waiting.
void KQFinderMenuAction::removeShare(const Paths& paths) {
    auto node = single(paths, true);
    if (!node) return;
    const std::string path = paths[0];
    const std::string name = std::filesystem::path(path).filename().string();
    const std::string shown = KQCommonData::sharedInstance().getShareNameWithShareNameAndID(name).value_or(name);
    KQAlertManager::shared().showAlertWithTwoButtonWithTitle(
        KQDevice::sharedDevice().productName(), formatted("finder_menu_alert_removeshare", shown),
        L("IDS_SHLEXT_SUBMENU_SHARE_RECEIVED_CANCEL"), L("finder_menu_alert_no"),
        [node, path] { doRemoveShareHandle(node, path); }, nullptr);
}

void KQFinderMenuAction::doRemoveShareHandle(const std::shared_ptr<KQMergeBase>& node, const std::string& path) {
    if (node->resourceKey().empty()) return;
    auto property = node->sharePropery();
    const std::string shareNo =
        property && property->memberShare() ? property->memberShare()->sharedFolderId().value_or("") : "";
    const int64_t job = node->syncJob();
    KQNetwork::removeShareFolderWithShareNo(
        shareNo, KQResourceConfig::resourceLocationForPath(path), [](bool) {},
        [job](const platform::Error& error) {
            KQErrorCodeInfo::showFailedAlert(error.underlying() ? error.underlying() : &error, job);
        });
}

void KQFinderMenuAction::cancelShare(const Paths& paths) {
    auto node = single(paths, true);
    if (!node) return;
    const std::string path = paths[0];
    KQAlertManager::shared().showAlertWithTwoButtonWithTitle(
        KQDevice::sharedDevice().productName(),
        formatted("finder_menu_alert_cancelshare", std::filesystem::path(path).filename().string()), L("SYNC_alert_ok"),
        L("SYNC_alert_cancel"),
        // The button runs on the main thread; the request waits for the service elsewhere.
        [node, path] { platform::Queue::global()->async([node, path] { doCancelShareHandle(node, path); }); }, nullptr);
}

void KQFinderMenuAction::relievePermission(const Paths& paths) {
    auto node = single(paths, true);
    if (!node) return;
    const std::string path = paths[0];
    const std::string name = std::filesystem::path(path).filename().string();
    KQAlertManager::shared().showAlertWithTwoButtonWithTitle(
        formatted("finder_menu_alert_removeauth_title", name), formatted("finder_menu_alert_removeauth_description", name),
        L("finder_menu_alert_yes"), L("finder_menu_alert_no"),
        // The button runs on the main thread; the request waits for the service elsewhere.
        [node, path] { platform::Queue::global()->async([node, path] { doRelievePermissionHandle(node, path); }); },
        nullptr);
}

// Works for folders in group or public drives whose member share names both a permission and an
// owner; for others no request is sent. The service is asked first, so a refusal leaves node and
// stored property as they were.
void KQFinderMenuAction::doRelievePermissionHandle(const std::shared_ptr<KQMergeBase>& node, const std::string& path) {
    auto property = node->sharePropery();
    std::optional<KQFileMemberShare> member;
    if (property) member = property->memberShare();
    if (!member || !member->permissionId() || !member->ownerId()) return;
    if (node->syncType() != kKQSyncTargetGroup && node->syncType() != kKQSyncTargetPublic) return;
    if (!KQServerDataModel::relievePermissionWithPermissionId(*member->permissionId(), *member->ownerId(),
                                                              node->getRelativePath()))
        return;
    KQFolderIconManager::setIconToDefaultWithNode(node);
    auto changed = std::make_shared<KQFileSharedProperty>(*property);
    changed->setMemberShare(std::nullopt);
    node->setSharePropery(changed);
    auto extension = node->extension() ? std::make_shared<KQMergeExtension>(*node->extension())
                                       : std::make_shared<KQMergeExtension>();
    // Share type and number are derived from the property, so this has to follow the removal of
    // the member share. Otherwise the extension would keep describing the old share.
    extension->loadShareTypeWithProperty(changed.get());
    extension->setShareNo(extension->loadShareNoWithShareProperty(changed.get(), true));
    node->setExtension(extension);
    KQSharePropertyHelper::saveSharePropertyToPath(path, changed.get());
}

// Blocks until the answer or the timeout. False covers an error, a refusal and a timeout alike, so
// after a timeout the service may still end the share.
bool KQFinderMenuAction::cancelShareWithFileId(const std::string& resourceKey) {
    auto answer = std::make_shared<std::promise<bool>>();
    auto result = answer->get_future();
    KQNetwork::cancelShareFolderWithFileId(
        resourceKey, [answer](bool done) { answer->set_value(done); },
        [answer](const platform::Error&) { answer->set_value(false); });
    return waitFor(result).value_or(false);
}

void KQFinderMenuAction::doCancelShareHandle(const std::shared_ptr<KQMergeBase>& node, const std::string& path) {
    if (!cancelShareWithFileId(node->resourceKey())) {
        KQAlertManager::showCancelShareFailAlert();
        return;
    }
    // Looked up afresh, as the tree may have changed during the wait. If the folder is gone, there
    // is nothing local left to update.
    auto folder = std::dynamic_pointer_cast<KQMergeFolder>(nodeAt(path));
    if (!folder) return;
    folder->setIsMySharedRootFolder(false);
    KQFolderIconManager::setIconToDefaultWithNode(folder);
    // The copy keeps a link share that the folder has; just the member share is cleared before it
    // is set and saved.
    auto property = folder->sharePropery() ? std::make_shared<KQFileSharedProperty>(*folder->sharePropery())
                                           : std::make_shared<KQFileSharedProperty>();
    property->setMemberShare(std::nullopt);
    folder->setSharePropery(property);
    KQSharePropertyHelper::saveSharePropertyToPath(path, property.get());
}
