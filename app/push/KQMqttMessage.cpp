#include "app/push/KQMqttMessage.h"

#include "app/log/KQLog.h"

namespace {

using json = nlohmann::json;

// Reads an optional array of texts; false when present, not null and not such an array.
bool readTexts(const json& object, const char* key, OptionalTextList& out) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_array()) return false;
    std::vector<std::string> list;
    for (const auto& v : *it) {
        if (!v.is_string()) return false;
        list.push_back(v.get<std::string>());
    }
    out = std::move(list);
    return true;
}

bool readText(const json& object, const char* key, OptionalText& out) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// Detail fields never fail: anything but a text reads as none.
OptionalText lenientText(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

void putText(json& object, const char* key, const OptionalText& value) {
    if (value) object[key] = *value;
}
void putTexts(json& object, const char* key, const OptionalTextList& value) {
    if (value) object[key] = *value;
}

}  // namespace

std::optional<KQMqttMessage> KQMqttMessage::decode(const std::string& bytes, std::string* failure) {
    auto fail = [&](const std::string& why) -> std::optional<KQMqttMessage> {
        if (failure) *failure = why;
        return std::nullopt;
    };
    json root = json::parse(bytes, nullptr, false);
    if (root.is_discarded()) return fail("The data couldn't be read because it isn't in the correct format.");
    if (!root.is_object()) return fail("The data couldn't be read because it isn't a JSON object.");
    KQMqttMessage m;
    for (const char* key : {"ownerId", "action"}) {
        auto it = root.find(key);
        if (it == root.end() || it->is_null()) return fail(std::string("No value for the key \"") + key + "\".");
        if (!it->is_string()) return fail(std::string("The value of \"") + key + "\" is not a string.");
    }
    m.ownerId_ = root["ownerId"].get<std::string>();
    m.action_ = root["action"].get<std::string>();
    for (auto [key, field] : {std::pair{"target", &m.target_}, std::pair{"targetId", &m.targetId_},
                              std::pair{"targetPath", &m.targetPath_}}) {
        if (!readTexts(root, key, *field)) return fail(std::string("The value of \"") + key + "\" is not a list of strings.");
    }
    for (auto [key, field] :
         {std::pair{"clientKey", &m.clientKey_}, std::pair{"topic", &m.topic_}, std::pair{"data", &m.data_}}) {
        if (!readText(root, key, *field)) return fail(std::string("The value of \"") + key + "\" is not a string.");
    }
    auto d = root.find("detail");
    if (d != root.end() && !d->is_null()) {
        if (!d->is_object()) return fail("The value of \"detail\" is not an object.");
        KQMqttMessageDetail detail;
        detail.actionName = lenientText(*d, "actionName");
        detail.userName = lenientText(*d, "userName");
        detail.resourceName = lenientText(*d, "resourceName");
        detail.targetSrc = lenientText(*d, "targetSrc");
        detail.targetDst = lenientText(*d, "targetDst");
        detail.autologin = lenientText(*d, "auto-login");
        detail.kickoutReason = lenientText(*d, "kickoutReason");
        m.detail_ = std::move(detail);
    }
    return m;
}

std::optional<KQMqttMessage> KQMqttMessage::initWithJson(const std::string& text) {
    std::string failure;
    auto m = decode(text, &failure);
    if (!m) KQLogError(kKQLogCategoryMqttMessage, "decode json failed: " + failure);
    return m;
}

int64_t KQMqttMessage::messageAction() const {
    static const std::pair<const char*, int64_t> kActions[] = {
        {"ADDON_NOTI_update_sync", 10},       {"ADDON_NOTI_update_share_folder", 11},
        {"ADDON_NOTI_remove_share_folder", 12}, {"ADDON_NOTI_resource_sync", 13},
        {"ADDON_NOTI_group_update", 14},      {"ADDON_NOTI_public_group_update", 15},
        {"ADDON_NOTI_kickout", 16},           {"ADDON_NOTI_update_config", 17},
        {"ADDON_NOTI_zpl", 18},
    };
    for (const auto& [name, number] : kActions)
        if (action_ == name) return number;
    return 99;
}

nlohmann::json KQMqttMessage::dictionary() const {
    json object = json::object();
    putTexts(object, "target", target_);
    putTexts(object, "targetId", targetId_);
    putTexts(object, "targetPath", targetPath_);
    object["ownerId"] = ownerId_;
    object["action"] = action_;
    putText(object, "clientKey", clientKey_);
    putText(object, "topic", topic_);
    if (detail_) {
        json d = json::object();
        putText(d, "actionName", detail_->actionName);
        putText(d, "userName", detail_->userName);
        putText(d, "resourceName", detail_->resourceName);
        putText(d, "targetSrc", detail_->targetSrc);
        putText(d, "targetDst", detail_->targetDst);
        putText(d, "auto-login", detail_->autologin);
        putText(d, "kickoutReason", detail_->kickoutReason);
        object["detail"] = std::move(d);
    }
    putText(object, "data", data_);
    return object;
}

std::string KQMqttMessage::jsonString() const {
    json object = dictionary();
    object["messageAction"] = messageAction();
    object["dictionary"] = dictionary();
    // Texts from the broker may hold invalid UTF-8: replace rather than throw.
    return object.dump(-1, ' ', false, json::error_handler_t::replace);
}
