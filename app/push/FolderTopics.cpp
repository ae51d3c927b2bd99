/*
 * Turns the rows of synced folders into push topics and hands the list to KQMqttTopicCommit. A
 * row's stored topic is used first; failing that, the topic is cut out of the server path or asked
 * from the server, then written back to the database. Rows for which no topic can be found are
 * left out of the list.
 */
#include "app/push/FolderTopics.h"

#include "app/api/KQNetwork.h"
#include "app/core/KQObjectHelper.h"
#include "app/logging/KQLog.h"
#include "app/push/KQMqttTopicCommit.h"
#include "app/store/KQSyncDataBaseMgr.h"
#include "app/transport/KQResourceConfig.h"

namespace {

// Ids are accepted as text or as integers; a value of another type counts as missing.
std::optional<std::string> textOf(const platform::Value& v) {
    if (auto s = v.asString()) return s;
    if (auto i = v.asInt()) return std::to_string(*i);
    return std::nullopt;
}

}  // namespace

// Kind 1 needs both ids: owner 12 and share number 7 give "12_7". Kinds 2 and 3 use the owner id
// alone, and other kinds have no topic. Without a memberShare dictionary each field reads as
// missing.
std::optional<std::string> FolderTopics::getTopic(const platform::Value::Dictionary& info, int64_t target) {
    auto ms = info.find("memberShare");
    const platform::Value::Dictionary* share = ms == info.end() ? nullptr : ms->second.dictionaryPtr();
    auto field = [&](const char* key) -> std::optional<std::string> {
        if (!share) return std::nullopt;
        auto it = share->find(key);
        return it == share->end() ? std::nullopt : textOf(it->second);
    };
    if (target == 1) {
        auto owner = field("ownerId");
        auto number = field("shareNo");
        if (!owner || !number) {
            KQLogError(kKQLogCategorySyncControl, "shared folder topic error: " +
                                                      KQObjectHelper::jsonString(platform::Value(info)).value_or(""));
            return std::nullopt;
        }
        return *owner + "_" + *number;
    }
    if (target == 2 || target == 3) return field("ownerId");
    return std::nullopt;
}

std::optional<std::string> FolderTopics::getTopicFromAttributes(const KQLocalSyncInfo& row) {
    platform::Error error;
    std::optional<KQFileInfo> info;
    // Without a resource key no request is made, and the row takes the same failure path as an
    // unanswered one.
    if (row.resourceKey() && !row.resourceKey()->empty())
        info = KQNetwork::getFileInfoWithResourceKey(
            *row.resourceKey(), KQResourceConfig::resourceLocationForPath(row.serverPath()), &error);
    std::optional<platform::Value::Dictionary> dictionary = info ? info->dictionary() : std::nullopt;
    if (!dictionary) {
        KQLogError(kKQLogCategorySyncControl, "get topic failed," + std::string(" path : ") +
                                                  row.serverPath().value_or("(null)") +
                                                  ", resourcekey : " + row.resourceKey().value_or("(null)"));
        return std::nullopt;
    }
    return getTopic(*dictionary, row.syncInfoType());
}

std::vector<KQDriveTopic> FolderTopics::topicsFor(const Rows& rows) {
    std::vector<KQDriveTopic> topics;
    if (!rows) return topics;
    auto db = KQSyncDataBaseMgr::shareManager().getDBMgr();
    // The row is copied because the shared list is const and setTopic changes it.
    for (auto row : *rows) {
        int64_t kind = row.syncInfoType();
        if (kind == 0) continue;  // the personal drive's changes come on the user topic
        std::optional<std::string> topic = row.topic() && !row.topic()->empty() ? row.topic() : std::nullopt;
        if (!topic) {
            // The text between the last "@" and the next "." becomes the topic, so "/x/@42.team/y"
            // gives "@42" without a request. Kind 1 always goes to the server, since its topic
            // also needs the share number.
            std::string path = row.serverPath().value_or("");
            size_t at = path.rfind('@');
            std::string after = at == std::string::npos ? "" : path.substr(at + 1);
            size_t dot = after.find('.');
            if (kind != 1 && at != std::string::npos && dot != std::string::npos)
                topic = "@" + after.substr(0, dot);
            else
                topic = getTopicFromAttributes(row);
            if (topic) {
                row.setTopic(topic);
                // A failed write is only logged: the topic still serves this pass.
                if (!db || !db->updateConfigInfo(&row))
                    KQLogError(kKQLogCategorySyncControl, "update topic failed," + std::string(" path : ") +
                                                              row.serverPath().value_or("(null)") + ", resourcekey : " +
                                                              row.resourceKey().value_or("(null)"));
            }
        }
        if (!topic) continue;
        KQDriveTopic t;
        t.setTopic(topic);
        t.setTpath(row.serverPath());
        t.setSyncType(kind);
        t.setTopicType(KQDriveTopic::kFolderTopic);
        topics.push_back(t);
    }
    return topics;
}

void FolderTopics::commit(const Rows& rows) {
    auto topics = topicsFor(rows);
    // Both calls get the same complete list, because a topic missing from it counts as unused.
    KQMqttTopicCommit::unSubscribeUnusedTopics(topics);
    KQMqttTopicCommit::subscribeBySyncList(topics);
}
