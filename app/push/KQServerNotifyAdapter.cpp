#include "app/push/KQServerNotifyAdapter.h"

#include <mutex>

#include "app/api/KQNetwork.h"
#include "app/core/KQObjectHelper.h"
#include "app/log/KQLog.h"
#include "app/push/KQMqttTopicCommit.h"
#include "app/push/PushPath.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/transport/KQCommonData.h"
#include "app/transport/KQResourceConfig.h"
#include "platform/text/Normalization.h"

namespace {

using Text = std::optional<std::string>;
using Dictionary = KQServerNotifyAdapter::Dictionary;

constexpr int64_t kEventServerDelete = 6;
constexpr int64_t kEventServerRename = 9;
constexpr int64_t kEventServerMove = 10;
constexpr int64_t kEventServerFolderUpdate = 18;
constexpr int64_t kEventServerResourceUpdate = 19;
constexpr int64_t kEventServerPermissionUpdate = 20;
constexpr int64_t kEventSharedFoldersChanged = 21;

std::mutex gRequestMutex;
KQServerNotifyAdapter::FileInfoRequest gRequest;

KQServerNotifyAdapter::FileInfoRequest fileInfoRequest() {
    std::lock_guard<std::mutex> lock(gRequestMutex);
    if (gRequest) return gRequest;
    return [](const std::string& key, int64_t location, std::function<void(const std::optional<Dictionary>&)> success,
              std::function<void(const platform::Error&)> failure) {
        KQNetwork::asyncGetFileInfoWithResourceKey(
            key, location, [success = std::move(success)](const KQFileInfo& info) { success(info.dictionary()); },
            std::move(failure));
    };
}

bool endsWithSlash(const Text& p) { return p && !p->empty() && p->back() == '/'; }

// Outside paths and names must not reach a job or the share registry when they could climb
// out of the root or name something else.
bool safePath(const Text& p) { return !p || push_path::isSafeServerPath(*p); }
bool safeName(const Text& n) { return n && push_path::isSafeName(*n); }

void unsafe(const KQMqttMessage& m) {
    KQLogError(kKQLogCategoryMqttMessage, "mqtt message with an unsafe path or name: " + m.jsonString());
}

// UTF-16 code units of a text.
size_t utf16Length(const Text& t) {
    if (!t) return 0;
    size_t n = 0;
    for (unsigned char c : *t) {
        if ((c & 0xC0) == 0x80) continue;
        n += (c >= 0xF0) ? 2 : 1;
    }
    return n;
}

Text textAt(const OptionalTextList& list, size_t i) {
    if (!list || i >= list->size()) return std::nullopt;
    return (*list)[i];
}

std::string describe(const Dictionary& d) { return KQObjectHelper::jsonString(platform::Value(d)).value_or(""); }

Text stringIn(const Dictionary& d, const char* key) {
    auto it = d.find(key);
    if (it == d.end()) return std::nullopt;
    return it->second.asString();
}

}  // namespace

void KQServerNotifyAdapter::setFileInfoRequest(FileInfoRequest request) {
    std::lock_guard<std::mutex> lock(gRequestMutex);
    gRequest = std::move(request);
}

std::string KQServerNotifyAdapter::getSpecialHeaderWith(const std::optional<std::string>& path, int64_t notiType) {
    const char* root = nullptr;
    switch (notiType) {
    case 0: root = "My Drive.localized"; break;
    case 1: root = "Shared folder.localized"; break;
    case 2: root = "Group Folder.localized"; break;
    case 3: root = "Shared Drive.localized"; break;
    default: break;
    }
    if (!root) return push_path::withoutTrailingSlash(path.value_or(""));
    std::string prefix = std::string("/") + root;
    if (!path) return prefix;
    return push_path::appendingComponent(prefix, *path);
}

int64_t KQServerNotifyAdapter::getSourceAction(const std::optional<std::string>& actionName) {
    static const std::pair<const char*, int64_t> kActions[] = {
        {"cancelShared", 13}, {"sharedFolder", 12}, {"fileLock", 10}, {"fileUnLock", 11},
        {"changeAuth", 14},   {"move", 15},         {"rename", 16},   {"sharedRootRename", 17},
    };
    if (!actionName) return 0;
    for (const auto& [name, number] : kActions)
        if (*actionName == name) return number;
    return 0;
}

int64_t KQServerNotifyAdapter::getTooltipsAction(int64_t sourceAction) {
    return sourceAction >= 10 && sourceAction <= 14 ? sourceAction : 0;
}

bool KQServerNotifyAdapter::checkNumberOfResourcekeysAndPaths(const KQMqttMessage& m) {
    if (!m.target()) return false;
    size_t paths = m.targetPath() ? m.targetPath()->size() : 0;
    return m.target()->size() == paths;
}

std::shared_ptr<KQJobInfo> KQServerNotifyAdapter::makeJobWithReskey(const std::optional<std::string>& resourceKey,
                                                                    const std::optional<std::string>& path,
                                                                    int64_t type, bool isfolder,
                                                                    const KQMqttMessage& mqttMsg) {
    auto job = KQJobInfo::make();
    job->addLog(mqttMsg.jsonString());
    job->setServerPath(path);
    job->setResourceKey(resourceKey);
    job->setIsFolder(isfolder);
    job->setSyncType(type);
    job->setEventType(kEventServerFolderUpdate);
    return job;
}

std::shared_ptr<KQJobInfo> KQServerNotifyAdapter::jobForCanceShared(const KQMqttMessage& m) {
    if (!m.detail() || !m.detail()->resourceName) return nullptr;
    if (!safeName(m.detail()->resourceName)) {
        unsafe(m);
        return nullptr;
    }
    auto job = KQJobInfo::make();
    job->addLog(m.jsonString());
    job->setServerPath(getSpecialHeaderWith(m.detail()->resourceName, 1));
    job->setResourceKey(textAt(m.target(), 0));
    job->setIsFolder(true);
    job->setSyncType(1);
    job->setEventType(kEventServerDelete);
    return job;
}

void KQServerNotifyAdapter::getMqttMessageJob(const std::shared_ptr<KQDriveMqttMessage>& message,
                                              Completion completeHander) {
    if (!completeHander || !message || !message->mqttNotifyMessage) return;
    if (checkNumberOfResourcekeysAndPaths(*message->mqttNotifyMessage))
        handleMqttMessageByPath(message, completeHander);
    else
        handleMqttMessageByResourcekey(message, completeHander);
}

namespace {

// The job of a shared-folder change (action 11) for the folder at the server path.
std::shared_ptr<KQJobInfo> sharedFoldersChangedJob(const Text& path, const KQMqttMessage& m) {
    auto job = KQJobInfo::make();
    job->setServerPath(KQServerNotifyAdapter::getSpecialHeaderWith(path, 1));
    job->setResourceKey(textAt(m.target(), 0));
    job->setIsFolder(true);
    job->setSyncType(1);
    job->setEventType(kEventSharedFoldersChanged);
    return job;
}

// The shared-root rename of one entry, from the item recorded under its own key.
void sharedRootRename(const std::shared_ptr<KQDriveMqttMessage>& dm, const Text& key, bool folder,
                      const KQServerNotifyAdapter::Completion& completion) {
    const KQMqttMessage& m = *dm->mqttNotifyMessage;
    int64_t k = dm->type;
    auto db = KQSyncDataBaseMgr::shareManager().getDBMgr();
    std::optional<KQFileInformationDB> row;
    if (db) row = db->getFileInformationDBWithResourcekey(key);
    if (!row) {
        // Nothing recorded under this root: the other roots of the message still go on.
        completion(nullptr);
        return;
    }
    std::optional<KQLocalSyncInfo> setting;
    if (auto rows = db->getConfigInfosLikeServerPath(row->relativePath()); rows && !rows->empty())
        setting = rows->front();
    std::string fileName = row->fileName().value_or("");
    std::string old = KQServerNotifyAdapter::getSpecialHeaderWith(fileName, k);
    size_t at = fileName.rfind('@');
    std::string suffix = at == std::string::npos ? fileName : "@" + fileName.substr(at + 1);
    std::string shareId = suffix;
    for (size_t p; (p = shareId.find(".localized")) != std::string::npos;) shareId.erase(p, 10);
    if (platform::Normalization::nfd(push_path::lastComponent(old)) != platform::Normalization::nfd(fileName))
        old += suffix;
    const Text& resourceName = m.detail() ? m.detail()->resourceName : std::nullopt;
    if (resourceName && !safeName(*resourceName + suffix)) {
        unsafe(m);
        completion(nullptr);
        return;
    }
    Text newName = resourceName ? Text(*resourceName + suffix) : std::nullopt;
    KQCommonData::sharedInstance().updateShareRootName(resourceName, shareId);
    std::shared_ptr<KQJobInfo> job;
    if (!newName) {
        KQLOG_ERROR(kKQLogCategoryMqttMessage, "{}", "handle sharedroot rename failed: " + m.jsonString());
    } else {
        job = KQServerNotifyAdapter::makeJobWithReskey(key, old, k, folder, m);
        job->setEventType(kEventServerRename);
        job->setDestPath(KQServerNotifyAdapter::getSpecialHeaderWith("/" + *newName, k));
        if (setting && setting->topic() && !setting->topic()->empty())
            KQMqttTopicCommit::updateTopicPath(*job->destPath(), *setting->topic());
    }
    completion(job);
}

}  // namespace

void KQServerNotifyAdapter::handleMqttMessageByPath(const std::shared_ptr<KQDriveMqttMessage>& dm,
                                                    const Completion& completion) {
    const KQMqttMessage& m = *dm->mqttNotifyMessage;
    int64_t action = m.messageAction();
    int64_t k = dm->type;
    const auto& detail = m.detail();
    int64_t a = getSourceAction(detail ? detail->actionName : std::nullopt);
    if (action == 11) {
        Text dst = detail ? detail->targetDst : std::nullopt;
        if (!safePath(dst)) return unsafe(m);
        completion(sharedFoldersChangedJob(dst, m));
        return;
    }
    if (action == 12) {
        if (a != 13)
            KQLOG_ERROR(kKQLogCategoryMqttMessage, "{}", "wrong mqtt type: " + m.jsonString());
        completion(jobForCanceShared(m));
        return;
    }
    if (!m.target() || m.target()->empty()) return;
    if (k != 0 && dm->childRootName && !safeName(dm->childRootName)) return unsafe(m);
    auto rel = [&](const Text& p) -> Text {
        if (k == 0) return p;
        if (!dm->childRootName) return std::nullopt;
        return push_path::appendingComponent(*dm->childRootName, p.value_or(""));
    };
    for (size_t i = 0; i < m.target()->size(); ++i) {
        Text key = (*m.target())[i];
        Text p = textAt(m.targetPath(), i);
        if (!safePath(p)) {
            unsafe(m);
            continue;
        }
        std::string g = getSpecialHeaderWith(rel(p), k);
        bool folder = endsWithSlash(p);
        if (a == 12) {
            auto job = makeJobWithReskey(key, g, k, folder, m);
            job->setEventType(kEventServerResourceUpdate);
            completion(job);
            return;
        }
        if (a == 15 || a == 16) {
            Text src = detail->targetSrc, dst = detail->targetDst;
            if (!safePath(src) || !safePath(dst)) {
                unsafe(m);
                continue;
            }
            auto job = makeJobWithReskey(key, getSpecialHeaderWith(rel(src), k), k, folder, m);
            if (a == 15) {
                if (utf16Length(textAt(m.targetPath(), 0)) < utf16Length(dst)) {
                    job->setDestPath(getSpecialHeaderWith(rel(dst), k));
                    job->setIsFolder(endsWithSlash(dst));
                } else {
                    job->setDestPath(g);
                }
                job->setEventType(kEventServerMove);
            } else {
                job->setDestPath(getSpecialHeaderWith(rel(dst), k));
                job->setEventType(kEventServerRename);
            }
            completion(job);
            continue;
        }
        if (a == 17) {
            sharedRootRename(dm, key, folder, completion);
            continue;
        }
        auto job = makeJobWithReskey(key, g, k, folder, m);
        if (a == 14) {
            if (k != 0) job->setEventType(kEventServerPermissionUpdate);
        } else if (action == 13) {
            job->setEventType(kEventServerResourceUpdate);
        } else if (action == 14) {
            completion(nullptr);
            return;
        }
        completion(job);
    }
}

void KQServerNotifyAdapter::handleMqttMessageByResourcekey(const std::shared_ptr<KQDriveMqttMessage>& dm,
                                                           const Completion& completion) {
    const KQMqttMessage& m = *dm->mqttNotifyMessage;
    int64_t action = m.messageAction();
    if (action == 12) {
        int64_t a = getSourceAction(m.detail() ? m.detail()->actionName : std::nullopt);
        if (a != 13) {
            std::string detail = m.detail() ? m.dictionary().value("detail", nlohmann::json()).dump() : "(null)";
            KQLOG_ERROR(kKQLogCategoryMqttMessage, "{}", "getMqttMessageJob error: " + detail);
        }
        completion(jobForCanceShared(m));
        return;
    }
    if (action == 11) {
        Text first = textAt(m.targetPath(), 0);
        if (!safePath(first)) return unsafe(m);
        completion(sharedFoldersChangedJob(first, m));
        return;
    }
    if (action == 14 || action == 15) {
        completion(nullptr);
        return;
    }
    if (!m.target()) return;
    // The answers for one message come on a concurrent queue: their completions take turns.
    auto turn = std::make_shared<std::mutex>();
    Completion serial = [turn, completion, dm](const std::shared_ptr<KQJobInfo>& job) {
        std::lock_guard<std::mutex> lock(*turn);
        completion(job);
    };
    for (const auto& key : *m.target()) getMqttMessageJobByResourcekey(key, serial);
}

void KQServerNotifyAdapter::getMqttMessageJobByResourcekey(const std::string& resourceKey, const Completion& completion) {
    int64_t location = KQResourceConfig::resourceLocationForResourceKey(resourceKey, std::nullopt);
    fileInfoRequest()(
        resourceKey, location,
        [completion](const std::optional<Dictionary>& d) {
            if (!d) return;
            auto job = dataToMqttJob(d);
            if (job) job->setServerPath(getSpecialHeaderWith(job->serverPath(), job->syncType()));
            completion(job);
        },
        [](const platform::Error& error) {
            KQLOG_ERROR(kKQLogCategoryApiResult, "{}", "get file info failed: " + error.description());
        });
}

std::shared_ptr<KQJobInfo> KQServerNotifyAdapter::dataToMqttJob(const std::optional<Dictionary>& d) {
    if (!d) return nullptr;
    Text path = stringIn(*d, "resourcePath");
    int64_t kind = getSyncTargetByFileProperty(*d);
    if (kind == 4) {
        KQLOG_ERROR(kKQLogCategoryMqttMessage, "{}", "dataToMqttJob error: " + describe(*d));
        return nullptr;
    }
    if (!safePath(path)) {
        KQLogError(kKQLogCategoryMqttMessage, "file information with an unsafe path: " + describe(*d));
        return nullptr;
    }
    auto job = KQJobInfo::make();
    job->setIsFolder(stringIn(*d, "resourceType") == std::optional<std::string>("folder"));
    job->setServerPath(path);
    job->setResourceKey(stringIn(*d, "resourceKey"));
    job->setEventType(kEventServerFolderUpdate);
    job->setSyncType(kind);
    return job;
}

int64_t KQServerNotifyAdapter::getSyncTargetByFileProperty(const Dictionary& d) {
    Text folderType = stringIn(d, "folderType");
    if (folderType == Text("shared")) return 1;
    if (folderType == Text("my")) return 0;
    if (folderType == Text("group")) {
        auto ms = d.find("memberShare");
        if (ms == d.end() || !ms->second.dictionaryPtr()) return 4;
        Text g = stringIn(*ms->second.dictionaryPtr(), "groupFolderType");
        if (g == Text("D")) return 2;
        if (g == Text("O")) return 3;
        return 4;
    }
    return 4;
}
