#include "app/transport/KQFileLockDetailInfo.h"

#include "platform/foundation/Date.h"

KQFileLockDetailInfo::KQFileLockDetailInfo(const nlohmann::json* dictionary) {
    if (!dictionary || !dictionary->is_object()) return;
    auto user = dictionary->find("lockUser");
    if (user == dictionary->end() || user->is_null()) return;
    isLocked = true;
    userDetail = std::make_shared<KQUserLockDetailInfo>(&*user);
    lockUserId = userDetail->userID;
    auto created = dictionary->find("createdTime");
    if (created != dictionary->end() && created->is_string()) {
        if (auto date = platform::Date::parse(created->get<std::string>(), "yyyy-MM-dd'T'HH:mm:ssZZZZZ", "",
                                              "en_US_POSIX"))
            lockDate = date->timeIntervalSince1970();
    }
}
