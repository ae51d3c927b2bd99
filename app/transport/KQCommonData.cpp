#include "app/transport/KQCommonData.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/core/KQCommonTool.h"
#include "app/core/KQPreferences.h"
#include "app/core/KQPublicMethod.h"
#include "app/core/KQStringHelper.h"
#include "app/log/KQLog.h"
#include "app/transport/SafeName.h"
#include "platform/fs/FileManager.h"
#include "platform/fs/PathName.h"

using nlohmann::json;

namespace {

constexpr const char* kLocalized = ".localized";

bool isText(const json& dic, const char* key) {
    return dic.is_object() && dic.contains(key) && dic[key].is_string() && !dic[key].get<std::string>().empty();
}

std::string text(const json& dic, const char* key) { return isText(dic, key) ? dic[key].get<std::string>() : ""; }

bool isPresent(const json& dic, const char* key) {
    return dic.is_object() && dic.contains(key) && !dic[key].is_null();
}

std::string textForm(const json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

int64_t int64Of(const json& value) {
    if (value.is_number()) return value.get<int64_t>();
    if (value.is_string()) return KQStringHelper::longValue(value.get<std::string>());
    return 0;
}

// Older records hold one entry (display name -> local name); current ones three.
std::optional<std::string> localNameOf(const json& record, const char* key) {
    if (!record.is_object()) return std::nullopt;
    if (record.size() == 1) {
        const auto& value = record.begin().value();
        return value.is_string() ? std::optional<std::string>(value.get<std::string>()) : std::nullopt;
    }
    if (record.contains(key) && record[key].is_string()) return record[key].get<std::string>();
    return std::nullopt;
}

std::optional<std::string> displayNameOf(const json& record) {
    if (!record.is_object()) return std::nullopt;
    if (record.size() == 1) return record.begin().key();
    if (record.contains("name") && record["name"].is_string()) return record["name"].get<std::string>();
    return std::nullopt;
}

bool sameName(const std::string& a, const std::string& b) { return KQPublicMethod::compareIsEqualWithSource(a, b); }

std::string sharedFolderName(const json& dic) {
    std::string name = text(dic, "remoteName");
    if (name.empty() && isText(dic, "resourcePath")) name = platform::lastComponent(dic["resourcePath"].get<std::string>());
    return name;
}

// The facts of a shared folder item the registry read, for its log lines.
std::string described(const KQCommonData::ShareItem& item) {
    return json{{"name", item.name}, {"shareId", item.shareId}, {"sharedFolderId", item.sharedFolderId}}.dump();
}

}  // namespace

KQCommonData& KQCommonData::sharedInstance() {
    static KQCommonData* instance = new KQCommonData();  // lives until exit
    return *instance;
}

KQCommonData::Dictionary& KQCommonData::loadedLocked(Half& half, const std::string& file) {
    if (half.entries.empty() && !file.empty()) {
        std::ifstream in(file);
        std::stringstream content;
        content << in.rdbuf();
        json parsed = json::parse(content.str(), nullptr, false);
        if (!parsed.is_discarded() && parsed.is_object() && !parsed.empty())
            for (auto it = parsed.begin(); it != parsed.end(); ++it) half.entries[it.key()] = it.value();
    }
    return half.entries;
}

// Group half.

KQCommonData::Dictionary KQCommonData::groupNameDictionary() {
    std::lock_guard lock(groups_.mutex);
    return loadedLocked(groups_, KQCommonTool::groupConfig());
}

KQCommonData::GroupItem KQCommonData::GroupItem::of(const Dictionary& dic) {
    GroupItem item;
    item.name = isText(dic, "groupFolderName") ? text(dic, "groupFolderName") : text(dic, "name");
    if (isPresent(dic, "groupId")) {
        item.groupId = textForm(dic["groupId"]);
        item.groupIdIsText = dic["groupId"].is_string();
    }
    item.groupFolderType = text(dic, "groupFolderType");
    return item;
}

void KQCommonData::addGroupDataWithDic(const Dictionary& dic) { addGroupData(GroupItem::of(dic)); }

void KQCommonData::addGroupData(const GroupItem& item) {
    std::lock_guard lock(groups_.mutex);
    const std::string& name = item.name;
    const std::string id = item.groupIdIsText ? item.groupId.value_or("") : "";
    if (name.empty() || id.empty()) return;
    const std::string localName = SafeName::compose(name, id, kLocalized);
    auto& entries = loadedLocked(groups_, KQCommonTool::groupConfig());
    if (entries.contains(id)) {
        auto old = localNameOf(entries[id], "groupIdName");
        if (old && sameName(*old, localName)) return;
    }
    entries[id] = {{"groupIdName", localName}, {"name", name}, {"groupFolderType", item.groupFolderType}};
    KQCommonTool::writeGroupConfigTofile(entries);
}

KQCommonData::Text KQCommonData::getGroupNameAndIdWithDic(const Dictionary& dic) {
    return getGroupNameAndId(GroupItem::of(dic));
}

KQCommonData::Text KQCommonData::getGroupNameAndId(const GroupItem& item) {
    std::lock_guard lock(groups_.mutex);
    if (!item.name.empty()) {
        if (!item.groupId) return std::nullopt;
        return SafeName::compose(item.name, *item.groupId, kLocalized);
    }
    const std::string id = item.groupIdIsText ? item.groupId.value_or("") : "";
    if (id.empty()) return std::nullopt;
    auto& entries = loadedLocked(groups_, KQCommonTool::groupConfig());
    if (!entries.contains(id)) return std::nullopt;
    return localNameOf(entries[id], "groupIdName");
}

KQCommonData::Text KQCommonData::getGroupIdAndNameWithGroupId(const Text& groupId) {
    if (!groupId || groupId->empty()) return std::nullopt;
    std::lock_guard lock(groups_.mutex);
    auto& entries = loadedLocked(groups_, KQCommonTool::groupConfig());
    if (!entries.contains(*groupId)) return std::nullopt;
    return localNameOf(entries[*groupId], "groupIdName");
}

KQCommonData::Text KQCommonData::getGroupNameWithGroupId(const Text& groupId) {
    if (!groupId || groupId->empty()) return std::nullopt;
    std::lock_guard lock(groups_.mutex);
    auto& entries = loadedLocked(groups_, KQCommonTool::groupConfig());
    if (!entries.contains(*groupId)) return std::nullopt;
    const auto& record = entries[*groupId];
    if (record.is_object() && record.size() == 1) return record.begin().key();
    return localNameOf(record, "groupIdName");
}

KQCommonData::Text KQCommonData::getGroupNameWithDic(const Dictionary& dic) {
    return getGroupNameWithGroupId(isText(dic, "groupId") ? Text(text(dic, "groupId")) : std::nullopt);
}

std::optional<std::pair<std::string, KQCommonData::Dictionary>> KQCommonData::findByLocalName(Half& half, const std::string& file,
                                                                          const char* nameKey,
                                                                          const std::string& localName) {
    std::lock_guard lock(half.mutex);
    auto& entries = loadedLocked(half, file);
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        auto local = localNameOf(it.value(), nameKey);
        if (local && sameName(*local, localName)) return std::make_pair(it.key(), it.value());
    }
    return std::nullopt;
}

KQCommonData::Text KQCommonData::getGroupNameWithGroupNameAndId(const Text& localName) {
    if (!localName) return std::nullopt;
    auto found = findByLocalName(groups_, KQCommonTool::groupConfig(), "groupIdName", *localName);
    return found ? displayNameOf(found->second) : std::nullopt;
}

KQCommonData::Text KQCommonData::getGroupIdWithGroupNameAndId(const Text& localName) {
    if (!localName) return std::nullopt;
    auto found = findByLocalName(groups_, KQCommonTool::groupConfig(), "groupIdName", *localName);
    return found ? Text(found->first) : std::nullopt;
}

bool KQCommonData::canFindGroupWithGroupNameAndId(const Text& localName) {
    return getGroupIdWithGroupNameAndId(localName).has_value();
}

bool KQCommonData::getIsMessageRoomWithGroupId(const Text& groupId) {
    if (!groupId || groupId->empty()) return false;
    std::lock_guard lock(groups_.mutex);
    auto& entries = loadedLocked(groups_, KQCommonTool::groupConfig());
    if (!entries.contains(*groupId)) return false;
    const auto& record = entries[*groupId];
    return record.is_object() && record.size() != 1 && record.contains("groupFolderType") &&
           record["groupFolderType"] == "MESSAGE";
}

void KQCommonData::clearCommonData() {
    {
        std::lock_guard lock(groups_.mutex);
        groups_.entries = Dictionary::object();
    }
    std::lock_guard lock(shares_.mutex);
    shares_.entries = Dictionary::object();
}

// Shared-folder half.

KQCommonData::Text KQCommonData::shareUniqueIDConfig(const nlohmann::json& shareID) {
    if (shareID.is_null()) return std::nullopt;
    std::string id = textForm(shareID);
    if (id.empty()) return std::nullopt;
    if (id[0] != '@') id = "@" + id;
    return id;
}

std::string KQCommonData::getShareUniqueID(const Dictionary& dic) {
    int64_t owner = 0, resourceNo = 0;
    if (dic.is_object() && dic.contains("memberShare") && dic["memberShare"].is_object() &&
        dic["memberShare"].contains("ownerId"))
        owner = int64Of(dic["memberShare"]["ownerId"]);
    if (dic.is_object() && dic.contains("resourceNo")) resourceNo = int64Of(dic["resourceNo"]);
    return shareUniqueID(owner, resourceNo);
}

std::string KQCommonData::shareUniqueID(int64_t ownerId, int64_t resourceNo) {
    return KQStringHelper::converTo62String(ownerId) + KQStringHelper::converTo62String(resourceNo);
}

std::string KQCommonData::getShareIDWithDic(const Dictionary& dic) {
    if (isPresent(dic, "shareId")) {
        std::string id = textForm(dic["shareId"]);
        if (!id.empty()) return id;
    }
    return getShareUniqueID(dic);
}

KQCommonData::Dictionary KQCommonData::shareNameDictionary() {
    std::lock_guard lock(shares_.mutex);
    return loadedLocked(shares_, KQCommonTool::shareConfig());
}

KQCommonData::ShareItem KQCommonData::ShareItem::of(const Dictionary& dic) {
    ShareItem item;
    item.name = sharedFolderName(dic);
    item.shareId = getShareIDWithDic(dic);
    if (dic.is_object() && dic.contains("memberShare") && dic["memberShare"].is_object() &&
        isPresent(dic["memberShare"], "sharedFolderId"))
        item.sharedFolderId = textForm(dic["memberShare"]["sharedFolderId"]);
    return item;
}

void KQCommonData::addShareDataWithDic(const Dictionary& dic) { addShareData(ShareItem::of(dic)); }

void KQCommonData::addShareData(const ShareItem& item) {
    std::lock_guard lock(shares_.mutex);
    const std::string& name = item.name;
    if (name.empty()) {
        KQLOG_ERROR(kKQLogCategoryFileMigration, "name is valid with dictionary {}", described(item));
        return;
    }
    auto key = shareUniqueIDConfig(json(item.shareId));
    if (!key) return;
    const std::string localName = SafeName::compose(name, *key, kLocalized);
    auto& entries = loadedLocked(shares_, KQCommonTool::shareConfig());
    if (entries.contains(*key)) {
        auto old = localNameOf(entries[*key], "shareIdName");
        if (old && sameName(*old, localName)) return;
    }
    entries[*key] = {{"shareIdName", localName}, {"name", name}, {"sharedFolderId", item.sharedFolderId}};
    KQCommonTool::writeShareConfigTofile(entries);
}

void KQCommonData::updateShareRootName(const Text& name, const Text& shareID) {
    if (!name || !shareID) return;
    std::lock_guard lock(shares_.mutex);
    auto& entries = loadedLocked(shares_, KQCommonTool::shareConfig());
    if (!entries.contains(*shareID)) return;
    const auto& old = entries[*shareID];
    std::string sharedFolderId =
        old.is_object() && old.contains("sharedFolderId") && old["sharedFolderId"].is_string()
            ? old["sharedFolderId"].get<std::string>()
            : "";
    entries[*shareID] = {{"shareIdName", SafeName::compose(*name, *shareID, kLocalized)},
                         {"name", *name},
                         {"sharedFolderId", sharedFolderId}};
    KQCommonTool::writeShareConfigTofile(entries);
}

KQCommonData::Text KQCommonData::getShareNameAndIDWithDic(const Dictionary& dic) {
    return getShareNameAndID(ShareItem::of(dic));
}

KQCommonData::Text KQCommonData::getShareNameAndID(const ShareItem& item) {
    std::lock_guard lock(shares_.mutex);
    auto key = shareUniqueIDConfig(json(item.shareId));
    const std::string& name = item.name;
    if (name == "Shared folder.localized") return name;
    if (!name.empty()) {
        if (key) return SafeName::compose(name, *key, kLocalized);
        KQLOG_WARN(kKQLogCategoryFileMigration, "share id is empty with dictionary {}", described(item));
        return SafeName::component(name);
    }
    KQLOG_WARN(kKQLogCategoryFileMigration, "name is empty with dictionary {}", described(item));
    if (!key) return std::nullopt;
    auto& entries = loadedLocked(shares_, KQCommonTool::shareConfig());
    if (!entries.contains(*key)) return std::nullopt;
    return localNameOf(entries[*key], "shareIdName");
}

KQCommonData::Text KQCommonData::getShareNameWithDic(const Dictionary& dic) {
    auto key = shareUniqueIDConfig(json(getShareIDWithDic(dic)));
    return getShareNameWithID(key);
}

KQCommonData::Text KQCommonData::getShareNameWithShareNameAndID(const Text& localName) {
    if (!localName) return std::nullopt;
    auto found = findByLocalName(shares_, KQCommonTool::shareConfig(), "shareIdName", *localName);
    return found ? displayNameOf(found->second) : std::nullopt;
}

KQCommonData::Text KQCommonData::getShareIdWithShareNameAndID(const Text& localName) {
    if (!localName) return std::nullopt;
    auto found = findByLocalName(shares_, KQCommonTool::shareConfig(), "shareIdName", *localName);
    if (!found) return std::nullopt;
    return shareUniqueIDConfig(json(found->first));
}

KQCommonData::Text KQCommonData::getShareIdAndNameWithShareID(const Text& shareID) {
    if (!shareID) return std::nullopt;
    auto key = shareUniqueIDConfig(json(*shareID));
    if (!key) return std::nullopt;
    std::lock_guard lock(shares_.mutex);
    auto& entries = loadedLocked(shares_, KQCommonTool::shareConfig());
    if (!entries.contains(*key)) return std::nullopt;
    return localNameOf(entries[*key], "shareIdName");
}

KQCommonData::Text KQCommonData::getShareNameWithID(const Text& shareID) {
    if (!shareID) return std::nullopt;
    auto key = shareUniqueIDConfig(json(*shareID));
    if (!key) return std::nullopt;
    std::lock_guard lock(shares_.mutex);
    auto& entries = loadedLocked(shares_, KQCommonTool::shareConfig());
    if (!entries.contains(*key)) return std::nullopt;
    const auto& record = entries[*key];
    if (record.is_object() && record.size() == 1) return record.begin().key();
    return localNameOf(record, "shareIdName");
}
