#include "app/transport/KQUserLockDetailInfo.h"

namespace {

std::optional<std::string> text(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
    return std::nullopt;
}

}  // namespace

KQUserLockDetailInfo::KQUserLockDetailInfo(const nlohmann::json* dictionary) {
    if (!dictionary || !dictionary->is_object()) return;
    userID = text(*dictionary, "internalId");
    type = text(*dictionary, "type");
    email = text(*dictionary, "email");
    domainId = text(*dictionary, "domainId");
}
