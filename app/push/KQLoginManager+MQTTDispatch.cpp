// Dispatch of push messages (the message half of the push session).
#include "app/core/KQDevice.h"
#include "app/core/KQFilePath.h"
#include "app/shared/core/KQQueueHelpers.h"
#include "app/core/KQPreferences.h"
#include "app/log/KQLog.h"
#include "app/logging/ZPLManager.h"
#include "app/push/KQLoginManager+MQTT.h"
#include "app/push/KQServerNotifyAdapter.h"
#include "app/push/PushPath.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/sync/engine/KQCoreSyncController.h"
#include "app/transport/KQCommonData.h"
#include "app/transport/KQUserInfo.h"
#include "app/ui/notices/KQNoticeManager.h"
#include "app/ui/notices/KQToastManager.h"
#include "platform/foundation/Localization.h"
#include "platform/text/Normalization.h"

#include <iostream>

namespace {

// Compared as literal text inside the paths of the config rows, so it must match what is stored
// there character for character.
constexpr const char* kFileEntryMarker = "<not in folder's files>";

// The flag is passed on unchanged to cmsDisconnectedWithErrorDescription() together with the
// localized text.
struct KickoutRow {
    const char* reason;
    const char* textKey;
    bool showOnFirstPage;
};
constexpr KickoutRow kKickoutRows[] = {
    {"KICKOUT_BY_USER", "IDS_KICKOUT", false},
    {"CHANGE_PERMISSION", "IDS_KICKOUT_ADMIN", true},
    {"CHANGE_ACCOUNT", "alert_kickout_change_account", true},
    {"CHANGE_PASSWORD", "alert _CHANGE_PASSWORD", false},
};
// Used when the message carries no reason or one that the table doesn't list.
constexpr KickoutRow kKickoutUnknown{"", "IDS_UNKNOWN_ERROR", true};

// A missing list contains nothing; callers that read "no list" as "everyone" must test for that
// first, as isNeedIgnoreMqttNoti() does.
bool contains(const OptionalTextList& list, const std::string& value) {
    if (!list) return false;
    for (const auto& v : *list)
        if (v == value) return true;
    return false;
}

// Last component after one leading and one trailing "/" are removed.
std::string nameOf(const std::string& t) {
    std::string s = t;
    if (!s.empty() && s.front() == '/') s.erase(s.begin());
    // Tested again because the erase above may have emptied the string: "/" is already "" here,
    // while "/a/b/" is "a/b/" and ends up as "b".
    if (!s.empty() && s.back() == '/') s.pop_back();
    return push_path::lastComponent(s);
}

std::string removeAll(std::string s, const std::string& part) {
    // Each search starts from the beginning, so a match formed by an earlier erase goes too:
    // taking "ab" out of "aabb" leaves "ab" and then "". The part must not be empty, since an
    // empty one is found forever.
    for (size_t p; (p = s.find(part)) != std::string::npos;) s.erase(p, part.size());
    return s;
}

}  // namespace

const std::shared_ptr<platform::Queue>& KQLoginManagerMQTT::resourceQueue() {
    // Created on first use and then shared by all callers, which is what keeps drive changes in
    // one line, handled in the order they arrived.
    static const std::shared_ptr<platform::Queue> queue = hCreateQueue(kResourceQueueLabel);
    return queue;
}

void KQLoginManagerMQTT::mqttDidReceive(KQMQTTManager&, KQMqttMessage message, const std::string& topic) {
    KQLogLocal(kKQLogCategoryMqttMessage, message.jsonString());
    // Set while the message is still ours to change. The sync type and child root are later looked
    // up by this topic.
    message.setTopic(topic);
    // Under an IP restriction the message is logged and then dropped, kick-outs and auto-login
    // changes included. Notices take the other callback and are not held back here.
    if (KQUserInfo::singleUserInfo().isIpRestrict()) return;
    handleMqttMessage(std::make_shared<const KQMqttMessage>(std::move(message)));
}

void KQLoginManagerMQTT::mqttDidReceiveNotice(KQMQTTManager&, const KQMqttNoticeMessage&, const std::string&) {
    KQLogInfo(kKQLogCategoryNotice, "received mqtt notice notification");
    // The notice's content is not read; its arrival only triggers a fresh fetch of the list.
    KQNoticeManager::shareNoticeManager().requestNoticeList();
}

void KQLoginManagerMQTT::handleMqttMessage(const std::shared_ptr<const KQMqttMessage>& message) {
    // Actions 16, 17 and 18 are handled at once on the calling thread and 99 is only logged. Any
    // other number counts as a drive change and goes to the queue.
    switch (message->messageAction()) {
    case 16:
        handleKickoutMessage(*message);
        KQLOG_WARN(kKQLogCategoryMqttMessage, "received kick out noti:\n{}", message->jsonString());
        break;
    case 17: handleAutoLoginMessage(*message); break;
    case 18: handleZPLMessage(*message); break;
    case 99:
        KQLOG_ERROR(kKQLogCategoryMqttMessage, "received unknown mqtt message:\n{}", message->jsonString());
        break;
    default: {
        // The block holds the object and the message, so both live until it has run, even if the
        // session is closed in the meantime.
        auto self = shared_from_this();
        resourceQueue()->async([self, message] { self->notifyEventHandle(message); });
        break;
    }
    }
}

void KQLoginManagerMQTT::handleKickoutMessage(const KQMqttMessage& message) {
    // A kick-out aimed at other users, or naming another client, is not ours.
    if (isNeedIgnoreMqttNoti(message) || !isKickoutMySelf(message)) return;
    // Starts at the fallback, so the loop only has to replace it on an exact match:
    // "CHANGE_PERMISSION" selects "IDS_KICKOUT_ADMIN" with the flag true, and no reason keeps
    // "IDS_UNKNOWN_ERROR".
    const KickoutRow* row = &kKickoutUnknown;
    // The conditional makes a temporary optional, and the const reference keeps it alive to the
    // end of the method.
    const auto& reason = message.detail() ? message.detail()->kickoutReason : std::nullopt;
    for (const auto& r : kKickoutRows)
        if (reason && *reason == r.reason) row = &r;
    std::string text = platform::Localization::main().localizedString(row->textKey, "Localizable", std::string(row->textKey));
    manager().cmsDisconnectedWithErrorDescription(text, row->showOnFirstPage);
}

void KQLoginManagerMQTT::handleAutoLoginMessage(const KQMqttMessage& message) {
    if (!message.detail() || !message.detail()->autologin) return;
    // Values other than "on" and "off" change nothing. The stored preference and the in-memory
    // user info are set together so that they agree.
    const std::string& value = *message.detail()->autologin;
    if (value == "on") {
        KQPreferences::setIsSupportAutoLogin(true);
        KQUserInfo::singleUserInfo().setIsSupportAutoLogin(true);
    } else if (value == "off") {
        KQPreferences::setIsSupportAutoLogin(false);
        // Withdrawing support also switches the user's own option off. The "on" branch doesn't
        // restore it, so "off" followed by "on" leaves auto-login supported but not enabled.
        KQPreferences::setAutoLoginEnabled(false);
        KQUserInfo::singleUserInfo().setIsSupportAutoLogin(false);
    }
}

void KQLoginManagerMQTT::handleZPLMessage(const KQMqttMessage& message) {
    // The payload travels as data only; what the companion answers is its own command.
    ZPLManager::shared().handleMqttMessageWithPayload(message.dictionary(), [](const std::optional<ZPLManager::Command>& c) {
        if (c) ZPLManager::shared().launchZPLWithCommand(c);
    });
}

// A message without a client key, or with an empty one, is never taken for our own and is
// processed.
bool KQLoginManagerMQTT::isSelfOperateMqttNoti(const KQMqttMessage& m) {
    return m.clientKey() && !m.clientKey()->empty() && *m.clientKey() == KQDevice::guid();
}

bool KQLoginManagerMQTT::isNeedIgnoreMqttNoti(const KQMqttMessage& m) {
    // No target list, or an empty one, means the message is for everyone. Otherwise the current
    // user must be in it: targets {u1, u2} are ignored when the user is u3.
    if (!m.targetId() || m.targetId()->empty()) return false;
    return !contains(m.targetId(), currentUserId());
}

bool KQLoginManagerMQTT::isKickoutMySelf(const KQMqttMessage& m) {
    // A kick-out that names no client applies to each client of the user. If it names one, this
    // client must have the same key, and having no key counts as a mismatch.
    if (!m.clientKey()) return true;
    auto mine = mqttclientKey();
    return mine && *m.clientKey() == *mine;
}

int64_t KQLoginManagerMQTT::getSyncTargetByMessage(const KQMqttMessage& m) {
    std::string user = manager().userInfo() ? manager().userInfo()->userIDNo.value_or("") : "";
    // A message sent on the user's own topic, or naming the user as a target, is settled here
    // without the topic map: actions 11 and 12 give 1 and the rest 0. An empty user id skips this,
    // or it could match an empty topic.
    if (!user.empty() && ((m.topic() && *m.topic() == user) || contains(m.targetId(), user))) {
        int64_t a = m.messageAction();
        return (a == 11 || a == 12) ? 1 : 0;
    }
    if (!m.topic()) return 0;
    auto record = getTopicInfo(*m.topic());
    return record ? record->syncType() : 0;
}

std::optional<std::string> KQLoginManagerMQTT::getChildRootNodeName(const std::optional<std::string>& topic,
                                                                     int64_t type) {
    if (type == 0 || !topic) return std::nullopt;
    auto record = getTopicInfo(*topic);
    return record ? record->getChildRootNodeName() : std::nullopt;
}

std::optional<std::string> KQLoginManagerMQTT::getChildRootNodeDisplayName(const std::optional<std::string>& topic,
                                                                            int64_t type) {
    // The raw name also serves as the fallback when no nicer one is found, so the result is empty
    // only when there is no child root.
    auto child = getChildRootNodeName(topic, type);
    if (type == 1) {
        auto name = KQCommonData::sharedInstance().getShareNameWithShareNameAndID(child);
        if (name && !name->empty()) return name;
        return child;
    }
    if (!topic || !child) return child;
    // Names of the other types may end in the topic plus ".localized", which is cut off for
    // display: with topic "T1", "DocsT1.localized" becomes "Docs". A name without that ending is
    // returned whole.
    std::string cut = *topic + ".localized";
    size_t at = child->find(cut);
    return at == std::string::npos ? child : std::optional<std::string>(child->substr(0, at));
}

void KQLoginManagerMQTT::notifyEventHandle(const std::shared_ptr<const KQMqttMessage>& message) {
    // Changes made by this device come back as push messages too; they are dropped before a job is
    // built.
    if (isSelfOperateMqttNoti(*message)) return;
    if (isNeedIgnoreMqttNoti(*message)) {
        KQLogLocal(kKQLogCategoryMqttMessage, "ignore mqtt message: " + message->jsonString());
        return;
    }
    // Read before the job is requested, so the job belongs to the user the message arrived for,
    // even if the callback runs later.
    std::string user = manager().userInfo() ? manager().userInfo()->userIDNo.value_or("") : "";
    auto dm = std::make_shared<KQDriveMqttMessage>();
    dm->mqttNotifyMessage = message;
    // The type must be set first, because the child root is looked up with it and stays empty for
    // type 0.
    dm->type = getSyncTargetByMessage(*message);
    dm->childRootName = getChildRootNodeName(message->topic(), dm->type);
    auto self = shared_from_this();
    KQServerNotifyAdapter::getMqttMessageJob(dm, [self, dm, user](const std::shared_ptr<KQJobInfo>& job) {
        if (job) {
            job->setOwnerid(user);
            KQCoreSyncController::sharedInstance().addJobToSyncEngine(job);
            // The path is known only from the job, and the notice code matches it against the
            // configured folders, so it is stored before that call.
            dm->serverPath = job->serverPath();
            self->tooltipsHandleWithDriveMessage(*dm);
        } else {
            // Without a job the message may still be a group name change, for which a job is built
            // from the topic record.
            KQCoreSyncController::sharedInstance().addJobToSyncEngine(self->getTaskOfGroupNameChangedMqttMessage(*dm));
        }
    });
}

std::shared_ptr<KQJobInfo> KQLoginManagerMQTT::getTaskOfGroupNameChangedMqttMessage(const KQDriveMqttMessage& dm) {
    const auto& m = *dm.mqttNotifyMessage;
    int64_t a = m.messageAction();
    if ((a != 14 && a != 15) || m.ownerId().empty()) return nullptr;
    // The owner id serves as the key into the topic map here, not the topic the message came on.
    auto record = getTopicInfo(m.ownerId());
    if (!record) return nullptr;
    auto job = KQJobInfo::make();
    // The job names the folder above the record's path, so the engine is pointed at the parent
    // rather than at the item itself.
    job->setServerPath(push_path::deletingLastComponent(record->tpath()));
    job->setIsFolder(true);
    job->setSyncType(record->syncType());
    job->setEventType(18);
    return job;
}

void KQLoginManagerMQTT::tooltipsHandleWithDriveMessage(const KQDriveMqttMessage& dm) {
    const auto& m = *dm.mqttNotifyMessage;
    std::string path = dm.serverPath.value_or("");
    std::string local = push_path::appendingComponent(KQPreferences::getLocationSyncRootPath(), path);
    // Only an existing plain file counts as a file. A path that isn't on the disk, such as one not
    // downloaded yet, is treated as a folder.
    bool isFolder = !(KQFilePath::isFileExist(local) && !KQFilePath::isDirectory(local));
    // An accented letter can be stored as one code point or as a letter plus an accent. Both sides
    // are brought to the decomposed form, or equal names would differ byte by byte.
    std::string nfdPath = platform::Normalization::nfd(path);
    if (auto db = KQSyncDataBaseMgr::shareManager().getDBMgr()) {
        if (auto rows = db->getConfigInfoList()) {
            for (const auto& row : *rows) {
                std::string f = row.serverPath().value_or("");
                // For a file the marker is dropped, so a row "/A/<not in folder's files>" turns
                // into "/A" and covers "/A/x.txt". For a folder it stays, and the row doesn't
                // cover "/A/B".
                if (!isFolder) f = removeAll(f, std::string("/") + kFileEntryMarker);
                std::string g = platform::Normalization::nfd(push_path::withoutTrailingSlash(f));
                // The path must equal the row or go on with a slash: the row "/Docs" covers
                // "/Docs/a" but not "/Docs2". Testing the sizes first keeps the index in range.
                if (nfdPath.rfind(g, 0) == 0 && (nfdPath.size() == g.size() || nfdPath[g.size()] == '/')) {
                    tooltipsHandle(m);
                    return;
                }
                // Also matches the folder directly above a configured item. The return after
                // either match keeps the notice to one call, however many rows fit.
                if (nfdPath == platform::Normalization::nfd(push_path::deletingLastComponent(f))) {
                    tooltipsHandle(m);
                    return;
                }
            }
        }
    }
    // No configured row matched, or there is no database. What is still shown depends on the type:
    // nothing for 0, actions 11 and 12 for 1, and certain source actions for the rest.
    int64_t k = getSyncTargetByMessage(m);
    if (k == 0) return;
    if (k == 1) {
        if (m.messageAction() == 11 || m.messageAction() == 12) tooltipsHandle(m);
        return;
    }
    std::cerr << "detail info: " << (m.detail() ? m.dictionary()["detail"].dump() : "(null)") << "\n";
    if (!m.detail()) return;
    int64_t a = KQServerNotifyAdapter::getSourceAction(m.detail()->actionName);
    if (a == 12 || a == 13 || a == 14) tooltipsHandle(m);
}

void KQLoginManagerMQTT::tooltipsHandle(const KQMqttMessage& m) {
    auto& toast = KQToastManager::sharedManager();
    // Last gate for every notice: numbers outside 10 to 15 show nothing, so callers may pass on an
    // untranslated or unknown action.
    auto show = [&](const std::string& user, const std::string& name, int64_t action) {
        // The lock notices follow the user's setting.
        if ((action == 10 || action == 11) && !KQPreferences::isLockNotificationEnable()) return;
        if (action < 10 || action > 15) return;
        toast.toastTooltips(KQToolTipsDetail::tooltipsWithUser(user, name, action));
    };
    int64_t k = getSyncTargetByMessage(m);
    const auto& detail = m.detail();
    if (m.messageAction() == 10) {
        // Messages with action 10 obey the update setting, which the other actions below don't
        // look at.
        if (k == 0 || !KQPreferences::isUpdateSyncNotificationEnable()) return;
        int64_t a = KQServerNotifyAdapter::getSourceAction(detail ? detail->actionName : std::nullopt);
        if (a == 15) {
            if (!detail->targetDst) return;
            auto child = getChildRootNodeName(m.topic(), k);
            if (!child) return;  // no path to put behind the root folder
            std::string p = push_path::appendingComponent(*child, *detail->targetDst);
            std::string header = KQServerNotifyAdapter::getSpecialHeaderWith(p, k);
            auto name = KQFilePath::getParentName(header);
            if (name) show("", *name, 15);
            return;
        }
        if (!m.targetPath()) return;
        for (const auto& t : *m.targetPath()) {
            // "/" is the root folder itself and has no last component, so its display name is
            // used; "/a/b/" simply gives "b".
            std::string name = t == "/" ? getChildRootNodeDisplayName(m.topic(), k).value_or("") : nameOf(t);
            show("", name, 15);
        }
        return;
    }
    if (!detail) return;
    // Three numberings meet here and their values overlap: the message's own action, the source
    // action from its action name (a), and the notice kind (c). Only the last may go to show().
    int64_t a = KQServerNotifyAdapter::getSourceAction(detail->actionName);
    int64_t c = KQServerNotifyAdapter::getTooltipsAction(a);
    // Type 2 has one kind of notice for both, so 12 and 13 are shown as 14.
    if (k == 2 && (c == 12 || c == 13)) c = 14;
    // Without a sync target, a message with action 13 is shown only for source actions 10 and 11.
    if (k == 0 && m.messageAction() == 13 && a != 10 && a != 11) return;
    std::string user = detail->userName.value_or("");
    // A resource name stands for the whole change and gives one notice. Only without it does each
    // target path get its own.
    if (detail->resourceName) {
        show(user, *detail->resourceName, c);
        return;
    }
    if (m.targetPath())
        for (const auto& t : *m.targetPath()) show(user, nameOf(t), c);
}
