#include "app/push/KQMqttNoticeMessage.h"

#include <nlohmann/json.hpp>

std::optional<KQMqttNoticeMessage> KQMqttNoticeMessage::decode(const std::string& bytes, std::string* failure) {
    using json = nlohmann::json;
    auto fail = [&](const std::string& why) -> std::optional<KQMqttNoticeMessage> {
        if (failure) *failure = why;
        return std::nullopt;
    };
    json root = json::parse(bytes, nullptr, false);
    if (root.is_discarded()) return fail("The data couldn't be read because it isn't in the correct format.");
    if (!root.is_object()) return fail("The data couldn't be read because it isn't a JSON object.");
    KQMqttNoticeMessage m;
    for (auto [key, field] : {std::pair{"code", &m.code_}, std::pair{"platform", &m.platform_},
                              std::pair{"domainId", &m.domainId_}}) {
        auto it = root.find(key);
        if (it == root.end() || it->is_null()) return fail(std::string("No value for the key \"") + key + "\".");
        // Unsigned values beyond the signed 64-bit range do not fit.
        if (!it->is_number_integer() || (it->is_number_unsigned() && it->get<uint64_t>() > INT64_MAX))
            return fail(std::string("The value of \"") + key + "\" is not a 64-bit integer.");
        *field = it->get<int64_t>();
    }
    return m;
}
